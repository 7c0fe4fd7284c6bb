"""Helpers for the end-to-end tests of the desktop program (Python standard library only).

- WebDriver: starts WebKitWebDriver, which starts the program in automation mode and drives its view.
- X11: a few Xlib calls through ctypes, to look at and act on top-level windows from outside.
- Environment: a throw-away home with its own data, config and cache folders.
"""

import base64
import ctypes
import ctypes.util
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


# The place of the first element matching a selector in the page's layout, however it is scrolled (its
# offsets up the chain of offset parents and its size), and whether another element covers its middle where
# it shows in the window (one the driver would scroll to is not looked at; an option is chosen, not
# pressed); null while nothing matches.
LAYOUT_PLACE = """
const target = document.querySelector(arguments[0]);
if (!target) return null;
const box = target.getBoundingClientRect();
const [mx, my] = [box.left + box.width / 2, box.top + box.height / 2];
const shown = target.tagName !== 'OPTION' && mx >= 0 && my >= 0 && mx < window.innerWidth && my < window.innerHeight;
const hit = shown ? document.elementFromPoint(mx, my) : null;
const covered = shown && hit !== null && hit !== target && !target.contains(hit);
let el = target;
const size = [el.offsetWidth, el.offsetHeight];
let x = 0, y = 0;
for (; el; el = el.offsetParent) { x += el.offsetLeft; y += el.offsetTop; }
return [x, y, ...size, covered ? 'covered' : 'open'].join(',');"""


# The page runs no transition and no animation that ends (a spinner's endless one does not count).
SETTLED = ("document.getAnimations().every(a => a.playState !== 'running'"
           " || a.effect.getComputedTiming().endTime === Infinity)")


# How long a wait for the program's own doing may take: long enough for a machine loaded many times over
# (a sanitizer build beside other work), since each wait ends on its event. A wait on a program the test
# started also ends, at once, when the program has ended.
PATIENCE = 180

# How long the keys that reached the page after a failed key sequence must hold still before the test takes
# them for all that came (Session.keys). No event says that no more will come: a key on its way for longer
# would be sent again with the sequence.
KEYS_QUIET = 1.0


class TestFailure(Exception):
    pass


class SkipCase(Exception):
    """The case cannot run on this machine; the message says why (the case is reported skipped)."""


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise TestFailure(f"{what}: expected {expected!r}, got {actual!r}")


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure(f"timed out waiting for {what}")
        time.sleep(interval)


# ---- environment --------------------------------------------------------------------------------------


# GStreamer's audio sinks that reach a sound server or a sound card.
SOUND_SERVER_SINKS = ("pulsesink", "pipewiresink", "alsasink", "jackaudiosink", "osssink", "oss4sink",
                      "openalsink")


class Sandbox:
    """A temporary home for one test; removed at exit unless the test failed."""

    def __init__(self, name):
        self.root = tempfile.mkdtemp(prefix=f"zaltrin-e2e-{name}-")
        self.env = dict(os.environ)
        for key, sub in (
            ("HOME", "home"),
            ("XDG_DATA_HOME", "data"),
            ("XDG_CONFIG_HOME", "config"),
            ("XDG_CACHE_HOME", "cache"),
        ):
            path = os.path.join(self.root, sub)
            os.makedirs(path, exist_ok=True)
            self.env[key] = path
        self.env["XDG_DOCUMENTS_DIR"] = os.path.join(self.root, "home", "Documents")
        self.env["NO_AT_BRIDGE"] = "1"
        self.env.pop("WEBKIT_INSPECTOR_SERVER", None)
        # The players play into GStreamer's clock-driven fake sink, never into the machine's sound server: a
        # server shared with everything else that plays on a busy machine can hold a player's clock still.
        self.env["GST_PLUGIN_FEATURE_RANK"] = ",".join(f"{sink}:NONE" for sink in SOUND_SERVER_SINKS)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18


class PrivateMounts:
    """Mounts that only this test process and the processes it starts afterwards see: the process enters a
    mount namespace of its own, every mount in it private (root or CAP_SYS_ADMIN; the case is skipped
    without). The mounts go when their namespace ends with its last process; close() ends the FUSE
    programs before that."""

    def __init__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]
        if libc.unshare(CLONE_NEWNS) != 0 or libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            raise SkipCase(f"no mount namespace of its own: {os.strerror(ctypes.get_errno())}")
        self.fuse = []

    def read_only(self, folder, at):
        """`at` shows `folder`, read-only (a write there fails with "Read-only file system")."""
        os.makedirs(at, exist_ok=True)
        for args in (["--bind", folder, at], ["-o", "remount,bind,ro", at]):
            subprocess.run(["mount", *args], check=True, capture_output=True, timeout=30)

    def fat_card(self, at, megabytes=32):
        """A FAT file system in an image file, read and written through FUSE (fusefat) at `at`: a recorder's
        card as a FUSE driver shows it, taking only ASCII names."""
        for tool in ("mkfs.vfat", "fusefat"):
            if not shutil.which(tool):
                raise SkipCase(f"{tool} is not installed")
        image = at.rstrip("/") + ".img"
        with open(image, "wb") as f:
            f.truncate(megabytes << 20)
        subprocess.run(["mkfs.vfat", image], check=True, capture_output=True, timeout=30)
        os.makedirs(at, exist_ok=True)
        self.fuse.append((subprocess.Popen(["fusefat", "-f", "-o", "rw+", image, at], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL), at))
        wait_until(lambda: os.path.ismount(at), PATIENCE, f"the FAT card at {at}")

    def close(self):
        for process, at in self.fuse:
            subprocess.run(["fusermount", "-u", at], capture_output=True, timeout=30)
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def finish_first_run(sandbox):
    """What a finished first run leaves in the sandbox's data folder (a model file, the engine, onboarding
    done), so that the window opens on the queue screen. The database must exist."""
    data = sandbox.path("data", "ru.zaltrin.desktop")
    model = os.path.join(data, "models", "ggml-large-v3-turbo-q5_0.bin")
    os.makedirs(os.path.dirname(model), exist_ok=True)
    if not os.path.exists(model):
        with open(model, "w") as f:
            f.write("model")
    db = sqlite3.connect(os.path.join(data, "zlt.db"))
    try:
        with db:
            db.executemany("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)",
                           [("onboarded", "1"), ("engine", "whisper")])
    finally:
        db.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- WebDriver ----------------------------------------------------------------------------------------

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


# The page keeps the key events that reach it, from the first look on; the look answers how many.
KEYS_SEEN = ("if (window.__keysSeen === undefined) { window.__keysSeen = [];"
             " for (const type of ['keydown', 'keyup']) addEventListener(type, e => { window.__keysSeen.push(type + ' ' + e.key); }, true); }"
             " return window.__keysSeen.length;")


class WebDriverError(TestFailure):
    pass


class KeysInPart(WebDriverError):
    """A sequence of key actions failed after some of its keys had reached the page."""


class Session:
    """One WebDriver session driving one instance of the program: one it starts, or with `target` (the
    address of a running program's inspector server, `inspector_address`) that running one. WebKitWebDriver
    ends a session whose page's web process crashed; a session on the same program takes up from there.
    Closing a session that started its program ends the program."""

    def __init__(self, binary, sandbox, args=("--automation",), log_name="driver", target=None):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(sandbox.path(f"{log_name}.log"), "wb")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={target}"] if target else []),
            env=sandbox.env,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        self.session = None
        # Bounds that only end a hang: a loaded machine starts the driver and the program slowly.
        wait_until(self._driver_ready, PATIENCE, "WebKitWebDriver to listen")
        options = {} if target else {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}
        # An async script (a bridge call) ends on its callback; the driver's own bound only ends a hang.
        options["timeouts"] = {"script": PATIENCE * 1000}
        caps = {"capabilities": {"alwaysMatch": options}}
        # A program that does not enable automation makes this request hang: keep a client timeout.
        value = self._request("POST", "/session", caps, timeout=PATIENCE)
        self.session = value["sessionId"]
        self.capabilities = value.get("capabilities", {})

    def _driver_ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2) as r:
                return json.load(r).get("value", {}).get("ready", False)
        except (urllib.error.URLError, ConnectionError, OSError):
            return False

    def _request(self, method, path, body=None, timeout=PATIENCE):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                payload = json.load(r)
        except urllib.error.HTTPError as e:
            try:
                payload = json.load(e)
            except Exception:
                raise WebDriverError(f"{method} {path}: HTTP {e.code}")
            raise WebDriverError(f"{method} {path}: {payload.get('value')}")
        return payload.get("value")

    def cmd(self, method, path, body=None, timeout=PATIENCE):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def look(self, script, *args):
        """Runs a script that only reads the page, for a poll: None when WebKitWebDriver answers "Could not
        parse script result", as it does when the page is slow to answer (a loaded machine), so that the
        poll looks again. A page that is gone fails the next look with its own error.
        """
        try:
            return self.execute(script, *args)
        except WebDriverError as e:
            if "Could not parse script result" not in str(e):
                raise
            return None

    def execute_async(self, script, *args, timeout=PATIENCE):
        """Runs an async function body; `done` is its callback (the last argument)."""
        wrapped = "const done = arguments[arguments.length - 1];\n" + script
        return self.cmd("POST", "/execute/async", {"script": wrapped, "args": list(args)}, timeout=timeout + 5)

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge: {"ok": value} or {"err": text}."""
        return self.execute_async(
            "window.__zaltrin.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({err: e}));",
            command,
            args if args is not None else {},
        )

    def keys(self, actions):
        """Sends one sequence of key actions, then lets every key go again (Release Actions).

        WebKitWebDriver may fail a sequence with a bare "unknown error" (it does so when the page's web
        process dies under it). A sequence that the page saw none of is sent once more: the page keeps the
        key events that reach it, and after the failure they must hold still for a second. A sequence that
        reached the page in part raises KeysInPart, since sending it again would press its keys twice.
        """
        body = {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]}
        timeout = PATIENCE + 0.2 * len(actions)  # each key waits for the page to take it
        before = self.execute(KEYS_SEEN)
        try:
            self.cmd("POST", "/actions", body, timeout)
        except WebDriverError as failure:
            seen = self._keys_seen_after_failure(before)
            self.cmd("DELETE", "/actions")
            if seen != []:
                raise KeysInPart(f"{failure}; sent {actions}; the page saw {seen}") from failure
            print(f"the key actions failed with no key reaching the page ({failure}); sent again", flush=True)
            self.cmd("POST", "/actions", body, timeout)
        self.cmd("DELETE", "/actions")

    def _keys_seen_after_failure(self, count):
        """The key events that reached the page since it had seen `count`, once the page has given the
        same answer for KEYS_QUIET seconds; None when it gives none within PATIENCE."""
        seen, since = None, time.monotonic()
        deadline = since + PATIENCE
        while time.monotonic() < deadline:
            now = self.look("return window.__keysSeen && window.__keysSeen.slice(arguments[0])", count)
            if now is not None and now == seen:
                if time.monotonic() - since >= KEYS_QUIET:
                    return seen
            elif now is not None:
                seen, since = now, time.monotonic()
            time.sleep(0.1)
        return None

    def element(self, css):
        """The WebDriver reference of the first element matching a CSS selector."""
        found = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        return found.get(ELEMENT_KEY) or next(iter(found.values()))

    def click(self, css):
        """Clicks an element as the user would (the driver moves the pointer there and presses), once its
        place in the layout has held still between two looks and nothing covers it: a press aimed at a place
        that the layout is leaving (a line appearing above the element, say, on a loaded machine), or that
        another element still covers (a row below one that grew, not yet moved down), lands on whatever
        is there.
        """
        seen = [None]

        def holds_still():
            place = self.look(LAYOUT_PLACE, css)
            still = place is not None and place == seen[0] and place.endswith(",open")
            seen[0] = place
            return still

        wait_until(holds_still, PATIENCE, f"{css} to hold its place, uncovered", 0.05)
        self.cmd("POST", f"/element/{self.element(css)}/click", {})

    def wait_for(self, expression, timeout=PATIENCE, what=None):
        """Waits for the page to make the expression true; the bound only ends a hang."""
        return wait_until(lambda: self.look(f"return ({expression});"), timeout, what or expression, 0.1)

    def settle(self):
        """Waits until the page has no transition or finite animation running and has drawn twice since: what
        a screenshot or a look at the layout shows is where the page came to rest."""
        self.wait_for(SETTLED, what="the page to come to rest")
        self.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")

    def screenshot(self, path):
        """Takes the picture of the page once it has come to rest."""
        self.settle()
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)
        return png

    def close(self):
        try:
            if self.session:
                self._request("DELETE", f"/session/{self.session}", timeout=15)
        except Exception:
            pass
        finally:
            self.session = None
            try:
                os.killpg(self.driver.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.driver.pid, 9)
            self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def inspector_address(pid):
    """The address of the inspector server of the program with this pid (WebKitWebDriver starts it with
    one and drives it through it)."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        for entry in f.read().split(b"\0"):
            if entry.startswith(b"WEBKIT_INSPECTOR_SERVER="):
                return entry.split(b"=", 1)[1].decode()
    raise TestFailure(f"process {pid} has no inspector server")


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


# ---- X11 through ctypes -------------------------------------------------------------------------------


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_error = X_ERROR_HANDLER(lambda display, event: 0)


class X11:
    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [
            ctypes.c_void_p,
            ctypes.c_ulong,
            ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
            ctypes.POINTER(ctypes.c_uint),
        ]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        lib.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        lib.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        # Windows come and go while the tests look at them: an X error (a window gone between listing
        # and reading it) must not end the test process, which Xlib's default handler does.
        lib.XSetErrorHandler.restype = ctypes.c_void_p
        lib.XSetErrorHandler.argtypes = [X_ERROR_HANDLER]
        lib.XSetErrorHandler(_ignore_x_error)
        self.display = lib.XOpenDisplay(None)
        check(self.display, "cannot open the X display")
        self.root = lib.XDefaultRootWindow(self.display)

    def top_windows(self, title):
        """Top-level windows (children of the root) with exactly this title."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        self.lib.XSync(self.display, 0)
        if not self.lib.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        for i in range(count.value):
            name = ctypes.c_char_p()
            if self.lib.XFetchName(self.display, children[i], ctypes.byref(name)) and name.value is not None:
                if name.value.decode(errors="replace") == title:
                    found.append(children[i])
                self.lib.XFree(name)
        if children:
            self.lib.XFree(children)
        return found

    def attributes(self, window):
        attrs = XWindowAttributes()
        self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attrs))
        return attrs

    def is_viewable(self, window):
        return self.attributes(window).map_state == IS_VIEWABLE

    def row(self, window, y):
        """The pixels (0xRRGGBB) of one row of the window as the X server shows it: quick enough to poll."""
        lib = self.lib
        if not hasattr(self, "_image_calls"):
            lib.XGetImage.restype = ctypes.c_void_p
            lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            lib.XGetPixel.restype = ctypes.c_ulong
            lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
            lib.XDestroyImage.argtypes = [ctypes.c_void_p]
            self._image_calls = True
        width = self.attributes(window).width
        image = lib.XGetImage(self.display, window, 0, int(y), width, 1, ALL_PLANES, Z_PIXMAP)
        if not image:
            return []
        try:
            return [lib.XGetPixel(image, x, 0) & 0xFFFFFF for x in range(width)]
        finally:
            lib.XDestroyImage(image)

    def focus(self):
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        self.lib.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def resize(self, window, width, height):
        """Gives the window another size, as a window manager would on the user's drag."""
        self.lib.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
        self.lib.XResizeWindow(self.display, window, width, height)
        self.lib.XSync(self.display, 0)

    def unmap(self, window):
        self.lib.XUnmapWindow(self.display, window)
        self.lib.XSync(self.display, 0)

    # ---- input through the XTest extension: the X server takes it for the user's own ----

    def _xtest(self):
        if not hasattr(self, "xtst"):
            self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
            self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                       ctypes.c_ulong]
            self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
            self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        return self.xtst

    def move_pointer(self, x, y):
        self._xtest().XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.lib.XFlush(self.display)

    def button(self, pressed, number=1):
        self._xtest().XTestFakeButtonEvent(self.display, number, 1 if pressed else 0, 0)
        self.lib.XFlush(self.display)

    def press_key(self, name):
        """Presses and releases a key by its keysym name ("Return") where the keyboard focus is."""
        self.lib.XStringToKeysym.restype = ctypes.c_ulong
        self.lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        code = self.lib.XKeysymToKeycode(self.display, self.lib.XStringToKeysym(name.encode()))
        check(code != 0, f"no key for {name}")
        for pressed in (1, 0):
            self._xtest().XTestFakeKeyEvent(self.display, code, pressed, 0)
        self.lib.XSync(self.display, 0)

    def drag(self, path, step_delay=0.03):
        """Presses the first button at the first point, moves through the others, releases at the last."""
        self.move_pointer(*path[0])
        time.sleep(0.1)
        self.button(True)
        for a, b in zip(path, path[1:]):
            for i in range(1, 9):
                self.move_pointer(a[0] + (b[0] - a[0]) * i / 8, a[1] + (b[1] - a[1]) * i / 8)
                time.sleep(step_delay)
        time.sleep(0.3)
        self.move_pointer(path[-1][0] + 1, path[-1][1])
        time.sleep(0.3)
        self.button(False)
        self.lib.XSync(self.display, 0)

    # ---- the window manager's ping (_NET_WM_PING): a program answers it once it has taken every event sent
    # to it before, so its answer tells how long the program's main loop takes to come round now ----

    def send_ping(self, window):
        """Sends a ping to the program of `window`; answers its token for ping_answered."""
        lib = self.lib
        if not hasattr(self, "_pings"):
            lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
            lib.XCheckTypedWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                                   ctypes.POINTER(XEvent)]
            # The answer comes to the root window, sent to those that watch its children.
            lib.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
            self._pings = 0
            self._answered = set()
        self._pings += 1
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = lib.XInternAtom(self.display, b"_NET_WM_PING", 0)
        event.xclient.data[1] = self._pings  # in the time stamp's place: the answer carries it back
        event.xclient.data[2] = window
        lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        lib.XSync(self.display, 0)
        return self._pings

    def ping_answered(self, token):
        """Whether the ping of `token` has been answered."""
        ping = self.lib.XInternAtom(self.display, b"_NET_WM_PING", 0)
        event = XEvent()
        while self.lib.XCheckTypedWindowEvent(self.display, self.root, CLIENT_MESSAGE, ctypes.byref(event)):
            if event.xclient.data[0] == ping:
                self._answered.add(event.xclient.data[1])
        return token in self._answered

    def request_close(self, window):
        """What a window manager sends when the user clicks the close button."""
        protocols = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = delete
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XSync(self.display, 0)

"""The Debian package installed in a fresh Debian 12 root, as a new user meets it (root; under `xvfb-run -a`):

    python3 debroot_test.py --deb build/zaltrin_<version>_amd64.deb --version V --make-root scripts/debroot
        --artifacts DIR [--forbid DIR]...

The root is a fresh copy of the minimal bookworm system that scripts/debroot keeps in its cache (made
there when missing), with the dependencies that `apt-get install --no-install-recommends` of this package
brought into the bare system from Debian's main archive (the cache is keyed by the package's Depends);
the test installs the package into it the same way. Then, as an ordinary account of the root (uid 1000)
with this machine's X server and a session bus of its own: `zaltrin --version` and `--help` print; the
window opens on the first-run screen and its page is drawn; the speaker-detection models are offered (not
installed, with their size); their download goes over HTTPS to their pinned addresses, here answered on
127.0.0.1 by a proxy holding a certificate of a test authority that the root's certificate store trusts
(as a company's inspecting proxy is trusted): the files arrive whole and are refused on their digest (no
model's bytes exist here to give the right one), so what fails is the verification, not the connection.
Every path the program and the programs it starts try to open or run (strace) lies in the system's own
folders or the user's, and none in the folders given with --forbid (the checkout, the build tree and the
engine cache of the machine that built it).

Exit code 77 (skipped) without root or debootstrap, with the reason.
"""

import argparse
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import PrivateMounts, Sandbox, Session, SkipCase, TestFailure, X11, check, check_eq, wait_until  # noqa: E402

SKIPPED = 77
PATIENCE = 240
USER_ID = 1000
HOME = "/home/tester"
BUS = "/tmp/zaltrin-test-bus"
# The hosts of the speaker-detection models' pinned addresses (models/model_sources.h).
MODEL_HOSTS = ("github.com", "huggingface.co")
MODEL_PATHS = ("/k2-fsa/sherpa-onnx/releases/download/speaker-segmentation-models/"
               "sherpa-onnx-pyannote-segmentation-3-0.tar.bz2",
               "/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/nemo_en_titanet_small.onnx")
# What the program may look at: the system's folders (its installation is /usr/bin and /usr/lib/zaltrin)
# and the user's. Anything else (a checkout, a build tree, another account's home) is a finding.
ALLOWED_FOLDERS = ("/usr", "/etc", "/lib", "/lib64", "/bin", "/sbin", "/proc", "/sys", "/dev", "/run", "/tmp",
                   "/var", HOME)
# Besides the folders above, their parents, and what the system's libraries probe for: GLib and WebKit a
# Flatpak sandbox, libselinux its file system.
ALLOWED_PATHS = {"/", "/home", "/.flatpak-info", "/selinux"}
PAGE_DRAWN = "document.querySelector('#onboarding-screen') && document.querySelector('#onboarding-screen h1').textContent"


def run(command, timeout=600, env=None):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    if done.returncode != 0:
        raise TestFailure(f"{' '.join(command)} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


class Root:
    """A fresh copy of the cached root with the kernel's folders and this machine's X sockets in it."""

    def __init__(self, tarball, archives, folder):
        self.path = os.path.join(folder, "root")
        os.makedirs(self.path)
        run(["tar", "-C", self.path, "-xf", tarball])
        os.makedirs(archives + "/partial", exist_ok=True)
        # The root's own mount point first, so that one recursive unmount takes everything away.
        run(["mount", "--bind", self.path, self.path])
        for source, target, how in (("proc", "proc", ["-t", "proc"]), ("/dev", "dev", ["--rbind"]),
                                    ("/sys", "sys", ["--rbind"]), ("/tmp/.X11-unix", "tmp/.X11-unix", ["--bind"]),
                                    (archives, "var/cache/apt/archives", ["--bind"])):
            os.makedirs(self.at(target), exist_ok=True)
            run(["mount", *how, source, self.at(target)])
        shutil.copy("/etc/resolv.conf", self.at("etc/resolv.conf"))
        # No service of an installed package starts inside the root.
        with open(self.at("usr/sbin/policy-rc.d"), "w") as f:
            f.write("#!/bin/sh\nexit 101\n")
        os.chmod(self.at("usr/sbin/policy-rc.d"), 0o755)

    def close(self):
        """Ends what still runs inside the root and takes the mounts away; answers whether none is left, so
        that removing the folder stays inside it."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                inside = os.readlink(f"/proc/{pid}/root") == self.path
            except OSError:
                continue
            if inside:
                try:
                    os.kill(int(pid), 9)
                except ProcessLookupError:
                    pass
        subprocess.run(["umount", "--recursive", "--lazy", self.path], capture_output=True, timeout=60)
        with open("/proc/self/mountinfo") as f:
            return not any(line.split()[4].startswith(self.path) for line in f)

    def at(self, *parts):
        return os.path.join(self.path, *[p.lstrip("/") for p in parts])

    def chroot(self, *command, user=False, timeout=600):
        as_user = [f"--userspec={USER_ID}:{USER_ID}"] if user else []
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}
        if user:
            env["HOME"] = HOME
        return run(["chroot", *as_user, self.path, *command], timeout=timeout, env=env)


def install(root, deb):
    """apt-get install of the package file; once more after apt-get update when the cached lists name
    versions the mirror no longer has."""
    target = f"/tmp/{os.path.basename(deb)}"
    shutil.copy(deb, root.at(target))
    os.chmod(root.at(target), 0o644)
    command = ["apt-get", "install", "-y", "-q", "--no-install-recommends",
               "-o", "Dpkg::Options::=--force-unsafe-io", target]
    try:
        return root.chroot(*command, timeout=900)
    except TestFailure as e:
        if "Failed to fetch" not in str(e) and "Unable to fetch" not in str(e):
            raise
        root.chroot("apt-get", "update", "-q")
        return root.chroot(*command, timeout=900)


class InspectingProxy:
    """An HTTP proxy on 127.0.0.1 that answers CONNECT to the model hosts itself, with a certificate
    of its own authority, and serves every GET with the same stand-in bytes; it notes each request."""

    BODY = b"not a model\n" * 4096

    def __init__(self, folder):
        self.ca = os.path.join(folder, "test-authority.crt")
        key, leaf, leaf_key = (os.path.join(folder, n) for n in ("test-authority.key", "hosts.crt", "hosts.key"))
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.ca,
             "-days", "2", "-subj", "/CN=Zaltrin test authority"])
        names = ",".join(f"DNS:{h}" for h in MODEL_HOSTS)
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", leaf_key, "-out", leaf,
             "-days", "2", "-subj", f"/CN={MODEL_HOSTS[0]}", "-CA", self.ca, "-CAkey", key,
             "-addext", f"subjectAltName={names}"])
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(leaf, leaf_key)
        self.requests = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    @staticmethod
    def _head(stream):
        lines = []
        while True:
            line = stream.readline(65536)
            if not line or line in (b"\r\n", b"\n"):
                return lines
            lines.append(line.decode("latin-1").strip())

    def _serve(self, client):
        try:
            with client:
                head = self._head(client.makefile("rb"))
                if not head or not head[0].startswith("CONNECT "):
                    client.sendall(b"HTTP/1.1 405 Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    return
                host = head[0].split()[1].rsplit(":", 1)[0]
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                with self.tls.wrap_socket(client, server_side=True) as tls:
                    stream = tls.makefile("rb")
                    while True:
                        request = self._head(stream)
                        if not request:
                            return
                        self.requests.append((host, request[0]))
                        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    + f"Content-Length: {len(self.BODY)}\r\n\r\n".encode() + self.BODY)
        except (OSError, ssl.SSLError):
            return

    def close(self):
        self.listener.close()


def user_session(root, folder, proxy):
    """The environment of the user's desktop for programs inside the root: this machine's X display
    (its cookie in the user's home) and a session bus of the user's own."""
    x_cookie = os.environ.get("XAUTHORITY")
    env = {"PATH": "/usr/bin:/bin", "HOME": HOME, "USER": "tester", "LOGNAME": "tester", "LANG": "C.UTF-8",
           "DISPLAY": os.environ["DISPLAY"], "XDG_RUNTIME_DIR": f"/tmp/runtime-{USER_ID}",
           "DBUS_SESSION_BUS_ADDRESS": f"unix:path={BUS}", "NO_AT_BRIDGE": "1",
           "https_proxy": proxy.address, "no_proxy": "",
           # GStreamer plays into its fake sink: the root has no sound server.
           "GST_PLUGIN_FEATURE_RANK": "pulsesink:NONE,pipewiresink:NONE,alsasink:NONE"}
    if x_cookie:
        shutil.copy(x_cookie, root.at(HOME, ".Xauthority"))
        os.chown(root.at(HOME, ".Xauthority"), USER_ID, USER_ID)
        env["XAUTHORITY"] = f"{HOME}/.Xauthority"
    runtime = root.at(env["XDG_RUNTIME_DIR"])
    os.makedirs(runtime, mode=0o700)
    os.chown(runtime, USER_ID, USER_ID)
    bus = subprocess.Popen(["setpriv", f"--reuid={USER_ID}", f"--regid={USER_ID}", "--clear-groups",
                            "dbus-daemon", "--session", "--nofork", f"--address=unix:path={root.at(BUS)}"],
                           stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "bus.log"), "wb"))
    def listening():
        check(bus.poll() is None, f"the session bus ended: see {folder}/bus.log")
        return os.path.exists(root.at(BUS))

    wait_until(listening, PATIENCE, "the session bus")
    return env, bus


def program_in_root(root, folder, trace):
    """The program WebKitWebDriver starts: /usr/bin/zaltrin inside the root as the user, traced."""
    wrapper = os.path.join(folder, "zaltrin-in-root")
    with open(wrapper, "w") as f:
        # The shell's own PWD (a folder of this machine) stays out of the program's environment.
        f.write("#!/bin/sh\nunset PWD\n"
                f"exec /usr/bin/strace -f --seccomp-bpf -qq -s 4096 -o '{trace}' -e trace=%file "
                f"/usr/sbin/chroot --userspec={USER_ID}:{USER_ID} '{root.path}' /usr/bin/zaltrin \"$@\"\n")
    os.chmod(wrapper, 0o755)
    return wrapper


def check_terminal(root, version):
    check_eq(root.chroot("zaltrin", "--version", user=True).strip(), f"zaltrin {version}", "zaltrin --version")
    check("Usage: zaltrin" in root.chroot("zaltrin", "--help", user=True), "zaltrin --help prints no usage")


def check_window(session, artifacts):
    session.wait_for(PAGE_DRAWN, timeout=PATIENCE, what="the first-run screen")
    check_eq(session.invoke("first_run_needed"), {"ok": True}, "first_run_needed of a new user")
    x = X11()
    wait_until(lambda: [w for w in x.top_windows("Zaltrin") if x.is_viewable(w)], PATIENCE, "the window")
    session.screenshot(os.path.join(artifacts, "package-debroot-window.png"))


def check_speaker_models(session, proxy, root):
    info = session.invoke("diarization_models_info")["ok"]
    check(not info["installed"] and info["sizeHintMb"] > 0, f"the speaker models as offered: {info}")
    session.execute("window.__speakerEvents = []; window.__zaltrin.listen('diarization:progress',"
                    " p => window.__speakerEvents.push(p)); return 1;")
    check_eq(session.invoke("download_diarization_models"), {"ok": None}, "download_diarization_models")

    def ended():
        events = session.look("return window.__speakerEvents;") or []
        return next((e for e in events if e.get("state") in ("error", "done", "canceled")), None)

    final = wait_until(ended, PATIENCE, "the speaker models' download to end", 0.2)
    check_eq(final["state"], "error", f"the download of stand-in bytes: {final}")
    check("checksum mismatch from https://" in final.get("error", ""),
          f"the download failed before its verification: {final}")
    fetched = [(host, line.split()[1]) for host, line in proxy.requests if line.startswith("GET ")]
    check(any(host == "github.com" and path in MODEL_PATHS for host, path in fetched),
          f"the proxy saw {proxy.requests}")
    diarization = root.at(HOME, ".local/share/ru.zaltrin.desktop/models/diarization")
    kept = [n for n in os.listdir(diarization) if n.endswith(".onnx")] if os.path.isdir(diarization) else []
    check(not kept, f"a refused model was kept: {kept}")


def paths_outside(trace, forbidden):
    """The paths outside the allowed ones, or in a forbidden folder, that a traced call named, with the call."""
    found = set()
    named = []
    with open(trace, errors="replace") as f:
        for line in f:
            match = re.search(r"^\d+\s+(\w+)\((?:AT_FDCWD, |\d+, )?\"([^\"]*)\"", line)
            if not match or not match.group(2).startswith("/"):
                continue
            path = os.path.normpath(match.group(2))
            named.append(path)
            inside = path in ALLOWED_PATHS or any(path == f or path.startswith(f + "/") for f in ALLOWED_FOLDERS)
            if not inside or any((path + "/").startswith(folder) for folder in forbidden):
                found.add(f"{match.group(1)} {path}")
    # The trace followed the program and the programs it started (the web page's process among them).
    check("/usr/bin/zaltrin" in named and any(p.endswith("/WebKitWebProcess") for p in named),
          "the trace did not follow the program and the page's process")
    print(f"{len(named)} paths traced, {len(set(named))} distinct", flush=True)
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    for name in ("deb", "version", "make-root", "artifacts"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--forbid", action="append", default=[], help="a folder of the building machine")
    opts = parser.parse_args()
    # Each folder as given and with its links resolved.
    forbidden = sorted({p.rstrip("/") + "/" for d in opts.forbid for p in (d, os.path.realpath(d))})
    if os.geteuid() != 0:
        print("SKIPPED: making and entering a Debian root needs root")
        return SKIPPED
    if not shutil.which("debootstrap", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
        print("SKIPPED: debootstrap is not installed (scripts/setup installs it)")
        return SKIPPED
    started = time.monotonic()
    make_root = ["bash", opts.make_root, "--deb", opts.deb]
    tarball = run(make_root + ["--print"]).strip()
    if not os.path.isfile(tarball):
        print("the root with the package's dependencies is not in the cache yet: making it", flush=True)
        run(make_root, timeout=1800)
    archives = os.path.join(os.path.dirname(tarball), "archives")
    os.makedirs(opts.artifacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="zaltrin-debroot-")
    os.chmod(folder, 0o755)  # the user inside the root reaches its folders through it
    proxy = bus = session = root = None
    try:
        with PrivateMounts():
            root = Root(tarball, archives, folder)
            print(f"root unpacked ({time.monotonic() - started:.0f} s)", flush=True)
            install(root, opts.deb)
            print(f"package installed ({time.monotonic() - started:.0f} s)", flush=True)
            root.chroot("useradd", "--create-home", "--uid", str(USER_ID), "--user-group", "tester")
            check_terminal(root, opts.version)
            proxy = InspectingProxy(folder)
            shutil.copy(proxy.ca, root.at("usr/local/share/ca-certificates/zaltrin-test-authority.crt"))
            root.chroot("update-ca-certificates")
            env, bus = user_session(root, folder, proxy)
            trace = os.path.join(folder, "trace")
            sandbox = Sandbox("package-debroot")
            sandbox.env = env
            session = Session(program_in_root(root, folder, trace), sandbox)
            check_window(session, opts.artifacts)
            check_speaker_models(session, proxy, root)
            session.close()
            session = None
            outside = paths_outside(trace, forbidden)
            check(not outside, "the installed program looked outside the system's and the user's folders:\n"
                  + "\n".join(outside))
            sandbox.cleanup()
    except SkipCase as e:
        print(f"SKIPPED: {e}")
        return SKIPPED
    except Exception as e:  # noqa: BLE001 - report every failure the same way
        traceback.print_exc()
        print(f"FAILED: {e} (files kept in {folder})")
        return 1
    finally:
        if session:
            session.close()
        if root and not root.close():
            print(f"mounts left under {root.path}: not removing {folder}")
            folder = None
        for process in (bus,):
            if process:
                process.terminate()
                process.wait(timeout=30)
        if proxy:
            proxy.close()
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"PASSED in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

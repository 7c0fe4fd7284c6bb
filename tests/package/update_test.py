"""The update from version A to version B of the program, end to end with real update packages (run under
`xvfb-run -a dbus-run-session`):

    python3 update_test.py --stage build/stage/usr --package-script scripts/package --program-a A --version-a VA
        --program-b B --version-b VB --key SECRET_KEY --artifacts DIR

A and B are the program built with the update tests' key and versions (tests/package/CMakeLists.txt); both
are packed by scripts/package, as make package packs the program, and signed with the test key. A is
unpacked into a folder and started; a loopback HTTPS server stands in for the update service (a test
build reads its address and certificate from the environment). check_update sees B; install_update
refuses a package with a bad signature, a truncated one and one without the marker, each leaving A
whole; then it puts B in A's place, and the program that starts again says B's version.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import ssl
import subprocess
import sys
import tarfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import Sandbox, Session, TestFailure, check, check_eq, inspector_address, wait_until  # noqa: E402
from run import PAGE_READY, Context, open_session, program_pid  # noqa: E402

DEALER = "qrsn"  # the brand record's code, lower case: the folder of latest.json
MARKER = ".zaltrin-package"
# A busy machine may take minutes where an idle one takes seconds; each wait ends on its event.
PATIENCE = 240


def run(command, env=None):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        raise TestFailure(f"{' '.join(command)} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


class UpdateService:
    """latest.json and the packages over HTTPS on 127.0.0.1, with a certificate made for the test."""

    def __init__(self, folder):
        self.cert = os.path.join(folder, "server.pem")
        key = os.path.join(folder, "server.key")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
             "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"])
        self.files = {}
        files = self.files

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.base = f"https://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def offer(self, version, package=None, signature=""):
        """latest.json offers `version`, with `package` (a file) and its signature (base64 of .minisig)."""
        url = ""
        if package:
            name = os.path.basename(package)
            with open(package, "rb") as f:
                self.files[f"/packages/{name}"] = f.read()
            url = f"{self.base}/packages/{name}"
        manifest = {"version": version, "notes": "Test release", "pub_date": "2026-01-01T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": url, "signature": signature}}}
        self.files[f"/{DEALER}/latest.json"] = json.dumps(manifest).encode()

    def close(self):
        self.server.shutdown()


def base64_file(path):
    with open(path, "rb") as f:
        return base64.b64encode(f.read()).decode()


def sign(package, key, version, folder):
    """base64 of the .minisig that signs package under version's trusted comment."""
    signature = os.path.join(folder, os.path.basename(package) + ".minisig")
    run(["minisign", "-S", "-s", key, "-m", package, "-x", signature,
         "-t", f"version:{version} file:{os.path.basename(package)}"])
    return base64_file(signature)


def tree_digest(folder):
    """Every file, link and folder below folder with its kind, mode and content."""
    digest = hashlib.sha256()
    for top, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(dirs + names):
            path = os.path.join(top, name)
            info = os.lstat(path)
            digest.update(f"{os.path.relpath(path, folder)} {info.st_mode:o}\n".encode())
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def make_packages(opts, folder):
    """A's and B's update packages as scripts/package makes them, and three that must be refused."""
    env = dict(os.environ, XZ_OPT="-0 -T2", ZALTRIN_SIGN_KEY=opts.key)
    packages = {}
    for variant, program, version in (("a", opts.program_a, opts.version_a), ("b", opts.program_b, opts.version_b)):
        out = os.path.join(folder, variant)
        run(["bash", opts.package_script, "--stage", opts.stage, "--version", version, "--out", out,
             "--program", program], env=env)
        name = f"zaltrin-{version}-linux-x86_64.tar.xz"
        with open(os.path.join(out, f"{name}.json")) as f:
            entry = json.load(f)
        check_eq(entry["version"], version, "the manifest entry's version")
        packages[variant] = (os.path.join(out, name), entry["platforms"]["linux-x86_64"]["signature"])
    b_package = packages["b"][0]
    refused = os.path.join(folder, "refused")
    os.makedirs(refused)

    # Signed with a key that is not the program's.
    stranger = os.path.join(folder, "stranger")
    run(["minisign", "-G", "-W", "-p", stranger + ".pub", "-s", stranger + ".key"])
    packages["stranger"] = (b_package, sign(b_package, stranger + ".key", opts.version_b, refused))
    # Cut in half, and signed as it is: the signature holds, the package cannot be unpacked.
    truncated = os.path.join(refused, "truncated.tar.xz")
    with open(b_package, "rb") as f:
        whole = f.read()
    with open(truncated, "wb") as f:
        f.write(whole[: len(whole) // 2])
    packages["truncated"] = (truncated, sign(truncated, opts.key, opts.version_b, refused))
    # Without the marker: not an installation an update may put in place. B's program alone, which the
    # package's check looks for before the marker (the rest would only make the test pack and unpack more).
    unmarked = os.path.join(refused, "unmarked.tar.xz")
    wanted = {"bin", "bin/zaltrin"}
    with tarfile.open(b_package, "r|xz") as source, tarfile.open(unmarked, "w:xz", preset=0) as target:
        for member in source:
            if os.path.normpath(member.name) in wanted:
                target.addfile(member, source.extractfile(member) if member.isfile() else None)
                wanted.discard(os.path.normpath(member.name))
            if not wanted:
                break
    check(not wanted, f"B's package holds no {', '.join(sorted(wanted))}")
    packages["unmarked"] = (unmarked, sign(unmarked, opts.key, opts.version_b, refused))
    return packages


def start_install(s):
    """Calls install_update; its answer, if it comes, lands in window.__installAnswer. A download and an
    unpacking on a busy machine outlast WebDriver's wait for a script."""
    s.execute("window.__installAnswer = null;"
              " window.__zaltrin.invoke('install_update').then(v => { window.__installAnswer = {ok: v}; },"
              " e => { window.__installAnswer = {err: e}; }); return 1;")


def install_refused(s, service, opts, package, app, digest, expected):
    """install_update refuses package with a text holding `expected`; A stays whole and answers."""
    service.offer(opts.version_b, *package)
    start_install(s)
    answer = wait_until(lambda: s.look("return window.__installAnswer;"), PATIENCE, f"the refusal {expected!r}", 0.2)
    check("err" in answer and expected in answer["err"], f"install_update answered {answer}, expected {expected!r}")
    check_eq(tree_digest(app), digest, f"A's installation after the refusal {expected!r}")
    for sibling in (app + ".new", app + ".old"):
        check(not os.path.exists(sibling), f"{sibling} left after the refusal {expected!r}")
    check_eq(s.invoke("app_info")["ok"]["version"], opts.version_a, "the running version after a refusal")


def install_b(s, sandbox, service, opts, packages, app, artifacts):
    """The good package: the folder is swapped, the program starts again as B. Answers the new session."""
    service.offer(opts.version_b, *packages["b"])
    pid = program_pid(s, os.path.join(app, "bin", "zaltrin"))
    check(pid, "the program's process")
    old_program = os.stat(f"/proc/{pid}/exe").st_ino
    target = inspector_address(pid)
    # The call is never answered: the program ends its event loop and starts B in its own place.
    start_install(s)

    def restarted():
        try:
            program = os.stat(f"/proc/{pid}/exe").st_ino
        except OSError:
            raise TestFailure("the program ended instead of starting again")
        if program == old_program:
            try:
                answer = s.look("return window.__installAnswer || null;")
            except TestFailure:  # the window closes once the update is in place
                answer = None
            check(not answer, f"install_update answered {answer}")
            return False
        return program == os.stat(os.path.join(app, "bin", "zaltrin")).st_ino

    wait_until(restarted, PATIENCE, "the program to start again as B", 0.2)
    b = wait_until(lambda: attach(sandbox, target), PATIENCE, "a session on the program started again", 0.5)
    b.wait_for(PAGE_READY, timeout=PATIENCE, what="the page of B")
    check_eq(b.invoke("app_info")["ok"]["version"], opts.version_b, "the version after the update")
    b.screenshot(os.path.join(artifacts, "package-update-b.png"))
    return b


def attach(sandbox, target):
    """A session on the running program at its inspector's address; none while it does not listen yet."""
    try:
        return Session(None, sandbox, log_name="driver-b", target=target)
    except TestFailure:
        return None


def unpacked(package, folder):
    os.makedirs(folder)
    run(["tar", "-xJf", package, "-C", folder])
    return folder


def main():
    parser = argparse.ArgumentParser()
    for name in ("stage", "package-script", "program-a", "version-a", "program-b", "version-b", "key", "artifacts"):
        parser.add_argument(f"--{name}", required=True)
    opts = parser.parse_args()
    started = time.monotonic()
    sandbox = Sandbox("package-update")
    os.makedirs(opts.artifacts, exist_ok=True)
    service = None
    sessions = []
    try:
        packages = make_packages(opts, sandbox.path("packages"))
        app = unpacked(packages["a"][0], sandbox.path("app"))
        check(os.path.isfile(os.path.join(app, MARKER)), "A's package holds no marker")
        b_tree = tree_digest(unpacked(packages["b"][0], sandbox.path("b-tree")))
        digest = tree_digest(app)

        service = UpdateService(sandbox.root)
        sandbox.env["ZALTRIN_TEST_UPDATE_BASE"] = service.base
        sandbox.env["ZALTRIN_TEST_UPDATE_CA"] = service.cert
        service.offer(opts.version_a)
        ctx = Context()
        ctx.sandbox = sandbox
        s = open_session(ctx, binary=os.path.join(app, "bin", "zaltrin"))
        sessions.append(s)
        check_eq(s.invoke("app_info")["ok"]["version"], opts.version_a, "A's version")
        check_eq(s.invoke("check_update"), {"ok": None}, "check_update while the service offers A's version")
        service.offer(opts.version_b, *packages["b"])
        check_eq(s.invoke("check_update")["ok"],
                 {"version": opts.version_b, "currentVersion": opts.version_a, "notes": "Test release"},
                 "check_update")

        install_refused(s, service, opts, packages["stranger"], app, digest, "signature check failed")
        install_refused(s, service, opts, packages["truncated"], app, digest, "cannot be unpacked")
        install_refused(s, service, opts, packages["unmarked"], app, digest, f"holds no {MARKER}")

        sessions.append(install_b(s, sandbox, service, opts, packages, app, opts.artifacts))
        check_eq(tree_digest(app), b_tree, "the installation after the update")
        # The program started again removes the installation it replaced.
        wait_until(lambda: not os.path.exists(app + ".old"), PATIENCE, "the replaced installation to go")
    except Exception as e:  # noqa: BLE001 - report every failure the same way
        traceback.print_exc()
        print(f"FAILED: {e} (files kept in {sandbox.root})")
        for s in sessions:
            s.close()
        return 1
    finally:
        if service:
            service.close()
    for s in reversed(sessions):
        s.close()
    sandbox.cleanup()
    print(f"PASSED in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The Debian package as a user installs it, on this machine (root; run under `xvfb-run -a dbus-run-session`):

    python3 deb_test.py --deb build/zaltrin_<version>_amd64.deb --version V --helpers build/bin --artifacts DIR

`apt-get install` puts the program in /usr/bin with its engines, the desktop
entry, the icons and the AppStream metadata (desktop-file-validate and appstreamcli pass); /usr/bin/zaltrin
starts its real window, finds its engines (the diagnostics report, runtime_info) and names itself in the
autostart entry; the menu entry started by gtk-launch with a recording opens the window with the installed
icon and transcribes the recording with the stand-in engines of tests/fakes; `apt-get remove` takes every
file of the package away and leaves the user's data folder. The stand-ins never enter the package: a mount
namespace of the program's own shows them in place of the installed whisper folder.

The installed program is a release: the start-up test switches do not stop it, and it runs nothing outside
its installation. The same mount namespace shows a marker program at every path of the checkout's
resources/ folder (where a development build looks for what its resource folder lacks, the GPU builds
among them); the job runs with the GPU setting on, and none of the markers runs.

Exit code 77 (skipped) when not run as root. The package is removed at the end whatever happened.
"""

import argparse
import fcntl
import os
import re
import sqlite3
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import Sandbox, X11, TestFailure, check, check_eq, wait_until  # noqa: E402
from run import WHISPER_RESULT, Context, install_stand_in, open_session, saturated_share, write_wav  # noqa: E402

SKIPPED = 77
PROGRAM = "/usr/bin/zaltrin"
RESOURCES = "/usr/lib/zaltrin"
APP_ID = "ru.zaltrin.desktop"
DESKTOP_ID = f"{APP_ID}.desktop"
DESKTOP_ENTRY = f"/usr/share/applications/{DESKTOP_ID}"
METAINFO = f"/usr/share/metainfo/{APP_ID}.metainfo.xml"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# A busy machine (a sanitizer build beside other work) may take minutes where an idle one takes seconds:
# the waits below end early on the event they wait for, and fail early when the program has ended.
PATIENCE = 240
# Every resource folder the program looks up, and the programs it may start from them.
RESOURCE_PROGRAMS = {
    "whisper": ["whisper-cli"], "whisper-vulkan": ["whisper-cli"], "llama": ["llama-cli"],
    "llama-vulkan": ["llama-cli"], "transcribe": ["transcribe-cli"],
    "sherpa": ["sherpa-onnx-offline-speaker-diarization", "sherpa-onnx-vad-with-offline-asr"],
    "sherpa-dml": ["sherpa-onnx-offline-speaker-diarization", "sherpa-onnx-vad-with-offline-asr"],
}
START_SWITCHES = ("ZALTRIN_TEST_BROKEN_ICON", "ZALTRIN_TEST_BROKEN_TRAY_ICON")


def run(command, env=None, timeout=600):
    """Runs a command; its output, or a failure that carries it."""
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise TestFailure(f"{' '.join(command)} ended with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def package_state():
    done = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "zaltrin"], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else "un"


def apt_get(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *args], env=env, timeout=900)


def installed_programs(sandbox):
    """The processes of the installed program started in this sandbox (by their HOME)."""
    found = []
    home = f"HOME={sandbox.env['HOME']}".encode()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if exe.split(" (deleted)")[0] == PROGRAM and home in environ:
            found.append(int(entry))
    return found


def window_property(window, name, sandbox):
    return run(["xprop", "-id", hex(window), name], env=sandbox.env)


def check_window(window, sandbox):
    """The window as the desktop matches it to the menu entry, with the installed icon: the icon theme's
    sizes of it, where the embedded image is one picture."""
    entry = desktop_entry()
    wm_class = window_property(window, "WM_CLASS", sandbox)
    check(f'"{entry["StartupWMClass"]}"' in wm_class.split("=", 1)[1].split(",")[-1],
          f"StartupWMClass {entry['StartupWMClass']} against the window's {wm_class.strip()}")
    check(f'"{APP_ID}"' in window_property(window, "_GTK_APPLICATION_ID", sandbox),
          "the window's application id is not the desktop entry's name")
    sizes = {int(n) for n in re.findall(r"Icon \((\d+) x \1\)", window_property(window, "_NET_WM_ICON", sandbox))}
    check({16, 48, 128} <= sizes, f"the window's icon sizes {sorted(sizes)}")


def desktop_entry():
    with open(DESKTOP_ENTRY, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if "=" in line]
    return dict(line.split("=", 1) for line in lines)


def check_installed_files(version):
    files = run(["dpkg", "-L", "zaltrin"]).splitlines()
    wanted = [PROGRAM, f"{RESOURCES}/whisper/whisper-cli", f"{RESOURCES}/ort/libonnxruntime.so.1",
              f"{RESOURCES}/sherpa/sherpa-onnx-offline-speaker-diarization", f"{RESOURCES}/THIRD_PARTY_NOTICES.txt",
              DESKTOP_ENTRY, METAINFO, "/usr/share/doc/zaltrin/copyright", "/usr/share/doc/zaltrin/changelog.gz"]
    wanted += [f"/usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]
    missing = [path for path in wanted if path not in files or not os.path.isfile(path)]
    check(not missing, f"the package lacks {missing}")
    check(not any(path.endswith(".zaltrin-package") for path in files),
          "the system installation carries the update package's marker")
    run(["desktop-file-validate", DESKTOP_ENTRY])
    run(["appstreamcli", "validate", "--no-net", METAINFO])
    entry = desktop_entry()
    check_eq((entry["Exec"], entry["Icon"]), ("zaltrin %F", APP_ID), "the desktop entry's program and icon")
    check_eq(run(["dpkg-query", "-W", "-f=${Version}", "zaltrin"]), version, "the installed version")
    # Without the certificates (a system without Recommends) no download could verify its server.
    depends = [d.strip().split(" ")[0] for d in run(["dpkg-query", "-W", "-f=${Depends}", "zaltrin"]).split(",")]
    check("ca-certificates" in depends, f"the package's Depends: {depends}")
    mime = entry["MimeType"].split(";")
    check({"audio/x-opus+ogg", "audio/x-flac+ogg", "audio/x-vorbis+ogg"} <= set(mime), f"the MIME types {mime}")
    return files


def check_engines_found(sandbox, artifacts, version):
    """/usr/bin/zaltrin's own window, with the start-up test switches set (a development build would end
    at once): the engines found beside it, and the autostart entry naming it."""
    sandbox.env.update({name: "1" for name in START_SWITCHES})
    try:
        with open_session(ctx_of(sandbox), binary=PROGRAM) as s:
            check_session(s, sandbox, artifacts, version)
    finally:
        for name in START_SWITCHES:
            sandbox.env.pop(name, None)


def check_session(s, sandbox, artifacts, version):
    check_eq(s.invoke("app_info")["ok"]["version"], version, "app_info's version")
    report = s.invoke("diagnostics")["ok"]
    runtimes = next(line for line in report.splitlines() if line.startswith("Runtimes: "))
    for engine in ("whisper", "sherpa", "libonnxruntime.so.1", "transcribe", "llama"):
        check(f"{engine}=yes" in runtimes, f"the installed program does not find {engine}: {runtimes}")
    info = s.invoke("runtime_info")["ok"]
    check_eq((info["backend"], info["modelReady"]), ("CPU", True), "runtime_info")
    settings = s.invoke("get_settings")["ok"]
    settings["autostart"] = True
    check("ok" in s.invoke("update_settings", {"settings": settings}), "autostart could not be turned on")
    with open(sandbox.path("config", "autostart", "zaltrin.desktop"), encoding="utf-8") as f:
        autostart = f.read()
    check(f'Exec="{PROGRAM}" --minimized' in autostart, f"the autostart entry:\n{autostart}")
    settings["autostart"] = False
    check("ok" in s.invoke("update_settings", {"settings": settings}), "autostart could not be turned off")
    # The system's package manager updates this installation: the check says so and fetches nothing.
    check_eq(s.invoke("check_update"), {"err": "system_package"}, "check_update of the system's installation")
    s.screenshot(os.path.join(artifacts, "package-deb-window.png"))


def ctx_of(sandbox):
    """What run.py's open_session looks at."""
    ctx = Context()
    ctx.sandbox = sandbox
    ctx.binary = PROGRAM
    return ctx


def store_settings(sandbox, **values):
    db = sqlite3.connect(sandbox.path("data", APP_ID, "zlt.db"))
    with db:
        db.executemany("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", values.items())
    db.close()


def jobs(sandbox):
    db = sqlite3.connect(sandbox.path("data", APP_ID, "zlt.db"))
    try:
        return db.execute("SELECT j.source_path, j.status, t.segments_json FROM jobs j "
                          "LEFT JOIN transcripts t ON t.job_id = j.id").fetchall()
    finally:
        db.close()


def alive(sandbox, what):
    """A wait's condition that fails at once once the program has ended."""
    def condition():
        if not installed_programs(sandbox):
            raise TestFailure(f"the program ended while waiting for {what}")
        return True
    return condition


def development_markers(sandbox):
    """A folder laid out as the checkout's resources/, with a marker program in place of every engine:
    each that runs notes its path in markers.log. Answers the folder and the log."""
    folder = sandbox.path("markers")
    log = sandbox.path("markers.log")
    for name, programs in RESOURCE_PROGRAMS.items():
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        for program in programs:
            path = os.path.join(folder, name, program)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\necho "$0" >> "{log}"\nexit 1\n')
            os.chmod(path, 0o755)
    return folder, log


def open_from_menu(sandbox, artifacts, helpers, source):
    """gtk-launch starts the menu entry with a recording (as "Open with" does); with the queue starting by
    itself, the stand-in whisper-cli transcribes it, and no marker program of the checkout's resources/
    runs."""
    recording = sandbox.path("in", "совещание.wav")
    os.makedirs(os.path.dirname(recording))
    write_wav(recording, 3)
    stand_ins = sandbox.path("stand-ins", "whisper")
    install_stand_in(os.path.join(stand_ins, "whisper-cli"), os.path.join(helpers, "fake_engine"),
                     {"steps": [{"write_file": {"path": "{after:-of}.json", "text": WHISPER_RESULT}}]})
    markers, markers_log = development_markers(sandbox)
    store_settings(sandbox, engine="whisper", gpu="1", diarization="0", summarize="0", watch_auto_start="1")
    launch = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
              'mount --bind "$1" "$2" && mount --bind "$3" "$4" && exec gtk-launch "$5" "$6"', "sh",
              stand_ins, f"{RESOURCES}/whisper", markers, os.path.join(source, "resources"), DESKTOP_ID, recording]
    # The program keeps gtk-launch's output streams: a file, not a pipe that would wait for the program.
    with open(sandbox.path("menu.log"), "wb") as log:
        launched = subprocess.run(launch, env=sandbox.env, stdout=log, stderr=subprocess.STDOUT, timeout=120)
    check_eq(launched.returncode, 0, "gtk-launch's exit code")
    x = X11()
    window = wait_until(lambda: alive(sandbox, "the window")() and
                        [w for w in x.top_windows("Zaltrin") if x.is_viewable(w)], PATIENCE, "the window")[0]
    check_window(window, sandbox)

    def transcribed():
        alive(sandbox, "the transcript")()
        found = jobs(sandbox)
        return found and found[0][1] in ("done", "failed") and found

    found = wait_until(transcribed, PATIENCE, "the recording to be transcribed", 0.5)
    check_eq([(path, status) for path, status, _ in found], [(recording, "done")], "the job")
    check("Добрый день." in found[0][2], f"the transcript {found[0][2]}")
    with open(os.path.join(stand_ins, "whisper-cli.calls.jsonl")) as f:
        check_eq(len(f.read().splitlines()), 1, "the stand-in's runs")
    ran = open(markers_log).read() if os.path.exists(markers_log) else ""
    check(not ran, f"the installed program ran programs of the checkout's resources/: {ran}")
    # The page's first frame can take a moment to reach the screen (software rendering under Xvfb).
    wait_until(lambda: saturated_share(ctx_of(sandbox), window, os.path.join(artifacts, "package-deb-menu.png")) > 0,
               PATIENCE, "the page to show in the window", 0.5)
    x.request_close(window)
    wait_until(lambda: not installed_programs(sandbox), PATIENCE, "the program to end after its window closed")


def check_removed(files, sandbox):
    apt_get("remove", "zaltrin")
    check_eq(package_state(), "un", "the package's state after its removal")
    left = [path for path in files if os.path.isfile(path) or os.path.islink(path)]
    check(not left, f"files of the package left after its removal: {left}")
    check(not os.path.exists(f"{RESOURCES}"), f"{RESOURCES} left after the removal")
    check(os.path.isfile(sandbox.path("data", APP_ID, "zlt.db")), "the data folder went with the package")
    check(jobs(sandbox), "the user's jobs went with the package")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--artifacts", required=True)
    opts = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIPPED: installing a Debian package needs root")
        return SKIPPED
    # One package test of any build tree on this machine at a time: each installs and removes zaltrin.
    os.makedirs("/run/lock", exist_ok=True)
    machine_lock = open("/run/lock/zaltrin-package-test.lock", "w")
    fcntl.flock(machine_lock, fcntl.LOCK_EX)
    if package_state() != "un" or os.path.exists(PROGRAM):
        print(f"FAILED: a zaltrin package or {PROGRAM} is on this machine already; remove it first")
        return 1
    os.makedirs(opts.artifacts, exist_ok=True)
    started = time.monotonic()
    sandbox = Sandbox("package-deb")
    files = []
    try:
        apt_get("install", "--no-install-recommends", os.path.abspath(opts.deb))
        files = check_installed_files(opts.version)
        check_engines_found(sandbox, opts.artifacts, opts.version)
        open_from_menu(sandbox, opts.artifacts, opts.helpers, opts.source)
        check_removed(files, sandbox)
    except Exception as e:  # noqa: BLE001 - report every failure the same way
        traceback.print_exc()
        print(f"FAILED: {e} (files kept in {sandbox.root})")
        return 1
    finally:
        for pid in installed_programs(sandbox):
            os.kill(pid, 9)
        if package_state() != "un":
            apt_get("remove", "zaltrin")
    sandbox.cleanup()
    print(f"PASSED in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The release that the packages install against the development build of the same objects (no root, no
display needed):

    python3 release_test.py --release build/release/zaltrin --development build/bin/zaltrin --source DIR

The development build carries the checkout (a string of its own), to look for resources there, and reads
the start-up test switches: with ZALTRIN_TEST_BROKEN_ICON it ends at once with the icon's error. The
release carries no checkout (only the unstripped debug information of this build tree names the build
folder) and reads no switch: it goes on to open its display (absent here) instead.
"""

import argparse
import os
import subprocess
import sys
import tempfile

ICON_ERROR = "failed to load the default window icon"


def start(program, home):
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), ZALTRIN_TEST_BROKEN_ICON="1",
               ZALTRIN_TEST_BROKEN_TRAY_ICON="1")
    return subprocess.run([program], env=env, capture_output=True, text=True, timeout=120)


def names(program, text):
    """Whether the program holds text as a string of its own."""
    with open(program, "rb") as f:
        return b"\0" + text.encode() + b"\0" in f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--release", required=True)
    parser.add_argument("--development", required=True)
    parser.add_argument("--source", required=True)
    opts = parser.parse_args()
    checkout = os.path.realpath(opts.source)
    failures = []
    with tempfile.TemporaryDirectory(prefix="zaltrin-release-") as home:
        development = start(opts.development, home)
        if development.returncode != 101 or ICON_ERROR not in development.stderr:
            failures.append(f"the development build ignored the switch: {development.returncode} {development.stderr!r}")
        release = start(opts.release, home)
        if ICON_ERROR in release.stderr:
            failures.append(f"the release read the start-up test switch: {release.stderr!r}")
    if not names(opts.development, checkout):
        failures.append(f"the development build does not name its checkout {checkout}")
    if names(opts.release, checkout):
        failures.append(f"the release names the checkout {checkout}")
    for failure in failures:
        print(failure)
    print("FAILED" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""What the Debian package ships names no folder of the machine that built it (no root needed):

    python3 paths_test.py --deb build/zaltrin_<version>_amd64.deb --forbid DIR [--forbid DIR]...

Every file of the package, unpacked: its printable strings (`strings -a`) hold none of the given folders
(the checkout, the build tree, the engine cache) nor the engine builds' scratch folders (".work."); the
libraries that `ldd` finds for a program or library of the package come from none of them either. The
program that the package installs is a release: it carries no checkout to look for resources in.
"""

import argparse
import os
import subprocess
import sys
import tempfile

SCRATCH = "/.work."


def strings_of(path):
    done = subprocess.run(["strings", "-a", "-n", "6", path], capture_output=True, check=True)
    return done.stdout.decode("utf-8", "replace").splitlines()


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--forbid", action="append", default=[])
    opts = parser.parse_args()
    # Each folder as given and with its links resolved.
    forbidden = sorted({p.rstrip("/") + "/" for d in opts.forbid for p in (d, os.path.realpath(d))}) + [SCRATCH]
    failures = []
    with tempfile.TemporaryDirectory(prefix="zaltrin-deb-paths-") as tree:
        subprocess.run(["dpkg-deb", "-x", opts.deb, tree], check=True)
        files = sorted(os.path.join(d, f) for d, _, names in os.walk(tree) for f in names
                       if os.path.isfile(os.path.join(d, f)) and not os.path.islink(os.path.join(d, f)))
        elf = [f for f in files if is_elf(f)]
        if not any(f.endswith("/usr/bin/zaltrin") for f in elf):
            failures.append("the package holds no /usr/bin/zaltrin")
        for path in files:
            shown = path[len(tree):]
            for line in strings_of(path):
                hits = [d for d in forbidden if d in line]
                if hits:
                    failures.append(f"{shown}: names {hits[0]!r}: {line.strip()[:200]}")
                    break
        for path in elf:
            done = subprocess.run(["ldd", path], capture_output=True, text=True)
            for line in done.stdout.splitlines():
                if "=>" in line and any(d in line.split("=>", 1)[1] for d in forbidden):
                    failures.append(f"{path[len(tree):]}: ldd finds {line.strip()}")
        print(f"{len(files)} files, {len(elf)} programs and libraries")
    for failure in failures:
        print(failure)
    print("FAILED" if failures else "PASSED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

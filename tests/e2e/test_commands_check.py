"""The installed program must not know the end-to-end tests' commands and start hook; the test build must.

    python3 test_commands_check.py --installed build/bin/zaltrin --test-build build/bin/zaltrin-e2e
"""

import argparse
import sys

COMMANDS = [b"__test_allow_asset", b"__test_echo", b"__test_emit", b"__test_dialog_answer", b"__test_dialog_requests",
            b"ZALTRIN_E2E_START_EVENT"]


def names_in(path):
    with open(path, "rb") as f:
        data = f.read()
    return [name.decode() for name in COMMANDS if name in data]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installed", required=True)
    parser.add_argument("--test-build", required=True)
    opts = parser.parse_args()
    installed = names_in(opts.installed)
    test_build = names_in(opts.test_build)
    failures = []
    if installed:
        failures.append(f"the installed program has test commands: {installed}")
    if len(test_build) != len(COMMANDS):
        failures.append(f"the test build lacks test commands: has only {test_build}")
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

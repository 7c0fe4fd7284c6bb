"""Cost of the terminal command: `zaltrin transcribe` of 100 short recordings into text files, against the
same work driven through zaltrin-headless (add_paths, start_queue, export_job of each job once it is done),
with the stand-in recogniser, each in a throw-away home of its own. Goal: the command takes at most 1.1
times as long (it adds no cost of its own). Median of --runs runs of each, alternating.

    python3 bench/terminal_transcribe.py [--build build] [--files 100] [--runs 3]
"""

import argparse
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Sandbox, finish_first_run  # noqa: E402
from run import install_stand_in, write_wav  # noqa: E402

GOAL = 1.1
TRANSCRIPT = json.dumps({"transcription": [{"offsets": {"from": 0, "to": 900}, "text": " Good morning."}]})
SETTINGS = {"engine": "whisper", "gpu": "0", "diarization": "0", "summarize": "0", "semantic_index": "0",
            "filename_template": "{name}"}


def prepare(build, files):
    """A home with the program laid out as installed over the stand-in recogniser, the settings of the run
    and `files` recordings of one second."""
    sandbox = Sandbox("bench-terminal")
    env = sandbox.env
    env.pop("DISPLAY", None)
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + sandbox.path("no-bus")
    binary = sandbox.path("app", "bin", "zaltrin")
    os.makedirs(os.path.dirname(binary))
    os.link(os.path.join(build, "bin", "zaltrin"), binary)
    install_stand_in(sandbox.path("app", "lib", "zaltrin", "whisper", "whisper-cli"),
                     os.path.join(build, "bin", "fake_engine"),
                     {"steps": [{"write_file": {"path": "{after:-of}.json", "text": TRANSCRIPT}}]})
    headless = os.path.join(build, "bin", "zaltrin-headless")
    subprocess.run([headless], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=60)
    db = sqlite3.connect(sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    with db:
        db.executemany("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", SETTINGS.items())
    db.close()
    finish_first_run(sandbox)
    os.makedirs(sandbox.path("in"))
    for i in range(files):
        write_wav(sandbox.path("in", f"r{i:03}.wav"), 1)
    return sandbox, binary, headless


def by_command(sandbox, binary, files):
    started = time.monotonic()
    subprocess.run([binary, "transcribe", "in", "--format", "txt", "--output", "out"], env=sandbox.env,
                   cwd=sandbox.root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    took = time.monotonic() - started
    assert len(os.listdir(sandbox.path("out"))) == files
    return took


def by_headless(sandbox, binary, headless, files):
    """The same through the driver: its start, the import, the queue and one export a job as each ends."""
    db = sqlite3.connect(sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    with db:
        db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('output_dir', ?)", (sandbox.path("out"),))
    db.close()
    started = time.monotonic()
    driver = subprocess.Popen([headless, "--resources", os.path.join(os.path.dirname(binary), "..", "lib", "zaltrin")],
                              env=sandbox.env, cwd=sandbox.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    next_id = 0

    def send(cmd, args=None):
        nonlocal next_id
        next_id += 1
        driver.stdin.write(json.dumps({"id": next_id, "cmd": cmd, "args": args or {}}) + "\n")
        driver.stdin.flush()

    send("add_paths", {"paths": [sandbox.path("in")]})
    send("start_queue")
    exported = 0
    asked = set()
    for line in driver.stdout:
        message = json.loads(line)
        if message.get("event") == "job:updated" and message["payload"]["status"] == "done":
            job = message["payload"]["id"]
            if job not in asked:
                asked.add(job)
                send("export_job", {"id": job, "format": "txt", "lang": "en"})
        elif "ok" in message and isinstance(message["ok"], str) and message["ok"].endswith(".txt"):
            exported += 1
            if exported == files:
                break
    driver.stdin.close()
    driver.wait()
    took = time.monotonic() - started
    assert len(os.listdir(sandbox.path("out"))) == files
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    command_times, headless_times = [], []
    for _ in range(options.runs):
        for times, run in ((command_times, "command"), (headless_times, "headless")):
            sandbox, binary, headless = prepare(build, options.files)
            try:
                if run == "command":
                    times.append(by_command(sandbox, binary, options.files))
                else:
                    times.append(by_headless(sandbox, binary, headless, options.files))
            finally:
                shutil.rmtree(sandbox.root, ignore_errors=True)
    command, headless = statistics.median(command_times), statistics.median(headless_times)
    ratio = command / headless
    print(f"zaltrin transcribe of {options.files} recordings: {command:.2f} s; through zaltrin-headless: "
          f"{headless:.2f} s; ratio {ratio:.2f} (goal <= {GOAL})")
    return 0 if ratio <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())

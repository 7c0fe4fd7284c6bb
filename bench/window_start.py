"""Start-up benchmark of the desktop program: from the start of the process to the first painted frame of
the queue screen with 1,000 jobs, warm (one run first that is not counted), median of 10 runs.

    python3 bench/window_start.py [--binary build/bin/zaltrin] [--jobs 1000] [--runs 10]

The program runs in automation mode under WebKitWebDriver, in a throw-away home whose database holds the
jobs. The start is the process's start time from /proc; the end is the page's "zaltrin:queue-painted"
mark, set in the frame after the one that first shows the queue with its list. Without a display it
runs itself again under xvfb-run and a private D-Bus session.
"""

import argparse
import os
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Sandbox, Session, finish_first_run, wait_until  # noqa: E402

GOAL_S = 0.6
MARK = "zaltrin:queue-painted"


def seed_jobs(sandbox, headless, count):
    """Creates the database through the real setup hook, then writes `count` finished jobs into it and what a
    finished first run leaves, so the queue screen shows."""
    subprocess.run([headless], env=sandbox.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                   timeout=60)
    db = sqlite3.connect(sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    now_ms = int(time.time() * 1000)
    with db:
        db.executemany(
            "INSERT INTO jobs (id, source_path, size_bytes, duration_ms, status, progress, created_at, finished_at,"
            " sample_rate, channels, bits_per_sample) VALUES (?, ?, ?, ?, 'done', 1.0, ?, ?, 44100, 2, 16)",
            [(f"bench-{i:04}", f"/home/user/Записи/запись {i:04}.wav", 10_485_760, 180_000 + i,
              now_ms - i * 3_600_000, now_ms - i * 3_600_000 + 60_000) for i in range(count)],
        )
    db.close()
    finish_first_run(sandbox)


def child_of(pid, binary):
    """The pid of the program that the driver started."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid and os.path.realpath(f"/proc/{entry}/exe") == binary:
                return int(entry)
        except (OSError, IndexError, ValueError):
            continue
    return None


def process_start_epoch_s(pid):
    """When the process started, in seconds since the epoch (to 1/CLK_TCK)."""
    with open(f"/proc/{pid}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    since_boot = start_ticks / os.sysconf("SC_CLK_TCK")
    return time.time() - time.clock_gettime(time.CLOCK_BOOTTIME) + since_boot


def one_run(binary, sandbox, jobs):
    with Session(binary, sandbox, log_name="bench-driver") as s:
        pid = wait_until(lambda: child_of(s.driver.pid, binary), 10, "the program's process")
        started = process_start_epoch_s(pid)
        painted_ms = s.wait_for(
            f"performance.getEntriesByName('{MARK}').length && "
            f"performance.timeOrigin + performance.getEntriesByName('{MARK}')[0].startTime",
            timeout=30, what="the queue screen to be painted")
        page_start_ms = s.execute("return performance.timeOrigin")
        listed, drawn = s.execute("const list = document.querySelector('#queue-list');"
                                  "return [Number(list.dataset.count), list.querySelectorAll('li').length]")
        if listed != jobs or drawn == 0:
            raise SystemExit(f"the queue lists {listed} jobs and draws {drawn}; expected {jobs}")
        return painted_ms / 1000 - started, page_start_ms / 1000 - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "bin", "zaltrin"))
    parser.add_argument("--jobs", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=10)
    opts = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24 -nolisten tcp", "dbus-run-session",
                               "--", sys.executable, *sys.argv])
    binary = os.path.realpath(opts.binary)
    sandbox = Sandbox("bench")
    try:
        seed_jobs(sandbox, os.path.join(os.path.dirname(binary), "zaltrin-headless"), opts.jobs)
        one_run(binary, sandbox, opts.jobs)  # warm-up: disk cache, fonts, the web view's caches
        runs = [one_run(binary, sandbox, opts.jobs) for _ in range(opts.runs)]
    finally:
        sandbox.cleanup()
    times = [total for total, _ in runs]
    print(f"start to painted queue ({opts.jobs} jobs), {opts.runs} warm runs: "
          f"median {statistics.median(times):.3f} s, min {min(times):.3f} s, max {max(times):.3f} s "
          f"(goal <= {GOAL_S} s)")
    print(f"  of which process start to page load {statistics.median(p for _, p in runs):.3f} s, "
          f"page load to painted queue {statistics.median(t - p for t, p in runs):.3f} s (medians)")
    print("  runs: " + " ".join(f"{t:.3f}" for t in times))
    print(f"  load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")


if __name__ == "__main__":
    main()

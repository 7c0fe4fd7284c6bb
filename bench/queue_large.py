"""Large-archive benchmark of the queue screen in the real window: 10,000 finished jobs.

    python3 bench/queue_large.py [--binary build/bin/zaltrin-e2e] [--jobs 10000] [--runs 8]

Three figures, each printed beside its baseline from the same run and the ratio of the two:
- refetch: the queue is read again as on every `queue:changed` (the event sent into the page, the answer
  carried over the bridge, parsed, the list rebuilt and painted with the change), against `list_jobs`
  answered by the headless driver over the same data (the back end alone);
- new row: from the click on "Add files" (the dialog answering one new WAV file) to the frame that shows
  the new row, against the headless driver's `add_paths` followed by `list_jobs`;
- longest frozen frame: the longest stretch in which the page's main thread ran no task (so could not
  paint) from that click until 2.5 s later (every refetch the add causes lies inside), against the
  longest such stretch at rest.
Goals: refetch <= 2 x headless `list_jobs`, new row visible <= 400 ms, longest frozen frame <= 150 ms.

The program is the end-to-end build (the installed program plus the test commands, used here to answer
the open dialog and to send `queue:changed`), in automation mode under WebKitWebDriver, in a throw-away
home. Without a display it runs itself again under xvfb-run and a private D-Bus session.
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
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from harness import Sandbox, Session, finish_first_run  # noqa: E402

REFETCH_GOAL_RATIO = 2.0
NEW_ROW_GOAL_MS = 400
FROZEN_GOAL_MS = 150
WATCH_AFTER_ADD_MS = 2500
PAGE_READY = "performance.getEntriesByName('zaltrin:queue-painted').length > 0"

NOTES = ["", "Созвон с подрядчиком: сроки и смета", "Перезвонить в пятницу"]


def seed_jobs(sandbox, headless, count):
    """The database through the real setup hook, then `count` finished jobs with transcripts, notes on some,
    and what a finished first run leaves (a model file and the engine), so the queue screen shows."""
    subprocess.run([headless], env=sandbox.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True,
                   timeout=120)
    data = sandbox.path("data", "ru.zaltrin.desktop")
    db = sqlite3.connect(os.path.join(data, "zlt.db"))
    now_ms = int(time.time() * 1000)
    rows = []
    for i in range(count):
        created = now_ms - (i + 1) * 3_600_000
        note = NOTES[i % len(NOTES)] or None
        rows.append((f"bench-{i:05}", f"/home/user/Документы/Zaltrin/Записи/совещание отдела {i:05}.m4a",
                     10_485_760 + i, 1_800_000 + i, created, created + 60_000, created + 600_000,
                     created - 86_400_000, note, "sky" if note else None, "summary-default" if i % 2 else None))
    with db:
        db.executemany(
            "INSERT INTO jobs (id, source_path, size_bytes, duration_ms, status, progress, created_at, started_at,"
            " finished_at, recorded_at, note, note_color, preset_id, sample_rate, channels, bits_per_sample)"
            " VALUES (?, ?, ?, ?, 'done', 1.0, ?, ?, ?, ?, ?, ?, ?, 44100, 2, 16)", rows)
        db.executemany("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES (?, '[]', ?)",
                       [(r[0], r[5]) for r in rows])
    db.close()
    finish_first_run(sandbox)


def write_wav(path, seconds=2, rate=16000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"\0\0" * int(seconds * rate))


# ---- the back end alone -----------------------------------------------------------------------------


class Headless:
    """The headless driver over a data folder; `call` times one command from request to answer line."""

    def __init__(self, binary, env):
        self.process = subprocess.Popen([binary], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.next_id = 0
        self._read_until(lambda m: m.get("ready"))

    def _read_until(self, done):
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit("the headless driver ended early")
            message = json.loads(line)
            if done(message):
                return message

    def call(self, cmd, args=None):
        self.next_id += 1
        request_id = self.next_id
        request = json.dumps({"id": request_id, "cmd": cmd, "args": args or {}}) + "\n"
        started = time.perf_counter()
        self.process.stdin.write(request.encode())
        self.process.stdin.flush()
        answer = self._read_until(lambda m: m.get("id") == request_id)
        elapsed_ms = (time.perf_counter() - started) * 1000
        if "err" in answer:
            raise SystemExit(f"{cmd}: {answer['err']}")
        return elapsed_ms, answer["ok"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def headless_figures(headless_binary, sandbox, runs, new_file):
    """Median `list_jobs` over the seeded data and `add_paths` + `list_jobs` of one new file, in a copy of the
    data folder (so the window's run starts from the same jobs)."""
    env = dict(sandbox.env)
    copy_root = sandbox.path("headless")
    for sub in ("data", "config"):
        shutil.copytree(sandbox.path(sub), os.path.join(copy_root, sub))
    env["XDG_DATA_HOME"] = os.path.join(copy_root, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(copy_root, "config")
    driver = Headless(headless_binary, env)
    try:
        driver.call("list_jobs")  # warm-up: the page cache of the database
        lists = []
        for _ in range(runs):
            elapsed, answer = driver.call("list_jobs")
            lists.append(elapsed)
        size = len(json.dumps(answer, ensure_ascii=False).encode())
        add_ms, _ = driver.call("add_paths", {"paths": [new_file]})
        list_ms, _ = driver.call("list_jobs")
    finally:
        driver.close()
    return statistics.median(lists), add_ms + list_ms, size, len(answer["jobs"])


# ---- the window -------------------------------------------------------------------------------------

# Records the longest time the page's main thread could not run a task until
# `window.__benchFrames.stop()`: a chain of zero-delay tasks whose gaps show every stretch in which the
# page could neither run script nor paint. (Animation frames would not do: WebKit paces them down to one
# a second in a window that shows no animation, as under xvfb.)
FRAME_RECORDER = """
window.__benchFrames = (() => {
  let last = performance.now(), longest = 0, count = 0, running = true
  const channel = new MessageChannel()
  channel.port1.onmessage = () => {
    const t = performance.now()
    longest = Math.max(longest, t - last); last = t; count++
    if (running) setTimeout(() => channel.port2.postMessage(0), 1)
  }
  channel.port2.postMessage(0)
  return { stop: () => { running = false; return { longest, count } } }
})()
"""

# Resolves with the time at which `seen()` first holds, looked at every 5 ms, or null after `limitMs`.
WAIT_PAINTED = """
const waitPainted = (seen, limitMs) => new Promise((resolve) => {
  const started = performance.now()
  const look = () => {
    if (seen()) return resolve(performance.now())
    if (performance.now() - started > limitMs) return resolve(null)
    setTimeout(look, 5)
  }
  look()
})
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
"""


def idle_frame_ms(s):
    """The longest stretch without a task at rest, over one second."""
    return s.execute_async(FRAME_RECORDER + """
      setTimeout(() => done(window.__benchFrames.stop().longest), 1000)""")


def one_refetch(s, job_id, note):
    """A new note stored behind the page's back, then `queue:changed`: ms until the row shows it."""
    s.invoke("set_job_note", {"id": job_id, "note": note, "color": "sky"})
    result = s.execute_async(FRAME_RECORDER + WAIT_PAINTED + """
      const [id, note] = [arguments[0], arguments[1]]
      const started = performance.now()
      window.__zaltrin.invoke('__test_emit', { event: 'queue:changed', payload: null })
      waitPainted(() => document.querySelector(`[data-row="${id}"]`)?.textContent.includes(note), 20000)
        .then((at) => { const frames = window.__benchFrames.stop(); done([at && at - started, frames.longest]) })
    """, job_id, note, timeout=30)
    if result[0] is None:
        raise SystemExit("the changed note did not show within 20 s")
    return result


def one_add(s, path):
    """Add files answered with one new file: ms until its row is painted, and the longest frame gap until
    2.5 s after the click."""
    s.invoke("__test_dialog_answer", {"answer": [path]})
    name = os.path.basename(path)
    result = s.execute_async(FRAME_RECORDER + WAIT_PAINTED + """
      const [name, watchMs] = [arguments[0], arguments[1]]
      const started = performance.now()
      document.querySelector('#add-files').click()
      waitPainted(() => [...document.querySelectorAll('[data-row]')].some((r) => r.textContent.includes(name)), 20000)
        .then(async (at) => {
          await sleep(Math.max(0, started + watchMs - performance.now()))
          const frames = window.__benchFrames.stop()
          done([at && at - started, frames.longest])
        })
    """, name, WATCH_AFTER_ADD_MS, timeout=40)
    if result[0] is None:
        raise SystemExit(f"the row of {name} did not show within 20 s")
    return result


def window_figures(binary, sandbox, runs, jobs, add_files):
    with Session(binary, sandbox, log_name="bench-driver") as s:
        s.wait_for(PAGE_READY, timeout=120, what="the queue screen to be painted")
        listed = s.execute("return Number(document.querySelector('#queue-list')?.dataset.count)")
        if listed != jobs:
            raise SystemExit(f"the queue lists {listed} jobs; expected {jobs}")
        time.sleep(1)
        idle = idle_frame_ms(s)
        top = s.execute("return document.querySelector('[data-row]').dataset.row")
        one_refetch(s, top, "разогрев")  # warm-up
        refetches = [one_refetch(s, top, f"замер {i}") for i in range(runs)]
        bridge = [one_bridge_call(s) for _ in range(runs)]
        adds = [one_add(s, path) for path in add_files]
    return idle, refetches, bridge, adds


def one_bridge_call(s):
    """`list_jobs` through the window's bridge alone (no cache, no list): ms until the page holds the answer."""
    return s.execute_async("""
      const started = performance.now()
      window.__zaltrin.invoke('list_jobs', {}).then(() => done(performance.now() - started))
    """, timeout=30)


def figure(name, value, unit, baseline_name, baseline, goal):
    ratio = value / baseline if baseline else float("inf")
    print(f"{name}: {value:.0f} {unit}; {baseline_name} {baseline:.0f} {unit}; ratio {ratio:.2f} ({goal})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "bin", "zaltrin-e2e"))
    parser.add_argument("--jobs", type=int, default=10_000)
    parser.add_argument("--runs", type=int, default=8)
    parser.add_argument("--adds", type=int, default=4)
    opts = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24 -nolisten tcp", "dbus-run-session",
                               "--", sys.executable, *sys.argv])
    binary = os.path.realpath(opts.binary)
    headless = os.path.join(os.path.dirname(binary), "zaltrin-headless")
    sandbox = Sandbox("bench-queue")
    try:
        seed_jobs(sandbox, headless, opts.jobs)
        files = os.path.join(sandbox.root, "home", "новые записи")
        os.makedirs(files)
        add_files = []
        for i in range(opts.adds + 1):
            add_files.append(os.path.join(files, f"новая запись {i}.wav"))
            write_wav(add_files[-1])
        list_ms, add_list_ms, size, listed = headless_figures(headless, sandbox, opts.runs, add_files[-1])
        idle, refetches, bridge, adds = window_figures(binary, sandbox, opts.runs, opts.jobs, add_files[:-1])
    finally:
        sandbox.cleanup()

    refetch_ms = statistics.median(r for r, _ in refetches)
    new_row_ms = statistics.median(a for a, _ in adds)
    frozen_ms = max(f for _, f in adds)
    print(f"queue of {listed} jobs, list_jobs answer {size / 1e6:.1f} MB; medians of {opts.runs} refetches and "
          f"{opts.adds} adds")
    figure("refetch in the window", refetch_ms, "ms", "headless list_jobs", list_ms, f"goal <= {REFETCH_GOAL_RATIO}")
    figure("new row visible after Add", new_row_ms, "ms", "headless add_paths + list_jobs", add_list_ms,
           f"goal <= {NEW_ROW_GOAL_MS} ms")
    figure("longest frozen frame after Add (worst add)", frozen_ms, "ms", "longest stretch at rest", idle,
           f"goal <= {FROZEN_GOAL_MS} ms")
    print(f"  steps: list_jobs through the bridge alone {statistics.median(bridge):.0f} ms (the rest of a refetch is "
          f"the page: cache, list, paint)")
    print("  refetches ms: " + " ".join(f"{r:.0f}" for r, _ in refetches) +
          "; their longest frames ms: " + " ".join(f"{f:.0f}" for _, f in refetches))
    print("  adds ms: " + " ".join(f"{a:.0f}" for a, _ in adds) +
          "; their longest frames ms: " + " ".join(f"{f:.0f}" for _, f in adds))
    print(f"  load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")


if __name__ == "__main__":
    main()

"""End-to-end cases of the window that holds the page: the page's web process killed at any moment, also
as it starts, and what comes back.

run.py runs them as it runs its own (its CASES take these in).
"""

import json
import os
import signal
import time

from harness import Session, TestFailure, X11, check, check_eq, inspector_address, wait_until
from run import (
    ARROW_DOWN,
    DETAIL_PLACE_EXPRESSION,
    LONG_TURNS,
    PAGE_READY,
    ROW_NAME,
    TAB,
    WHISPER_RESULT,
    finished_job,
    focus_by_keys,
    job_status,
    long_recording,
    main_window,
    open_session,
    press_keys,
    program_pid,
    process_ended,
    web_processes,
    write_wav,
)

# ---- the program's side ---------------------------------------------------------------------------------


class ProgramLog:
    """The program's log as it grows. The program starts its log file anew past its size limit; what the
    file held before is kept here."""

    def __init__(self, ctx):
        self.path = ctx.sandbox.path("data", "ru.zaltrin.desktop", "logs", "Zaltrin.log")
        self.seen = ""
        self.offset = 0

    def text(self):
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = b""
        if len(data) < self.offset:
            self.offset = 0
        self.seen += data[self.offset:].decode("utf-8", errors="replace")
        self.offset = len(data)
        return self.seen

    def count(self, line):
        return self.text().count(line)


PAGE_BACK = "the page is back"
PAGE_WAITS = "and it loads again in"


class PageKiller:
    """Kills the web processes of the page of the program `pid`, each once."""

    def __init__(self, pid):
        self.program = pid
        self.killed = set()

    def fresh(self):
        return [p for p in web_processes(self.program) if p not in self.killed]

    def kill_next(self, after):
        """Waits for a web process of the page that was not killed yet and kills it `after` seconds after it
        was first seen (one already running counts from now). Answers the time of the kill."""
        found = wait_until(self.fresh, 60, "a new web process of the page", 0.002)
        seen = time.monotonic()
        time.sleep(max(0.0, after - (time.monotonic() - seen)))
        os.kill(found[0], signal.SIGKILL)
        self.killed.add(found[0])
        return time.monotonic()


def notice_shown(x, window):
    """Whether the window shows the notice of a lost page: a row a quarter down the window is all the
    window's own background, where any screen of the page draws something, and the page's own background
    is white."""
    row = x.row(window, x.attributes(window).height // 4)
    return len(set(row)) == 1 and row[0] != 0xFFFFFF


def check_notice_within_a_second(x, window, killed_at, what):
    while not notice_shown(x, window):
        check(time.monotonic() - killed_at <= 1.0, f"no notice within a second of {what}")
        time.sleep(0.01)


class LostPages:
    """The program of a session, its page lost again and again: each kill is followed by the notice within a
    second, the program lives on, and a notice that waits is asked to load the page at once (Enter on its
    button). The page that comes back is looked at through a session of its own on the running program
    (WebKitWebDriver ends a session with its page's web process)."""

    def __init__(self, ctx, first, binary):
        self.ctx = ctx
        self.log = ProgramLog(ctx)
        self.pid = program_pid(first, binary)
        self.binary = binary
        self.target = inspector_address(self.pid)
        self.killer = PageKiller(self.pid)
        self.x = X11()
        self.window = main_window(self.x)
        self.sessions = []
        self.backs = self.log.count(PAGE_BACK)

    def kill(self, after, what):
        waits = self.log.count(PAGE_WAITS)
        killed_at = self.killer.kill_next(after)
        check_notice_within_a_second(self.x, self.window, killed_at, what)
        check(not process_ended(self.pid), f"the program ended after {what}")
        # A notice that waits says so in the log as it shows; Enter on its button loads the page now.
        time.sleep(0.2)
        if self.log.count(PAGE_WAITS) > waits:
            geometry = self.x.attributes(self.window)
            self.x.move_pointer(geometry.x + geometry.width // 2, geometry.y + geometry.height // 2)
            self.x.press_key("Return")

    def back(self, what):
        """Waits for the page to come back after the kills since the last time; answers a session on it."""
        wait_until(lambda: self.log.count(PAGE_BACK) > self.backs, 60, f"the page to come back {what}", 0.1)
        self.backs = self.log.count(PAGE_BACK)
        session = Session(self.binary, self.ctx.sandbox, log_name=f"driver-{len(self.sessions) + 1}",
                          target=self.target)
        self.sessions.append(session)
        session.wait_for(PAGE_READY, what=f"the page {what}")
        wait_until(lambda: not notice_shown(self.x, self.window), 30, f"the page drawn {what}", 0.05)
        return session

    def close(self):
        for session in self.sessions:
            session.close()


# The element that holds the keyboard focus, and whether it shows its ring.
FOCUSED = """const el = document.activeElement;
return el && el !== document.body ? {tag: el.tagName, id: el.id, paragraph: el.dataset.paragraph ?? null,
  name: el.textContent.trim().slice(0, 40), ring: el.matches(':focus-visible')} : null;"""


def check_focus_back(s, before, what):
    seen = []
    try:
        wait_until(lambda: seen.append(s.look(FOCUSED)) or seen[-1] == before, 15, f"the focus back {what}", 0.1)
    except TestFailure as e:
        raise TestFailure(f"{e}: {seen[-1]} against {before}") from e


def check_place_back(s, before, what):
    seen = []

    def in_place():
        seen.append(s.look("return document.querySelector('#player-bar audio')?.readyState > 0"
                           f" && ({DETAIL_PLACE_EXPRESSION});"))
        now = seen[-1]
        return now and now["top"] == before["top"] and abs(now["time"] - before["time"]) < 0.5

    try:
        wait_until(in_place, 15, f"the transcript's place and the player's time {what}")
    except TestFailure as e:
        raise TestFailure(f"{e}: {seen[-1]} against {before}") from e
    check_eq((seen[-1]["screen"], seen[-1]["job"]), ("detail", before["job"]), f"the screen {what}")


# ---- the cases ------------------------------------------------------------------------------------------


def slow_whisper(transcript, seconds):
    """A whisper stand-in scenario that reports progress for `seconds` and then writes `transcript`."""
    steps = []
    for i in range(seconds):
        steps += [{"stderr": f"progress = {min(95, i * 100 // seconds)}%"}, {"sleep_ms": 1000}]
    return {"steps": steps + [{"write_file": {"path": "{after:-of}.json", "text": transcript}}]}


def case_page_kills(ctx):
    """The page's web process killed 2, 3 and 5 times in a row, 0.02, 0.5 and 2 s after each new one appears
    (before it has told WebKit its process id, while the page loads, once it is drawn): each time the notice
    shows within a second, the program and a running job go on, the notice's back-off applies, and the page
    comes back on the job's detail screen at the transcript's place and the player's time, with the focus on
    the paragraph that had it."""
    binary, recording = long_recording(ctx, "длинная.wav", LONG_TURNS)
    with open_session(ctx, binary=binary) as first:
        done_id = finished_job(first, recording)
        # A second recording runs through all the kills: its recogniser takes a minute.
        whisper = os.path.join(os.path.dirname(binary), "..", "lib", "zaltrin", "whisper", "whisper-cli")
        with open(whisper + ".scenario.json", "w") as f:
            json.dump(slow_whisper(WHISPER_RESULT, 60), f)
        running = ctx.sandbox.path("in", "вторая.wav")
        write_wav(running, 5)
        check_eq(first.invoke("add_paths", {"paths": [running]})["ok"]["added"], 1, "the second recording added")
        running_id = next(j["id"] for j in first.invoke("list_jobs")["ok"]["jobs"] if j["id"] != done_id)
        check_eq(first.invoke("start_queue"), {"ok": None}, "the queue started")
        wait_until(lambda: job_status(ctx, running_id) == "running", 30, "the second job to run")

        # The finished job's screen, far down its transcript, the player at 1:40, a paragraph with the focus.
        first.click(f"[data-row='{done_id}'] [data-player] button:has(span[title])")
        first.wait_for("document.querySelector('[data-paragraph=\"0\"]')", what="the transcript")
        first.wait_for("document.querySelector('#player-bar audio').readyState > 0", what="the recording")
        first.execute("const t = document.querySelector('#transcript');"
                      " t.dispatchEvent(new WheelEvent('wheel', {bubbles: true, deltaY: 100})); t.scrollTop = 9000;"
                      " return 1;")
        first.wait_for("JSON.parse(sessionStorage.getItem('zaltrin.place')).detail.topMs > 100000",
                       what="the transcript's place kept")
        first.execute("document.querySelector('#player-bar audio').currentTime = 100; return 1;")
        first.wait_for("JSON.parse(sessionStorage.getItem('zaltrin.place')).detail.playMs === 100000",
                       what="the player's time kept")
        top = first.look(f"return {DETAIL_PLACE_EXPRESSION};")["top"]
        first.execute(f"document.querySelector('[data-paragraph=\"{top + 2}\"]').focus(); return 1;")
        press_keys(first, ARROW_DOWN)
        first.wait_for(f"document.activeElement.dataset.paragraph === '{top + 3}'", what="the focus moved by keys")
        place = first.look(f"return {DETAIL_PLACE_EXPRESSION};")
        focus = first.look(FOCUSED)

        pages = LostPages(ctx, first, binary)
        try:
            for after, times in ((0.02, 2), (0.5, 3), (2.0, 5)):
                for n in range(times):
                    pages.kill(after, f"kill {n + 1} of {times} at {after} s")
                what = f"after {times} kills at {after} s"
                s = pages.back(what)
                check_place_back(s, place, what)
                check_focus_back(s, focus, what)
                check_eq(job_status(ctx, running_id), "running", f"the running job {what}")
                s.screenshot(os.path.join(ctx.artifacts, f"page-kills-{times}.png"))
            log = pages.log.text()
            waits = [int(line.rsplit(" in ", 1)[1].split()[0]) for line in log.splitlines() if PAGE_WAITS in line]
            check_eq(waits[:4], [5, 10, 20, 40], "the notice's waits")
            check(log.count("the page's web process ended as it started") > 0,
                  "no web process was killed before it started")
            wait_until(lambda: job_status(ctx, running_id) == "done", 120, "the running job to finish")
        finally:
            pages.close()


def focus_identity(s):
    return s.look(FOCUSED)


def case_page_comeback(ctx):
    """The page lost on the queue and on each settings tab comes back there, the focus on the element that
    had it: a queue row's button, a control of each tab."""
    binary, recording = long_recording(ctx, "запись.wav", LONG_TURNS)
    with open_session(ctx, binary=binary) as first:
        finished_job(first, recording)
        pages = LostPages(ctx, first, binary)
        try:
            s = first
            focus_by_keys(s, ROW_NAME)
            before = focus_identity(s)
            pages.kill(0, "a kill on the queue")
            s = pages.back("on the queue")
            check_eq(s.look("return document.querySelector('#screen').dataset.screen"), "queue", "the screen")
            check_focus_back(s, before, "on the queue")
            for tab in ("folders", "processing", "search", "output", "app"):
                s.click("#settings-button")
                s.click(f"#settings-tab-{tab}")
                s.wait_for(f"document.querySelector('#settings-tab-panel[data-tab={tab}]')", what=f"the {tab} tab")
                # From the chosen tab, Tab takes the focus into the tab's first control, with its ring.
                s.execute(f"document.querySelector('#settings-tab-{tab}').focus(); return 1;")
                press_keys(s, TAB)
                before = focus_identity(s)
                check(before and before["id"] != f"settings-tab-{tab}" and before["ring"],
                      f"Tab did not reach a control of the {tab} tab by the keys: {before}")
                pages.kill(0, f"a kill on the {tab} tab")
                s = pages.back(f"on the {tab} tab")
                s.wait_for(f"document.querySelector('#settings-tab-panel[data-tab={tab}]')",
                           what=f"the {tab} tab back")
                check_focus_back(s, before, f"on the {tab} tab")
                s.screenshot(os.path.join(ctx.artifacts, f"page-comeback-{tab}.png"))
                s.click("#back-button")
                s.wait_for("document.querySelector('#queue-screen')", what="the queue")
        finally:
            pages.close()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}

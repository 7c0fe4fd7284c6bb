"""End-to-end cases of the window that holds the page: the page's web process killed at any moment, also
as it starts, and what comes back.

run.py runs them as it runs its own (its CASES take these in).
"""

import json
import os
import signal
import sqlite3
import subprocess
import time

from harness import PATIENCE, PrivateMounts, Session, TestFailure, X11, check, check_eq, inspector_address, wait_until
from run import (
    ARROW_DOWN,
    DETAIL_PLACE,
    LONG_SUMMARY,
    LONG_TURNS,
    PAGE_READY,
    ROW_NAME,
    ROW_STATUS,
    TAB,
    WHISPER_RESULT,
    check_place_back,
    finished_job,
    focus_by_keys,
    job_status,
    long_recording,
    main_window,
    open_job_far_down,
    open_session,
    press_keys,
    program_pid,
    process_ended,
    queue_sandbox,
    store_settings,
    switch_language,
    text_of,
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
PAGE_LOADS = "; the page loads again"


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
        found = wait_until(self.fresh, PATIENCE, "a new web process of the page", 0.002)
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


# The notice comes within this time of the loss of the page, on a machine at rest.
NOTICE_SECONDS = 1.0


def check_notice_in_time(x, window, killed_at, what):
    """The notice comes within NOTICE_SECONDS of the kill, plus what the machine's load adds: a ping sent to
    the program with the kill tells how long its main loop takes to come round now, and the notice takes two
    rounds (the loss, then the drawing)."""
    ping = x.send_ping(window)
    pinged_at, answered_at = time.monotonic(), None
    while not notice_shown(x, window):
        if answered_at is None and x.ping_answered(ping):
            answered_at = time.monotonic()
        check(time.monotonic() - killed_at <= PATIENCE, f"no notice after {what}")
        time.sleep(0.01)
    shown_at = time.monotonic()
    if answered_at is None:
        wait_until(lambda: x.ping_answered(ping), PATIENCE, f"the program's answer to a ping after {what}", 0.01)
        answered_at = time.monotonic()
    round_trip = answered_at - pinged_at
    check(shown_at - killed_at <= NOTICE_SECONDS + 2 * round_trip,
          f"the notice came {shown_at - killed_at:.2f} s after {what}, the program answering a ping in "
          f"{round_trip:.2f} s")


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

    def kill(self, after, what, waiting=None):
        """Kills the next web process `after` s after it appears; `waiting` runs while a notice that waits
        shows, before Enter on its button."""
        losses = lambda: self.log.count(PAGE_LOADS) + self.log.count(PAGE_WAITS)
        waits, lost = self.log.count(PAGE_WAITS), losses()
        killed_at = self.killer.kill_next(after)
        check_notice_in_time(self.x, self.window, killed_at, what)
        check(not process_ended(self.pid), f"the program ended after {what}")
        # Each loss is logged as the program takes it: the page loads again at once, or a notice waits;
        # Enter on the button of a notice that waits loads the page now.
        wait_until(lambda: losses() > lost, PATIENCE, f"the loss logged after {what}")
        if self.log.count(PAGE_WAITS) > waits:
            if waiting:
                waiting()
            geometry = self.x.attributes(self.window)
            self.x.move_pointer(geometry.x + geometry.width // 2, geometry.y + geometry.height // 2)
            self.x.press_key("Return")

    def back(self, what):
        """Waits for the page to come back after the kills since the last time; answers a session on it."""
        wait_until(lambda: self.log.count(PAGE_BACK) > self.backs, PATIENCE, f"the page to come back {what}", 0.1)
        self.backs = self.log.count(PAGE_BACK)
        session = Session(self.binary, self.ctx.sandbox, log_name=f"driver-{len(self.sessions) + 1}",
                          target=self.target)
        self.sessions.append(session)
        session.wait_for(PAGE_READY, what=f"the page {what}")
        wait_until(lambda: not notice_shown(self.x, self.window), PATIENCE, f"the page drawn {what}", 0.05)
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
        wait_until(lambda: seen.append(s.look(FOCUSED)) or seen[-1] == before, PATIENCE, f"the focus back {what}", 0.1)
    except TestFailure as e:
        raise TestFailure(f"{e}: {seen[-1]} against {before}") from e


# ---- the cases ------------------------------------------------------------------------------------------


def slow_whisper(transcript, seconds, until=None):
    """A whisper stand-in scenario that reports progress for `seconds`, waits for the file `until` when given,
    and then writes `transcript`."""
    steps = []
    for i in range(seconds):
        steps += [{"stderr": f"progress = {min(95, i * 100 // seconds)}%"}, {"sleep_ms": 1000}]
    if until:
        steps.append({"wait_for_file": until})
    return {"steps": steps + [{"write_file": {"path": "{after:-of}.json", "text": transcript}}]}


def start_slow_job(ctx, s, binary, name, seconds, until=None):
    """Adds a recording `name` whose recogniser takes `seconds` (and then waits for the file `until`, when
    given) and starts the queue; answers its job's id once it runs."""
    whisper = os.path.join(os.path.dirname(binary), "..", "lib", "zaltrin", "whisper", "whisper-cli")
    with open(whisper + ".scenario.json", "w") as f:
        json.dump(slow_whisper(WHISPER_RESULT, seconds, until), f)
    recording = ctx.sandbox.path("in", name)
    write_wav(recording, 5)
    check_eq(s.invoke("add_paths", {"paths": [recording]})["ok"]["added"], 1, f"{name} added")
    job_id = next(j["id"] for j in s.invoke("list_jobs")["ok"]["jobs"] if os.path.basename(j["sourcePath"]) == name)
    check("ok" in s.invoke("start_queue"), "the queue started")
    wait_until(lambda: job_status(ctx, job_id) == "running", PATIENCE, f"{name} to run")
    return job_id


def case_page_kills(ctx):
    """The page's web process killed 2, 3 and 5 times in a row, 0.02, 0.5 and 2 s after each new one appears
    (before it has told WebKit its process id, while the page loads, once it is drawn): each time the notice
    shows within a second, the program and a running job go on, the notice's back-off applies, and the page
    comes back on the job's detail screen at the transcript's place and the player's time, with the focus on
    the paragraph that had it."""
    binary, recording = long_recording(ctx, "длинная.wav", LONG_TURNS)
    with open_session(ctx, binary=binary) as first:
        done_id = finished_job(first, recording)
        # A second recording runs through all the kills: its recogniser goes on once they are over.
        kills_over = ctx.sandbox.path("kills-over")
        running_id = start_slow_job(ctx, first, binary, "вторая.wav", 2, until=kills_over)

        # The finished job's screen, far down its transcript, the player at 1:40, a paragraph with the focus.
        top = open_job_far_down(first, f"[data-row='{done_id}'] [data-player] button:has(span[title])")["top"]
        first.execute(f"document.querySelector('[data-paragraph=\"{top + 2}\"]').focus(); return 1;")
        press_keys(first, ARROW_DOWN)
        first.wait_for(f"document.activeElement.dataset.paragraph === '{top + 3}'", what="the focus moved by keys")
        place = first.look(DETAIL_PLACE)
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
            with open(kills_over, "w"):
                pass
            wait_until(lambda: job_status(ctx, running_id) == "done", PATIENCE, "the running job to finish")
        finally:
            pages.close()


def focus_identity(s):
    return s.look(FOCUSED)


ATSPI_PROBE = os.path.join(os.path.dirname(__file__), "atspi_probe.py")
NOTICE_GONE = "Страница окна перестала работать"


def check_notice_as_a_screen_reader_meets_it(ctx):
    """The waiting notice through AT-SPI: its message an alert, and its button described by it."""
    found = subprocess.run(["/usr/bin/python3", ATSPI_PROBE, "zaltrin"], env=ctx.sandbox.env, capture_output=True,
                           text=True, timeout=60)
    check_eq(found.returncode, 0, f"the AT-SPI probe: {found.stderr}")
    check_eq(json.loads(found.stdout), {"alerts": [{"name": NOTICE_GONE, "buttons": [
        {"name": "Загрузить сейчас", "description": NOTICE_GONE, "described_by_it": True}]}]},
        "the notice as a screen reader meets it")


def case_page_comeback(ctx):
    """The page lost on the queue and on each settings tab comes back there, the focus on the element that
    had it: a queue row's button, a control of each tab. A screen reader meets the notice of a page that
    waits as an alert that describes its button."""
    ctx.sandbox.env.pop("NO_AT_BRIDGE", None)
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
                pages.kill(0, f"a kill on the {tab} tab",
                           waiting=lambda: check_notice_as_a_screen_reader_meets_it(ctx) if tab == "folders" else None)
                s = pages.back(f"on the {tab} tab")
                s.wait_for(f"document.querySelector('#settings-tab-panel[data-tab={tab}]')",
                           what=f"the {tab} tab back")
                check_focus_back(s, before, f"on the {tab} tab")
                s.screenshot(os.path.join(ctx.artifacts, f"page-comeback-{tab}.png"))
                s.click("#back-button")
                s.wait_for("document.querySelector('#queue-screen')", what="the queue")
        finally:
            pages.close()


# ---- twice the text size -------------------------------------------------------------------------------

LAYOUT_PROBLEMS = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "tests", "layout-problems.js")

# The window's sizes, the last its minimum.
LARGE_TEXT_SIZES = ((1280, 800), (900, 600), (900, 560))


def layout_problems(s):
    """What a user would meet on the page as it is laid out now (ui/tests/layout-problems.js); on a job's
    screen also a transcript of fewer than three lines and a player bar out of view."""
    with open(LAYOUT_PROBLEMS, encoding="utf-8") as f:
        source = f.read().replace("export function", "function")
    problems = s.execute(source + "\nreturn layoutProblems();")
    detail = s.execute("""const list = document.querySelector('#transcript');
        const bar = document.querySelector('#player-bar');
        if (!list || !bar) return null;
        const text = list.querySelector('[data-paragraph] p') || list;
        const box = bar.getBoundingClientRect();
        return {lines: list.clientHeight / (parseFloat(getComputedStyle(text).lineHeight) || 20),
                barInView: box.top >= 0 && box.bottom <= window.innerHeight + 1};""")
    if detail and detail["lines"] < 3:
        problems.append(f"the transcript shows {detail['lines']:.1f} lines")
    if detail and not detail["barInView"]:
        problems.append("the player bar is out of view")
    return problems


def large_text(ctx, size, lang):
    """Every screen at twice the text size (GDK_DPI_SCALE=2) in the window at one of its sizes, in one of the
    languages: no control covered, cut or outside the window, and on a job's screen with a note and a summary
    the transcript keeps a few lines and the player bar stays in view. Each size and language comes in a
    window of its own (a ctest entry each, large_text_<size>_<language>), so that none runs long."""
    ctx.sandbox.env["GDK_DPI_SCALE"] = "2"
    binary, recording = long_recording(ctx, "Совещание по бюджету и срокам проекта.wav", LONG_TURNS)
    with open_session(ctx, binary=binary) as s:
        # WebKitWebDriver's clicks miss at twice the text size: the test clicks by script and calls commands.
        check_eq(s.invoke("add_paths", {"paths": [recording]})["ok"]["added"], 1, "added")
        job_id = s.invoke("list_jobs")["ok"]["jobs"][0]["id"]
        check("ok" in s.invoke("start_queue"), "the queue started")
        wait_until(lambda: job_status(ctx, job_id) == "done", PATIENCE, "the job to finish")
        db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"), timeout=10)
        with db:
            db.execute("INSERT INTO summaries (job_id, model, json, created_at) VALUES (?, ?, ?, ?)",
                       (job_id, "qwen7b", json.dumps(LONG_SUMMARY, ensure_ascii=False), int(time.time() * 1000)))
        db.close()
        check("ok" in s.invoke("set_job_note", {"id": job_id, "note": "Перезвонить клиенту до пятницы и отправить"
                                                " протокол встречи всем участникам", "color": "amber"}), "the note")
        start_slow_job(ctx, s, binary, "Интервью с кандидатом на должность аналитика.wav", 600)
        x = X11()
        window = main_window(x)
        press = lambda css: s.execute("document.querySelector(arguments[0]).click(); return 1;", css)
        problems = []

        def look(name):
            s.settle()
            problems.extend(f"{name}: {p}" for p in layout_problems(s))
            s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))

        def back():
            press("#back-button")
            s.wait_for("document.querySelector('#queue-screen')", what="the queue")

        width, height = size
        x.resize(window, width, height)
        s.wait_for(f"window.innerWidth === {width // 2} && window.innerHeight === {height // 2}",
                   what=f"the page at {width} x {height} and twice the text size")
        if s.execute("return document.documentElement.lang") != lang:
            press("#language-switch")
            s.wait_for("document.querySelector('[role=menuitem]')", what="the language menu")
            press("[role=menuitem]")
            s.wait_for(f"document.documentElement.lang === '{lang}'", what=f"the page in {lang}")
        prefix = f"large-text-window-{width}x{height}-{lang}"
        look(f"{prefix}-queue")
        press(f"[data-row='{job_id}'] [data-player] button:has(span[title])")
        s.wait_for("document.querySelector('[data-paragraph=\"0\"]') && document.querySelector('#player-bar')",
                   what="the job's screen")
        s.wait_for("document.querySelector('[data-summary-content]')", what="the summary")
        look(f"{prefix}-detail")
        back()
        for tab in ("folders", "processing", "search", "output", "app"):
            press("#settings-button")
            press(f"#settings-tab-{tab}")
            s.wait_for(f"document.querySelector('#settings-tab-panel[data-tab={tab}]')", what=f"the {tab} tab")
            look(f"{prefix}-settings-{tab}")
            back()
        for item in ("help", "faq"):
            press("#help-button")
            press(f"#help-menu-{item}")
            s.wait_for("document.querySelector('#back-button')", what=item)
            look(f"{prefix}-{item}")
            back()
        press("#help-button")
        press("#help-menu-about")
        s.wait_for("document.querySelector('#about-dialog')", what="About")
        look(f"{prefix}-about")
        press("#about-close")
        s.wait_for("!document.querySelector('#about-dialog')", what="About closed")
        check_eq(problems, [], "what the screens show at twice the text size")


# ---- folders that refuse ------------------------------------------------------------------------------

UNMARKED = {
    "ru": "Не удалось записать в папку хранилища: Read-only file system (os error 30)",
    "en": "Could not write to the storage folder: Read-only file system (os error 30)",
}


def case_storage_unmarked(ctx):
    """A storage folder chosen in the settings that does not take its mark (a read-only folder) says so
    under the storage box, in both languages, and the folder is left without a mark."""
    with PrivateMounts() as mounts:
        folder = ctx.sandbox.path("card")
        os.makedirs(folder)
        read_only = ctx.sandbox.path("read-only")
        mounts.read_only(folder, read_only)
        with open_session(ctx) as s:
            s.click("#settings-button")
            s.click("#settings-tab-folders")
            s.invoke("__test_dialog_answer", {"answer": read_only})
            s.click("#settings-storage-pick")
            s.wait_for("document.querySelector('#settings-storage-confirm-error')", what="the refusal")
            for lang in ("ru", "en"):
                switch_language(s, lang)
                check_eq(text_of(s, "#settings-storage-confirm-error"), UNMARKED[lang], f"the refusal in {lang}")
                s.execute("document.querySelector('#settings-storage-confirm-error').scrollIntoView({block: 'center'});"
                          " return 1;")
                s.screenshot(os.path.join(ctx.artifacts, f"storage-unmarked-{lang}.png"))
            check_eq(s.invoke("get_settings")["ok"]["storageDir"], read_only, "the storage folder chosen")
        check_eq(os.listdir(folder), [], "what the read-only folder holds")


def export_names(folder):
    return sorted(name for name in os.listdir(folder) if not name.startswith("."))


def case_fat_exports(ctx):
    """A recording copied onto a FAT storage folder under another form of its name shows its own name and is
    exported under it, automatically and by hand: "{date}_{name}" with the name's colon made "_" by the
    template's rule and its title as it is; into an output folder on a FAT card, the exports take the form a
    copy there takes."""
    with PrivateMounts() as mounts:
        card = ctx.sandbox.path("card")
        mounts.fat_card(card)
        binary, _ = queue_sandbox(ctx, slow=False)
        out = ctx.sandbox.path("out")
        store_settings(ctx, storage_dir=card, copy_manual="1", output_dir=out, auto_export_formats="md",
                       engine="whisper", gpu="0", diarization="0", summarize="0")
        recording = ctx.sandbox.path("in", "интервью: Иван.wav")
        os.makedirs(os.path.dirname(recording))
        write_wav(recording, 3)
        with open_session(ctx, binary=binary) as s:
            check_eq(s.invoke("add_paths", {"paths": [recording]})["ok"]["added"], 1, "added")
            job = s.invoke("list_jobs")["ok"]["jobs"][0]
            check_eq((os.path.basename(job["sourcePath"]), job["sourceName"]),
                     ("_________ ____.wav", "интервью: Иван.wav"), "the copy's name and the recording's own")
            s.click("#queue-button")
            s.wait_for(ROW_STATUS + " === 'done'", what="the job to finish")
            date = time.strftime("%Y-%m-%d", time.gmtime(job["createdAt"] / 1000))
            own = f"{date}_интервью_ Иван"
            wait_until(lambda: export_names(out) == [own + ".md"], PATIENCE, "the automatic export")
            # By hand, from the job's screen.
            s.click(ROW_NAME)
            s.wait_for("document.querySelector('#export-save:not([disabled])')", what="the export button")
            check_eq(text_of(s, "#detail-title"), "интервью: Иван.wav", "the job's title")
            s.click("#export-save")
            s.wait_for("document.querySelector('#export-line')", what="the export's line")
            check(text_of(s, "#export-line").endswith(os.path.join(out, own + ".docx")), text_of(s, "#export-line"))
            s.screenshot(os.path.join(ctx.artifacts, "fat-exports-saved.png"))
            check_eq(export_names(out), [own + ".docx", own + ".md"], "the exports by their own name")
            with open(os.path.join(out, own + ".md"), encoding="utf-8") as f:
                check_eq(f.readline(), "# интервью: Иван\n", "the title")
            # Into an output folder on a FAT card: the form the copy took.
            on_card = os.path.join(card, "exports")
            settings = s.invoke("get_settings")["ok"]
            check("ok" in s.invoke("update_settings", {"settings": {**settings, "outputDir": on_card}}),
                  "the output folder on the card")
            check("ok" in s.invoke("export_job", {"id": job["id"], "format": "md", "lang": "ru"}), "the export")
            plain = f"{date}_" + "_" * 9 + " ____"
            check_eq(export_names(on_card), [plain + ".md"], "the export on the card")
            with open(os.path.join(on_card, plain + ".md"), encoding="utf-8") as f:
                check_eq(f.readline(), "# интервью: Иван\n", "the title on the card")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({f"large_text_{number}_{lang}": (lambda ctx, size=size, lang=lang: large_text(ctx, size, lang))
              for number, size in enumerate(LARGE_TEXT_SIZES, 1) for lang in ("ru", "en")})

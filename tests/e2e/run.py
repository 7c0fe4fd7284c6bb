"""End-to-end tests of the desktop program in a real window.

    python3 run.py CASE --binary build/bin/zaltrin --artifacts build/e2e-artifacts [--helper DIR]

Run under `xvfb-run -a dbus-run-session --` (ctest does). Each CASE is one function below.
"""

import argparse
import contextlib
import glob
import hashlib
import json
import math
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import traceback
import urllib.parse
import wave

from harness import (
    ELEMENT_KEY,
    PATIENCE,
    KeysInPart,
    Sandbox,
    Session,
    SkipCase,
    TestFailure,
    X11,
    check,
    check_eq,
    finish_first_run,
    free_port,
    inspector_address,
    png_size,
    wait_until,
)

PAGE_READY = "document.querySelector('#status-line') && document.querySelector('#settings-button').textContent"
START_URL = "app://localhost/index.html"


def open_session(ctx, binary=None, onboarded=True, **kw):
    """Starts the program and waits for the page. With `onboarded` a fresh data folder gets what a finished
    first run leaves (a Whisper model file, the engine and the onboarding mark), so the queue screen shows."""
    s = Session(binary or ctx.binary, ctx.sandbox, **kw)
    s.wait_for(PAGE_READY, what="the page to render")
    if onboarded and s.invoke("first_run_needed").get("ok") is True:
        finish_first_run(ctx.sandbox)
        s.execute("window.__zaltrinReloading = true; location.reload(); return 1;")
        s.wait_for(f"!window.__zaltrinReloading && ({PAGE_READY})", what="the page to render again")
    return s


# ---- the page and the bridge ----------------------------------------------------------------------------


def case_window(ctx):
    # An event sent while the window starts, before its page exists, waits for the page and reaches it:
    # the copy indicator shows its file. (A data folder past onboarding: the page is not reloaded.)
    store_settings(ctx)
    finish_first_run(ctx.sandbox)
    ctx.sandbox.env["ZALTRIN_E2E_START_EVENT"] = json.dumps(
        {"event": "copy:progress", "payload": {"name": "старт.wav", "done": 1, "total": 4}})
    with open_session(ctx) as s:
        s.wait_for("document.querySelector('#copy-name')", what="the copy indicator of the start event")
        check_eq(s.execute("return document.querySelector('#copy-name').title"), "старт.wav", "start event")
        s.screenshot(os.path.join(ctx.artifacts, "window-start-event.png"))
        s.invoke("__test_emit", {"event": "copy:done"})
        s.wait_for("!document.querySelector('#copy-indicator')", what="the copy indicator to go")

        check_eq(s.capabilities.get("browserName"), "Zaltrin", "browser name")
        check_eq(s.execute("return document.title"), "Zaltrin", "title")
        check_eq(s.execute("return location.href"), START_URL, "start page")
        check_eq(s.execute("return document.querySelector('header img').alt"), "Zaltrin", "product name")
        check_eq(s.execute("return document.documentElement.lang"), "ru", "page language")

        # brand_info through the bridge.
        brand = s.invoke("brand_info")
        check("ok" in brand, f"brand_info: {brand}")
        check_eq(brand["ok"].get("code"), "QRSN", "brand code")
        # Key order as the back end wrote it (WebDriver's own answer does not keep it: ask the page).
        keys = s.execute_async("window.__zaltrin.invoke('brand_info').then(b => done(Object.keys(b)));")
        check_eq(keys, ["code", "name", "support", "site", "developerSite", "language", "languages"], "brand keys")
        # The brand offers both languages: the header has the language switch.
        s.wait_for("document.querySelector('#language-switch')", what="the language switch")

        # Unknown commands reject with the shell's text, as a plain string.
        check_eq(s.invoke("nope"), {"err": "Command nope not found"}, "unknown command")
        check_eq(s.invoke("Brand_info"), {"err": "Command Brand_info not found"}, "name in other case")
        kind = s.execute_async("window.__zaltrin.invoke('nope').catch(e => done(typeof e));")
        check_eq(kind, "string", "rejection value type")
        # A known command answers through the same road (its body runs on the command thread).
        app_info = s.invoke("app_info")
        check("ok" in app_info or "err" in app_info, f"app_info answered: {app_info!r}")

        # Calls are answered in the order they were made.
        order = s.execute_async(
            """
            const got = [];
            const calls = [];
            for (let i = 0; i < 30; i++)
              calls.push(window.__zaltrin.invoke('nope_' + i).catch(e => got.push(e)));
            Promise.all(calls).then(() => done(got));
            """
        )
        check_eq(order, [f"Command nope_{i} not found" for i in range(30)], "answer order")

        # An event emitted by the back end from another thread reaches the page's handler; after
        # unlisten it no longer does.
        got = s.execute_async(
            """
            window.__got = [];
            window.__zaltrin.listen('e2e:ping', p => window.__got.push(p)).then(unlisten => {
              window.__unlisten = unlisten;
              return window.__zaltrin.invoke('__test_emit', {event: 'e2e:ping', payload: {n: 1, text: 'привет'}});
            }).then(() => done(window.__got), e => done('failed: ' + e));
            """
        )
        check_eq(got, [{"n": 1, "text": "привет"}], "event payload")
        got = s.execute_async(
            """
            window.__unlisten();
            window.__zaltrin.invoke('__test_emit', {event: 'e2e:ping', payload: 2})
              .then(() => setTimeout(() => done(window.__got.length), 100));
            """
        )
        check_eq(got, 1, "events after unlisten")

        # A lone surrogate in an argument still makes a readable request: the call settles and the text
        # arrives with the replacement character.
        got = s.execute_async(
            """
            window.__zaltrin.listen('e2e:lone', p => done(p)).then(() =>
              window.__zaltrin.invoke('__test_emit', {event: 'e2e:lone', payload: 'a\\uD800b'}))
              .catch(e => done('failed: ' + e));
            """
        )
        check_eq(got, "a\ufffdb", "lone surrogate")

        # The window opens at 1100 x 720.
        check_eq(s.execute("return [window.innerWidth, window.innerHeight]"), [1100, 720], "inner size")
        # A screenshot of the window as the X server shows it (a test artifact). The first frame can take
        # a moment to reach the screen (software rendering under Xvfb).
        x = X11()
        window = main_window(x)
        shot = os.path.join(ctx.artifacts, "window.png")

        def painted():
            subprocess.run(["import", "-window", hex(window), shot], check=True, timeout=30, env=ctx.sandbox.env)
            colors = subprocess.run(["identify", "-format", "%k", shot], capture_output=True, text=True).stdout
            return int(colors or 0) > 16

        wait_until(painted, PATIENCE, "the page to reach the screen", interval=0.25)
        with open(shot, "rb") as f:
            check_eq(png_size(f.read()), (1100, 720), "screenshot size")
    # No event reached a page without its bridge (the page's console errors go to the program's output).
    with open(ctx.sandbox.path("driver.log"), errors="replace") as f:
        errors = [line for line in f if "CONSOLE JS ERROR" in line]
    check_eq(errors, [], "page errors")


def case_min_size(ctx):
    with open_session(ctx) as s:
        s.cmd("POST", "/window/rect", {"width": 500, "height": 300})
        size = s.execute("return [window.innerWidth, window.innerHeight]")
        check(size[0] >= 900 and size[1] >= 560, f"window shrank below 900x560: {size}")
        check_eq(size, [900, 560], "smallest size")
        s.cmd("POST", "/window/rect", {"width": 1200, "height": 800})
        s.wait_for("window.innerWidth === 1200 && window.innerHeight === 800", what="the window to grow")


# ---- schemes and navigation ---------------------------------------------------------------------------

FETCH = """
const [url, range] = arguments;
fetch(url, range ? {headers: {Range: range}} : {}).then(async r => {
  const body = new Uint8Array(await r.arrayBuffer());
  done({status: r.status, length: body.length, first: body.length ? body[0] : null,
        last: body.length ? body[body.length - 1] : null,
        contentRange: r.headers.get('Content-Range'), contentType: r.headers.get('Content-Type')});
}, e => done({error: String(e)}));
"""


def write_wav(path, seconds, rate=16000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frame = bytearray()
        for i in range(rate):
            value = int(8000 * (((i * 440 * 2) // rate) % 2 * 2 - 1))  # a square wave
            frame += value.to_bytes(2, "little", signed=True)
        for _ in range(seconds):
            w.writeframes(bytes(frame))


def case_schemes(ctx):
    folder = ctx.sandbox.path("media")
    os.makedirs(folder)
    data_path = os.path.join(folder, "data.bin")
    other_path = os.path.join(folder, "other.bin")
    size = 300000
    with open(data_path, "wb") as f:
        f.write(bytes(i % 251 for i in range(size)))
    with open(other_path, "wb") as f:
        f.write(b"secret")
    wav_path = os.path.join(folder, "tone één.wav")
    write_wav(wav_path, 30)

    with open_session(ctx) as s:
        media_prefix = s.execute("return window.__zaltrin.assetUrl('')")
        check(media_prefix.startswith("http://127.0.0.1:"), f"asset URL prefix {media_prefix!r}")
        prefixes = {"asset": "asset://localhost/", "media": media_prefix}

        def fetch(url, range_header=None):
            return s.execute_async(FETCH, url, range_header)

        def refused(result):
            return "error" in result or result["status"] in (403, 404)

        def url(road, path):
            return prefixes[road] + urllib.parse.quote(path, safe="")

        # Nothing is served before the back end widens the scope.
        for road in prefixes:
            check(refused(fetch(url(road, data_path))), f"{road}: a file outside the scope was served")
        check_eq(s.invoke("__test_allow_asset", {"path": data_path}), {"ok": None}, "allow")

        for road in prefixes:
            whole = fetch(url(road, data_path))
            check_eq((whole["status"], whole["length"], whole["first"], whole["last"]),
                     (200, size, 0, (size - 1) % 251), f"{road}: whole file")
            part = fetch(url(road, data_path), "bytes=1000-1999")
            check_eq((part["status"], part["length"], part["first"], part["contentRange"]),
                     (206, 1000, 1000 % 251, f"bytes 1000-1999/{size}"), f"{road}: byte range")
            tail = fetch(url(road, data_path), "bytes=-10")
            check_eq((tail["status"], tail["length"], tail["contentRange"]),
                     (206, 10, f"bytes {size - 10}-{size - 1}/{size}"), f"{road}: suffix range")
            open_end = fetch(url(road, data_path), f"bytes={size - 5}-")
            check_eq((open_end["status"], open_end["length"], open_end["last"]), (206, 5, (size - 1) % 251),
                     f"{road}: open-ended range")
            past = fetch(url(road, data_path), f"bytes={size}-")
            check_eq(past.get("status"), 416, f"{road}: range past the end")

            # Every other path stays refused: a neighbour, a way around through "..", a folder, a path
            # that is not encoded as one component.
            check(refused(fetch(url(road, other_path))), f"{road}: a neighbour of the allowed file was served")
            check(refused(fetch(url(road, data_path + "/../other.bin"))), f"{road}: a path through .. was served")
            check(refused(fetch(url(road, folder))), f"{road}: a folder was served")
            check(refused(fetch(prefixes[road] + other_path.lstrip("/"))), f"{road}: an unencoded path was served")
        # A named pipe in the scope is refused at once (opening it must not wait for a writer), and the
        # window keeps answering.
        pipe_path = os.path.join(folder, "pipe.wav")
        os.mkfifo(pipe_path)
        s.invoke("__test_allow_asset", {"path": pipe_path})
        # "At once" is against a refusal of a neighbour measured just before, since a loaded machine
        # slows both: a request that waits for a writer takes until the browser gives up on it.
        for road in prefixes:
            asked = time.monotonic()
            check(refused(fetch(url(road, other_path))), f"{road}: a neighbour of the allowed file was served")
            usual = time.monotonic() - asked
            asked = time.monotonic()
            check(refused(fetch(url(road, pipe_path))), f"{road}: a named pipe was served")
            took = time.monotonic() - asked
            check(took <= max(1.0, 10 * usual),
                  f"{road}: the named pipe held the request {took:.1f} s (a refusal takes {usual:.2f} s)")
        check_eq(s.execute("return 1 + 1"), 2, "the page answers after the named pipe")
        # The media server wants its secret.
        check(refused(fetch(media_prefix.rsplit("/", 2)[0] + "/0123/" + urllib.parse.quote(data_path, safe=""))),
              "media: served without the secret")

        # The player's road: an <audio> element loads and seeks an allowed file through assetUrl.
        s.invoke("__test_allow_asset", {"path": wav_path})
        audio = s.execute_async(
            """
            const a = new Audio();
            a.preload = 'auto';
            a.onerror = () => done({error: a.error && a.error.code});
            a.onloadedmetadata = () => {
              const duration = a.duration;
              a.onseeked = () => done({duration, position: a.currentTime});
              a.currentTime = 25;
            };
            a.src = window.__zaltrin.assetUrl(arguments[0]);
            """,
            wav_path,
        )
        check("error" not in audio, f"audio failed: {audio}")
        check(abs(audio["duration"] - 30) < 0.1, f"audio duration {audio}")
        check(abs(audio["position"] - 25) < 0.5, f"audio seek {audio}")

        # Large answers (64 KiB and more go to the page by a road of their own, in pieces of 1 MiB): several
        # at a time arrive whole, each to its own call, the last one in three pieces.
        values = [{"text": f"ответ {n} \"в кавычках\" \\ 🎙 " * (4000 + 70000 * (n // 2) + n), "n": n}
                  for n in range(3)]
        answers = s.execute_async(
            "Promise.all(arguments[0].map((value) => window.__zaltrin.invoke('__test_echo', {value})))"
            ".then(done, (e) => done({err: String(e)}))", values)
        check(answers == values, "large answers did not come back whole")

        # app:// serves the embedded table and nothing else.
        page = fetch("app://localhost/index.html")
        check_eq((page["status"], page["contentType"]), (200, "text/html"), "entry page")
        check_eq(fetch("app://localhost/assets/nope.js").get("status"), 404, "unknown asset")
        check_eq(fetch("app://localhost/../../etc/passwd").get("status"), 404, "path outside the table")
        styles = s.execute("return [...document.styleSheets].map(s => s.href)")
        check(len(styles) == 1 and styles[0].startswith("app://localhost/assets/"), f"style sheet {styles}")
        css = fetch(styles[0])
        check_eq((css["status"], css["contentType"]), (200, "text/css"), "style sheet answer")

        # Navigation away from the front end and new windows are refused.
        for target in ("http://127.0.0.1:9/", "file:///etc/hostname", url("asset", data_path), url("media", data_path)):
            s.execute("location.href = arguments[0]", target)
            check_eq(s.execute("return location.href"), START_URL, f"navigation to {target}")
        check(s.execute("return document.querySelector('#status-line') !== null"), "page survived")
        check_eq(s.execute("return window.open('app://localhost/index.html')"), None, "window.open")
        s.execute(
            """
            const a = document.createElement('a');
            a.href = 'app://localhost/index.html'; a.target = '_blank'; a.id = 'e2e-link'; a.textContent = 'x';
            document.body.appendChild(a);
            """
        )
        link = s.cmd("POST", "/element", {"using": "css selector", "value": "#e2e-link"})
        s.cmd("POST", f"/element/{list(link.values())[0]}/click", {})
        check_eq(len(s.cmd("GET", "/window/handles")), 1, "windows after a target=_blank link")


# ---- the player ------------------------------------------------------------------------------------------


def case_player(ctx):
    folder = ctx.sandbox.path("recordings")
    os.makedirs(folder)
    wav_path = os.path.join(folder, "интервью 2.wav")
    write_wav(wav_path, 20)

    with open_session(ctx) as s:
        added = s.invoke("add_paths", {"paths": [wav_path]})
        check_eq(added, {"ok": {"added": 1, "skipped": []}}, "add_paths")
        jobs = s.invoke("list_jobs")["ok"]["jobs"]
        check_eq(len(jobs), 1, "jobs")
        job = jobs[0]
        media = s.execute("return window.__zaltrin.assetUrl(arguments[0])", job["sourcePath"])

        def fetch(range_header=None):
            return s.execute_async(FETCH, media, range_header)

        # The recording is not served until audio_source allows it.
        check_eq(fetch("bytes=0-99").get("status"), 403, "media address before audio_source")
        check_eq(s.invoke("audio_source", {"id": job["id"]}), {"ok": wav_path}, "audio_source")
        part = fetch("bytes=100-199")
        size = os.path.getsize(wav_path)
        check_eq((part["status"], part["length"], part["contentRange"]), (206, 100, f"bytes 100-199/{size}"),
                 "byte range after audio_source")

        # An <audio> element plays the recording and seeks in it while it plays. The recording plays on
        # between the end of the seek and the `seeked` handler, at most for the time since the seek was
        # asked for: the position may lie that much past the target.
        audio = s.execute_async(
            """
            const a = new Audio();
            a.preload = 'auto';
            a.onerror = () => done({error: a.error && a.error.code});
            a.onloadedmetadata = () => {
              a.muted = true;
              a.play().then(() => {
                const duration = a.duration;
                let asked = 0;
                a.onseeked = () => done({duration, position: a.currentTime, paused: a.paused,
                                         since: (performance.now() - asked) / 1000});
                asked = performance.now();
                a.currentTime = 15;
              }, e => done({error: String(e)}));
            };
            a.src = arguments[0];
            """,
            media,
        )
        check("error" not in audio, f"audio failed: {audio}")
        check(abs(audio["duration"] - 20) < 0.1, f"audio duration {audio}")
        check(14.5 < audio["position"] < 15.5 + audio["since"], f"audio seek {audio}")
        check(not audio["paused"], f"audio stopped playing {audio}")

        # The player's saved position and a missing recording.
        check_eq(s.invoke("save_playback_position", {"id": job["id"], "positionMs": 15000}), {"ok": None}, "save")
        check_eq(s.invoke("playback_position", {"id": job["id"]}), {"ok": 15000}, "position")
        os.remove(wav_path)
        check_eq(s.invoke("audio_source", {"id": job["id"]}), {"err": "file_missing"}, "missing recording")


# Every extension the import takes (worker/import/audio_paths.cpp, is_audio_file), each in the codec a recording of
# that kind usually carries; Ogg twice, as Vorbis and as Opus (the usual voice message).
PLAYBACK_FORMATS = [
    ("wav", "запись.wav", ["-c:a", "pcm_s16le"]),
    ("mp3", "запись.mp3", ["-c:a", "libmp3lame", "-b:a", "128k"]),
    ("m4a", "запись.m4a", ["-c:a", "aac", "-b:a", "128k"]),
    ("vorbis", "запись vorbis.ogg", ["-c:a", "libvorbis", "-q:a", "4"]),
    ("opus", "запись opus.ogg", ["-c:a", "libopus", "-b:a", "64k"]),
    ("flac", "запись.flac", ["-c:a", "flac"]),
]
ACCEPTED_EXTENSIONS = {"wav", "mp3", "m4a", "ogg", "flac"}
PLAYBACK_SECONDS = 100


def make_recordings(folder, formats):
    """Speech (espeak-ng), repeated to PLAYBACK_SECONDS of 44.1 kHz mono (sox), in each of `formats` (rows of
    PLAYBACK_FORMATS; ffmpeg, the encoders side by side)."""
    os.makedirs(folder)
    speech, source = os.path.join(folder, "speech.wav"), os.path.join(folder, "source.wav")
    subprocess.run(["espeak-ng", "-w", speech, "Запись для проверки проигрывателя. Каждый формат звучит одинаково."],
                   check=True, timeout=60)
    subprocess.run(["sox", speech, "-r", "44100", source, "repeat", "30", "trim", "0", str(PLAYBACK_SECONDS)],
                   check=True, timeout=60)
    paths = {label: os.path.join(folder, name) for label, name, _ in formats}
    encoders = [subprocess.Popen(["ffmpeg", "-loglevel", "error", "-y", "-i", source, *codec, paths[label]])
                for label, _, codec in formats]
    check(all(e.wait(timeout=120) == 0 for e in encoders), "ffmpeg could not make the recordings")
    return paths


def click_at(s, css, fraction):
    """Presses and releases the pointer at `fraction` of an element's width, on its middle line."""
    width = s.execute("return document.querySelector(arguments[0]).getBoundingClientRect().width", css)
    move = {"type": "pointerMove", "origin": {ELEMENT_KEY: s.element(css)}, "x": round((fraction - 0.5) * width),
            "y": 0}
    s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                            "actions": [move, {"type": "pointerDown", "button": 0},
                                                        {"type": "pointerUp", "button": 0}]}]})
    s.cmd("DELETE", "/actions")


def pixel_at(png, x, y):
    """The red, green and blue values of one pixel of a PNG file (ImageMagick)."""
    text = subprocess.run(["convert", png, "-format", f"%[pixel:p{{{round(x)},{round(y)}}}]", "info:"],
                          capture_output=True, text=True, check=True, timeout=30).stdout
    return tuple(int(v) for v in text[text.index("(") + 1:text.index(")")].split(",")[:3])


# What a player holds: its audio element, the duration it shows (its slider's range) and the slider's value.
PLAYER_STATE = """
const box = document.querySelector(arguments[0]);
const a = box && box.querySelector('audio');
const seek = box && box.querySelector('[data-seek]');
if (!a) return box ? {text: box.textContent} : null;
return {ready: a.readyState, network: a.networkState, paused: a.paused, ended: a.ended, seeking: a.seeking,
        time: a.currentTime, buffered: a.buffered.length ? a.buffered.end(a.buffered.length - 1) : null,
        max: seek && Number(seek.max), value: seek && Number(seek.value),
        clock: (box.querySelector('[data-clock]') || {}).textContent};
"""


def case_playback_1(ctx):
    play_formats(ctx, PLAYBACK_FORMATS[:3])


def case_playback_2(ctx):
    play_formats(ctx, PLAYBACK_FORMATS[3:])


def play_formats(ctx, formats):
    """Every format the import takes plays in both players of the real window: the duration shown, a seek to
    the middle and 2 s of play, a seek near the end that plays to the end. The formats come in two halves, one
    window each (two ctest entries), so that neither runs long."""
    check_eq({os.path.splitext(name)[1][1:] for _, name, _ in PLAYBACK_FORMATS}, ACCEPTED_EXTENSIONS,
             "extensions covered")
    recordings = make_recordings(ctx.sandbox.path("recordings"), formats)
    near = lambda value, expected, margin: abs(value - expected) <= margin
    with open_session(ctx) as s:
        added = s.invoke("add_paths", {"paths": list(recordings.values())})["ok"]
        check_eq((added["added"], added["skipped"]), (len(recordings), []), "add_paths")
        jobs = {os.path.basename(j["sourcePath"]): j["id"] for j in s.invoke("list_jobs")["ok"]["jobs"]}
        state = lambda css: s.execute(PLAYER_STATE, css)
        for label, name, _ in formats:
            row = f"[data-player='{jobs[name]}']"
            s.wait_for(f"document.querySelector(\"{row}\")", what=f"{label}: the row")

            # The row player: plays, and its seek bar spans the recording.
            s.click(f"{row} button[data-playing]")
            playing_or_refused = f"document.querySelector(\"{row} button[data-playing]\").disabled || " \
                                 f"!document.querySelector(\"{row} audio\").paused"
            s.wait_for(playing_or_refused, what=f"{label}: the row player to play")
            row_state = state(row)
            check(not row_state["paused"], f"{label}: the row player cannot play the recording")
            check(near(row_state["max"], PLAYBACK_SECONDS, 0.5), f"{label}: the row player's duration {row_state}")
            s.screenshot(os.path.join(ctx.artifacts, f"playback-{label}-row.png"))
            s.click(f"{row} button[data-playing]")
            s.wait_for(f"document.querySelector(\"{row} audio\").paused", what=f"{label}: the row player to pause")
            s.click("#status-line")  # the pointer and the focus leave the row player
            s.wait_for(f"document.querySelector(\"{row}\").dataset.unfolded === 'false'", what=f"{label}: folding")

            # The player bar of its detail screen.
            s.click(f"{row} button span[title]")
            bar = wait_until(lambda: (lambda st: st if st and (st.get("ready", 0) >= 1 or "text" in st) else None)(
                state("#player-bar")), PATIENCE, f"{label}: the player bar to load")
            check("text" not in bar, f"{label}: the player bar shows {bar.get('text')!r}")
            # The bar takes the element's duration on its metadata event.
            wait_until(lambda: near(state("#player-bar")["max"], PLAYBACK_SECONDS, 0.5), PATIENCE,
                       f"{label}: the recording's duration on the bar")

            # A seek to the middle while paused, then Play: the position goes on 2 s, never faster than the time
            # since the click. A busy machine may take its time over the 2 s (the player waits for the
            # decoder), so the test waits for them rather than for a time.
            click_at(s, "#player-bar [data-seek]", 0.5)
            bar = wait_until(lambda: (lambda st: st if not st["seeking"] and st["value"] > 0 else None)(
                state("#player-bar")), PATIENCE, f"{label}: the seek to the middle")
            check(near(bar["time"], PLAYBACK_SECONDS * 0.5, 1), f"{label}: after the seek {bar}")
            clicked = time.monotonic()
            s.click("#player-bar button")
            wait_until(lambda: not state("#player-bar")["paused"], PATIENCE, f"{label}: the bar to play")
            middle = PLAYBACK_SECONDS * 0.5
            bar = wait_until(lambda: (lambda st: st if st["time"] >= middle + 2 and st["value"] >= middle + 2 else None)(
                state("#player-bar")), PATIENCE, f"{label}: 2 s of play")
            played_at_most = time.monotonic() - clicked
            shot = os.path.join(ctx.artifacts, f"playback-{label}-bar.png")
            s.screenshot(shot)
            for what in ("time", "value"):
                check(bar[what] <= middle + played_at_most + 1,
                      f"{label}: the position after 2 s ({what}, at most {played_at_most:.1f} s played) {bar}")
            # The pointer still rests on the round button: it stays green under it, beside its white icon.
            box = s.execute("const r = document.querySelector('#player-bar button').getBoundingClientRect();"
                            " return [r.left + r.width / 2 - 12, r.top + r.height / 2];")
            red, green, blue = pixel_at(shot, *box)
            check(green > red + 60 and green > blue, f"{label}: the hovered play button is not green {red, green, blue}")

            # A seek near the end plays on to the end.
            click_at(s, "#player-bar [data-seek]", 0.99)
            bar = wait_until(lambda: (lambda st: st if st["ended"] else None)(state("#player-bar")), PATIENCE,
                             f"{label}: the end after a seek near it")
            check(not bar["seeking"] and near(bar["time"], PLAYBACK_SECONDS, 0.5), f"{label}: at the end {bar}")
            s.screenshot(os.path.join(ctx.artifacts, f"playback-{label}-end.png"))
            s.click("#back-button")
            s.wait_for("document.querySelector('#screen').dataset.screen === 'queue'", what="the queue again")


# A recording on a slow share: 120 s of 16 kHz mono (32,000 bytes a second), read at three quarters of that.
SLOW_SOURCE_SECONDS = 120
SLOW_READ_BYTES_PER_SECOND = 24000
# The time played to which both runs are timed.
SLOW_PLAYED_SECONDS = 6

# Counts the loads of every audio element; while window.__oneLoadEach is set, an element's loads after its
# first do nothing, and the row player plays as it would with no stall watch (whose reload is a load).
COUNT_LOADS = """
if (!HTMLMediaElement.prototype.__load) {
  HTMLMediaElement.prototype.__load = HTMLMediaElement.prototype.load;
  HTMLMediaElement.prototype.load = function () {
    this.__loads = (this.__loads || 0) + 1;
    if (window.__oneLoadEach && this.__loads > 1) return;
    return this.__load();
  };
}
window.__oneLoadEach = arguments[0];
return 1;"""

# Times a row player from the press of its button: when its first sound comes and when it has played
# SLOW_PLAYED_SECONDS (ms on the page's clock, from the press).
TIME_ROW_PLAYER = """
const [row, played] = arguments;
const a = document.querySelector(row + ' audio');
const timing = window.__timing = {pressed: null, sound: null, played: null};
document.querySelector(row + ' button[data-playing]').addEventListener('click', () => {
  timing.pressed = performance.now();
}, {capture: true, once: true});
a.addEventListener('timeupdate', () => {
  if (timing.pressed === null) return;
  if (timing.sound === null && a.currentTime > 0.1) timing.sound = performance.now() - timing.pressed;
  if (timing.played === null && a.currentTime >= played) timing.played = performance.now() - timing.pressed;
});
return 1;"""


def wait_to_play(s, player, what):
    """Waits for the player's time to move; a player that never plays fails with where it stood."""
    seen = [None]

    def plays():
        seen[0] = s.look(PLAYER_STATE, player)
        return seen[0] is not None and seen[0].get("time", 0) > 0

    try:
        wait_until(plays, PATIENCE, what)
    except TestFailure as e:
        raise TestFailure(f"{e}: the player stood at {seen[0]}") from e


def case_slow_source(ctx):
    """A recording on a share that reads slower than the recording plays: the row player's stall watch
    takes the time standing while the bytes still come for a wait, never loads the source again, and the
    recording plays as soon as it would with no watch (within 1.15 times that time)."""
    folder = os.path.realpath(ctx.sandbox.path("share"))
    os.makedirs(folder)
    recordings = [os.path.join(folder, name) for name in ("с наблюдением.wav", "без наблюдения.wav")]
    for path in recordings:
        write_wav(path, SLOW_SOURCE_SECONDS)
    # Played first from a folder that reads at full speed: the web process's first play sets up its media
    # player, which would count against the first run timed.
    warm_up = ctx.sandbox.path("local", "разогрев.wav")
    os.makedirs(os.path.dirname(warm_up))
    write_wav(warm_up, 5)
    ctx.sandbox.env["LD_PRELOAD"] = os.path.join(ctx.helpers, "slow_reads.so")
    ctx.sandbox.env["ZALTRIN_E2E_SLOW_READS"] = f"{SLOW_READ_BYTES_PER_SECOND}:{folder}/"
    # A sanitizer build's runtime would want to come first among the preloaded libraries.
    asan_options = [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]
    ctx.sandbox.env["ASAN_OPTIONS"] = ":".join(filter(None, asan_options))
    with open_session(ctx) as s:
        check_eq(s.invoke("add_paths", {"paths": recordings + [warm_up]})["ok"]["added"], 3, "added")
        jobs = {os.path.basename(j["sourcePath"]): j["id"] for j in s.invoke("list_jobs")["ok"]["jobs"]}
        row = f"[data-player='{jobs['разогрев.wav']}']"
        s.wait_for(f"document.querySelector(\"{row}\")", what="the row of the first recording")
        s.click(f"{row} button[data-playing]")
        wait_to_play(s, row, "the first recording to play")
        s.click(f"{row} button[data-playing]")
        s.wait_for(f"document.querySelector(\"{row} audio\").paused", what="the first recording to pause")
        timings = {}
        # With the watch first: a machine that warms up favours the run without it.
        for name, one_load_each in (("с наблюдением.wav", False), ("без наблюдения.wav", True)):
            row = f"[data-player='{jobs[name]}']"
            s.wait_for(f"document.querySelector(\"{row}\")", what=f"the row of {name}")
            s.execute(COUNT_LOADS, one_load_each)
            s.execute(TIME_ROW_PLAYER, row, SLOW_PLAYED_SECONDS)
            s.click(f"{row} button[data-playing]")
            timing = wait_until(lambda: (lambda t: t if t and t["played"] is not None else None)(
                s.look("return window.__timing")), PATIENCE, f"{name} to play {SLOW_PLAYED_SECONDS} s")
            loads = s.execute(f"return document.querySelector(\"{row} audio\").__loads")
            timings[name] = (timing, loads, s.execute(PLAYER_STATE, row))
            print(f"{name}: first sound after {timing['sound'] / 1000:.1f} s, {SLOW_PLAYED_SECONDS} s played after "
                  f"{timing['played'] / 1000:.1f} s, {loads} loads", flush=True)
            s.click(f"{row} button[data-playing]")
            s.wait_for(f"document.querySelector(\"{row} audio\").paused", what=f"{name} to pause")
        watched, unwatched = timings["с наблюдением.wav"], timings["без наблюдения.wav"]
        check_eq(watched[1], 1, f"loads of the slow source with the watch (it stood at {watched[2]})")
        check(watched[0]["played"] <= 1.15 * unwatched[0]["played"],
              f"{SLOW_PLAYED_SECONDS} s played after {watched[0]['played'] / 1000:.1f} s with the watch, "
              f"{unwatched[0]['played'] / 1000:.1f} s without it")


# ---- dialogs --------------------------------------------------------------------------------------------


def case_dialogs(ctx):
    with open_session(ctx) as s:
        d = "window.__zaltrin.dialog"
        s.invoke("__test_dialog_answer", {"answer": True})
        check_eq(s.execute_async(f"{d}.confirm('Удалить?', {{title: 'T', kind: 'warning', okLabel: 'Да', "
                                 "cancelLabel: 'Нет'}).then(done);"), True, "confirmed")
        check_eq(s.execute_async(f"{d}.confirm('Again?').then(done);"), False, "nothing queued: cancel")
        s.invoke("__test_dialog_answer", {"answer": ["/a/one.wav", "/b/two.mp3"]})
        opened = s.execute_async(
            f"{d}.open({{multiple: true, filters: [{{name: 'Audio', extensions: ['wav', 'mp3']}}]}}).then(done);")
        check_eq(opened, ["/a/one.wav", "/b/two.mp3"], "open answer")
        check_eq(s.execute_async(f"{d}.open({{directory: true}}).then(done);"), None, "cancelled open")
        check_eq(s.execute_async(f"{d}.message('Готово').then(v => done(v === undefined));"), True, "message")
        # The page's own confirm box is the native one, answering asynchronously.
        s.invoke("__test_dialog_answer", {"answer": True})
        check_eq(s.execute_async("const r = window.confirm('Sure?'); Promise.resolve(r).then(v => "
                                 "done([r instanceof Promise, v]));"), [True, True], "window.confirm")
        s.execute("window.alert('Hi')")
        requests = s.invoke("__test_dialog_requests")["ok"]
        check_eq([(r["op"], r["message"]) for r in requests],
                 [("confirm", "Удалить?"), ("confirm", "Again?"), ("open", ""), ("open", ""), ("message", "Готово"),
                  ("confirm", "Sure?"), ("message", "Hi")], "dialogs asked for")
        check_eq(requests[0]["options"],
                 {"title": "T", "kind": "warning", "okLabel": "Да", "cancelLabel": "Нет"}, "confirm options")
        check_eq(requests[2]["options"]["filters"], [{"name": "Audio", "extensions": ["wav", "mp3"]}], "filters")


# ---- file drop ------------------------------------------------------------------------------------------


def case_file_drop(ctx):
    files = [ctx.sandbox.path("in", "запись 1.mp3"), ctx.sandbox.path("in", "b#c%.wav")]
    os.makedirs(ctx.sandbox.path("in"))
    for f in files:
        with open(f, "wb") as out:
            out.write(b"x")
    x = X11()
    with open_session(ctx) as s:
        s.execute_async(
            """
            window.__drops = [];
            window.__zaltrin.onFileDrop(e => window.__drops.push(e)).then(() => done(true));
            """
        )
        source = (1200, 100)  # the source window: 150 x 100; the main window: 1100 x 720 at 0,0
        grab = (source[0] + 75, source[1] + 50)

        def drag(path):
            helper = subprocess.Popen([os.path.join(ctx.helpers, "zaltrin_e2e_drag_source"), str(source[0]),
                                       str(source[1]), *files], env=ctx.sandbox.env, stdout=subprocess.PIPE,
                                      text=True)
            try:
                check_eq(helper.stdout.readline().strip(), "ready", "drag source")
                x.drag(path)
                check_eq(helper.stdout.readline().strip(), "end", "drag source")
                check_eq(helper.wait(timeout=20), 0, "drag source exit code")
            finally:
                if helper.poll() is None:
                    helper.kill()

        # Dropped onto the window: enter with the paths, over while moving, drop with the paths.
        drag([grab, (900, 400), (500, 300)])
        drops = s.wait_for("window.__drops.some(e => e.type === 'drop') && window.__drops", what="the drop")
        kinds = [e["type"] for e in drops]
        check_eq(kinds[0], "enter", f"first drop event {kinds}")
        check_eq(kinds[-1], "drop", f"last drop event {kinds}")
        check("over" in kinds and "leave" not in kinds, f"drop events {kinds}")
        check_eq(drops[0]["paths"], files, "paths on enter")
        check_eq(drops[-1]["paths"], files, "dropped paths")
        position = drops[-1]["position"]
        check(abs(position["x"] - 501) <= 2 and abs(position["y"] - 300) <= 2, f"drop position {position}")
        check_eq(s.execute("return location.href"), START_URL, "page after the drop")

        # Dragged over the window and away again: enter ... leave, and no drop.
        s.execute("window.__drops = []")
        drag([grab, (600, 300), (900, 400), grab])
        drops = s.wait_for("window.__drops.some(e => e.type === 'leave') && window.__drops", what="the leave")
        kinds = [e["type"] for e in drops]
        check_eq((kinds[0], kinds[-1], "drop" in kinds), ("enter", "leave", False), f"events {kinds}")
        check_eq(s.execute("return location.href"), START_URL, "page after the drag")


# ---- the interface language ------------------------------------------------------------------------------

PAGE_TEXTS = """
return {
  lang: document.documentElement.lang,
  welcome: [...document.querySelectorAll('#welcome p')].map(p => p.textContent),
  switch: document.querySelector('#language-switch').textContent,
  title: document.querySelector('#language-switch').title,
  label: document.querySelector('#language-switch').getAttribute('aria-label'),
};
"""
RU_TEXTS = {"lang": "ru", "welcome": ["Перетащите файлы сюда", "или добавьте через кнопки в верхней части окна"],
            "switch": "RU", "title": "Язык интерфейса", "label": "Язык интерфейса"}
EN_TEXTS = {"lang": "en", "welcome": ["Drop files here", "or add them with the buttons at the top of the window"],
            "switch": "EN", "title": "Interface language", "label": "Interface language"}


def stored_page_values(data_dir, key):
    """Values stored under `key` in the web view's local storage databases under data_dir."""
    values = []
    for path in glob.glob(os.path.join(data_dir, "**", "*"), recursive=True):
        if not os.path.isfile(path) or path.endswith(("-wal", "-shm", "-journal")):
            continue
        with open(path, "rb") as f:
            if f.read(16) != b"SQLite format 3\x00":
                continue
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        try:
            if not db.execute("SELECT 1 FROM sqlite_master WHERE name = 'ItemTable'").fetchone():
                continue
            for (value,) in db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)):
                values.append(value.decode("utf-16-le") if isinstance(value, bytes) else value)
        finally:
            db.close()
    return values


def case_language(ctx):
    webview = ctx.sandbox.path("data", "ru.zaltrin.desktop", "webview")
    with open_session(ctx) as s:
        # Nothing stored: the brand's language (Russian); the brand offers both, so the switch is there.
        s.wait_for("document.querySelector('#welcome p')", what="the empty queue's welcome")
        check_eq(s.execute(PAGE_TEXTS), RU_TEXTS, "texts at start")
        check_eq(s.execute("return localStorage.getItem('zaltrin.lang')"), None, "stored language at start")
        s.screenshot(os.path.join(ctx.artifacts, "language-ru.png"))
        s.click("#language-switch")
        s.wait_for("document.querySelector('[role=menuitem]')", what="the language menu")
        check_eq(s.execute("return [...document.querySelectorAll('[role=menuitem]')].map(e => e.textContent)"),
                 ["EN"], "menu entries")
        s.click("[role=menuitem]")
        s.wait_for("document.documentElement.lang === 'en'", what="the switch to English")
        # Every text at once, the menu closed.
        check_eq(s.execute(PAGE_TEXTS), EN_TEXTS, "texts after the switch")
        check_eq(s.execute("return document.querySelector('[role=menu]')"), None, "menu after choosing")
        check_eq(s.execute("return localStorage.getItem('zaltrin.lang')"), "en", "stored language")
        s.screenshot(os.path.join(ctx.artifacts, "language-en.png"))
    # The choice is in the page storage of the data folder once the program has ended ...
    wait_until(lambda: stored_page_values(webview, "zaltrin.lang") == ["en"], PATIENCE,
               "zaltrin.lang in the page storage")
    # ... and the next start comes up in English.
    with open_session(ctx) as s:
        s.wait_for("document.documentElement.lang === 'en'", what="English after a restart")
        check_eq(s.execute(PAGE_TEXTS), EN_TEXTS, "texts after a restart")


def program_pid(s, binary):
    """The pid of the program a WebDriver session started (a child of WebKitWebDriver)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            if parent == s.driver.pid and os.readlink(f"/proc/{entry}/exe") == binary:
                return int(entry)
        except (OSError, IndexError, ValueError):
            continue
    return None


def process_ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def case_page_storage(ctx):
    # A page storage write made just before the window closes is on disk once WebKit's processes have ended,
    # and the next start reads it back. Several rounds: the write used to be lost in some of them only. The
    # program waits for WebKit's processes only so long: on a busy machine its network process may commit
    # the write after the program has ended (it does so when its connection to the program closes).
    webview = ctx.sandbox.path("data", "ru.zaltrin.desktop", "webview")
    x = X11()
    previous = None
    for round_number in range(4):
        with open_session(ctx) as s:
            pid = program_pid(s, ctx.binary)
            check(pid is not None, "the program's process")
            check_eq(s.execute("return localStorage.getItem('zaltrin.e2e')"), previous,
                     f"value read back after restart {round_number}")
            if round_number == 3:
                break
            value = f"written just before closing {round_number}"
            window = main_window(x)
            s.execute("localStorage.setItem('zaltrin.e2e', arguments[0]); return 1;", value)
            helpers = web_processes(pid, "WebKit")
            check(helpers, "WebKit's processes of the program")
            x.request_close(window)
            wait_until(lambda: process_ended(pid), PATIENCE, "the program to end after its window closed")
            wait_until(lambda: all(process_ended(p) for p in helpers), PATIENCE, "WebKit's processes to end")
            check_eq(stored_page_values(webview, "zaltrin.e2e"), [value],
                     f"page storage on disk when WebKit's processes ended (round {round_number})")
            previous = value


# ---- onboarding -----------------------------------------------------------------------------------------


def write_pack(folder, model_id, content):
    """A pack folder: one model file with its SHA-256, and an entry the program does not know."""
    os.makedirs(folder)
    with open(os.path.join(folder, "model.bin"), "wb") as f:
        f.write(content)
    files = [
        {"id": model_id, "path": "model.bin", "size": len(content), "sha256": hashlib.sha256(content).hexdigest()},
        {"id": "no-such-model", "path": "other.bin", "size": 1, "sha256": "00" * 32},
    ]
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"files": files}, f)


def case_onboarding(ctx):
    """A fresh data folder shows onboarding. Japanese has no recommended card, so the Whisper list opens; a
    download fails (the proxy refuses every connection), which offers the pack import; a pack folder chosen
    through the open dialog installs the model, its row is chosen, and Continue leads to the queue."""
    pack = ctx.sandbox.path("home", "Пакет моделей")
    content = b"a stand-in model file, not a real model\n" * 64
    write_pack(pack, "whisper-turbo-q5", content)
    ctx.sandbox.env["https_proxy"] = ctx.sandbox.env["HTTPS_PROXY"] = "http://127.0.0.1:9"
    ctx.sandbox.env.pop("no_proxy", None)
    ctx.sandbox.env.pop("NO_PROXY", None)
    with open_session(ctx, onboarded=False) as s:
        s.wait_for("document.querySelector('#onboarding-screen')", what="the onboarding screen")
        check_eq(s.execute("return document.querySelector('#onboarding-continue').disabled"), True,
                 "Continue before a model is ready")
        s.wait_for("document.querySelector('#engine-language')", what="the language selector")
        s.execute("""
            const select = document.querySelector('#engine-language')
            const option = [...select.options].find((o) => /Japan|Япон/.test(o.textContent))
            select.value = option.value
            select.dispatchEvent(new Event('change', { bubbles: true }))
            return 1""")
        s.wait_for("document.querySelector('#engine-whisper-list #whisper-turbo-q5-download')",
                   what="the Whisper list, opened by itself for Japanese")
        check_eq(s.invoke("get_settings")["ok"]["language"], "ja", "the stored language")
        s.click("#whisper-turbo-q5-download")
        s.wait_for("document.querySelector('#pack-import-folder')",
                   what="the pack import offered after the failed download")
        s.screenshot(os.path.join(ctx.artifacts, "onboarding-offer.png"))
        s.invoke("__test_dialog_answer", {"answer": pack})
        s.click("#pack-import-folder")
        s.wait_for("document.querySelector('#pack-import-result')", what="the pack's result")
        model = ctx.sandbox.path("data", "ru.zaltrin.desktop", "models", "ggml-large-v3-turbo-q5_0.bin")
        with open(model, "rb") as f:
            check(f.read() == content, "the installed model file holds the pack's bytes")
        s.wait_for("document.querySelector('#whisper-turbo-q5-radio') && "
                   "!document.querySelector('#whisper-turbo-q5-radio').disabled", what="the installed row's radio")
        check(not s.execute("return !!document.querySelector('#whisper-turbo-q5-failed')"),
              "no download failure shown for the model the pack installed")
        s.click("#whisper-turbo-q5-radio")
        s.wait_for("!document.querySelector('#onboarding-continue').disabled",
                   what="Continue once the model is ready")
        s.screenshot(os.path.join(ctx.artifacts, "onboarding-ready.png"))
        s.click("#onboarding-continue")
        s.wait_for("document.querySelector('#queue-screen')", what="the queue after onboarding")
        stored = s.invoke("get_settings")["ok"]
        check_eq((stored["onboarded"], stored["engine"]), (True, "whisper"), "onboarded with Whisper")


# Sampled on every change of the page: Continue open while the engine section warns that no model is
# chosen.
WATCH_CONTINUE = """
window.__continueBesideWarning = false
new MutationObserver(() => {
  const go = document.querySelector('#onboarding-continue')
  if (go && !go.disabled && document.querySelector('#engine-not-selected')) window.__continueBesideWarning = true
}).observe(document.body, { subtree: true, childList: true, attributes: true })
return 1"""


def case_onboarding_languages(ctx):
    """In either interface language, with the recording language as it came (Russian, the brand's) and so no
    engine stored: the GigaAM download fails, a pack brings a Whisper model, and the back end applies Whisper.
    The engine section shows it chosen and Continue opens; never is Continue open beside the warning to
    choose a model."""
    pack = ctx.sandbox.path("home", "Пакет моделей")
    write_pack(pack, "whisper-turbo-q5", b"a stand-in model file, not a real model\n" * 64)
    ctx.sandbox.env["https_proxy"] = ctx.sandbox.env["HTTPS_PROXY"] = "http://127.0.0.1:9"
    ctx.sandbox.env.pop("no_proxy", None)
    ctx.sandbox.env.pop("NO_PROXY", None)
    data = ctx.sandbox.path("data", "ru.zaltrin.desktop")
    for lang in ("ru", "en"):
        shutil.rmtree(data, ignore_errors=True)
        with open_session(ctx, onboarded=False) as s:
            switch_language(s, lang)
            s.wait_for("document.querySelector('#engine-card-gigaam-download')", what="the GigaAM card")
            check(s.execute("return !!document.querySelector('#engine-not-selected')"), "the warning at the start")
            s.execute(WATCH_CONTINUE)
            s.click("#engine-card-gigaam-download")
            s.wait_for("document.querySelector('#pack-import-folder')",
                       what="the pack import offered after the failed download")
            s.invoke("__test_dialog_answer", {"answer": pack})
            s.click("#pack-import-folder")
            # With a model ready the pack import goes, its result with it.
            s.wait_for("!document.querySelector('#onboarding-continue').disabled",
                       what="Continue once the pack's Whisper model is ready")
            check_eq(s.execute("return !!document.querySelector('#pack-import')"), False, "the pack import offered")
            check_eq(s.execute("return !!document.querySelector('#engine-not-selected')"), False,
                     f"the warning beside an open Continue ({lang})")
            check_eq(s.invoke("get_settings")["ok"]["engine"], "whisper", f"the engine the back end applies ({lang})")
            s.click("#engine-whisper-toggle")
            s.wait_for("document.querySelector('#whisper-turbo-q5-radio')?.checked", what="the Whisper row chosen")
            check_eq(s.execute("return window.__continueBesideWarning"), False,
                     f"Continue open beside the warning at some moment ({lang})")
            s.execute("document.querySelector('#onboarding-continue').scrollIntoView({block: 'end'})")
            s.screenshot(os.path.join(ctx.artifacts, f"onboarding-pack-{lang}.png"))
            s.click("#onboarding-continue")
            s.wait_for("document.querySelector('#queue-screen')", what="the queue after onboarding")


# ---- the queue ------------------------------------------------------------------------------------------

WHISPER_RESULT = (
    '{"result": {"language": "ru"}, "transcription": ['
    '{"offsets": {"from": 0, "to": 900}, "text": " Добрый день."},'
    '{"offsets": {"from": 1000, "to": 1900}, "text": " Начнём совещание."}]}'
)


def install_stand_in(program, fake_engine, scenario):
    """Links the stand-in engine program as `program` with its scenario beside it."""
    os.makedirs(os.path.dirname(program), exist_ok=True)
    os.symlink(fake_engine, program)
    with open(program + ".scenario.json", "w") as f:
        json.dump(scenario, f)


DIARIZER_TURNS = ["0.000 -- 0.950 speaker_00", "0.950 -- 2.000 speaker_01"]


def queue_sandbox(ctx, transcript=WHISPER_RESULT, turns=DIARIZER_TURNS, slow=True):
    """A copy of the program whose resource folder holds the stand-in whisper-cli (which writes `transcript`,
    after two pauses of 2.5 s while `slow`) and diarizer (which prints `turns`), and a data folder with a
    Whisper model file. Answers the copy's path and the whisper stand-in's path."""
    binary = ctx.sandbox.path("app", "bin", "zaltrin")
    os.makedirs(os.path.dirname(binary))
    shutil.copy2(ctx.binary, binary)
    fake_engine = os.path.join(os.path.dirname(ctx.binary), "fake_engine")
    resources = ctx.sandbox.path("app", "lib", "zaltrin")
    whisper = os.path.join(resources, "whisper", "whisper-cli")
    progress = [{"stderr": "progress = 10%"}, {"sleep_ms": 2500}, {"stderr": "progress = 50%"}, {"sleep_ms": 2500}]
    install_stand_in(whisper, fake_engine,
                     {"steps": (progress if slow else [])
                      + [{"write_file": {"path": "{after:-of}.json", "text": transcript}}]})
    install_stand_in(os.path.join(resources, "sherpa", "sherpa-onnx-offline-speaker-diarization"), fake_engine,
                     {"steps": [{"stderr": "progress 50%"}] + [{"stdout": turn} for turn in turns]})
    for path in (os.path.join(resources, "sherpa-models", "segmentation.onnx"),
                 os.path.join(resources, "sherpa-models", "embedding.onnx"),
                 ctx.sandbox.path("data", "ru.zaltrin.desktop", "models", "ggml-large-v3-turbo-q5_0.bin")):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("model")
    return binary, whisper


ROW_STATUS = "(() => { const r = document.querySelector('[data-row]'); return r ? r.dataset.status : 'none'; })()"


def case_queue(ctx):
    binary, whisper = queue_sandbox(ctx)
    recording = ctx.sandbox.path("in", "совещание.wav")
    os.makedirs(os.path.dirname(recording))
    # Long enough that a busy machine's slow polls still find the row player playing before it ends.
    write_wav(recording, 20)
    # A first start makes the data folder; then the settings of the run: Whisper on the processor,
    # diarization after recognition, no summary.
    with open_session(ctx, binary=binary) as s:
        s.wait_for("document.querySelector('#welcome')", what="the empty queue")
    db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    with db:
        db.executemany("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)",
                       [("engine", "whisper"), ("gpu", "0"), ("diarization", "1"), ("parallel", "0"),
                        ("summarize", "0")])
    db.close()
    with open_session(ctx, binary=binary) as s:
        s.wait_for("document.querySelector('#welcome')", what="the empty queue")
        settings = s.invoke("get_settings")["ok"]
        check_eq((settings["engine"], settings["gpu"], settings["summarize"]), ("whisper", False, False), "settings")

        # Added through the open dialog: one queued row.
        s.invoke("__test_dialog_answer", {"answer": [recording]})
        s.click("#add-files")
        check_eq(s.wait_for(ROW_STATUS + " !== 'none' && " + ROW_STATUS, what="the added row"), "queued", "status")
        check_eq(s.execute("return document.querySelector('[data-row] [data-player] button span').textContent"),
                 "совещание.wav", "file name")
        s.screenshot(os.path.join(ctx.artifacts, "queue-added.png"))

        # Start: queued -> running (with the stand-in's progress) -> done.
        s.click("#queue-button")
        s.wait_for(ROW_STATUS + " === 'running'", what="the job to run")
        s.wait_for("document.querySelector('#queue-button').dataset.state === 'stop'", what="the stop button")
        s.wait_for("document.querySelector('[data-row] [data-stage]')", what="the stage label")
        s.screenshot(os.path.join(ctx.artifacts, "queue-running.png"))
        s.wait_for(ROW_STATUS + " === 'done'", what="the job to finish")
        s.wait_for("document.querySelector('#queue-button').dataset.state === 'start'", what="the start button")
        check("Готово" in s.execute("return document.querySelector('[data-row] [data-status-column]').textContent"),
              "done pill")
        s.wait_for("document.querySelector('[data-row] [data-fill]').dataset.fill === '1.000'", what="a full bar")
        s.screenshot(os.path.join(ctx.artifacts, "queue-done.png"))
        with open(whisper + ".calls.jsonl") as f:
            check_eq(len(f.read().splitlines()), 1, "whisper runs")
        jobs = s.invoke("list_jobs")["ok"]["jobs"]
        check_eq([(j["status"], j["hasTranscript"]) for j in jobs], [("done", True)], "stored job")

        # The row player plays the recording through the shell's media road; a pause stores the position.
        s.click("[data-row] button[data-playing]")
        try:
            s.wait_for("(() => { const a = document.querySelector('[data-row] audio');"
                       " return a && !a.paused && a.currentTime > 0.3; })()")
        except TestFailure:
            raise TestFailure(f"the row player did not play: {s.execute(PLAYER_STATE, '[data-row] [data-player]')}")
        s.screenshot(os.path.join(ctx.artifacts, "queue-playing.png"))
        s.click("[data-row] button[data-playing]")
        s.wait_for("document.querySelector('[data-row] audio').paused", what="the pause")
        paused_at = math.floor(s.execute("return document.querySelector('[data-row] audio').currentTime") * 1000)
        check(paused_at >= 300, f"paused at {paused_at} ms")
        # The pause stores where the element stopped (read in its pause event, so a few ms either way).
        wait_until(lambda: abs(s.invoke("playback_position", {"id": jobs[0]["id"]})["ok"] - paused_at) <= 100, PATIENCE,
                   f"the stored position to be near {paused_at} ms")

        # Removed after the confirmation (it has a transcript); the file stays on disk.
        s.invoke("__test_dialog_answer", {"answer": True})
        s.click("[data-row] [data-action='remove']")
        s.wait_for("document.querySelector('#welcome')", what="the empty queue again")
        check_eq(s.invoke("list_jobs")["ok"]["jobs"], [], "jobs after the removal")
        requests = s.invoke("__test_dialog_requests")["ok"]
        check_eq([r["op"] for r in requests], ["open", "confirm"], "dialogs")
        check_eq(requests[1]["options"]["title"], "Убрать запись?", "confirmation title")
        check(os.path.exists(recording), "the recording was deleted")
        s.screenshot(os.path.join(ctx.artifacts, "queue-removed.png"))


LIVE_LINES = ["[00:00:00.000 --> 00:00:00.900]  Добрый день.", "[00:00:01.000 --> 00:00:01.900]  Начнём совещание."]
LIVE_SEGMENTS = "return [...document.querySelectorAll('[data-live-segment] span')].map(e => e.textContent)"


def case_live_text(ctx):
    """A running job's detail screen shows the segments as the stand-in whisper-cli prints them, with the note
    that the text is not final, in both languages; the transcript takes its place once the job ends. The
    stand-in waits for a file before each next step, so each look comes while the job runs."""
    binary, whisper = queue_sandbox(ctx, slow=False)
    gates = [ctx.sandbox.path("gate-1"), ctx.sandbox.path("gate-2")]
    with open(whisper + ".scenario.json", "w") as f:
        json.dump({"steps": [{"stderr": "progress = 30%"}, {"stdout": LIVE_LINES[0]}, {"wait_for_file": gates[0]},
                             {"stdout": LIVE_LINES[1]}, {"wait_for_file": gates[1]},
                             {"write_file": {"path": "{after:-of}.json", "text": WHISPER_RESULT}}]}, f)
    recording = ctx.sandbox.path("in", "совещание.wav")
    os.makedirs(os.path.dirname(recording))
    write_wav(recording, 4)
    store_settings(ctx, engine="whisper", gpu="0", diarization="0", parallel="0", summarize="0")
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    note = "return [...document.querySelectorAll('#live-text-note span')].map(e => e.textContent)"
    with open_session(ctx, binary=binary) as s:
        s.wait_for("document.querySelector('#welcome')", what="the empty queue")
        check_eq(s.invoke("add_paths", {"paths": [recording]})["ok"]["added"], 1, "added")
        s.click("#queue-button")
        # The queue row's latest line, then the detail screen of the running job.
        s.wait_for("document.querySelector('[data-row] [data-live-line]')?.textContent === 'Добрый день.'",
                   what="the first line in the row")
        shot(s, "live-text-row-ru")
        s.click("[data-row] [data-player] button span[title]")
        s.wait_for("document.querySelector('#live-text [data-live-segment]')", what="the live text")
        check_eq(s.execute(LIVE_SEGMENTS), ["Добрый день."], "the segments shown (ru)")
        check_eq(s.execute(note),
                 ["Текст не окончательный: то, что уже распознано", "Распознано до 0:00"], "the note (ru)")
        check_eq(s.execute("return !!document.querySelector('#detail-screen [data-paragraph]')"), False,
                 "a transcript beside the live text")
        shot(s, "live-text-ru")

        # In English the next segment arrives: appended, with the time reached.
        switch_language(s, "en")
        s.wait_for("document.querySelector('#live-text-note span')?.textContent"
                   " === 'Not final: the text so far, as it is recognized'", what="the note in English")
        check_eq(s.execute(note), ["Not final: the text so far, as it is recognized", "Recognized up to 0:00"],
                 "the note (en) before the next segment")
        open(gates[0], "w").close()
        s.wait_for(LIVE_SEGMENTS.replace("return ", "") + ".length === 2", what="the second segment")
        check_eq(s.execute(LIVE_SEGMENTS), ["Добрый день.", "Начнём совещание."], "the segments shown (en)")
        check_eq(s.execute(note),
                 ["Not final: the text so far, as it is recognized", "Recognized up to 0:01"], "the note (en)")
        check_eq(s.execute("return [...document.querySelectorAll('[data-live-segment] button')].map(b => b.title)"),
                 ["Play from 0:00", "Play from 0:01"], "the segments' play buttons")
        shot(s, "live-text-en")

        # The job ends: the transcript replaces the live text.
        open(gates[1], "w").close()
        s.wait_for("!document.querySelector('#live-text') && document.querySelector('#detail-screen [data-paragraph]')",
                   timeout=PATIENCE, what="the transcript in place of the live text")
        check_eq(text_of(s, "[data-paragraph='0'] p").strip(), "Добрый день. Начнём совещание.", "the transcript")
        check_eq(s.invoke("list_jobs")["ok"]["jobs"][0]["status"], "done", "the job's status")
        shot(s, "live-text-final-en")


def type_into(s, css, text):
    """Types text into an element as the keyboard would."""
    s.cmd("POST", f"/element/{s.element(css)}/value", {"text": text})


def case_detail(ctx):
    binary, _ = queue_sandbox(ctx)
    recording = ctx.sandbox.path("in", "совещание.wav")
    os.makedirs(os.path.dirname(recording))
    write_wav(recording, 2)
    out_dir = ctx.sandbox.path("home", "Documents", "Экспорт")
    store_settings(ctx, engine="whisper", gpu="0", diarization="1", parallel="0", summarize="0",
                   output_dir=out_dir)
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with open_session(ctx, binary=binary) as s:
        s.wait_for("document.querySelector('#welcome')", what="the empty queue")
        check_eq(s.invoke("add_paths", {"paths": [recording]})["ok"]["added"], 1, "added")
        s.click("#queue-button")
        s.wait_for(ROW_STATUS + " === 'done'", what="the job to finish")
        job_id = s.invoke("list_jobs")["ok"]["jobs"][0]["id"]

        # Opened from its row: the file name, one speaker (the diarizer's second turn is too short to stand
        # alone), one paragraph.
        s.click("[data-row] [data-player] button span[title]")
        s.wait_for("document.querySelector('#detail-screen [data-paragraph]')", what="the transcript")
        check_eq(text_of(s, "#detail-screen h1"), "совещание.wav", "file name")
        check_eq(s.execute("return [...document.querySelectorAll('[data-speaker]')].map(e => e.dataset.speaker)"),
                 ["speaker_00"], "speakers")
        check_eq(text_of(s, "[data-paragraph='0'] p").strip(), "Добрый день. Начнём совещание.", "paragraph")
        shot(s, "detail-opened")

        # Find by words: another form of the word is found and marked.
        type_into(s, "[data-find-input='words']", "совещания\ue007")
        s.wait_for("document.querySelector('#find-status')?.textContent === '1 из 1'", what="the match")
        check_eq(s.execute("return document.querySelector('[data-ringed]').dataset.paragraph"), "0", "match")
        check_eq(text_of(s, "[data-paragraph='0'] mark"), "совещание", "marked word")
        shot(s, "detail-found")

        # Rename on leaving the field, then undo.
        type_into(s, "[data-speaker='speaker_00'] input", "Анна")
        s.click("#detail-screen h1")
        s.wait_for("document.querySelector('[data-speaker=\"Анна\"]') && document.querySelector('#speaker-undo')",
                   what="the renamed speaker")
        speakers = lambda: [seg["speaker"] for seg in s.invoke("job_detail", {"id": job_id})["ok"]["segments"]]
        check_eq(speakers(), ["Анна", "Анна"], "stored speakers after the rename")
        shot(s, "detail-renamed")
        s.click("#speaker-undo")
        s.wait_for("document.querySelector('[data-speaker=\"speaker_00\"]') && !document.querySelector('#speaker-undo')",
                   what="the undone rename")
        check_eq(speakers(), ["speaker_00", "speaker_00"], "stored speakers after the undo")

        # Save an export (DOCX with the interface language) and find the file.
        s.click("#export-save")
        line = s.wait_for("(() => { const e = document.querySelector('#export-line span[title]');"
                          " return e && e.textContent; })()", what="the saved path")
        check(line.startswith("Сохранено: "), f"saved line {line!r}")
        path = line[len("Сохранено: "):]
        check(path.startswith(out_dir + os.sep) and path.endswith(".docx"), f"export path {path}")
        check(os.path.getsize(path) > 0, "the export file is empty")
        with open(path, "rb") as f:
            check_eq(f.read(2), b"PK", "a DOCX (zip) file")
        shot(s, "detail-exported")

        # Subtitles: the menu lists SRT and WebVTT after the four; an SRT export that FFmpeg reads.
        s.click("#export-options")
        s.wait_for("document.querySelector('#export-menu')", what="the export menu")
        check_eq(s.execute("return [...document.querySelectorAll('[data-format]')].map(e => e.textContent)"),
                 ["MD", "TXT", "JSON", "DOCX", "SRT (субтитры)", "WebVTT (субтитры)"], "the export formats")
        shot(s, "detail-export-menu-subtitles")
        s.click("[data-format='srt']")
        s.click("#export-save")
        srt = s.wait_for("(() => { const e = document.querySelector('#export-line span[title]');"
                         " return e && e.title.endsWith('.srt') && e.title; })()", what="the saved SRT")
        check_eq(os.path.dirname(srt), out_dir, "the SRT's folder")
        with open(srt, encoding="utf-8") as f:
            number, times, text = f.read().split("\n")[:3]
        check(number == "1" and " --> " in times and text.startswith("Спикер 1: Добрый день."),
              f"the SRT's first cue {number!r} {times!r} {text!r}")
        read = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", srt, "-f", "srt", "-"],
                              capture_output=True, text=True, timeout=30)
        check(read.returncode == 0 and read.stderr == "" and " --> " in read.stdout,
              f"FFmpeg read the SRT: {read.returncode} {read.stderr!r}")
        s.click("#back-button")
        s.wait_for("document.querySelector('[data-row]')", what="the queue again")

        # By keys: the row's file name opens the detail; the summary's preset selector, reached with
        # Shift+Tab, and a paragraph's speaker selector show their ring; Back with Enter gives the focus back
        # to the file name.
        opener = "[data-row] [data-player] button span[title]"
        s.execute(f"document.querySelector('{opener}').closest('button').focus()")
        press_keys(s, "\ue007")
        s.wait_for("document.querySelector('#detail-screen [data-paragraph]')", what="the transcript by keys")
        s.execute("document.querySelector('#summary-panel input').focus()")
        press_with_shift(s, TAB)
        # WebKitGTK drops the box shadow of a selector in the system's look: the ring is an outline there.
        ring = ("const c = getComputedStyle(document.activeElement);"
                " return [document.activeElement.tagName, c.outlineStyle === 'solid' ? c.outlineColor : c.boxShadow]")
        tag, mark = s.execute(ring)
        check_eq(tag, "SELECT", "the focus after Shift+Tab")
        check(mark not in ("", "none"), f"the preset selector shows no ring: {mark!r}")
        shot(s, "detail-focus-preset")
        s.click("#detail-screen h1")
        s.execute("document.querySelector('[data-paragraph] select').focus()")
        tag, mark = s.execute(ring)
        check(mark not in ("", "none"), f"the speaker selector shows no ring: {mark!r}")
        shot(s, "detail-focus-speaker")
        s.execute("document.querySelector('#player-bar select').focus()")
        check_eq(s.execute("return getComputedStyle(document.activeElement).outlineStyle"), "solid",
                 "the speed selector's ring")
        shot(s, "detail-focus-speed")
        s.execute("document.querySelector('#back-button').focus()")
        press_keys(s, "\ue007")
        s.wait_for(f"document.activeElement === document.querySelector('{opener}')?.closest('button')",
                   what="the focus back on the row's file name")


def case_search(ctx):
    """A transcript made by the stand-in pipeline is found by one of its words in the archive search."""
    binary, _ = queue_sandbox(ctx)
    recording = ctx.sandbox.path("in", "планёрка.wav")
    os.makedirs(os.path.dirname(recording))
    write_wav(recording, 2)
    store_settings(ctx, engine="whisper", gpu="0", diarization="1", parallel="0", summarize="0")
    with open_session(ctx, binary=binary) as s:
        s.invoke("__test_dialog_answer", {"answer": [recording]})
        s.click("#add-files")
        s.wait_for(ROW_STATUS + " === 'queued'", what="the added row")
        s.click("#queue-button")
        s.wait_for(ROW_STATUS + " === 'done'", what="the job to finish")

        # A word of the transcript finds it: one card with the recording's name, the hit's time and snippet.
        s.click("[data-search-input='words']")
        s.cmd("POST", f"/element/{s.element('[data-search-input=words]')}/value", {"text": "совещание"})
        # The words typed so far may be searched first, on a busy machine: wait for the whole word's hits.
        s.wait_for("document.querySelector('[data-hit-group] [data-snippet] mark')?.textContent === 'совещание'",
                   what="the search results of the whole word")
        check_eq(s.invoke("search_archive", {"query": "совещание", "filter": SEARCH_FILTER})["ok"]["total"], 1,
                 "matches")
        check_eq(text_of(s, "[data-hit-group] [data-title]"), "планёрка", "card title")
        check(text_of(s, "[data-hit-group] [data-hit] [data-time]") in ("00:00", "00:01"), "hit time")
        check_eq(s.execute("return document.querySelector('#queue-list')"), None, "the list is replaced")
        s.screenshot(os.path.join(ctx.artifacts, "search-results.png"))

        # A click on the hit opens the job; Escape in the emptied input brings the list back.
        s.click("[data-hit-group] [data-hit]")
        s.wait_for("document.querySelector('#screen').dataset.screen === 'detail'", what="the job detail screen")
        s.click("#back-button")
        s.wait_for("document.querySelector('[data-hit-group]')", what="the results again")
        # By keys: Enter on the hit opens the job, Back gives the focus to the hit again, with its ring.
        focus_by_keys(s, "[data-hit-group] [data-hit]")
        press_keys(s, ENTER)
        s.wait_for("document.querySelector('#screen').dataset.screen === 'detail'", what="the job by keys")
        focus_by_keys(s, "#back-button")
        press_keys(s, ENTER)
        s.wait_for("document.activeElement === document.querySelector('[data-hit-group] [data-hit]')",
                   what="the focus back on the hit")
        check(s.execute("return document.activeElement.matches(':focus-visible')"), "the hit shows no focus ring")
        s.screenshot(os.path.join(ctx.artifacts, "search-back-focus.png"))
        s.click("[data-search-input='words']")
        press_keys(s, ESCAPE)
        s.wait_for("document.querySelector('#queue-list')", what="the list again")


SEARCH_FILTER = {"from": None, "to": None, "speaker": None, "folder": None, "language": None, "status": None,
                 "noteColor": None, "showAll": False}


# ---- the window frame -------------------------------------------------------------------------------------

FRAME_TEXTS = {
    "ru": {"settings": "Настройки", "help": "Справка", "faq": "Частые вопросы", "about": "О программе",
           "version": "Версия ", "copying": "Копирование "},
    "en": {"settings": "Settings", "help": "Help", "faq": "FAQ", "about": "About", "version": "Version ",
           "copying": "Copying "},
}
ESCAPE = "\ue00c"
ENTER = "\ue007"
TAB = "\ue004"
SHIFT = "\ue008"
ARROW_UP = "\ue013"
F5 = "\ue035"


def press_keys(s, *keys):
    """Presses and releases keys in order, as the keyboard would (WebDriver's actions)."""
    actions = [a for key in keys for a in ({"type": "keyDown", "value": key}, {"type": "keyUp", "value": key})]
    s.keys(actions)


def focus_by_keys(s, css):
    """Gives an element the focus as Tab does: once the pointer has been used, WebKit rings an element only
    when the focus came by the keyboard, also where the page then moves it on. The focus goes to the element,
    one step back with Shift+Tab and on again with Tab. Where WebKitWebDriver fails the keys after some of
    them landed, the whole step is taken again: it ends where it would have, whatever the keys did."""
    steps = [("keyDown", SHIFT), ("keyDown", TAB), ("keyUp", TAB), ("keyUp", SHIFT), ("keyDown", TAB), ("keyUp", TAB)]
    actions = [{"type": kind, "value": key} for kind, key in steps]
    try:
        s.execute("document.querySelector(arguments[0]).focus()", css)
        s.keys(actions)
    except KeysInPart as failure:
        print(f"focusing {css} again: {failure}", flush=True)
        s.execute("document.querySelector(arguments[0]).focus()", css)
        s.keys(actions)
    check(s.execute("return document.activeElement === document.querySelector(arguments[0])", css),
          f"the focus on {css} by keys")


def text_of(s, css):
    return s.execute("const e = document.querySelector(arguments[0]); return e && e.textContent;", css)


def shown_screen(s):
    return s.execute("return document.querySelector('#screen').dataset.screen")


def switch_language(s, lang):
    if s.execute("return document.documentElement.lang") == lang:
        return
    s.click("#language-switch")
    s.wait_for("document.querySelector('[role=menuitem]')", what="the language menu")
    s.click("[role=menuitem]")
    s.wait_for(f"document.documentElement.lang === '{lang}'", what=f"the switch to {lang}")


def case_frame(ctx):
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with open_session(ctx) as s:
        # The queue shows once the settings have arrived; the status line shows them.
        s.wait_for("document.querySelector('#welcome')", what="the queue screen")
        s.wait_for("document.querySelector('#status-language')", what="the settings in the status line")
        # The key filter in the real web view: F5 and Ctrl+R leave the page as it is.
        s.execute("window.__stay = 1")
        press_keys(s, F5)
        press_keys(s, "\ue009", "r")
        s.settle()  # a reload the keys started would have replaced the page by the time it draws again
        check_eq(s.execute("return window.__stay"), 1, "page after F5 and Ctrl+R")
        for lang in ("ru", "en"):
            texts = FRAME_TEXTS[lang]
            switch_language(s, lang)
            check_eq(text_of(s, "#settings-button"), texts["settings"], "settings button")
            check_eq(s.execute("return document.querySelector('#help-button').getAttribute('aria-label')"),
                     texts["help"], "help button's name")
            shot(s, f"frame-{lang}")
            # Help, back to the queue; FAQ, back.
            for item, screen_name, title in (("help", "help", texts["help"]), ("faq", "faq", texts["faq"])):
                s.click("#help-button")
                s.wait_for("document.querySelector('[role=menu]')", what="the help menu")
                if item == "help":
                    shot(s, f"help-menu-{lang}")
                s.click(f"#help-menu-{item}")
                s.wait_for(f"document.querySelector('#screen').dataset.screen === '{screen_name}'",
                           what=f"the {screen_name} screen")
                check_eq(text_of(s, "#screen h1"), title, f"{screen_name} title")
                shot(s, f"{screen_name}-{lang}")
                s.click("#back-button")
                s.wait_for("document.querySelector('#screen').dataset.screen === 'queue'", what="back to the queue")
            # About over the queue; its diagnostics (a report or the failure text); Escape closes it.
            s.click("#help-button")
            s.wait_for("document.querySelector('[role=menu]')", what="the help menu")
            s.click("#help-menu-about")
            s.wait_for("document.querySelector('#about-dialog')", what="the About dialog")
            check(text_of(s, "#about-version").startswith(texts["version"]), "About version line")
            s.click("#about-diagnostics")
            s.wait_for("document.querySelector('#about-report')", what="the diagnostics block")
            shot(s, f"about-{lang}")
            press_keys(s, ESCAPE)
            s.wait_for("!document.querySelector('#about-dialog')", what="Escape to close About")
            check_eq(shown_screen(s), "queue", "screen after About")
        frame_focus(s, shot)


def focus_on(s, element_id, what):
    s.wait_for(f"document.activeElement?.id === '{element_id}'", what=what)


def frame_focus(s, shot):
    """By keys: Escape closes the help menu; About, the calendar and the settings give the focus back to the
    control that opened them."""
    focus_by_keys(s, "#help-button")
    press_keys(s, ENTER)
    s.wait_for("document.querySelector('[role=menu]')", what="the help menu by keys")
    press_keys(s, ESCAPE)
    s.wait_for("!document.querySelector('[role=menu]')", what="Escape to close the help menu")
    focus_on(s, "help-button", "the focus on the help button after Escape")
    shot(s, "focus-help-menu-closed")
    press_keys(s, ENTER)
    s.wait_for("document.querySelector('[role=menu]')", what="the help menu again")
    press_keys(s, ARROW_UP, ENTER)
    s.wait_for("document.querySelector('#about-dialog')", what="About by keys")
    press_keys(s, ESCAPE)
    s.wait_for("!document.querySelector('#about-dialog')", what="Escape to close About")
    focus_on(s, "help-button", "the focus back on the help button after About")

    round_trip_by_keys(s, "calendar-toggle", "document.querySelector('[data-open=true] #queue-calendar')",
                       "#queue-calendar [data-month=previous]", ESCAPE,
                       "document.querySelector('[data-open=false] #queue-calendar')", "the calendar")
    shot(s, "focus-calendar-closed")
    round_trip_by_keys(s, "settings-button", "document.querySelector('#settings-screen')", "#back-button", ENTER,
                       "document.querySelector('#queue-screen')", "the settings")


def round_trip_by_keys(s, opener, opened, closer, key, closed, what):
    """Enter on the control with the id `opener` opens a view; `key` on the control `closer` in it closes the
    view, and the focus is back on the opener."""
    focus_by_keys(s, f"#{opener}")
    press_keys(s, ENTER)
    s.wait_for(opened, what=f"{what} by keys")
    focus_by_keys(s, closer)
    press_keys(s, key)
    s.wait_for(closed, what=f"{what} to close")
    focus_on(s, opener, f"the focus back on #{opener} after {what}")


def write_sparse_wav(path, size_bytes, rate=48000, channels=2):
    """A WAV file of silence whose data is a hole: large on paper, quick to make."""
    data = size_bytes - 44
    header = b"RIFF" + (size_bytes - 8).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (1).to_bytes(2, "little") + channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
    header += (rate * channels * 2).to_bytes(4, "little") + (channels * 2).to_bytes(2, "little")
    header += (16).to_bytes(2, "little") + b"data" + data.to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(size_bytes)


COPY_LOG = """
window.__copyLog = [];
const note = (what) => window.__copyLog.push([what, !!document.querySelector('#copy-indicator')]);
new MutationObserver(() => {
  const shown = !!document.querySelector('#copy-indicator');
  if (shown !== window.__copyShown) { window.__copyShown = shown; note(shown ? 'shown' : 'hidden'); }
}).observe(document.body, {childList: true, subtree: true});
window.__copyShown = false;
Promise.all([
  window.__zaltrin.listen('copy:progress', () => note('progress')),
  window.__zaltrin.listen('copy:done', () => note('done')),
]).then(() => done(true));
"""


def store_settings(ctx, **values):
    """Writes settings rows before the program starts (the data folder is made by the real setup hook)."""
    headless = os.path.join(os.path.dirname(ctx.binary), "zaltrin-headless")
    subprocess.run([headless], env=ctx.sandbox.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True, timeout=60)
    db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    with db:
        db.executemany("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", values.items())
    db.close()


def case_copy_indicator(ctx):
    os.makedirs(ctx.sandbox.path("in"))
    source = ctx.sandbox.path("in", "большая запись.wav")
    size = 1024 * 1024 * 1024
    write_sparse_wav(source, size)
    storage = ctx.sandbox.path("storage")
    store_settings(ctx, copy_manual="1", storage_dir=storage)
    with open_session(ctx) as s:
        s.wait_for("document.querySelector('#welcome')", what="the queue screen")
        settings = s.invoke("get_settings")["ok"]
        check_eq((settings["copyManual"], settings["storageDir"]), (True, storage), "settings read back")
        s.execute_async(COPY_LOG)
        s.execute("window.__added = null; window.__zaltrin.invoke('add_paths', {paths: [arguments[0]]})"
                  ".then(r => window.__added = r, e => window.__added = {err: e});", source)
        s.wait_for("document.querySelector('#copy-indicator')", what="the copy indicator")
        s.screenshot(os.path.join(ctx.artifacts, "copy-indicator-ru.png"))
        shown = text_of(s, "#copy-indicator")
        check(shown.startswith(FRAME_TEXTS["ru"]["copying"]) and "%" in shown, f"indicator text {shown!r}")
        check_eq(s.execute("return document.querySelector('#copy-name').title"), "большая запись.wav", "file name")
        added = s.wait_for("window.__added", timeout=180, what="add_paths to answer")
        check_eq(added.get("added"), 1, f"add_paths answer {added}")
        log = s.wait_for("window.__copyLog.some(e => e[0] === 'hidden') && window.__copyLog",
                         what="the indicator to go")
        kinds = [k for k, _ in log]
        check(kinds[0] == "progress" and "shown" in kinds and "done" in kinds, f"copy log {kinds}")
        done_at = kinds.index("done")
        check(kinds.index("shown") < done_at and kinds.index("hidden") > done_at, f"indicator until done: {kinds}")
        check(all(present for kind, present in log[kinds.index("shown"):done_at + 1]), f"indicator gaps: {log}")
        check_eq(kinds.count("hidden"), 1, f"indicator shown once: {kinds}")
        copies = sorted(os.listdir(storage))
        # The storage folder's first copy leaves its mark beside it.
        check_eq(copies, [".zaltrin-storage", "большая запись.wav"], "the copy in storage")
        copies.remove(".zaltrin-storage")
        check_eq(os.path.getsize(os.path.join(storage, copies[0])), size, "size of the copy")
        s.wait_for("document.querySelector('#queue-list') && document.querySelector('#queue-list').textContent",
                   what="the job in the queue")


# ---- settings -------------------------------------------------------------------------------------------


def settings_shot(ctx, s, name):
    s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))


def case_settings(ctx):
    """Changes settings on the settings screen of the real program, adds a watched folder through the folder
    picker, and reads the record back. While the back end has no `update_settings` yet, the screen must show
    its rejection under the tabs and keep the stored record on screen."""
    watched = ctx.sandbox.path("home", "Диктофон")
    os.makedirs(watched)
    with open_session(ctx) as s:
        s.wait_for("document.querySelector('#status-language')", what="the settings in the status line")
        before = s.invoke("get_settings")["ok"]
        s.click("#settings-button")
        s.wait_for("document.querySelector('#settings-tab-panel')", what="the settings screen")
        switch_language(s, "ru")
        s.click("#settings-tab-folders")
        s.wait_for("document.querySelector('#settings-watch-add')", what="the Watching tab")
        s.invoke("__test_dialog_answer", {"answer": watched})
        s.click("#settings-watch-add")
        # Rejected or taken: the settings are read again either way.
        def outcome():
            if s.execute("return !!document.querySelector('#settings-save-error')"):
                return "rejected"
            return "taken" if s.invoke("get_settings")["ok"]["watchFolders"] else None

        result = wait_until(outcome, PATIENCE, "the save")
        settings_shot(ctx, s, "settings-watching-ru")
        if result == "rejected":
            check(text_of(s, "#settings-save-error").startswith("not implemented: update_settings"),
                  f"rejection text {text_of(s, '#settings-save-error')!r}")
            check_eq(s.invoke("get_settings")["ok"], before, "the stored record after a rejected save")
            s.wait_for("document.querySelector('#settings-watch-empty')", what="the stored (empty) folder list")
            print("update_settings is not built yet: checked the rejection, not the stored record")
            return
        # A selector drawn in the system's look rings with an outline: WebKitGTK drops a box shadow there.
        s.execute("document.querySelector('#settings-watch-interval').focus()")
        check_eq(s.execute("return getComputedStyle(document.activeElement).outlineStyle"), "solid",
                 "the interval selector's ring")
        settings_shot(ctx, s, "settings-focus-interval-ru")
        s.click("#settings-tab-app")
        s.wait_for("document.querySelector('#settings-cpu-quiet')", what="the App tab")
        s.click("#settings-cpu-quiet")
        s.wait_for("document.querySelector('#settings-cpu-quiet').getAttribute('aria-pressed') === 'true'",
                   what="the new processor load")
        after = wait_until(lambda: (lambda r: r if r["cpuLoad"] == "quiet" else None)(s.invoke("get_settings")["ok"]),
                           10, "the stored processor load")
        check_eq(after["watchFolders"],
                 [{"path": watched, "recursive": False, "copyToWork": False, "deleteSource": False}],
                 "stored watched folders")
        check_eq(after["watchEnabled"], True, "watching turned on by adding a folder")
        check_eq({k: v for k, v in after.items() if k not in ("watchFolders", "watchEnabled", "cpuLoad")},
                 {k: v for k, v in before.items() if k not in ("watchFolders", "watchEnabled", "cpuLoad")},
                 "the other fields")
        settings_shot(ctx, s, "settings-app-ru")

        # Auto-save lists the subtitle formats after the four, in both languages; ticked by keys.
        s.click("#settings-tab-output")
        s.wait_for("document.querySelector('#settings-auto-export-vtt')", what="the Output tab")
        labels = "return [...document.querySelectorAll('label:has([id^=settings-auto-export-])')].map(e => e.textContent)"
        check_eq(s.execute(labels), ["MD", "TXT", "JSON", "DOCX", "SRT (субтитры)", "WebVTT (субтитры)"],
                 "the auto-save formats")
        for format in ("srt", "vtt"):
            focus_by_keys(s, f"#settings-auto-export-{format}")
            press_keys(s, SPACE)
            s.wait_for(f"document.querySelector('#settings-auto-export-{format}').checked", what=f"{format} ticked")
        wait_until(lambda: s.invoke("get_settings")["ok"]["autoExportFormats"] == ["srt", "vtt"], PATIENCE,
                   "the stored auto-save formats")
        settings_shot(ctx, s, "settings-output-ru")
        switch_language(s, "en")
        check_eq(s.execute(labels), ["MD", "TXT", "JSON", "DOCX", "SRT (subtitles)", "WebVTT (subtitles)"],
                 "the auto-save formats in English")
        settings_shot(ctx, s, "settings-output-en")


def case_storage_warning(ctx):
    """The folder at the storage folder's path lacks its mark (recordings were copied there before marks, or
    the mark was lost): the status line and the storage box of the settings say so, with the way out, in
    both languages, until the folder is chosen again in the settings, which gives it its mark."""
    storage = ctx.sandbox.path("home", "Записи")
    os.makedirs(storage)
    with open(os.path.join(storage, "old.wav"), "wb") as f:
        f.write(b"a recording copied before")
    store_settings(ctx, storage_dir=storage)
    with open_session(ctx) as s:
        for lang, shown in (("ru", "Хранилище не распознано"), ("en", "Storage not recognized")):
            switch_language(s, lang)
            s.wait_for(f"document.querySelector('#status-storage-warning')?.textContent === {shown!r}",
                       what=f"the status line's warning in {lang}")
            settings_shot(ctx, s, f"storage-warning-status-{lang}")
        s.click("#status-storage-warning")
        s.wait_for("document.querySelector('#settings-storage-warning')", what="the storage box's warning")
        check_eq(s.execute("return document.querySelector('#settings-screen').dataset.tab"), "folders",
                 "the tab the warning opens")
        settings_shot(ctx, s, "storage-warning-settings-en")
        switch_language(s, "ru")
        s.wait_for("document.querySelector('#settings-storage-warning').textContent.startsWith('В папке хранилища')",
                   what="the storage box's warning in Russian")
        settings_shot(ctx, s, "storage-warning-settings-ru")
        check(not os.path.exists(os.path.join(storage, ".zaltrin-storage")), "no mark before the choice")

        s.invoke("__test_dialog_answer", {"answer": storage})
        s.click("#settings-storage-pick")
        s.wait_for("!document.querySelector('#settings-storage-warning')"
                   " && !document.querySelector('#status-storage-warning')",
                   what="the warnings to go once the folder is chosen again")
        check_eq(s.invoke("storage_state")["ok"], "ready", "the storage folder's state")
        with open(os.path.join(storage, ".zaltrin-storage")) as f:
            check(f.read().startswith("Zaltrin keeps its copies"), "the mark written")
        settings_shot(ctx, s, "storage-warning-gone-ru")


# ---- processes: single instance, close, failed start ---------------------------------------------------


def while_running(process, condition):
    """`condition`, failing at once once `process` has ended."""
    def check_running():
        if process is not None and process.poll() is not None:
            raise TestFailure(f"the program ended with {process.returncode}")
        return condition()
    return check_running


def main_window(x, process=None, timeout=PATIENCE):
    return wait_until(while_running(process, lambda: [w for w in x.top_windows("Zaltrin") if x.is_viewable(w)]),
                      timeout, "the main window")[0]


def name_owned(ctx, name):
    out = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.NameHasOwner", name],
        env=ctx.sandbox.env, capture_output=True, text=True, timeout=10)
    return "true" in out.stdout


def port_open(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def job_paths(ctx):
    """The source paths of the jobs in the data folder's database."""
    db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    try:
        return sorted(row[0] for row in db.execute("SELECT source_path FROM jobs"))
    finally:
        db.close()


def recording_status(ctx, source_path):
    """The status of the job of a recording, or None."""
    db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    try:
        row = db.execute("SELECT status FROM jobs WHERE source_path = ?", (source_path,)).fetchone()
        return row[0] if row else None
    finally:
        db.close()


def case_terminal_commands(ctx):
    """The terminal commands share the one instance: a command run without a window holds it and a window
    started meanwhile opens when the command ends; with the window open, a command hands its work to it and
    its jobs are the window's."""
    x = X11()
    window_binary, _ = queue_sandbox(ctx)  # a recognition of 5 s, so the window's launch meets the command
    # The installed program beside the window's copy, so that both find the stand-ins.
    terminal = os.path.join(os.path.dirname(window_binary), "zaltrin-terminal")
    shutil.copy2(os.path.join(os.path.dirname(ctx.binary), "zaltrin"), terminal)
    store_settings(ctx, engine="whisper", gpu="0", diarization="0", summarize="0", filename_template="{name}")
    finish_first_run(ctx.sandbox)
    folder = ctx.sandbox.path("in")
    os.makedirs(folder)
    for name in ("один.wav", "два.wav", "три.wav"):
        write_wav(os.path.join(folder, name), 1)

    def run_terminal(*args, **kw):
        return subprocess.run([terminal, *args], env=ctx.sandbox.env, cwd=ctx.sandbox.root, capture_output=True,
                              text=True, timeout=PATIENCE, **kw)

    log = open(ctx.sandbox.path("window.log"), "wb")
    command = subprocess.Popen([terminal, "transcribe", os.path.join(folder, "один.wav"), "--output", "first"],
                               env=ctx.sandbox.env, cwd=ctx.sandbox.root, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    window = stopped = None
    try:
        wait_until(while_running(command, lambda: name_owned(ctx, "ru.zaltrin.desktop")), PATIENCE,
                   "the command to hold the application's name")
        window = subprocess.Popen([window_binary], env=ctx.sandbox.env, stdout=log, stderr=subprocess.STDOUT)
        out, err = command.communicate(timeout=PATIENCE)
        check_eq(command.returncode, 0, f"exit code of the command without a window: {err}")
        check_eq(out, os.path.join(ctx.sandbox.root, "first", "один.txt") + "\n", "the command's output")
        main_window(x, window)  # the waiting launch started the window once the command had ended

        handed = run_terminal("transcribe", "in", "--format", "srt,txt", "--output", "out")
        check_eq(handed.returncode, 0, f"exit code of the handed-over command: {handed.stderr}")
        written = sorted(handed.stdout.split())
        check_eq(written, sorted(os.path.join(ctx.sandbox.root, "out", f"{stem}.{ext}")
                                 for stem in ("один", "два", "три") for ext in ("srt", "txt")), "written files")
        for path in written:
            check(os.path.getsize(path) > 0, f"{path} is empty")
        listed = json.loads(run_terminal("list", "--status", "done", "--json").stdout)
        check_eq(sorted(job["sourcePath"] for job in listed), job_paths(ctx), "the window's jobs, all done")
        check_eq(len(listed), 3, "jobs")

        # Ctrl+C of a handed-over command stops its job in the window and leaves it queued.
        fourth = os.path.join(folder, "четыре.wav")
        write_wav(fourth, 1)
        stopped = subprocess.Popen([terminal, "transcribe", fourth, "--output", "out"], env=ctx.sandbox.env,
                                   cwd=ctx.sandbox.root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        def fourth_runs():
            if stopped.poll() is not None:
                raise TestFailure(f"the command ended with {stopped.returncode}: {stopped.communicate()}")
            return recording_status(ctx, fourth) == "running"
        wait_until(fourth_runs, PATIENCE, "the handed-over job to run")
        stopped.send_signal(signal.SIGINT)
        _, err = stopped.communicate(timeout=PATIENCE)
        check_eq(stopped.returncode, 130, f"exit code after Ctrl+C: {err}")
        check("stopped; 1 recording(s) left in the queue" in err, f"what Ctrl+C says: {err}")
        check_eq(recording_status(ctx, fourth), "queued", "the stopped job")
        check_eq(window.poll(), None, "the window still runs")
    finally:
        for process in (command, window, stopped):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        log.close()


def case_single_instance(ctx):
    x = X11()
    log = open(ctx.sandbox.path("first.log"), "wb")
    # An inspector address inherited from the environment (WebKitWebDriver sets one for the program it
    # starts) changes nothing without --automation: one instance, and no inspector listening.
    inspector_port = free_port()
    env = dict(ctx.sandbox.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector_port}")
    # A later launch's files, named from its own folder: the recording becomes a job, the text file is
    # passed over as a drop passes it over.
    folder = ctx.sandbox.path("in")
    os.makedirs(folder)
    write_wav(os.path.join(folder, "запись.wav"), 1)
    with open(os.path.join(folder, "заметки.txt"), "w") as f:
        f.write("not a recording")
    first = subprocess.Popen([ctx.binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        window = main_window(x, first)
        wait_until(while_running(first, lambda: name_owned(ctx, "ru.zaltrin.desktop")), PATIENCE,
                   "the application's bus name")
        check(not port_open(inspector_port), "an inspector listens at the inherited address")
        for args in ([], ["--minimized"], ["--minimized", "запись.wav", "заметки.txt"]):
            x.unmap(window)
            wait_until(while_running(first, lambda: not x.is_viewable(window)), PATIENCE, "the window to be hidden")
            second = subprocess.run([ctx.binary, *args], env=env, cwd=folder, capture_output=True, timeout=PATIENCE)
            check_eq(second.returncode, 0, f"exit code of the second launch {args}")
            wait_until(while_running(first, lambda: x.is_viewable(window)), PATIENCE,
                       f"the window to be shown again {args}")
            wait_until(while_running(first, lambda: x.focus() == window), PATIENCE,
                       f"the window to have the focus {args}")
            shown = [w for w in x.top_windows("Zaltrin") if x.is_viewable(w)]  # GDK's leader window is never shown
            check_eq(shown, [window], "shown windows")
        wait_until(while_running(first, lambda: job_paths(ctx)), PATIENCE, "the handed-over recording's job")
        check_eq(job_paths(ctx), [os.path.join(folder, "запись.wav")], "jobs of the second launches")
        # Closing the window ends the application with exit code 0.
        x.request_close(window)
        check_eq(first.wait(timeout=PATIENCE), 0, "exit code after closing the window")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
        log.close()
    log_file = ctx.sandbox.path("data", "ru.zaltrin.desktop", "logs", "Zaltrin.log")
    check(os.path.exists(log_file), "the log file was not written")


def case_open_files(ctx):
    """Files on the first start's command line go where a drop on the window goes: a recording becomes a
    job, one past the import's limits is listed with its reason, a text file is passed over."""
    folder = ctx.sandbox.path("in")
    os.makedirs(folder)
    recording = os.path.join(folder, "совещание.wav")
    write_wav(recording, 1)
    too_large = os.path.join(folder, "огромная.wav")
    write_sparse_wav(too_large, 4 * 1024 ** 3 + 1)
    notes = os.path.join(folder, "заметки.txt")
    with open(notes, "w") as f:
        f.write("not a recording")
    with open_session(ctx) as s:  # the first start makes the data folder and finishes the first run
        s.wait_for("document.querySelector('#welcome')", what="the empty queue")
    with open_session(ctx, args=("--automation", recording, too_large, notes)) as s:
        s.wait_for("document.querySelector('#skipped') && document.querySelector('[data-row]')",
                   timeout=PATIENCE, what="the job and the skipped file")
        check_eq([job["sourcePath"] for job in s.invoke("list_jobs")["ok"]["jobs"]], [recording], "jobs")
        for lang, reason in (("ru", "огромная.wav — больше 4 ГБ - не поддерживается"),
                             ("en", "огромная.wav — larger than 4 GB - not supported")):
            switch_language(s, lang)
            check_eq(s.execute("return [...document.querySelectorAll('#skipped li')].map(li => li.textContent)"),
                     [reason], f"the skipped list ({lang})")
            s.screenshot(os.path.join(ctx.artifacts, f"open-files-{lang}.png"))


def program_log(ctx):
    """The program's log file so far ("" before it is written)."""
    try:
        with open(ctx.sandbox.path("data", "ru.zaltrin.desktop", "logs", "Zaltrin.log"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def case_page_close(ctx):
    # The page's window.close() ends the application through the close path: the queue is stopped and
    # running engines end before the process does.
    with open_session(ctx) as s:
        s.execute("setTimeout(() => window.close(), 50); return 1;")
        wait_until(lambda: "window main closed: the queue stops and running engines end" in program_log(ctx), PATIENCE,
                   "the close path's log line")


def web_processes(root, name_start="WebKitWebProces"):
    """The WebKit web processes (with `name_start` "WebKit", all WebKit's processes) that descend from the
    process `root`."""
    parents = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid ...: the name may hold spaces, so split after its closing bracket.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry)] = (name, int(stat[stat.rindex(")") + 2:].split()[1]))

    def descends(pid):
        while pid in parents and pid != root:
            pid = parents[pid][1]
        return pid == root

    return sorted(pid for pid, (name, _) in parents.items() if name.startswith(name_start) and descends(pid))


# The screen, its job, the paragraph at the top of the transcript's view and the player's time.
DETAIL_PLACE_EXPRESSION = """(() => {
  const area = document.querySelector('#transcript').getBoundingClientRect();
  const top = [...document.querySelectorAll('[data-paragraph]')]
    .filter(p => p.getBoundingClientRect().bottom > area.top + 1)
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)[0];
  return {screen: document.querySelector('#screen').dataset.screen,
          job: document.querySelector('#detail-screen').dataset.job,
          top: top ? Number(top.dataset.paragraph) : null,
          time: document.querySelector('#player-bar audio').currentTime};
})()"""
DETAIL_PLACE = f"return {DETAIL_PLACE_EXPRESSION};"


def open_job_far_down(s, opener):
    """Opens a job of LONG_SECONDS with `opener` and puts its transcript far down by the wheel (which stops
    following playback) and its player at 1:40, both kept for a page loaded again; answers the DETAIL_PLACE."""
    s.click(opener)
    s.wait_for("document.querySelector('[data-paragraph=\"0\"]')", what="the transcript")
    s.wait_for("document.querySelector('#player-bar audio').readyState > 0", what="the recording")
    s.execute("const t = document.querySelector('#transcript');"
              " t.dispatchEvent(new WheelEvent('wheel', {bubbles: true, deltaY: 100})); t.scrollTop = 9000;"
              " return 1;")
    s.wait_for("JSON.parse(sessionStorage.getItem('zaltrin.place')).detail.topMs > 100000",
               what="the transcript's place kept")
    s.execute("document.querySelector('#player-bar audio').currentTime = 100; return 1;")
    s.wait_for("JSON.parse(sessionStorage.getItem('zaltrin.place')).detail.playMs === 100000",
               what="the player's time kept")
    return s.look(DETAIL_PLACE)


def check_place_back(s, before, what):
    """The page that came back shows the job's detail screen with the transcript's place and the player's time
    of `before` (a DETAIL_PLACE), and stays there."""
    seen = []

    def in_place():
        seen.append(s.look("return document.querySelector('#player-bar audio')?.readyState > 0"
                           f" && ({DETAIL_PLACE_EXPRESSION});"))
        now = seen[-1]
        return now and now["top"] == before["top"] and abs(now["time"] - before["time"]) < 0.5

    try:
        wait_until(in_place, PATIENCE, f"the transcript's place and the player's time {what}")
        # And it stays there: nothing that loads after it moves it, once the page has come to rest.
        s.settle()
        check(in_place(), f"the place held {what}")
    except TestFailure as e:
        raise TestFailure(f"{e}: {seen[-1]} against {before}") from e
    check_eq((seen[-1]["screen"], seen[-1]["job"]), ("detail", before["job"]), f"the screen {what}")


def saturated_share(ctx, window, shot):
    """The share of the window's pixels with a colour of some saturation, in a screenshot as the X server
    shows it: the page has its coloured controls, the window's own notice has none."""
    subprocess.run(["import", "-window", hex(window), shot], check=True, timeout=30, env=ctx.sandbox.env)
    share = subprocess.run(["convert", shot, "-colorspace", "HSL", "-channel", "G", "-separate", "+channel",
                            "-threshold", "30%", "-format", "%[fx:mean]", "info:"],
                           capture_output=True, text=True, check=True, timeout=30).stdout
    return float(share)


def case_page_lost(ctx):
    """The page's web process ends under it: the page loads again at once, on the screen that was open (a
    job's detail screen, with the transcript's place and the player's time). Lost again within a minute,
    the window shows the page gone (the shell's notice in its place, with a countdown) and the page comes
    back by itself once the wait has passed; lost once more, it waits twice as long, and Enter on the
    notice's button loads it at once. WebKitWebDriver ends its session with the page's web process, so the
    page that comes back is looked at through a session on the running program."""
    binary, recording = long_recording(ctx, "длинная.wav", LONG_TURNS)
    shot = lambda name: os.path.join(ctx.artifacts, f"page-lost-{name}.png")
    x = X11()
    with open_session(ctx, binary=binary) as first:
        job_id = finished_job(first, recording)
        place = open_job_far_down(first, ROW_NAME)
        check(place["top"] > 100, f"the transcript's place {place}")
        check(abs(place["time"] - 100) < 0.5, f"the player's time {place}")
        window = main_window(x)
        check(saturated_share(ctx, window, shot("before")) > 0, "the page shows no colour")
        target = inspector_address(program_pid(first, binary))
        sessions = []
        killed = []

        def lose_page():
            """Kills the page's web process; answers the time."""
            processes = [p for p in web_processes(first.driver.pid) if p not in killed]
            check_eq(len(processes), 1, "web processes of the page")
            killed.extend(processes)
            os.kill(processes[0], signal.SIGKILL)
            return time.monotonic()

        def back_in_place(what, times_back):
            """Waits for the page to be back, then looks at it through a new session: the job's screen where it
            was. Answers the time it came back."""
            wait_until(lambda: program_log(ctx).count("the page is back") == times_back, PATIENCE,
                       f"the page to come back {what}", 0.1)
            back = time.monotonic()
            s = Session(binary, ctx.sandbox, log_name=f"driver-{len(sessions) + 1}", target=target)
            sessions.append(s)
            s.wait_for(PAGE_READY, what=f"the page {what}")
            check_place_back(s, {**place, "job": job_id}, what)
            # The page's first frame can take a moment to reach the screen (software rendering under Xvfb).
            wait_until(lambda: saturated_share(ctx, window, shot(what.replace(" ", "-"))) > 0, PATIENCE,
                       f"the page {what} to show on the screen", 0.25)
            return back

        try:
            # Lost: back at once, where it was.
            lose_page()
            back_in_place("after the first loss", 1)

            # Lost again within a minute: the window shows it gone, then it comes back by itself.
            lost = lose_page()
            wait_until(lambda: saturated_share(ctx, window, shot("gone")) == 0, PATIENCE,
                       "the window to show the page gone", 0.2)
            back = back_in_place("once its wait has passed", 2)
            check(back - lost >= 5, f"the page came back {back - lost:.1f} s after it was lost the second time")

            # Lost once more: a wait of 10 s, cut short by Enter on the notice's button.
            lose_page()
            wait_until(lambda: saturated_share(ctx, window, shot("gone-again")) == 0, PATIENCE,
                       "the window to show the page gone again", 0.2)
            geometry = x.attributes(window)
            x.move_pointer(geometry.x + geometry.width // 2, geometry.y + geometry.height // 2)
            x.press_key("Return")
            back_in_place("after Enter on the notice's button", 3)
            log = program_log(ctx)
            check_eq([log.count("the page loads again: its wait has passed"),
                      log.count("the page loads again: asked for in the window")], [1, 1], "the notice's loads")
        finally:
            for s in sessions:
                s.close()


def set_setting(ctx, key, value):
    db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    try:
        db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", (key, value))
        db.commit()
    finally:
        db.close()


def job_status(ctx, job_id):
    db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
    try:
        row = db.execute("SELECT status FROM jobs WHERE id = ?", (job_id,)).fetchone()
        return row[0] if row else None
    finally:
        db.close()


def start_program(ctx, name, *args):
    log = open(ctx.sandbox.path(f"{name}.log"), "wb")
    return subprocess.Popen([ctx.binary, *args], env=ctx.sandbox.env, stdout=log, stderr=subprocess.STDOUT), log


def stop(process, log):
    if process.poll() is None:
        process.kill()
        process.wait()
    log.close()


def item_property(ctx, sender, path, name):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", sender, "--object-path", path, "--method",
                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name],
                         env=ctx.sandbox.env, capture_output=True, text=True, timeout=10, check=True)
    value = re.fullmatch(r"\(<'(.*)'>,\)", out.stdout.strip())
    return value.group(1) if value else out.stdout.strip()


def case_tray(ctx):
    x = X11()
    # Closing to the tray off: closing ends the application, and a job left running is queued again at the
    # next start.
    first, log = start_program(ctx, "off")
    try:
        window = main_window(x)
        db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"))
        db.execute("INSERT INTO jobs (id, source_path, size_bytes, status, created_at, started_at) "
                   "VALUES ('job-1', '/nowhere/a.wav', 0, 'running', 1, 2)")
        db.commit()
        db.close()
        x.request_close(window)
        check_eq(first.wait(timeout=PATIENCE), 0, "exit code with closing to the tray off")
    finally:
        stop(first, log)
    set_setting(ctx, "close_to_tray", "1")

    # On, but no StatusNotifier host: the window could not come back, so closing exits and --minimized
    # starts visible.
    second, log = start_program(ctx, "no-host", "--minimized")
    try:
        window = main_window(x)
        check_eq(job_status(ctx, "job-1"), "queued", "the job left running")
        x.request_close(window)
        check_eq(second.wait(timeout=PATIENCE), 0, "exit code without a tray host")
    finally:
        stop(second, log)

    # With a host: --minimized starts hidden, the tray's "open" shows the window, closing hides it.
    items = ctx.sandbox.path("tray-items.txt")
    host = subprocess.Popen([os.path.join(ctx.helpers, "zaltrin_e2e_tray_host"), items], env=ctx.sandbox.env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    third, log = None, None
    try:
        check_eq(host.stdout.readline().strip(), "ready", "the tray host")
        third, log = start_program(ctx, "host", "--minimized")
        wait_until(lambda: os.path.exists(items) and open(items).read().strip(), PATIENCE, "the tray icon to register")
        sender, path = open(items).read().split()[:2]
        # The host can show the image: the item names the PNG file itself.
        icon = item_property(ctx, sender, path, "IconName")
        check(os.path.isabs(icon) and os.path.isfile(icon) and open(icon, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
              f"the tray icon {icon!r} is no PNG file")
        # The item's answer came from the program's main loop, which runs once the start has shown the
        # window or not.
        check_eq([w for w in x.top_windows("Zaltrin") if x.is_viewable(w)], [], "windows shown after --minimized")

        def activate():
            subprocess.run(["gdbus", "call", "--session", "--dest", sender, "--object-path", path, "--method",
                            "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0"],
                           env=ctx.sandbox.env, capture_output=True, timeout=10, check=True)

        activate()
        window = main_window(x)
        x.request_close(window)
        wait_until(lambda: not x.is_viewable(window), PATIENCE, "the window to hide")
        check(third.poll() is None, "the application ended on closing to the tray")
        activate()  # fails if the application ended
        wait_until(lambda: x.is_viewable(window), PATIENCE, "the window to come back from the tray")

        # The host goes: a hidden window comes back, and closing exits again.
        x.request_close(window)
        wait_until(lambda: not x.is_viewable(window), PATIENCE, "the window to hide again")
        host.kill()
        host.wait()
        wait_until(lambda: x.is_viewable(window), PATIENCE, "the window to come back when the host left")
        x.request_close(window)
        check_eq(third.wait(timeout=PATIENCE), 0, "exit code after the host left")
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        if third:
            stop(third, log)


def case_start_failures(ctx):
    # Creating the configuration fails (a damaged window icon): one line on standard error, exit code 101.
    env = dict(ctx.sandbox.env, ZALTRIN_TEST_BROKEN_ICON="1")
    run = subprocess.run([ctx.binary], env=env, capture_output=True, text=True, timeout=30)
    check_eq(run.returncode, 101, "exit code")
    lines = run.stderr.splitlines()
    check_eq(len(lines), 1, f"lines on standard error {lines}")
    check("failed to load the default window icon from the application icon resource: " in lines[0],
          f"error line {lines[0]!r}")
    check(not os.path.exists(ctx.sandbox.path("data", "ru.zaltrin.desktop")), "the data folder was created")

    # The setup hook fails (the data folder cannot be created): the application ends with its error.
    blocker = ctx.sandbox.path("not-a-folder")
    with open(blocker, "w") as f:
        f.write("x")
    env = dict(ctx.sandbox.env, XDG_DATA_HOME=blocker)
    run = subprocess.run([ctx.binary], env=env, capture_output=True, text=True, timeout=30)
    check_eq(run.returncode, 101, "exit code after a failed setup")
    check(any(line.startswith("error while running the application: setup failed: ") and "Not a directory" in line
              for line in run.stderr.splitlines()), f"setup error on standard error {run.stderr!r}")


# ---- the keyboard's reach --------------------------------------------------------------------------------

PAGE_DOWN = "\ue00f"
END = "\ue010"
HOME = "\ue011"
ARROW_DOWN = "\ue015"
SPACE = "\ue00d"


def focus_is(s, condition, what):
    """Waits until the element with the focus matches the JS condition on `el`."""
    s.wait_for(f"(() => {{ const el = document.activeElement; return Boolean(el && ({condition})); }})()", what=what)


def in_view(s, area):
    """Whether the element with the focus lies wholly inside the scrolling area `area` (a selector)."""
    return s.execute("const a = document.querySelector(arguments[0]).getBoundingClientRect();"
                     " const b = document.activeElement.getBoundingClientRect();"
                     " return b.top >= a.top - 1 && b.bottom <= a.bottom + 1;", area)


def ring_of_focus(s):
    """The box shadow of the element with the focus, once its transitions have run."""
    return s.execute_async("Promise.all(document.activeElement.getAnimations().map(a => a.finished))"
                           ".then(() => done(getComputedStyle(document.activeElement).boxShadow));")


QUEUE_LIST_NAME = {"ru": "Очередь", "en": "Queue"}


def case_keys_queue(ctx):
    """A list of 100 jobs by keys: PageDown keeps the focus on a drawn row, Back from a job opened 6,000 px
    down restores the list's place and gives the focus to the row that opened it, a row removed hands the
    focus to the next one; and in both languages, the list as a screen reader finds it (named, each drawn
    row with its place and the list's size), Tab from the open calendar's toggle into its panel, the items
    of the help and language menus show the ring of a button, help's contents move the focus to a
    section's heading, Back from help gives it to the help button and the search help closes to its
    button."""
    folder = ctx.sandbox.path("in")
    os.makedirs(folder)
    now = time.time()
    paths = []
    for i in range(100):
        path = os.path.join(folder, f"запись {i:03d}.wav")
        write_wav(path, 1)
        os.utime(path, (now - i * 3 * 3600, now - i * 3 * 3600))
        paths.append(path)
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with open_session(ctx) as s:
        check_eq(s.invoke("add_paths", {"paths": paths})["ok"]["added"], 100, "added")
        s.wait_for("document.querySelectorAll('[data-row]').length > 5", what="the list")
        switch_language(s, "ru")

        # PageDown on a row card moves the focus along the rows, which stay drawn and in view.
        focus_by_keys(s, "[data-row] [data-card]")
        first = s.execute("return document.activeElement.closest('[data-row]').dataset.row")
        press_keys(s, PAGE_DOWN, PAGE_DOWN)
        focus_is(s, f"el.matches('[data-card]') && el.closest('[data-row]').dataset.row !== '{first}'",
                 "the focus on a row card further down")
        check(in_view(s, "#queue-scroll"), "the focused card is out of view")
        check(s.execute("return document.querySelector('#queue-scroll').scrollTop") > 0, "the list did not move")
        shot(s, "keys-queue-paged-ru")

        # Back from a job opened 6,000 px down: the list where it was, the focus on the opener.
        s.execute("document.querySelector('#queue-scroll').scrollTop = 6000")
        s.wait_for("(() => { const a = document.querySelector('#queue-scroll').getBoundingClientRect();"
                   " return [...document.querySelectorAll('[data-row]')].some(r => r.getBoundingClientRect().top > a.top); })()",
                   what="the rows at 6,000 px")
        opener = s.execute("const a = document.querySelector('#queue-scroll').getBoundingClientRect();"
                           " return [...document.querySelectorAll('[data-row]')]"
                           ".find(r => r.getBoundingClientRect().top > a.top).dataset.row")
        top = s.execute("return document.querySelector('#queue-scroll').scrollTop")
        check(abs(top - 6000) < 1, f"the list at {top}")
        focus_by_keys(s, f"[data-row='{opener}'] [data-card]")
        top = s.execute("return document.querySelector('#queue-scroll').scrollTop")
        press_keys(s, ENTER)
        s.wait_for("document.querySelector('#detail-screen')", what="the job by keys")
        focus_by_keys(s, "#back-button")
        press_keys(s, ENTER)
        focus_is(s, f"el.matches('[data-card]') && el.closest('[data-row]').dataset.row === '{opener}'",
                 "the focus back on the row that opened the job")
        back_top = s.execute("return document.querySelector('#queue-scroll').scrollTop")
        check(abs(back_top - top) <= 2, f"the list came back at {back_top}, not {top}")
        check(s.execute("return document.activeElement.matches(':focus-visible')"), "the row shows no ring")
        shot(s, "keys-queue-back-ru")

        # A row removed with its cross (a queued job: no question) hands the focus to the next row.
        after = s.execute("const rows = [...document.querySelectorAll('[data-row]')]"
                          ".sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);"
                          " return rows[rows.findIndex(r => r.dataset.row === arguments[0]) + 1].dataset.row", opener)
        focus_by_keys(s, f"[data-row='{opener}'] [data-action='remove']")
        press_keys(s, ENTER)
        s.wait_for(f"!document.querySelector(\"[data-row='{opener}']\")", what="the row to go")
        focus_is(s, f"el.matches('[data-card]') && el.closest('[data-row]').dataset.row === '{after}'",
                 "the focus on the next row")
        check_eq(len(s.invoke("list_jobs")["ok"]["jobs"]), 99, "jobs after the removal")

        for lang in ("ru", "en"):
            switch_language(s, lang)

            # A screen reader's view: a list named by its text; each drawn row a list item with its place
            # among all 99 rows and their number, the day headers between them no items.
            focus_by_keys(s, "#add-files")
            s.execute("document.querySelector('#queue-scroll').scrollTop = 0")
            s.wait_for("document.querySelector('#queue-list > li[data-index=\"0\"]')", what="the top of the list")
            computed = lambda css, what: s.cmd("GET", f"/element/{s.element(css)}/computed{what}")
            check_eq([computed("#queue-list", "role"), computed("#queue-list", "label")], ["list", QUEUE_LIST_NAME[lang]],
                     "the list's computed role and name")
            items = s.execute("return [...document.querySelectorAll('#queue-list > li')].map(li => [Number(li.dataset.index),"
                              " Boolean(li.querySelector('[data-row]')), li.getAttribute('role'),"
                              " li.getAttribute('aria-posinset'), li.getAttribute('aria-setsize')])")
            items.sort()
            check_eq([i for i, *_ in items], list(range(len(items))), "the items drawn at the top")
            rows = 0
            expected = []
            for _, row, *_ in items:
                rows += row
                expected.append(["listitem", str(rows), "99"] if row else ["none", None, None])
            check_eq([rest for _, _, *rest in items], expected, "the drawn items' roles, places and size")
            check(rows > 4 and rows < len(items), f"{rows} rows among {len(items)} items drawn")
            check_eq(computed("#queue-list > li[role=listitem]", "role"), "listitem", "a row's computed role")
            focus_by_keys(s, "[data-row] [data-card]")
            press_keys(s, END)
            focus_is(s, "el.matches('[data-card]') && el.closest('li').getAttribute('aria-posinset') === '99'",
                     "End to the last row, the 99th of 99")
            check_eq(s.execute("return document.activeElement.closest('li').getAttribute('aria-setsize')"), "99",
                     "the last row's size")
            shot(s, f"keys-queue-reader-end-{lang}")

            # Tab from the calendar's toggle: past the closed panel, into the open one.
            focus_by_keys(s, "#calendar-toggle")
            press_keys(s, TAB)
            focus_is(s, "el.dataset.searchMode === 'words'", "Tab past the closed calendar")
            focus_by_keys(s, "#calendar-toggle")
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('[data-open=true] #queue-calendar')", what="the calendar open")
            press_keys(s, TAB)
            focus_is(s, "el.matches('#queue-calendar [data-month=previous]')", "Tab into the open calendar")
            press_keys(s, TAB, TAB)
            focus_is(s, "el.matches('#queue-calendar [data-day]')", "Tab on to the calendar's days")
            shot(s, f"keys-queue-calendar-tab-{lang}")
            press_with_shift(s, TAB, TAB, TAB)
            focus_on(s, "calendar-toggle", "Shift+Tab back to the calendar's toggle")
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('[data-open=false] #queue-calendar')", what="the calendar closed")

            # The help menu's items show the ring of a button.
            focus_by_keys(s, "#settings-button")
            button_ring = ring_of_focus(s)
            check("3px" in button_ring, f"the settings button's ring {button_ring!r}")
            focus_by_keys(s, "#help-button")
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('[role=menu]')", what="the help menu")
            press_keys(s, ARROW_DOWN)
            focus_on(s, "help-menu-faq", "the focus on the FAQ item")
            check_eq(ring_of_focus(s), button_ring, "the menu item's ring")
            shot(s, f"keys-menu-ring-{lang}")
            press_keys(s, ESCAPE)
            focus_by_keys(s, "#language-switch")
            press_keys(s, ENTER)
            focus_is(s, "el.getAttribute('role') === 'menuitem'", "the focus on the language menu's item")
            check_eq(ring_of_focus(s), button_ring, "the language menu item's ring")
            press_keys(s, ESCAPE)
            focus_by_keys(s, "#help-button")
            press_keys(s, ENTER)
            focus_on(s, "help-menu-help", "the focus on the help item")

            # Help: a contents entry gives the focus to its section's heading; Back to the help button.
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('#help-screen')", what="the help screen")
            focus_by_keys(s, "#help-contents li:nth-child(8) button")
            press_keys(s, ENTER)
            focus_is(s, "el.matches('#help-section-08 > button')", "the focus on the section's heading")
            s.wait_for("Math.abs(document.querySelector('#help-section-08').getBoundingClientRect().top"
                       " - document.querySelector('#help-screen').getBoundingClientRect().top) < 12",
                       what="the section at the top")
            shot(s, f"keys-help-section-{lang}")
            press_keys(s, TAB)
            check(not s.execute("return Boolean(document.activeElement.closest('#help-contents'))"),
                  "Tab went back to the contents")
            focus_by_keys(s, "#back-button")
            press_keys(s, ENTER)
            focus_on(s, "help-button", "the focus back on the help button after help")

            # The search help closes on Escape with the focus back on its button.
            focus_by_keys(s, "button[data-search-help='words']")
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('[data-search-popover]')", what="the search help")
            press_keys(s, ESCAPE)
            s.wait_for("!document.querySelector('[data-search-popover]')", what="the search help to close")
            focus_is(s, "el.matches(\"button[data-search-help='words']\")", "the focus back on the help button")



ARROW_LEFT = "\ue012"
ARROW_RIGHT = "\ue014"


def focus_on_control(s, condition, what):
    """Waits until the focus is on an element matching the JS condition on `el`, and checks that it stays
    there once the page has settled: never on the page's body."""
    focus_is(s, condition, what)
    s.settle()
    focus_is(s, f"el !== document.body && ({condition})", what + " (still)")


def case_keys_frame(ctx):
    """By keys, in both languages: Again confirmed on a finished recording hands the focus to its row's
    card; help and FAQ opened from the help menu take it on their page, where PageDown scrolls; the settings
    tabs move by the arrows, Home and End; a preset added by Enter hands the focus to the name field, one
    removed by its cross to the next preset's cross, else the one before. Never to the page's body."""
    binary, whisper = queue_sandbox(ctx, slow=False)
    recording = ctx.sandbox.path("in", "совещание.wav")
    os.makedirs(os.path.dirname(recording))
    write_wav(recording, 2)
    store_settings(ctx, engine="whisper", gpu="0", diarization="0", summarize="0")
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with open_session(ctx, binary=binary) as s:
        check_eq(s.invoke("add_paths", {"paths": [recording]})["ok"]["added"], 1, "added")
        s.wait_for("document.querySelector('[data-row]')", what="the row")
        check(s.invoke("start_queue").get("err") is None, "start_queue")
        s.wait_for(ROW_STATUS + " === 'done'", what="the job to finish")
        runs = 1
        added = {"ru": "Протокол", "en": "Minutes"}
        for lang in ("ru", "en"):
            switch_language(s, lang)

            # Again, confirmed: the focus on the row's card while the job runs again and once it is done.
            s.wait_for("document.querySelector('#queue-button').dataset.state === 'start'"
                       " && !document.querySelector('[data-row] [data-action=rerun]').disabled", what="Again usable")
            s.invoke("__test_dialog_answer", {"answer": True})
            focus_by_keys(s, "[data-row] [data-action='rerun']")
            press_keys(s, ENTER)
            runs += 1
            focus_on_control(s, "el.matches('[data-row] [data-card]')", "the focus on the row's card after Again")
            check(s.execute("return document.activeElement.matches(':focus-visible')"), "the card shows no ring")
            shot(s, f"keys-frame-again-{lang}")
            wait_until(lambda: os.path.exists(whisper + ".calls.jsonl")
                       and len(open(whisper + ".calls.jsonl").read().splitlines()) == runs, PATIENCE, "the run again")
            s.wait_for(ROW_STATUS + " === 'done'", what="the job to finish again")
            focus_on_control(s, "el.matches('[data-row] [data-card]')", "the focus on the card once done")

            # Help and FAQ from the help menu: the page has the focus with its ring, PageDown scrolls it.
            for moves, page in (((), "help-screen"), ((ARROW_DOWN,), "faq-screen")):
                focus_by_keys(s, "#help-button")
                press_keys(s, ENTER)
                s.wait_for("document.querySelector('[role=menu]')", what="the help menu")
                press_keys(s, *moves, ENTER)
                focus_on(s, page, f"the focus on #{page}")
                check("inset" in ring_of_focus(s), f"#{page} shows no ring")
                shot(s, f"keys-frame-{page}-{lang}")
                press_keys(s, PAGE_DOWN)
                s.wait_for(f"document.querySelector('#{page}').scrollTop > 0", what=f"PageDown to scroll #{page}")
                focus_on(s, page, f"the focus still on #{page}")
                focus_by_keys(s, "#back-button")
                press_keys(s, ENTER)
                focus_on(s, "help-button", "the focus back on the help button")

            # The settings tabs: one Tab stop, moved by the arrows, Home and End; the tab reached is chosen.
            focus_by_keys(s, "#settings-button")
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('#settings-tab-panel')", what="the settings")
            focus_by_keys(s, "#settings-tab-processing")
            for key, tab in ((ARROW_RIGHT, "search"), (END, "app"), (ARROW_RIGHT, "folders"), (ARROW_LEFT, "app"),
                             (HOME, "folders"), (ARROW_RIGHT, "processing")):
                press_keys(s, key)
                focus_on(s, f"settings-tab-{tab}", f"the focus on the {tab} tab")
                check_eq(s.execute("return [...document.querySelectorAll('[role=tab]')]"
                                   ".map(t => [t.id, t.getAttribute('aria-selected'), t.tabIndex])"
                                   ".filter(t => t[1] === 'true' || t[2] === 0).map(t => t[0])"),
                         [f"settings-tab-{tab}"], f"the chosen tab after the key to {tab}")
                check_eq(s.execute("return document.querySelector('#settings-tab-panel').dataset.tab"), tab, "panel")
                if key == END:
                    shot(s, f"keys-frame-tabs-{lang}")

            # Presets: Add by Enter, then removals by the cross.
            focus_by_keys(s, "#settings-summary-toggle")
            press_keys(s, ENTER)
            s.wait_for("document.querySelectorAll('#settings-presets li').length > 0", what="the presets")
            names = lambda: s.execute("return [...document.querySelectorAll('#settings-presets li')].map(l => l.textContent)")
            before = names()
            focus_by_keys(s, "#settings-preset-name")
            type_into(s, "#settings-preset-name", added[lang])
            press_keys(s, TAB)
            type_into(s, "#settings-preset-instruction", "—")
            press_keys(s, TAB)
            focus_on(s, "settings-preset-add", "the focus on Add")
            press_keys(s, ENTER)
            s.wait_for(f"document.querySelectorAll('#settings-presets li').length === {len(before) + 1}",
                       what="the preset added")
            focus_on_control(s, "el.id === 'settings-preset-name'", "the focus on the name field after Add")
            shot(s, f"keys-frame-preset-added-{lang}")
            cross = lambda name: (f"[...document.querySelectorAll('#settings-presets li')].find(l => l.textContent"
                                  f" === {json.dumps(name)})?.querySelector('[data-remove-preset]')")
            removals = [("Протокол", "Minutes"), ("Minutes", before[-2])] if lang == "en" else []
            for removed, next_cross in removals:
                s.invoke("__test_dialog_answer", {"answer": True})
                s.execute(f"{cross(removed)}.setAttribute('data-e2e-remove', '')")
                focus_by_keys(s, "[data-e2e-remove]")
                press_keys(s, ENTER)
                s.wait_for(f"!{cross(removed)}", what=f"{removed} removed")
                focus_on_control(s, f"el === {cross(next_cross)}", f"the focus on the cross of {next_cross}")
                if removed == "Протокол":
                    shot(s, f"keys-frame-preset-removed-{lang}")
            check_eq(names(), before + [added["ru"]] if lang == "ru" else before[:-1], "the presets left")
            focus_by_keys(s, "#back-button")
            press_keys(s, ENTER)
            focus_on(s, "settings-button", "the focus back on the settings button")

LONG_SECONDS = 300


def long_transcript():
    """A transcript of one segment a second, for LONG_SECONDS seconds."""
    return json.dumps({"result": {"language": "ru"}, "transcription": [
        {"offsets": {"from": i * 1000, "to": i * 1000 + 900}, "text": f" Реплика номер {i + 1}: обсуждаем пункт повестки."}
        for i in range(LONG_SECONDS)]}, ensure_ascii=False)


# Three speakers taking turns every second: every segment a paragraph of its own.
LONG_TURNS = [f"{i:.3f} -- {i + 1:.3f} speaker_{i % 3:02d}" for i in range(LONG_SECONDS)]

LONG_SUMMARY = {
    "headline": "Итоги совещания",
    "summary": "Обсудили бюджет.\n\nСроки сдвинуты на неделю.",
    "key_points": [f"Пункт {i + 1}: решение принято" for i in range(14)],
    "people": ["Анна", "Олег"],
    "follow_ups": ["Последний пункт договорённостей"],
}


def long_recording(ctx, name, turns):
    """A copy of the program whose stand-in engines make a transcript of 300 paragraphs with the speaker
    `turns`, a recording `name` of LONG_SECONDS for it, and the settings of a Whisper run on the CPU with
    diarization and no summary. Answers the program and the recording."""
    binary, _ = queue_sandbox(ctx, transcript=long_transcript(), turns=turns, slow=False)
    recording = ctx.sandbox.path("in", name)
    os.makedirs(os.path.dirname(recording))
    write_wav(recording, LONG_SECONDS)
    store_settings(ctx, engine="whisper", gpu="0", diarization="1", parallel="0", summarize="0")
    return binary, recording


def finished_job(s, recording):
    """Adds the recording, runs the queue from its screen until the job is done and answers its id."""
    check_eq(s.invoke("add_paths", {"paths": [recording]})["ok"]["added"], 1, "added")
    s.click("#queue-button")
    s.wait_for(ROW_STATUS + " === 'done'", what="the job to finish")
    return s.invoke("list_jobs")["ok"]["jobs"][0]["id"]


def press_with_shift(s, *keys):
    """Presses and releases keys in order while Shift is held (Shift+Tab)."""
    actions = ([{"type": "keyDown", "value": SHIFT}]
               + [a for key in keys for a in ({"type": "keyDown", "value": key}, {"type": "keyUp", "value": key})]
               + [{"type": "keyUp", "value": SHIFT}])
    s.keys(actions)


ROW_NAME = "[data-row] [data-player] button:has(span[title])"


@contextlib.contextmanager
def summarised_job(ctx, name, turns):
    """A session on the program of long_recording(ctx, name, turns) whose recording has run through the queue
    and has the summary LONG_SUMMARY. Yields the session and the job's id."""
    binary, recording = long_recording(ctx, name, turns)
    with open_session(ctx, binary=binary) as s:
        job_id = finished_job(s, recording)
        db = sqlite3.connect(ctx.sandbox.path("data", "ru.zaltrin.desktop", "zlt.db"), timeout=10)
        with db:
            db.execute("INSERT INTO summaries (job_id, model, json, created_at) VALUES (?, ?, ?, ?)",
                       (job_id, "qwen7b", json.dumps(LONG_SUMMARY, ensure_ascii=False), int(time.time() * 1000)))
        db.close()
        yield s, job_id


def open_by_keys(s):
    """Opens the job of the queue's first row by Enter on its name; waits for its transcript, summary and
    recording."""
    focus_by_keys(s, ROW_NAME)
    press_keys(s, ENTER)
    s.wait_for("document.querySelector('[data-paragraph=\"0\"]') && document.querySelector('[data-summary-content] li')",
               what="the transcript and the summary")
    s.wait_for("document.querySelector('#player-bar audio').readyState > 0", what="the recording")


def case_keys_detail_ru(ctx):
    keys_detail(ctx, "ru")


def case_keys_detail_en(ctx):
    keys_detail(ctx, "en")


def keys_detail(ctx, lang):
    """A recording of 300 paragraphs by keys in the language `lang`: opened by Enter on its row's card, its
    name or a search hit, the screen holds the focus, with its ring, where Space plays and pauses, with Back
    one Tab away; the transcript moves with the keys, Shift+Enter plays from a paragraph and the summary
    scrolls to its end. One window per language (two ctest entries), so that neither runs long;
    keys_detail_undo takes the speaker selectors of the same screen."""
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    paused = "document.querySelector('#player-bar audio').paused"
    with summarised_job(ctx, "длинная.wav", LONG_TURNS) as (s, _):
        switch_language(s, lang)

        # Opened by Enter: the screen itself holds the focus, a region named by the file name; the first
        # Space plays, the next pauses, and Tab goes to Back.
        for how, opener in (("card", "[data-row] [data-card]"), ("name", ROW_NAME), ("hit", "[data-hit-group] [data-hit]")):
            if how == "hit":
                s.click("[data-search-input='words']")
                s.cmd("POST", f"/element/{s.element('[data-search-input=words]')}/value", {"text": "повестки"})
                s.wait_for("document.querySelector('[data-hit-group] [data-hit]')", what="the hits")
            focus_by_keys(s, opener)
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('#player-bar audio') && document.querySelector('#player-bar audio').readyState > 0",
                       what=f"the recording opened from its {how}")
            focus_is(s, "el.id === 'detail-screen'", f"the focus on the screen opened from its {how}")
            check("inset" in ring_of_focus(s), f"the screen opened from its {how} shows no ring")
            computed = lambda what: s.cmd("GET", f"/element/{s.element('#detail-screen')}/computed{what}")
            check_eq([computed("role"), computed("label")], ["region", "длинная.wav"], "the screen's role and name")
            press_keys(s, SPACE)
            s.wait_for("!" + paused, what=f"Space to play ({how})")
            check_eq(shown_screen(s), "detail", f"the screen after Space ({how})")
            if how == "card":
                shot(s, f"keys-opened-playing-{lang}")
            press_keys(s, SPACE)
            s.wait_for(paused, what=f"Space to pause ({how})")
            press_keys(s, TAB)
            focus_is(s, "el.id === 'back-button'", f"Tab to Back ({how})")
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('#queue-screen')", what="the queue again")
        s.click("[data-search-input='words']")
        press_keys(s, ESCAPE)
        s.wait_for("document.querySelector('#queue-list')", what="the list again")

        open_by_keys(s)

        # The transcript: one Tab stop, moved through by keys with the view following.
        focus_by_keys(s, "[data-paragraph='0']")
        press_keys(s, PAGE_DOWN)
        focus_is(s, "Number(el.dataset.paragraph) > 0", "PageDown to move the focus")
        check(in_view(s, "#transcript"), "the paragraph after PageDown is out of view")
        press_keys(s, END)
        focus_is(s, f"el.dataset.paragraph === '{LONG_SECONDS - 1}'", "End to reach the last paragraph")
        check(in_view(s, "#transcript"), "the last paragraph is out of view")
        check(s.execute("return document.querySelector('#transcript').scrollTop") > 10_000, "the transcript did not move")
        press_keys(s, HOME, *([ARROW_DOWN] * 5))
        focus_is(s, "el.dataset.paragraph === '5'", "Home and Down to reach paragraph 5")
        # Shift+Enter plays from the paragraph, as a click does (Enter opens its text for editing).
        press_with_shift(s, ENTER)
        s.wait_for("(() => { const a = document.querySelector('#player-bar audio');"
                   " return !a.paused && a.currentTime >= 5 && a.currentTime < 9; })()", what="play from paragraph 5")
        # Playback is followed: the current paragraph (5, or a later one on a slow machine) in view.
        s.wait_for("(() => { const c = document.querySelector('[data-current]');"
                   " const a = document.querySelector('#transcript').getBoundingClientRect();"
                   " if (!c || Number(c.dataset.paragraph) < 5) return false;"
                   " const b = c.getBoundingClientRect(); return b.top >= a.top - 1 && b.bottom <= a.bottom + 1; })()",
                   what="the transcript to follow playback")
        shot(s, f"keys-transcript-{lang}")
        press_keys(s, SPACE)
        s.wait_for("document.querySelector('#player-bar audio').paused", what="Space to pause")

        # The summary's content: a Tab stop that the keys scroll to its end.
        focus_by_keys(s, "[data-summary-content]")
        press_keys(s, END)
        s.wait_for("(() => { const e = document.querySelector('[data-summary-content]');"
                   " return e.scrollTop > 0 && e.scrollTop >= e.scrollHeight - e.clientHeight - 1; })()",
                   what="the summary scrolled to its end")
        shot(s, f"keys-summary-end-{lang}")


def case_keys_detail_undo_ru(ctx):
    keys_detail_undo(ctx, "ru")


def case_keys_detail_undo_en(ctx):
    keys_detail_undo(ctx, "en")


def keys_detail_undo(ctx, lang):
    """A recording of 300 paragraphs by keys in the language `lang`: the arrows over a speaker selector store
    nothing until the choice is made, which one undo takes back (in Russian); an undo far down the
    transcript, by keys and by pointer, brings its paragraph back into view with the focus on it. One window
    per language (two ctest entries), so that neither runs long."""
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with summarised_job(ctx, "длинная.wav", LONG_TURNS) as (s, job_id):
        speakers = lambda: [seg["speaker"] for seg in s.invoke("job_detail", {"id": job_id})["ok"]["segments"]]
        stored = speakers()
        check_eq(stored[:4], ["speaker_00", "speaker_01", "speaker_02", "speaker_00"], "stored speakers")
        switch_language(s, lang)
        open_by_keys(s)

        if lang == "ru":
            # The arrows over a speaker selector store nothing; Enter stores the one choice; one undo
            # takes it back.
            focus_by_keys(s, "[data-paragraph='6']")
            press_keys(s, TAB)
            focus_is(s, "el.matches('[data-paragraph=\"6\"] select')", "the selector of paragraph 6")
            options = "return [...document.activeElement.options].map(o => o.value)"
            order = s.execute(options)
            press_keys(s, ARROW_DOWN, ARROW_DOWN, ARROW_DOWN, ARROW_UP, ARROW_UP, ARROW_UP)
            check_eq(s.execute(options), order, "the options while walking")
            check_eq(s.execute("return document.activeElement.value"), "speaker_00", "the selector's value")
            check_eq(speakers(), stored, "stored speakers after the walk")
            press_keys(s, ARROW_DOWN)
            shot(s, "keys-speaker-walked-ru")
            check_eq(speakers(), stored, "stored speakers before Enter")
            press_keys(s, ENTER)
            s.wait_for("document.querySelector('#speaker-undo')", what="the stored choice")
            changed = speakers()
            check_eq([i for i, (a, b) in enumerate(zip(stored, changed)) if a != b], [6], "segments changed")
            check_eq(changed[6], "speaker_01", "the chosen speaker")
            focus_by_keys(s, "#speaker-undo")
            press_keys(s, ENTER)
            s.wait_for("!document.querySelector('#speaker-undo')", what="the undo")
            check_eq(speakers(), stored, "stored speakers after one undo")

        # An undo far down: the 120th paragraph's speaker changed, by keys and by pointer; the undo
        # button stands above the list, where the view goes to reach it. After the undo the paragraph
        # is in view again with the focus on its selector.
        far = "[data-paragraph='119'] select"
        for how in ("keys", "pointer"):
            if how == "keys":
                focus_by_keys(s, "[data-paragraph][tabindex='0']")
                press_keys(s, HOME, *([ARROW_DOWN] * 119))
                focus_is(s, "el.dataset.paragraph === '119'", "the focus on paragraph 119")
                press_keys(s, TAB, ARROW_UP, ENTER)
            else:
                s.execute("document.querySelector('#transcript').scrollTop = 119 * 64")
                s.wait_for(f"document.querySelector(\"{far}\")", what="paragraph 119 drawn")
                s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", far)
                s.wait_for(f"(() => {{ const a = document.querySelector('#transcript').getBoundingClientRect();"
                           f" const b = document.querySelector(\"{far}\").getBoundingClientRect();"
                           f" return b.top >= a.top && b.bottom <= a.bottom; }})()", what="paragraph 119 in view")
                s.click(f"{far} option[value='speaker_00']")
            wait_until(lambda: speakers() != stored, PATIENCE, f"the change far down ({how})")
            check_eq([i for i, (a, b) in enumerate(zip(stored, speakers())) if a != b], [119], "segments changed")
            s.wait_for("document.querySelector('#speaker-undo')", what="the undo button")
            if how == "keys":
                press_with_shift(s, TAB, TAB)
                focus_is(s, "el.id === 'speaker-undo'", "Shift+Tab to the undo button")
                press_keys(s, ENTER)
            else:
                s.execute("document.querySelector('#transcript').scrollTop = 0")
                s.click("#speaker-undo")
            s.wait_for("!document.querySelector('#speaker-undo')", what=f"the undo ({how})")
            focus_on_control(s, f"el.matches(\"{far}\")", f"the focus on paragraph 119's selector after the undo ({how})")
            check(in_view(s, "#transcript"), f"the selector out of view after the undo ({how})")
            check(s.execute("return document.querySelector('#transcript').scrollTop") > 5000,
                  f"the transcript at the top after the undo ({how})")
            check_eq(s.execute("return document.activeElement.value"), "speaker_02", "the selector after the undo")
            check_eq(speakers(), stored, f"stored speakers after the undo far down ({how})")
            shot(s, f"keys-undo-far-{how}-{lang}")

        focus_by_keys(s, "#back-button")
        press_keys(s, ENTER)
        s.wait_for("document.querySelector('#queue-screen')", what="the queue again")


# Two speakers taking turns every second: paragraphs A, B, C, D, E, … of speaker_00, speaker_01, ….
TURN_TAKING = [f"{i:.3f} -- {i + 1:.3f} speaker_{i % 2:02d}" for i in range(LONG_SECONDS)]
ARROW_LEFT = "\ue012"
CONTROL = "\ue009"


def paragraphs_of(segments):
    """The paragraphs as the detail screen groups the segments (a pause over 1.5 s, a span over 15 s or
    another speaker opens one): start, speaker and text of each."""
    found = []
    end = 0
    for seg in segments:
        last = found[-1] if found else None
        if (last is None or seg["startMs"] - end > 1500 or seg["endMs"] - last["startMs"] > 15000
                or seg.get("speaker") != last["speaker"]):
            found.append({"startMs": seg["startMs"], "speaker": seg.get("speaker"), "text": seg["text"]})
        else:
            last["text"] += " " + seg["text"]
        end = seg["endMs"]
    return found


def stamp(ms):
    seconds = ms // 1000
    return f"{seconds // 60}:{seconds % 60:02d}"


def chord(s, *keys):
    """Holds the keys down together, then lets them go (Ctrl+F)."""
    actions = [{"type": "keyDown", "value": k} for k in keys] + [{"type": "keyUp", "value": k} for k in reversed(keys)]
    s.keys(actions)


def show_stored(s, job_id, what):
    """Every drawn selector shows the stored speaker of its paragraph."""
    stored = paragraphs_of(s.invoke("job_detail", {"id": job_id})["ok"]["segments"])
    s.wait_for(f"document.querySelector('[data-count]').dataset.count === '{len(stored)}'",
               what=f"{len(stored)} paragraphs {what}")
    shown = s.execute("return [...document.querySelectorAll('[data-paragraph]')].map(p =>"
                      " [Number(p.dataset.paragraph), p.querySelector('select') && p.querySelector('select').value])")
    check(len(shown) > 5, f"{len(shown)} paragraphs drawn {what}")
    check_eq([f"{i} {value}" for i, value in shown], [f"{i} {stored[i]['speaker']}" for i, _ in shown], what)
    return stored


def to_paragraph(s, index):
    """The focus on a paragraph by keys, from the first."""
    focus_by_keys(s, "[data-paragraph][tabindex='0']")
    press_keys(s, HOME, *([ARROW_DOWN] * index))
    focus_is(s, f"el.dataset.paragraph === '{index}'", f"the focus on paragraph {index}")


def case_keys_detail_2_joins(ctx):
    """A recording of 300 paragraphs of two speakers taking turns: after a choice joins three paragraphs,
    every speaker selector shows its paragraph's stored speaker, by keys and by pointer, with and without
    an undo, and a pick on the next paragraph writes one row; the focus stays on a control after each
    action that takes its control away or opens the screen. keys_detail_2 takes the rest of the screen, so
    that no window runs long."""
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with summarised_job(ctx, "реплики.wav", TURN_TAKING) as (s, job_id):
        segments = lambda: s.invoke("job_detail", {"id": job_id})["ok"]["segments"]
        check_eq([seg["speaker"] for seg in segments()[:5]], ["speaker_00", "speaker_01"] * 2 + ["speaker_00"],
                 "stored speakers")

        def pick(index, label):
            """A speaker chosen with the pointer from a paragraph's open list."""
            s.click(f"[data-paragraph='{index}'] select option[value='{label}']")

        switch_language(s, "ru")
        open_by_keys(s)
        focus_is(s, "el.id === 'detail-screen'", "the focus on the screen after opening by keys")

        # B (speaker_01) given speaker_00 joins A, B and C; four places of the transcript, one per way.
        table = []
        for how, undo, b_second in (("keys", True, 1), ("pointer", True, 11), ("keys", False, 21), ("pointer", False, 31)):
            stored = show_stored(s, job_id, "before the join")
            b = next(i for i, p in enumerate(stored) if p["startMs"] == b_second * 1000)
            check_eq([p["speaker"] for p in stored[b - 1:b + 3]], ["speaker_00", "speaker_01"] * 2, "A, B, C, D")
            to_paragraph(s, b)
            if how == "keys":
                press_keys(s, TAB, ARROW_UP, ENTER)
            else:
                pick(b, "speaker_00")
            joined = len(show_stored(s, job_id, f"after the join ({how})"))
            check_eq(joined, len(stored) - 2, "paragraphs after the join")
            if how == "keys":
                focus_is(s, f"el.matches(\"[data-paragraph='{b - 1}'] select\")", "the focus on the joined paragraph")
            s.settle()
            show_stored(s, job_id, f"once the page has come to rest after the join ({how})")
            if undo:
                if how == "keys":
                    focus_by_keys(s, "#speaker-undo")
                    press_keys(s, ENTER)
                else:
                    s.click("#speaker-undo")
                s.wait_for("!document.querySelector('#speaker-undo')", what="the undo")
                show_stored(s, job_id, f"after the undo ({how})")
                check_eq(s.execute(f"return document.querySelector(\"[data-paragraph='{b}'] select\").value"),
                         "speaker_01", "B after the undo")
            shot(s, f"keys2-joined-{how}{'-undo' if undo else ''}")
            # D picked with the pointer: one row written.
            d = b + 2 if undo else b
            before = segments()
            pick(d, "speaker_00")
            wait_until(lambda: segments() != before, PATIENCE, "the pick on D to be stored")
            after = segments()
            changed = [i for i, (x, y) in enumerate(zip(before, after)) if x != y]
            check_eq(changed, [b_second + 2], f"rows written by the pick on D ({how})")
            show_stored(s, job_id, f"after the pick on D ({how})")
            table.append((how, undo, "ok"))
        check_eq(len(table), 4, "the join cases")

        # A choice by keys that joins the last paragraph to the one above: the focus on the joined one.
        stored = show_stored(s, job_id, "before the last join")
        to_paragraph(s, 0)
        press_keys(s, END)
        focus_is(s, f"el.dataset.paragraph === '{len(stored) - 1}'", "End to reach the last paragraph")
        press_keys(s, TAB, ARROW_UP, ENTER)
        show_stored(s, job_id, "after the last join")
        focus_is(s, f"el.matches(\"[data-paragraph='{len(stored) - 2}'] select\")",
                 "the focus on the paragraph the last one joined")
        shot(s, "keys2-last-joined-ru")
        focus_by_keys(s, "#back-button")
        press_keys(s, ENTER)
        s.wait_for("document.querySelector('#queue-screen')", what="the queue again")


def case_keys_detail_2_ru(ctx):
    keys_detail_2(ctx, "ru", "Спикер")


def case_keys_detail_2_en(ctx):
    keys_detail_2(ctx, "en", "Speaker")


def keys_detail_2(ctx, lang, speaker_word):
    """The recording of keys_detail_2_joins in the language `lang`: the focus stays on a control after each
    action that takes its control away or opens the screen; Space presses a focused button; the export
    menu's arrows and leaving it; the summary's separator, a speaker merge by keys (in English) and what a
    screen reader finds in the transcript. One window per language (two ctest entries), so that neither
    runs long."""
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with summarised_job(ctx, "реплики.wav", TURN_TAKING) as (s, job_id):
        segments = lambda: s.invoke("job_detail", {"id": job_id})["ok"]["segments"]
        switch_language(s, lang)
        open_by_keys(s)
        focus_is(s, "el.id === 'detail-screen'", f"the focus on the screen after opening by keys ({lang})")

        # A screen reader's view: the list named by the file name, each drawn paragraph a list item
        # with its place among all, its name, and the current mark on the one playback is in.
        stored = paragraphs_of(segments())
        check_eq(s.execute("return document.getElementById(document.querySelector('ol[data-count]')"
                           ".getAttribute('aria-labelledby')).textContent"), "реплики.wav", "the list's name")
        items = s.execute("return [...document.querySelectorAll('[data-paragraph]')].map(p => [Number(p.dataset.paragraph),"
                          " p.getAttribute('role'), p.getAttribute('aria-posinset'), p.getAttribute('aria-setsize'),"
                          " p.getAttribute('aria-label')])")
        check(5 < len(items) < 60, f"{len(items)} paragraphs drawn")
        name = lambda p: f"{stamp(p['startMs'])}, {speaker_word} {int(p['speaker'][-2:]) + 1}, {p['text']}"
        check_eq([row[1:] for row in items],
                 [["listitem", str(i + 1), str(len(stored)), name(stored[i])] for i, *_ in items], "the list's items")
        # As WebKit's accessibility tree gives them.
        computed = lambda css, what: s.cmd("GET", f"/element/{s.element(css)}/computed{what}")
        check_eq([computed("ol[data-count]", "role"), computed("ol[data-count]", "label")], ["list", "реплики.wav"],
                 "the list's computed role and name")
        check_eq([computed("[data-paragraph='2']", "role"), computed("[data-paragraph='2']", "label")],
                 ["listitem", name(stored[2])], "a paragraph's computed role and name")
        to_paragraph(s, 5)
        press_with_shift(s, ENTER)
        s.wait_for("!document.querySelector('#player-bar audio').paused", what="play from paragraph 5")
        press_keys(s, SPACE)
        s.wait_for("document.querySelector('#player-bar audio').paused", what="Space to pause")
        marked = s.execute("return [...document.querySelectorAll('[aria-current]')].map(e =>"
                           " [e.dataset.paragraph, e.getAttribute('aria-current'), e.hasAttribute('data-current')])")
        check(len(marked) == 1 and int(marked[0][0]) >= 5 and marked[0][1:] == ["true", True],
              f"the current mark {marked}")
        shot(s, f"keys2-reader-{lang}")

        # Space presses a focused button and leaves playback alone.
        header = "#summary-panel button[aria-controls='summary-body']"
        for control, pressed in (("#export-options", "document.querySelector('#export-menu')"),
                                 (header, f"document.querySelector(\"{header}\").getAttribute('aria-expanded') === 'false'")):
            focus_by_keys(s, control)
            press_keys(s, SPACE)
            s.wait_for(pressed, what=f"Space to press {control}")
            check(s.execute("return document.querySelector('#player-bar audio').paused"), f"Space on {control} played")
            if control == header:
                press_keys(s, SPACE)
                s.wait_for(f"document.querySelector(\"{header}\").getAttribute('aria-expanded') === 'true'",
                           what="the summary again")
            else:
                shot(s, f"keys2-space-menu-{lang}")
                press_keys(s, ESCAPE)
                focus_is(s, "el.id === 'export-options'", "the focus back on the chevron")

        # The export menu: it opens on the ticked format; the arrows go round its items, Home and End go
        # to the first and the last; a format chosen is where it opens next; Tab out of it closes it.
        focus_by_keys(s, "#export-options")
        press_keys(s, ENTER)
        focus_is(s, "el.dataset.format === 'docx'", "the menu's ticked item")
        walked = []
        for key in (ARROW_DOWN, ARROW_DOWN, ARROW_UP, HOME, END, ARROW_UP, HOME, ARROW_DOWN):
            press_keys(s, key)
            walked.append(s.execute("return document.activeElement.dataset.format || document.activeElement.id"))
        check_eq(walked, ["srt", "vtt", "srt", "md", "export-summary", "vtt", "md", "txt"],
                 "the keys in the export menu")
        subtitles = {"ru": ["SRT (субтитры)", "WebVTT (субтитры)"], "en": ["SRT (subtitles)", "WebVTT (subtitles)"]}
        check_eq(s.execute("return [...document.querySelectorAll('[data-format]')].map(e => e.textContent)"),
                 ["MD", "TXT", "JSON", "DOCX"] + subtitles[lang], "the export formats")
        press_keys(s, ENTER)
        s.wait_for("!document.querySelector('#export-menu')", what="the menu to close on a choice")
        focus_is(s, "el.id === 'export-options'", "the focus back on the chevron after a choice")
        press_keys(s, ENTER)
        focus_is(s, "el.dataset.format === 'txt'", "the menu open on the format chosen")
        shot(s, f"keys2-export-menu-{lang}")
        press_keys(s, END)
        press_keys(s, TAB)
        s.wait_for("!document.querySelector('#export-menu')", what="the menu to close when Tab leaves it")
        focus_is(s, "el.id === 'open-folder'", "the focus on Open folder")

        # The separator: the arrows, Home and End size the summary.
        focus_by_keys(s, "#summary-resize")
        height = lambda: s.execute("return Math.round(document.querySelector('[data-summary-content]').getBoundingClientRect().height)")
        h0 = height()
        check_eq(s.execute("return document.activeElement.getAttribute('aria-valuenow')"), str(h0), "aria-valuenow")
        sizes = []
        for key in (ARROW_DOWN, ARROW_DOWN, ARROW_DOWN, ARROW_UP, HOME, END):
            press_keys(s, key)
            s.wait_for("(() => { const v = document.activeElement.getAttribute('aria-valuenow');"
                       " return v === document.querySelector('[data-summary-slot]').dataset.summaryHeight"
                       " && Math.round(document.querySelector('[data-summary-content]').getBoundingClientRect().height) === Number(v); })()",
                       what="the separator to move")
            sizes.append(height())
        top = int(s.execute("return document.activeElement.getAttribute('aria-valuemax')"))
        check_eq(sizes, [h0 + 10, h0 + 20, h0 + 30, h0 + 20, 80, top], "heights by keys")
        press_keys(s, HOME)
        shot(s, f"keys2-separator-{lang}")
        # Enter gives the automatic height back.
        press_keys(s, ENTER)
        s.wait_for("!document.querySelector('[data-summary-slot]').hasAttribute('data-summary-height')",
                   what="the automatic height")
        s.wait_for(f"document.activeElement.getAttribute('aria-valuenow') === '{h0}'", what="the height before")
        check_eq(height(), h0, "the automatic height")
        # Collapsed, the summary has no height to set: Tab from its header passes the separator.
        focus_by_keys(s, header)
        press_keys(s, ENTER)
        s.wait_for("!document.querySelector('[data-summary-content]')", what="the summary collapsed")
        s.wait_for("!document.querySelector('#summary-resize').hasAttribute('tabindex')", what="no Tab stop")
        press_keys(s, TAB)
        focus_is(s, "el.dataset.mode === 'words'", "Tab past the collapsed summary's separator")
        shot(s, f"keys2-separator-collapsed-{lang}")
        focus_by_keys(s, header)
        press_keys(s, ENTER)
        s.wait_for("document.querySelector('#summary-resize').tabIndex === 0", what="the separator a Tab stop again")

        # Escape in the words input: the focus on the mode's button, and Tab goes on in the find bar.
        focus_by_keys(s, "[data-find-input='words']")
        type_into(s, "[data-find-input='words']", "пункт")
        press_keys(s, ESCAPE)
        focus_is(s, "el.dataset.mode === 'words'", "the focus on the words button after Escape")
        press_keys(s, TAB)
        focus_is(s, "el.dataset.helpButton === 'words'", "Tab after Escape to the words help")
        # Escape after Ctrl+F from a paragraph: the paragraph again.
        to_paragraph(s, 3)
        chord(s, CONTROL, "f")
        focus_is(s, "el.dataset.findInput === 'words'", "Ctrl+F to the words input")
        press_keys(s, ESCAPE)
        focus_is(s, "el.dataset.paragraph === '3'", "the focus back on paragraph 3")

        focus_by_keys(s, "#back-button")
        press_keys(s, SPACE)
        s.wait_for("document.querySelector('#queue-screen')", what="Space to press Back")

        if lang == "en":
            # Merging by keys, in English: the second speaker taken up and put on the first; with one
            # speaker left the handles go and the focus is on the name of the speaker merged into.
            open_by_keys(s)
            focus_by_keys(s, "[data-speaker='speaker_01'] [data-drag-handle]")
            press_keys(s, ENTER, ARROW_LEFT)
            focus_is(s, "el.matches(\"[data-speaker='speaker_00'] [data-drag-handle]\")", "the arrow to the first handle")
            check_eq(s.execute("return document.querySelector(\"[data-speaker='speaker_00']\").dataset.target"), "true",
                     "the drop target")
            shot(s, "keys2-merge-target-en")
            press_keys(s, ENTER)
            s.wait_for("document.querySelectorAll('[data-speaker]').length === 1", what="the merge")
            check_eq({seg["speaker"] for seg in segments()}, {"speaker_00"}, "stored speakers after the merge")
            focus_is(s, "el.matches(\"[data-speaker='speaker_00'] input\")", "the focus on the remaining speaker's name")


# ---- correcting the text ------------------------------------------------------------------------------------

# Three segments in two paragraphs (the third starts 2.1 s after the second ends).
TEXT_EDIT_RESULT = json.dumps({"result": {"language": "ru"}, "transcription": [
    {"offsets": {"from": 0, "to": 900}, "text": " Бюджет утвердил Иван."},
    {"offsets": {"from": 1000, "to": 1900}, "text": " Иван позвонит в пятницу."},
    {"offsets": {"from": 4000, "to": 4900}, "text": " Обсудим бюджет в понедельник."}]}, ensure_ascii=False)

TEXT_EDIT_TEXTS = {
    "ru": {"field": "Текст с 0:01", "replaced": "Заменено: 2", "undo": "Отменить изменение",
           "again": "Повторная обработка заменит исправленный текст. Продолжить?", "title": "Обработать заново?"},
    "en": {"field": "Text at 0:01", "replaced": "Replaced: 2", "undo": "Undo change",
           "again": "Processing again replaces the corrected text. Continue?", "title": "Process again?"},
}


def pointer_over(s, css):
    """Moves the pointer to the middle of an element, as the mouse would."""
    move = {"type": "pointerMove", "origin": {ELEMENT_KEY: s.element(css)}, "x": 0, "y": 0}
    s.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                            "actions": [move]}]})
    s.cmd("DELETE", "/actions")


def case_text_edit(ctx):
    """A recording's text corrected in the window, in Russian and then in English: a paragraph edited by the
    pointer (its Edit button on hover, a field, Save) and by keys (Enter, a field, Ctrl+Enter), a word
    replaced across the transcript (Ctrl+H, Whole word, Replace all), Ctrl+Z in the transcript taking the
    replace back, and Again on the corrected recording asking first: refused in Russian, accepted in
    English, which brings the recognised text back."""
    binary, _ = queue_sandbox(ctx, transcript=TEXT_EDIT_RESULT, turns=["0.000 -- 5.000 speaker_00"], slow=False)
    recording = ctx.sandbox.path("in", "планёрка.wav")
    os.makedirs(os.path.dirname(recording))
    write_wav(recording, 6)
    store_settings(ctx, engine="whisper", gpu="0", diarization="1", parallel="0", summarize="0")
    shot = lambda s, name: s.screenshot(os.path.join(ctx.artifacts, f"{name}.png"))
    with open_session(ctx, binary=binary) as s:
        job_id = finished_job(s, recording)
        texts = lambda: [seg["text"] for seg in s.invoke("job_detail", {"id": job_id})["ok"]["segments"]]
        recognised = texts()
        check_eq(recognised, ["Бюджет утвердил Иван.", "Иван позвонит в пятницу.", "Обсудим бюджет в понедельник."],
                 "the recognised text")
        for lang, day, answer in (("ru", "в четверг", False), ("en", "в среду", True)):
            words = TEXT_EDIT_TEXTS[lang]
            switch_language(s, lang)
            s.click(ROW_NAME)
            s.wait_for("document.querySelector('[data-paragraph=\"1\"]')", what="the transcript")

            # By the pointer: the Edit button shows over the paragraph; the second field takes the new day.
            pointer_over(s, "[data-paragraph='0'] p")
            s.wait_for("getComputedStyle(document.querySelector('[data-paragraph=\"0\"] [data-edit-paragraph]'))"
                       ".opacity === '1'", what="the Edit button on hover")
            shot(s, f"text-edit-hover-{lang}")
            s.click("[data-paragraph='0'] [data-edit-paragraph]")
            s.wait_for("document.querySelectorAll('[data-editor] textarea').length === 2", what="the fields")
            field = f"[data-editor] textarea[aria-label='{words['field']}']"
            s.click(field)
            chord(s, CONTROL, "a")
            type_into(s, field, f"Иван позвонит {day}.")
            shot(s, f"text-edit-fields-{lang}")
            s.click("[data-edit-save]")
            wait_until(lambda: texts()[1] == f"Иван позвонит {day}.", PATIENCE, "the edit by the pointer")
            s.wait_for("document.activeElement?.dataset.paragraph === '0' && !document.querySelector('[data-editor]')",
                       what="the focus back on the paragraph")

            # By keys: Enter opens the second paragraph, Ctrl+Enter stores it.
            before = texts()[2]
            focus_by_keys(s, "[data-paragraph='1']")
            press_keys(s, ENTER)
            s.wait_for("document.activeElement?.tagName === 'TEXTAREA'", what="the field by keys")
            press_keys(s, END)
            type_into(s, "[data-editor] textarea", " Приходите.")
            chord(s, CONTROL, ENTER)
            wait_until(lambda: texts()[2] == before + " Приходите.", PATIENCE, "the edit by keys")
            s.wait_for("document.activeElement?.dataset.paragraph === '1'", what="the focus back after Ctrl+Enter")

            # Replace all, whole words: "Иван" in two segments.
            chord(s, CONTROL, "h")
            s.wait_for("document.activeElement?.dataset.findInput === 'words' && document.querySelector('#replace-bar')",
                       what="the replace field")
            type_into(s, "[data-find-input='words']", "иван")
            chord(s, CONTROL, "h")
            s.wait_for("document.activeElement?.id === 'replace-input'", what="the focus in the replace field")
            type_into(s, "#replace-input", "Пётр")
            s.click("#replace-word")
            # Replace all is on once the back end has counted what it will replace.
            s.wait_for("document.querySelector('#replace-all') && !document.querySelector('#replace-all').disabled",
                       what="Replace all ready")
            s.click("#replace-all")
            s.wait_for(f"document.querySelector('#replace-result')?.textContent === '{words['replaced']}'",
                       what="the replace's result")
            check_eq(texts()[:2], ["Бюджет утвердил Пётр.", f"Пётр позвонит {day}."], "the text after Replace all")
            s.wait_for("document.querySelector('[data-paragraph=\"0\"] p')?.textContent.includes('Пётр')",
                       what="the transcript after Replace all")
            shot(s, f"text-edit-replaced-{lang}")

            # Ctrl+Z in the transcript takes the replace back.
            focus_by_keys(s, "[data-paragraph='0']")
            check_eq(text_of(s, "#speaker-undo").strip(), words["undo"], "the undo button")
            chord(s, CONTROL, "z")
            wait_until(lambda: texts()[:2] == ["Бюджет утвердил Иван.", f"Иван позвонит {day}."], PATIENCE,
                       "the undo")
            s.wait_for("!document.querySelector('#speaker-undo')", what="the undo done")
            s.click("#back-button")
            s.wait_for("document.querySelector('[data-row]')", what="the queue again")

            # Again on the corrected recording asks first.
            check(isinstance(s.invoke("list_jobs")["ok"]["jobs"][0]["editedAt"], int), "the job's mark of corrections")
            questions = lambda: [r for r in s.invoke("__test_dialog_requests")["ok"] if r["op"] == "confirm"]
            asked_before = len(questions())
            s.invoke("__test_dialog_answer", {"answer": answer})
            s.click("[data-row] [data-action='rerun']")
            asked = wait_until(lambda: questions()[asked_before:], PATIENCE, "the question")[0]
            check_eq((asked["message"], asked["options"]["title"]), (words["again"], words["title"]), "the question")
            if not answer:
                check_eq((s.invoke("list_jobs")["ok"]["jobs"][0]["status"], texts()[1]),
                         ("done", f"Иван позвонит {day}."), "the job and its text after No")
                continue
            s.wait_for(ROW_STATUS + " === 'done' && document.querySelector('[data-row] [data-action=rerun]')",
                       what="the job processed again")
            wait_until(lambda: texts() == recognised, PATIENCE, "the recognised text back")
            check(s.invoke("list_jobs")["ok"]["jobs"][0]["editedAt"] is None, "no mark of corrections")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


# The exit code of a case that cannot run on this machine; ctest reports it skipped (SKIP_RETURN_CODE).
SKIPPED = 77


def all_cases():
    """The cases here and those of the other case files, which take their helpers from here."""
    import window_cases

    return {**CASES, **window_cases.CASES}


class Context:
    pass


# The program's log line when the page's web process ends under it. On this test machine WebKit draws
# through Mesa's software GL, and its web process now and then dies inside that driver (a general
# protection fault in swrast_dri.so, in WebKit's Skia or compositor thread): a case that loses its page so
# runs once more.
PAGE_LOST = "the page's web process crashed"


def run_case(opts, case, cases):
    """One run of a case in a fresh sandbox: None when it passed, else whether the page's web process
    ended during the run."""
    ctx = Context()
    ctx.binary = os.path.abspath(opts.binary)
    ctx.artifacts = os.path.abspath(opts.artifacts)
    ctx.helpers = os.path.abspath(opts.helpers) if opts.helpers else ""
    ctx.sandbox = Sandbox(case)
    os.makedirs(ctx.artifacts, exist_ok=True)
    try:
        cases[case](ctx)
    except SkipCase:
        ctx.sandbox.cleanup()
        raise
    except Exception as e:  # noqa: BLE001 - report every failure the same way
        traceback.print_exc()
        print(f"FAILED {case}: {e} (files kept in {ctx.sandbox.root})")
        for name in sorted(os.listdir(ctx.sandbox.root)):
            if name.endswith(".log"):
                with open(ctx.sandbox.path(name), errors="replace") as f:
                    print(f"---- {name} (last lines)")
                    print("".join(f.readlines()[-40:]))
        return PAGE_LOST in program_log(ctx)
    ctx.sandbox.cleanup()
    return None


def main():
    parser = argparse.ArgumentParser()
    cases = all_cases()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--helpers", default="")
    opts = parser.parse_args()
    started = time.monotonic()
    try:
        page_lost = run_case(opts, opts.case, cases)
    except SkipCase as why:
        print(f"SKIPPED {opts.case}: {why}")
        return SKIPPED
    if page_lost:
        print(f"the page's web process ended during {opts.case}; the case runs once more", flush=True)
        page_lost = run_case(opts, opts.case, cases)
    if page_lost is not None:
        return 1
    print(f"PASSED {opts.case} in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

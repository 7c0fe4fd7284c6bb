"""Frame benchmark of the real window: Replace all over a transcript of 20,000 paragraphs (one segment each,
two speakers taking turns), made by the stand-in engines, in the program under WebKitWebDriver. The find
bar's words and replace field are filled by keys (Ctrl+H), then Replace all is clicked (WebDriver's click), alternately
"бюджет" by "смета" and back, so that every run replaces in every paragraph. A requestAnimationFrame
monitor in the page takes the stretch between each two frames; printed per run: the longest while the back
end replaces and the answer comes over the bridge (until the page reads the transcript's answer), and the
longest from then until the new text is drawn (the goal: no frame held up over 150 ms).

    python3 bench/replace_frames.py [--binary build/bin/zaltrin] [--segments 20000] [--runs 5]

Without a display it runs itself again under xvfb-run and a private D-Bus session.
"""

import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import run  # noqa: E402
from harness import Sandbox  # noqa: E402

GOAL_MS = 150

# The stretches between frames and, through JSON.parse, when the page reads a large answer; the longest of
# each phase in window.__replaceFrames once the first paragraph shows the new word and two more frames were
# drawn.
WATCH = """
const word = arguments[0];
window.__replaceFrames = null;
const gaps = [];
let read = null;
const parse = JSON.parse;
JSON.parse = function (text, reviver) {
  if (read === null && text.length > 1000000) read = performance.now();
  return parse.call(JSON, text, reviver);
};
let last = performance.now();
let drawnAt = null;
const tick = (now) => {
  gaps.push([now, now - last]);
  last = now;
  const p = document.querySelector('[data-paragraph="0"] p');
  if (drawnAt === null && p && p.textContent.includes(word)) drawnAt = gaps.length;
  if (drawnAt !== null && gaps.length >= drawnAt + 2) {
    JSON.parse = parse;
    const before = gaps.filter(([at]) => read === null || at <= read).map(([, gap]) => gap);
    const after = gaps.filter(([at]) => read !== null && at > read).map(([, gap]) => gap);
    window.__replaceFrames = {working: Math.max(0, ...before), drawing: Math.max(0, ...after)};
    return;
  }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return 1;
"""


def transcript(count):
    return json.dumps({"result": {"language": "ru"}, "transcription": [
        {"offsets": {"from": i * 3000, "to": i * 3000 + 2500}, "text": f" Реплика {i}: обсудили бюджет и сроки."}
        for i in range(count)]}, ensure_ascii=False)


def one_replace(s, find, by):
    """Fills the find and replace fields by keys, then clicks Replace all and measures its frames."""
    if s.execute("return !document.querySelector('#replace-bar')"):
        run.chord(s, run.CONTROL, "h")
    else:
        s.click("[data-find-input='words']")
    s.wait_for("document.activeElement?.dataset.findInput === 'words'", what="the words field")
    run.chord(s, run.CONTROL, "a")
    run.type_into(s, "[data-find-input='words']", find)
    run.chord(s, run.CONTROL, "h")
    s.wait_for("document.activeElement?.id === 'replace-input'", what="the replace field")
    run.chord(s, run.CONTROL, "a")
    run.type_into(s, "#replace-input", by)
    s.wait_for("document.querySelector('#replace-all') && !document.querySelector('#replace-all').disabled",
               what="Replace all ready")
    s.settle()
    s.execute(WATCH, by)
    s.click("#replace-all")
    return s.wait_for("window.__replaceFrames", what="the new text drawn")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "bin", "zaltrin"))
    parser.add_argument("--segments", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=5)
    opts = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24 -nolisten tcp", "dbus-run-session",
                               "--", sys.executable, *sys.argv])
    ctx = run.Context()
    ctx.binary = os.path.realpath(opts.binary)
    ctx.sandbox = Sandbox("bench-replace")
    try:
        turns = [f"{i * 3:.3f} -- {i * 3 + 2.5:.3f} speaker_{i % 2:02d}" for i in range(opts.segments)]
        binary, _ = run.queue_sandbox(ctx, transcript=transcript(opts.segments), turns=turns, slow=False)
        recording = ctx.sandbox.path("in", "совещание.wav")
        os.makedirs(os.path.dirname(recording))
        run.write_wav(recording, 6)
        run.store_settings(ctx, engine="whisper", gpu="0", diarization="1", parallel="0", summarize="0")
        with run.open_session(ctx, binary=binary) as s:
            run.finished_job(s, recording)
            s.click(run.ROW_NAME)
            s.wait_for(f"document.querySelector('#transcript ol')?.dataset.count === '{opts.segments}'",
                       what="the transcript's paragraphs")
            words = ["бюджет", "смета"]
            runs = [one_replace(s, words[i % 2], words[(i + 1) % 2]) for i in range(opts.runs)]
    finally:
        ctx.sandbox.cleanup()
    print(f"Replace all over {opts.segments} paragraphs in the window, {opts.runs} runs "
          f"(longest frame, goal <= {GOAL_MS} ms):")
    for name, key in (("while the back end works and the answer comes", "working"),
                      ("while the answer is read and drawn", "drawing")):
        values = [r[key] for r in runs]
        print(f"  {name}: median {statistics.median(values):.0f} ms, max {max(values):.0f} ms; runs: "
              + " ".join(f"{v:.0f}" for v in values))
    print(f"  load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")


if __name__ == "__main__":
    main()

"""Reads SRT and WebVTT files with Debian's python3-srt and python3-webvtt, as a program built on them
would: prints one JSON array, an object per file, {file, error, cues: [{start, end, text}]} with times in
milliseconds. A WebVTT cue's text is webvtt-py's (its tags gone) with the escapes decoded, which
webvtt-py leaves to its caller. tests/export/subtitle_readers_test.cpp runs it; it exits with 3 when
either module is missing.

    python3 tests/export/python_subtitle_readers.py <file.srt|file.vtt>...
"""
import html
import json
import sys

try:
    import srt
    import webvtt
except ImportError as missing:
    print(missing, file=sys.stderr)
    sys.exit(3)


def ms(seconds):
    return round(seconds * 1000)


def read(path):
    if path.endswith(".srt"):
        with open(path, encoding="utf-8") as f:
            subtitles = list(srt.parse(f.read()))
        return [{"start": ms(s.start.total_seconds()), "end": ms(s.end.total_seconds()), "text": s.content}
                for s in subtitles]
    return [{"start": ms(c.start_in_seconds), "end": ms(c.end_in_seconds), "text": html.unescape(c.text)}
            for c in webvtt.read(path)]


results = []
for path in sys.argv[1:]:
    try:
        results.append({"file": path, "error": None, "cues": read(path)})
    except Exception as error:  # the reader's refusal is the finding
        results.append({"file": path, "error": f"{type(error).__name__}: {error}", "cues": []})
print(json.dumps(results, ensure_ascii=False))

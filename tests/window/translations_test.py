#!/usr/bin/env python3
"""The window's English translation is whole: every text of src/window goes through the
translation (no Chinese literal outside tr(), translate() or QT_TRANSLATE_NOOP), and
lupdate, run over the sources into a copy of the committed .ts, finds every text already
translated (nothing new, nothing unfinished, nothing empty).

Usage: translations_test.py LUPDATE SOURCE_ROOT"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

lupdate, root = sys.argv[1], pathlib.Path(sys.argv[2])
window = root / "src" / "window"
committed = window / "translations" / "vemo_window_en.ts"
# The screenshot program makes sample files and folders, not texts of the window.
sources = sorted(p for p in window.glob("*.cc") if p.name != "screenshots_main.cc")
sources += sorted(window.glob("*.h"))
failures = []

# A literal with a byte past ASCII, and what may stand right before it.
literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
marked = re.compile(r'(\btr\(|\btranslate\("\w+",\s*|QT_TRANSLATE_NOOP3?\("\w+",\s*)$')
for path in sources:
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        code = re.sub(r"//.*", "", line)
        for match in literal.finditer(code):
            if any(ord(c) > 127 for c in match.group(1)) and not marked.search(
                    code[:match.start()]):
                failures.append(f"{path.name}:{number}: not translatable: {match.group(0)}")

with tempfile.TemporaryDirectory() as folder:
    copy = pathlib.Path(folder) / "vemo_window_en.ts"
    shutil.copyfile(committed, copy)
    run = subprocess.run([lupdate, "-I", str(root / "src"), "-locations", "none", "-no-obsolete",
                          *map(str, sources), "-ts", str(copy)],
                         capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        failures.append("lupdate failed: " + run.stdout + run.stderr)
    else:
        for context in ET.parse(copy).getroot().iter("context"):
            name = context.findtext("name")
            for message in context.iter("message"):
                translation = message.find("translation")
                kind = translation.get("type", "")
                if kind == "unfinished" or not (translation.text or "").strip():
                    failures.append(f"{name}: no finished English for {message.findtext('source')!r}"
                                    f" ({kind or 'empty'}): translate it in {committed.name}")
        if copy.read_bytes() != committed.read_bytes():
            failures.append(f"lupdate would change {committed.name}: run the target "
                            "vemo_window_lupdate and translate what it adds")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Checks docs/architecture.md against the code, so the map cannot fall behind the house.

- Layers: every library of src/ (a folder with a CMakeLists.txt, and each add_library in
  it) has a line in the "Layers" section, and every folder named there exists.
- Threads: every class that owns a thread (a std::thread, std::jthread or WorkerThread
  member, or WorkerThread as a base) is named in the "Threads" section.
- Locks: every mutex member of a class in a header of src/ or tools/ is named as
  `Class::member_` in the "Locks" section, and every `Class::member_` named there exists.

Usage: check-architecture.py [ROOT]. Exits 1 and lists what differs.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1])
DOC = ROOT / "docs" / "architecture.md"

CLASS_START = re.compile(r"^\s*(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)(?:\s+final)?\s*(?::[^;{]*)?\{")
CLASS_HEAD = re.compile(r"^\s*(?:class|struct)\s+(\w+)(?:\s+final)?\s*(?::[^;{]*)?$")
MUTEX = re.compile(r"^\s*(?:mutable\s+)?std::(?:recursive_|shared_|timed_|recursive_timed_)?mutex\s+(\w+)\s*[;{]")
THREAD_MEMBER = re.compile(r"^\s*(?:std::(?:j?thread)|WorkerThread)\s+(\w+)\s*[;{]")
THREAD_BASE = re.compile(r"(?:class|struct)\s+(\w+)[^;{]*:\s*[^;{]*\bWorkerThread\b")


def sections(text):
    """Maps each '## ' heading of the document to its text."""
    found, name = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            name = line[3:].strip()
            found[name] = []
        elif name is not None:
            found[name].append(line)
    return {key: "\n".join(lines) for key, lines in found.items()}


def strip_comments(line, in_block):
    """Drops // and /* */ comments and string contents enough to count braces."""
    out, i = [], 0
    while i < len(line):
        if in_block:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i, in_block = end + 2, False
        elif line.startswith("//", i):
            break
        elif line.startswith("/*", i):
            in_block = True
            i += 2
        elif line[i] in "\"'":
            quote, i = line[i], i + 1
            while i < len(line) and line[i] != quote:
                i += 2 if line[i] == "\\" else 1
            i += 1
        else:
            out.append(line[i])
            i += 1
    return "".join(out), in_block


def scan_header(path):
    """Yields (kind, class, member) for the mutexes and threads a header's classes own."""
    stack, depth, pending, in_block = [], 0, None, False
    for raw in path.read_text(encoding="utf-8", errors="replace").splitlines():
        line, in_block = strip_comments(raw, in_block)
        base = THREAD_BASE.search(line)
        if base:
            yield "thread", base.group(1), "(base)"
        started = CLASS_START.match(line)
        head = CLASS_HEAD.match(line)
        if head and not started:
            pending = head.group(1)
        if stack:
            m = MUTEX.match(line)
            if m:
                yield "lock", stack[-1][0], m.group(1)
            t = THREAD_MEMBER.match(line)
            if t:
                yield "thread", stack[-1][0], t.group(1)
        for ch in line:
            if ch == "{":
                depth += 1
                name = started.group(1) if started else pending
                if name:
                    stack.append((name, depth))
                    started, pending = None, None
            elif ch == "}":
                if stack and stack[-1][1] == depth:
                    stack.pop()
                depth -= 1


def main():
    doc = DOC.read_text(encoding="utf-8")
    parts = sections(doc)
    problems = []
    for needed in ("Layers", "Threads", "Locks"):
        if needed not in parts:
            problems.append(f"docs/architecture.md has no '## {needed}' section")
    if problems:
        print("\n".join(problems))
        return 1

    layers = parts["Layers"]
    named = set(re.findall(r"^(\w+)\s{2,}", layers, re.M))
    for cmake in sorted((ROOT / "src").glob("*/CMakeLists.txt")):
        folder = cmake.parent.name
        if folder not in named:
            problems.append(f"library folder src/{folder} has no line in 'Layers'")
        for target in re.findall(r"add_library\(\s*(\w+)", cmake.read_text()):
            if target not in doc:
                problems.append(f"library {target} (src/{folder}) is not named in the document")
    for folder in sorted(named):
        if not (ROOT / "src" / folder / "CMakeLists.txt").exists():
            problems.append(f"'Layers' names src/{folder}, which is not a library folder")

    locks_named = set(re.findall(r"`(\w+::\w+_)`", parts["Locks"]))
    locks_found = set()
    for header in sorted(list(ROOT.glob("src/**/*.h")) + list(ROOT.glob("tools/**/*.h"))):
        for kind, owner, member in scan_header(header):
            where = header.relative_to(ROOT)
            if kind == "lock":
                locks_found.add(f"{owner}::{member}")
                if f"{owner}::{member}" not in locks_named:
                    problems.append(f"lock {owner}::{member} ({where}) has no line in 'Locks'")
            elif not re.search(rf"\b{owner}\b", parts["Threads"]):
                problems.append(f"{owner} owns a thread ({where}) but 'Threads' does not name it")
    for lock in sorted(locks_named - locks_found):
        problems.append(f"'Locks' names {lock}, which no header declares")

    for problem in problems:
        print(problem)
    if not problems:
        print(f"docs/architecture.md matches: {len(named)} libraries, {len(locks_found)} locks")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

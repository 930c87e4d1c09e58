#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the table of docs/differences.md: every row names at least one test
as `Suite.Name` (or says "no test"), every test it names is a TEST, TEST_F or
TEST_P of tests/, every header it links to exists, and every "differs:" line
of the public headers ("the rows on <name>" of the page @ref differences) has
a row whose link to that header names <name>; a "differs:" line in any other
form fails.
Usage: check-differences.py [<source folder>]   (default: this checkout)
"""
import glob
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEST = re.compile(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)")
NAMED = re.compile(r"`([A-Za-z_]\w*)\.([A-Za-z_]\w*)`")
LINK = re.compile(r"\[([^\]]*)\]\(([^)]+)\)")
ROW = re.compile(r"^\| \*\*([^*]+)\*\* \|")
DIFFERS = re.compile(r"differs: see @ref differences \"Where this library differs\", the rows on (\w+)\.")


def main():
    tests = set()
    for path in glob.glob(os.path.join(root, "tests", "**", "*.cpp"), recursive=True):
        with open(path, encoding="utf-8") as source:
            tests.update(f"{suite}.{name}" for suite, name in TEST.findall(source.read()))
    page = os.path.join(root, "docs", "differences.md")
    failures, rows, named = [], set(), 0
    linked = set()  # (header file, name) of every "[<header>: <names>](...)" of a row
    with open(page, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            row = ROW.match(line)
            if not row:
                continue
            rows.add(row.group(1))
            pinned = line.rstrip().rstrip("|").rsplit("|", 1)[-1]
            names = [f"{suite}.{name}" for suite, name in NAMED.findall(pinned)]
            if not names and not pinned.strip().startswith("no test"):
                failures.append(f"{page}:{number}: row \"{row.group(1)}\" names no test")
            for name in names:
                named += 1
                if name not in tests:
                    failures.append(f"{page}:{number}: row \"{row.group(1)}\" names {name}, which tests/ no longer has")
            for text, link in LINK.findall(line):
                target = os.path.normpath(os.path.join(os.path.dirname(page), link.split("#")[0]))
                if not os.path.exists(target):
                    failures.append(f"{page}:{number}: row \"{row.group(1)}\" links to {link}, which does not exist")
                names_linked = text.split(":", 1)[1] if ":" in text else ""
                linked.update((os.path.basename(target), name) for name in re.findall(r"\w+", names_linked))
    pointers = 0
    for header in sorted(glob.glob(os.path.join(root, "include", "vexanetsdk", "*.h"))):
        with open(header, encoding="utf-8") as lines:
            for number, line in enumerate(lines, 1):
                if "differs:" in line and not DIFFERS.search(line):
                    failures.append(f"{header}:{number}: \"differs:\" does not point to the rows of @ref differences "
                                    f"as \"differs: see @ref differences \"Where this library differs\", "
                                    f"the rows on <name>.\"")
                for name in DIFFERS.findall(line):
                    pointers += 1
                    if (os.path.basename(header), name) not in linked:
                        failures.append(f"{header}:{number}: \"differs:\" points to the rows on {name}, "
                                        f"and no row links to {os.path.basename(header)} for {name}")
    for failure in failures:
        print(failure)
    if failures or not rows:
        print(f"differences: FAILED ({len(failures)} findings, {len(rows)} rows)")
        return 1
    print(f"differences: {len(rows)} rows, {named} tests named, all in tests/; "
          f"{pointers} \"differs:\" lines of the headers point to rows that link back")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every log line "<source>.cpp:<line> <text>" that the given
Markdown files show for a source of the library is a line the build writes:
the source, run through the preprocessor with the build's own compile command
(compile_commands.json), holds a VEXA_LOG call that expands with that line
number and whose format gives that text. The number is the compiler's
__LINE__, not the line the call starts on: GCC and clang place it differently
in a call spread over several lines.

Text after two spaces or a closing backtick is a remark, not part of the line.
Usage: check-log-lines.py <compile_commands.json> <Markdown file>...
"""
import json
import os
import re
import shlex
import subprocess
import sys

# An expanded VEXA_LOG: syslog((p), "%s:%d " "<format>", <file name>, <line>, ...).
EXPANDED = re.compile(
    r'"%s:%d " ((?:"(?:[^"\\]|\\.)*"\s*)+),\s*'
    r'(?:"([^"]*)"|::vexanetsdk::detail::BaseName\("([^"]*)"\))\s*,\s*(\d+)')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
DIRECTIVE = re.compile(r'%(%|[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?([diouxXcspfgeE]))')
SHOWN = re.compile(r'\b([A-Za-z_]\w*\.cpp):(\d+) ([^`]*)')


def format_pattern(literals):
    """The C format of the call as a regular expression of the text it gives."""
    text = "".join(bytes(part, "utf-8").decode("unicode_escape") for part in LITERAL.findall(literals))
    pattern, end = "", 0
    for match in DIRECTIVE.finditer(text):
        pattern += re.escape(text[end:match.start()])
        kind = match.group(2)
        if match.group(1) == "%":
            pattern += "%"
        elif kind in "di":
            pattern += r"-?\d+"
        elif kind in "ou":
            pattern += r"\d+"
        elif kind in "xX":
            pattern += "[0-9a-fA-F]+"
        elif kind == "c":
            pattern += "."
        else:
            pattern += ".*"
        end = match.end()
    return re.compile(pattern + re.escape(text[end:]))


def log_sites(entry):
    """(line, pattern) of every VEXA_LOG call of one source, as the build expands it."""
    command = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    args, skip = [], False
    for arg in command:
        if skip:
            skip = False
        elif arg in ("-o", "-c"):
            skip = arg == "-o"
        elif arg != entry["file"]:
            args.append(arg)
    expanded = subprocess.run(args + ["-E", "-P", entry["file"]], cwd=entry["directory"], check=True,
                              capture_output=True, text=True).stdout
    return [(int(m.group(4)), format_pattern(m.group(1))) for m in EXPANDED.finditer(expanded)]


def main():
    with open(sys.argv[1], encoding="utf-8") as commands:
        entries = {}
        for entry in json.load(commands):
            if "/src/" in entry["file"]:
                entries.setdefault(os.path.basename(entry["file"]), entry)
    sites, failures, checked = {}, 0, 0
    for markdown in sys.argv[2:]:
        with open(markdown, encoding="utf-8") as lines:
            for number, line in enumerate(lines, 1):
                for match in SHOWN.finditer(line):
                    source, shown_line = match.group(1), int(match.group(2))
                    if source not in entries:
                        continue
                    text = re.split(r"\s{2,}", match.group(3).rstrip())[0]
                    if source not in sites:
                        sites[source] = log_sites(entries[source])
                    checked += 1
                    if any(site == shown_line and pattern.fullmatch(text) for site, pattern in sites[source]):
                        continue
                    written = [str(site) for site, pattern in sites[source] if pattern.fullmatch(text)]
                    where = f"the build writes it at line {' or '.join(written)}" if written else "the build writes no such line"
                    print(f"{markdown}:{number}: {source}:{shown_line} {text}: {where}")
                    failures += 1
    if failures:
        print(f"log lines: FAILED: {failures} of {checked} shown lines are not as the build writes them")
        return 1
    print(f"log lines: all {checked} shown lines of the library's sources are as the build writes them")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every link of the generated HTML that stays inside it works:
each relative href or src names a file of the folder, and each #anchor one
that the file holds (an id or a name). Links with a scheme (https:, mailto:,
javascript:) are not followed. A link into the source tree, which is not
installed with the HTML, fails here.
Usage: check-html-links.py <html folder>
"""
import os
import re
import sys
from urllib.parse import unquote

LINK = re.compile(r'\b(?:href|src)="([^"]*)"')
ANCHOR = re.compile(r'\b(?:id|name)="([^"]*)"')
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def main():
    folder = sys.argv[1]
    pages, anchors = [], {}
    for parent, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".html"):
                path = os.path.normpath(os.path.join(parent, name))
                with open(path, encoding="utf-8", errors="replace") as page:
                    text = page.read()
                pages.append((path, text))
                anchors[path] = set(ANCHOR.findall(text))
    failures, checked = [], 0
    for path, text in pages:
        for link in LINK.findall(text):
            if not link or SCHEME.match(link):
                continue
            checked += 1
            target, _, anchor = unquote(link).partition("#")
            target = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
            if not os.path.exists(target):
                failures.append(f"{path}: {link}: no such file in the HTML")
            elif anchor and target.endswith(".html") and anchor not in anchors.get(target, ()):
                failures.append(f"{path}: {link}: no such anchor")
    for failure in failures:
        print(failure)
    if failures or not pages:
        print(f"HTML links: FAILED: {len(failures)} of {checked} links broken, {len(pages)} pages")
        return 1
    print(f"HTML links: all {checked} links inside the {len(pages)} pages work")
    return 0


if __name__ == "__main__":
    sys.exit(main())

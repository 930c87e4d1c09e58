#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Doxygen's input filter for the Markdown pages (docs/Doxyfile, FILTER_PATTERNS).

A page links a public header as the source tree has it, so that the link works
where the Markdown is read as it is:
  [dbus_client.h: SendMessage, IsServerReady](../include/vexanetsdk/dbus_client.h)
In the HTML that target does not exist. This filter writes such a link as
references to the documented class and members instead:
  dbus_client.h: [SendMessage](@ref vexanetsdk::dbus::DBusClient::SendMessage), ...
and a link without names as a reference to the header's page. Every other line
goes through unchanged, and no line is added or removed, so Doxygen's warnings
keep the page's line numbers. A name that is not documented is a Doxygen
warning, which fails the docs target.
Usage: doxygen-md-links.py <Markdown file>   (writes the filtered page to stdout)
"""
import os
import re
import sys

HEADER_LINK = re.compile(r"\[([\w.]+\.h)(?::\s*([^\]]*))?\]\(([^)\s]*include/vexanetsdk/[\w.]+\.h)\)")
NAMESPACE = re.compile(r"^namespace (\w+) \{", re.MULTILINE)
CLASS = re.compile(r"^class VEXANETSDK_API (\w+)", re.MULTILINE)


def class_of(header):
    """The qualified name of the one class a public header declares."""
    with open(header, encoding="utf-8") as source:
        text = source.read()
    found = CLASS.search(text)
    if not found:
        sys.exit(f"doxygen-md-links: {header} declares no class")
    return "::".join(NAMESPACE.findall(text[:found.start()]) + [found.group(1)])


def main():
    page = sys.argv[1]
    classes = {}

    def rewrite(link):
        name, members, target = link.group(1), link.group(2), link.group(3)
        header = os.path.normpath(os.path.join(os.path.dirname(page), target))
        if not members:
            return f"[{name}](@ref {name})"
        if header not in classes:
            classes[header] = class_of(header)
        qualified = classes[header]
        short = qualified.rsplit("::", 1)[-1]
        refs = [f"[{m}](@ref {qualified if m == short else qualified + '::' + m})"
                for m in re.findall(r"\w+", members)]
        return f"{name}: {', '.join(refs)}"

    with open(page, encoding="utf-8") as lines:
        for line in lines:
            sys.stdout.write(HEADER_LINK.sub(rewrite, line))


if __name__ == "__main__":
    main()

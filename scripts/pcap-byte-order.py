#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a dbus-monitor --pcap capture and checks the byte-order flag of messages.

Usage: pcap-byte-order.py <capture> <expected flag: B or l> <member>...
Prints every message's flag, type, sender and member; exits 0 only when each
named member was seen at least once and every message with that member carries
the expected flag (the first byte of a D-Bus message: 'l' little-endian,
'B' big-endian).
"""
import struct
import sys

TYPES = {1: "call", 2: "return", 3: "error", 4: "signal"}


def header_fields(msg, order):
    """The header fields of one message that hold strings or signatures, by code."""
    fields = {}
    end = 16 + struct.unpack(order + "I", msg[12:16])[0]
    pos = 16
    while pos < end:
        pos = (pos + 7) & ~7
        code, length = msg[pos], msg[pos + 1]
        signature = msg[pos + 2:pos + 2 + length].decode()
        pos += 3 + length
        if signature in ("s", "o"):
            pos = (pos + 3) & ~3
            size = struct.unpack(order + "I", msg[pos:pos + 4])[0]
            fields[code] = msg[pos + 4:pos + 4 + size].decode()
            pos += 5 + size
        elif signature == "g":
            size = msg[pos]
            fields[code] = msg[pos + 1:pos + 1 + size].decode()
            pos += 2 + size
        elif signature == "u":
            pos = ((pos + 3) & ~3) + 4
        else:
            break
    return fields


def messages(data):
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic == 0xA1B2C3D4 else ">"
    pos = 24
    while pos + 16 <= len(data):
        _, _, included, _ = struct.unpack(order + "IIII", data[pos:pos + 16])
        pos += 16
        yield data[pos:pos + included]
        pos += included


def main():
    capture, expected, members = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    with open(capture, "rb") as f:
        data = f.read()
    seen = {member: 0 for member in members}
    wrong = 0
    for msg in messages(data):
        flag = chr(msg[0])
        order = "<" if flag == "l" else ">"
        fields = header_fields(msg, order)
        member = fields.get(3, "")
        print("%s %-6s sender=%-22s member=%s" % (flag, TYPES.get(msg[1], "?"), fields.get(7, "-"), member or "-"))
        if member in members:
            seen[member] += 1
            if flag != expected:
                wrong += 1
    for member in sorted(members):
        print("%s: %d message(s)" % (member, seen[member]))
    if wrong or not all(seen.values()):
        print("byte order: FAILED (expected '%s' on every %s; %d wrong)" % (expected, "/".join(sorted(members)), wrong))
        return 1
    print("byte order: every %s message carries '%s'" % ("/".join(sorted(members)), expected))
    return 0


if __name__ == "__main__":
    sys.exit(main())

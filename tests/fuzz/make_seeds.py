#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the fuzz targets' seed corpus under corpus/: D-Bus messages as they
cross the wire (GIO marshals them), error names, name/string lines, and the
hostile peer's rounds of real traffic (hostile_peer/steps.h reads them)."""
import os

from gi.repository import Gio, GLib

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def reply(body_type, value):
    call = Gio.DBusMessage.new_method_call("org.example.Peer", "/org/example/Peer", "org.example.Peer", "M")
    call.set_serial(7)
    message = call.new_method_reply()
    message.set_serial(8)
    if body_type:
        message.set_body(GLib.Variant(body_type, value))
    return message.to_blob(Gio.DBusCapabilityFlags.NONE)


replies = {
    "string": ("(s)", ("hello",)),
    "string-and-more": ("(sis)", ("a", 1, "b")),
    "empty-list": ("(as)", ([],)),
    "list": ("(as)", (["alpha", "beta", "gamma"],)),
    "int-list": ("(ai)", ([1, 2, 3],)),
    "nested-list": ("(aas)", ([["a"], ["b", "c"]],)),
    "variant": ("(v)", (GLib.Variant("s", "inside"),)),
    "object-paths": ("(ao)", (["/a", "/b"],)),
    "dict": ("(a{ss})", ({"k": "v"},)),
    "nothing": (None, None),
}
for name, (body_type, value) in replies.items():
    write("reply_reader", name, reply(body_type, value))
error = Gio.DBusMessage.new_method_call("a.b", "/", "a.b", "M")
error.set_serial(3)
failure = error.new_method_error_literal("org.example.Error.E12", "failed")
failure.set_serial(4)
write("reply_reader", "error", failure.to_blob(Gio.DBusCapabilityFlags.NONE))

for index, name in enumerate(["org.freedesktop.DBus.Error.NoReply", "org.example.E12Failed", "x.Agent007",
                              "x.E0", "x.E99999999999", "-5", "12abc34", ""]):
    write("error_number", "name-%d" % index, name.encode())

builder = {
    "valid": "org.example.Peer\n/org/example/Peer\norg.example.Peer\nEcho\nhello\nworld\n",
    "bad-path": "org.example.Peer\nrelative\norg.example.Peer\nEcho\n",
    "bad-member": "org.example.Peer\n/p\norg.example.Peer\nbad-member\n",
    "not-utf8": "org.example.Peer\n/p\norg.example.Peer\nEcho\n\xff\xfe\n",
    "signal-name": "org.example.Has-Dash\n/p\na.b\nHola\n",
}
for name, text in builder.items():
    write("message_builder", name, text.encode("latin-1"))


# The hostile peer's rounds: a byte for the library's calls (their number, and the
# short time-outs from bit 2), then steps. The indices are those of steps.cpp's lists.
CALL, RETURN, ERROR, SIGNAL, SERVER_SIGNAL, RAW = 0, 1, 2, 3, 4, 5
NO_REPLY, REPLY_SERIAL = 0x08, 0x40
SERVER, SERVER_UNIQUE, NO_DESTINATION, SUBSCRIBER, BUS = 0, 1, 2, 3, 5
AT_PATH, PARENT, CHILD, NO_PATH = 0, 1, 2, 6
OBJECT, NO_INTERFACE, HOLA_INTERFACE, PROPERTIES = 0, 1, 2, 4
PING, ECHO, QUIT, HOLA, INTROSPECT, GET_ALL, NO_MEMBER = 0, 1, 2, 3, 8, 9, 10
WAITING, ENDED = 0, 2


def text(value):
    data = value.encode()
    return bytes([len(data)]) + data


def step(kind, destination, path, interface, member, error=None, serial=None, body=b"\0", flags=0):
    out = bytes([kind | flags, destination, path, interface, member])
    if kind == ERROR:
        out += bytes([error])
    if serial is not None:
        out += bytes(serial)
    return out + body


def echo_body(flag, value):
    return bytes([1, flag]) + text(value)


def string_body(value):
    return bytes([2]) + text(value)


def signature_body(signature, values):
    return bytes([3]) + text(signature) + values


def memberless_reply_blob(kind):
    call = Gio.DBusMessage.new_method_call("org.example.Hostile.Peer", "/org/example/Hostile/Peer",
                                           "org.example.Hostile.Peer", "Answer")
    call.set_serial(7)
    reply = call.new_method_reply() if kind == "return" else call.new_method_error_literal(
        "org.freedesktop.DBus.Error.Failed", "no")
    reply.set_serial(9)
    reply.set_destination("org.example.Hostile.Server")
    reply.set_path("/org/example/Hostile/Server")
    blob = reply.to_blob(Gio.DBusCapabilityFlags.NONE)
    return bytes([RAW, len(blob) & 0xFF, len(blob) >> 8]) + blob


def two_calls(short=0):
    return bytes([2 | short << 2])


rounds = {
    "ping": b"\0" + step(CALL, SERVER, AT_PATH, OBJECT, PING),
    "ping-unique-no-interface": b"\0" + step(CALL, SERVER_UNIQUE, AT_PATH, NO_INTERFACE, PING),
    "echo": b"\0" + step(CALL, SERVER, AT_PATH, OBJECT, ECHO, body=echo_body(1, "hello")),
    "echo-no-reply": b"\0" + step(CALL, SERVER, AT_PATH, OBJECT, ECHO, body=echo_body(0, ""), flags=NO_REPLY),
    "echo-wrong-types": b"\0" + step(CALL, SERVER, AT_PATH, OBJECT, ECHO, body=signature_body("sb", b"\2hi\1")),
    "quit": b"\0" + step(CALL, SERVER, AT_PATH, OBJECT, QUIT),
    "quit-then-ping": b"\0" + step(CALL, SERVER, AT_PATH, OBJECT, QUIT) + step(CALL, SERVER, AT_PATH, OBJECT, PING),
    "ping-at-child": b"\0" + step(CALL, SERVER, CHILD, OBJECT, PING),
    "ping-at-parent": b"\0" + step(CALL, SERVER, PARENT, OBJECT, PING),
    "ping-without-destination": b"\0" + step(CALL, NO_DESTINATION, AT_PATH, OBJECT, PING),
    "introspect": b"\0" + step(CALL, SERVER, AT_PATH, 5, INTROSPECT),
    "properties": b"\0" + step(CALL, SERVER, AT_PATH, PROPERTIES, GET_ALL, body=string_body("org.example.Hostile.Object")),
    "answered": bytes([1]) + step(RETURN, SERVER_UNIQUE, NO_PATH, NO_INTERFACE, NO_MEMBER, serial=[WAITING, 0],
                                  body=string_body("first")),
    "answered-twice": bytes([1]) + step(RETURN, SERVER_UNIQUE, NO_PATH, NO_INTERFACE, NO_MEMBER,
                                        serial=[WAITING, 0], body=string_body("first"))
    + step(RETURN, SERVER_UNIQUE, NO_PATH, NO_INTERFACE, NO_MEMBER, serial=[WAITING, 0], body=string_body("second")),
    "answered-with-error": bytes([1]) + step(ERROR, SERVER_UNIQUE, NO_PATH, NO_INTERFACE, NO_MEMBER, error=3,
                                             serial=[WAITING, 0], body=string_body("failed")),
    "answered-with-a-list": bytes([1]) + step(RETURN, SERVER, NO_PATH, NO_INTERFACE, NO_MEMBER, serial=[WAITING, 0],
                                              body=signature_body("as", b"\2\1a\1b")),
    "ended-call-answered": two_calls(1) + step(RETURN, SERVER_UNIQUE, NO_PATH, NO_INTERFACE, NO_MEMBER,
                                               serial=[ENDED, 0], body=string_body("late")),
    "memberless-return-at-path": bytes([1]) + step(RETURN, SERVER, AT_PATH, NO_INTERFACE, NO_MEMBER,
                                                   serial=[WAITING, 0]),
    "memberless-error-at-path": bytes([1]) + step(ERROR, SERVER, AT_PATH, NO_INTERFACE, NO_MEMBER, error=0,
                                                  serial=[WAITING, 0]),
    "memberless-return-unrequested": b"\0" + step(RETURN, SERVER_UNIQUE, AT_PATH, NO_INTERFACE, NO_MEMBER,
                                                   serial=[4, 7, 0, 0, 0]),
    "memberless-return-from-bytes": b"\0" + memberless_reply_blob("return"),
    "memberless-error-from-bytes": b"\0" + memberless_reply_blob("error"),
    "hola": b"\0" + step(SIGNAL, NO_DESTINATION, AT_PATH, HOLA_INTERFACE, HOLA),
    "hola-to-the-subscriber": b"\0" + step(SIGNAL, SUBSCRIBER, AT_PATH, HOLA_INTERFACE, HOLA),
    "hola-with-an-argument": b"\0" + step(SIGNAL, NO_DESTINATION, AT_PATH, HOLA_INTERFACE, HOLA,
                                           body=string_body("x")),
    "hola-at-the-parent": b"\0" + step(SIGNAL, NO_DESTINATION, PARENT, HOLA_INTERFACE, HOLA),
    "hola-of-the-server": b"\0" + bytes([SERVER_SIGNAL, 0]),
    "signal-named-ping": b"\0" + step(SIGNAL, NO_DESTINATION, AT_PATH, OBJECT, PING),
    "signal-named-quit-unicast": b"\0" + step(SIGNAL, SERVER, AT_PATH, OBJECT, QUIT),
    "signal-named-echo": b"\0" + step(SIGNAL, SERVER_UNIQUE, AT_PATH, NO_INTERFACE, ECHO, body=echo_body(1, "x")),
    "server-signal-named-quit": b"\0" + bytes([SERVER_SIGNAL, 3]),
    "signal-with-a-reply-serial": two_calls() + step(SIGNAL, SERVER_UNIQUE, AT_PATH, OBJECT, HOLA,
                                                     serial=[WAITING, 1], flags=REPLY_SERIAL),
    "long-string": b"\0" + step(CALL, SERVER, AT_PATH, OBJECT, ECHO, body=bytes([1, 1, 0xFF, 0xFF, 0x0F])),
    "nested-variants": b"\0" + step(SIGNAL, SERVER, AT_PATH, OBJECT, PING,
                                     body=signature_body("a{sv}", b"\2\1k\3\5\1\2\1a\1b\1j\0\0\0\1")),
}
for name, data in rounds.items():
    write("hostile_peer", name, data)

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the fuzz targets' seed corpus under corpus/: D-Bus messages as they
cross the wire (GIO marshals them), error names, and name/string lines."""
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

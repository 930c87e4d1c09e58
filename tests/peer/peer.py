#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A D-Bus service on GIO for the client tests.

It owns a name, records every method call to its object (one line per call in
the record file: member, signature, no-reply flag, body) and answers by the
member's name. Prints "READY <unique name>" once it owns the name.
"""
import argparse
import sys

from gi.repository import Gio, GLib

ANSWERS = {
    "String": ("(s)", ("hello from the peer",)),
    "StringAndMore": ("(sis)", ("first", 2, "third")),
    "Nothing": (None, None),
    "EmptyList": ("(as)", ([],)),
    "List": ("(as)", (["alpha", "beta", "gamma"],)),
    "StringNotList": ("(s)", ("not a list",)),
    "IntList": ("(ai)", ([1, 2, 3],)),
    "IntNotString": ("(i)", (12,)),
}

ERRORS = {
    "Error12": ("org.example.Peer.Error.E12Failed", "failed with twelve"),
    "Error007": ("org.example.Peer.Error.Agent007", "licensed to fail"),
    "ErrorPlain": ("org.example.Peer.Error.Failed", "failed without a number"),
    "ErrorZero": ("org.example.Peer.Error.E0", "failed with zero"),
    "ErrorHuge": ("org.example.Peer.Error.E99999999999", "failed with a number past int"),
    "ErrorTwoRuns": ("org.example.v2.Error.E12x34", "failed with two runs of digits"),
    "ErrorNewline": ("org.example.Peer.Error.Failed", "first line\ndbus_client.cpp:33 Hola!"),
}


def memberless_reply(kind, path, destination, reply_serial):
    """A method return or error with no member, the path set, and reply_serial."""
    reply = Gio.DBusMessage.new()
    if kind == "error":
        reply.set_message_type(Gio.DBusMessageType.ERROR)
        reply.set_error_name("org.example.Peer.Error.Unasked")
    else:
        reply.set_message_type(Gio.DBusMessageType.METHOD_RETURN)
    reply.set_reply_serial(reply_serial)
    reply.set_destination(destination)
    reply.set_path(path)
    return reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bus", choices=["session", "system"], default="session")
    parser.add_argument("--name", required=True)
    parser.add_argument("--path", default="/org/example/Peer")
    parser.add_argument("--record", required=True)
    args = parser.parse_args()

    bus_type = Gio.BusType.SESSION if args.bus == "session" else Gio.BusType.SYSTEM
    connection = Gio.bus_get_sync(bus_type, None)
    loop = GLib.MainLoop()
    record = open(args.record, "a", buffering=1)

    def answer(message):
        member = message.get_member()
        body = message.get_body()
        no_reply = bool(message.get_flags() & Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        record.write("%s %s noreply=%d %s\n" % (member, message.get_signature() or "-", no_reply,
                                                 body.print_(True) if body is not None else "()"))
        # Flood sends its signals whether or not the caller wants the reply.
        if member == "Hang" or (no_reply and member != "Flood"):
            return False
        if member == "Echo":
            reply = message.new_method_reply()
            reply.set_body(GLib.Variant("(s)", (body.print_(True) if body is not None else "()",)))
        elif member == "Emit":
            path, interface, signal = body.unpack()
            connection.emit_signal(None, path, interface, signal, None)
            reply = message.new_method_reply()
        elif member == "EmitWith":
            # A signal to `destination` ("" broadcasts) with the body that GVariant text gives ("" none).
            destination, path, interface, signal, text = body.unpack()
            connection.emit_signal(destination or None, path, interface, signal,
                                   GLib.Variant.parse(None, text, None, None) if text else None)
            reply = message.new_method_reply()
        elif member == "Flood":
            # Signals of `size` bytes, sent to the caller alone, `count` times (both as strings).
            count, size = (int(text) for text in body.unpack())
            for _ in range(count):
                connection.emit_signal(message.get_sender(), args.path, "org.example.Peer", "Blob",
                                       GLib.Variant("(s)", ("x" * size,)))
            if no_reply:
                return False
            reply = message.new_method_reply()
        elif member == "Late":
            # An answer of `size` bytes after `delay` milliseconds (both as strings).
            delay, size = (int(text) for text in body.unpack())
            late = message.new_method_reply()
            late.set_body(GLib.Variant("(s)", ("y" * size,)))

            def send_late():
                connection.send_message(late, Gio.DBusSendMessageFlags.NONE)
                return False

            GLib.timeout_add(delay, send_late)
            return False
        elif member == "SlowThenAnswer":
            # A "Slow" signal to the caller, then the answer after `delay` milliseconds (as a
            # string); "answered" goes into the record once the answer is written out.
            delay = int(body.unpack()[0])
            connection.emit_signal(message.get_sender(), args.path, "org.example.Peer", "Slow", None)
            later = message.new_method_reply()
            later.set_body(GLib.Variant("(s)", ("slow answer",)))

            def answer_and_record():
                connection.send_message(later, Gio.DBusSendMessageFlags.NONE)
                connection.flush_sync(None)
                record.write("answered\n")
                return False

            GLib.timeout_add(delay, answer_and_record)
            return False
        elif member == "SendReply":
            # An unrequested method return or error ("return" or "error") that bears `path`
            # and no member, to `destination`, before the answer.
            destination, path, kind = body.unpack()
            connection.send_message(memberless_reply(kind, path, destination, 0x7ffffff0),
                                    Gio.DBusSendMessageFlags.NONE)
            reply = message.new_method_reply()
        elif member == "LateWithPath":
            # The answer ("return" or "error") after `delay` milliseconds, bearing `path`.
            delay, path, kind = body.unpack()
            late = memberless_reply(kind, path, message.get_sender(), message.get_serial())

            def send_late_with_path():
                connection.send_message(late, Gio.DBusSendMessageFlags.NONE)
                return False

            GLib.timeout_add(int(delay), send_late_with_path)
            return False
        elif member == "CallBack":
            # Calls `member` of `destination` back (without waiting for its answer), then
            # answers "called back" after `delay` milliseconds (as a string).
            destination, path, interface, callback, delay = body.unpack()
            connection.call(destination, path, interface, callback, None, None, Gio.DBusCallFlags.NONE, -1, None,
                            None, None)
            later = message.new_method_reply()
            later.set_body(GLib.Variant("(s)", ("called back",)))

            def answer_later():
                connection.send_message(later, Gio.DBusSendMessageFlags.NONE)
                return False

            GLib.timeout_add(int(delay), answer_later)
            return False
        elif member == "AnswerTwice":
            # Two answers to the one call, back to back: first an error ("error") or a return
            # of "first" ("return"), then a return of "second".
            kind = body.unpack()[0]
            if kind == "error":
                first = message.new_method_error_literal(*ERRORS["Error12"])
            else:
                first = message.new_method_reply()
                first.set_body(GLib.Variant("(s)", ("first",)))
            second = message.new_method_reply()
            second.set_body(GLib.Variant("(s)", ("second",)))
            connection.send_message(first, Gio.DBusSendMessageFlags.NONE)
            connection.send_message(second, Gio.DBusSendMessageFlags.NONE)
            return False
        elif member == "ManyStrings":
            count = int(body.unpack()[0])  # a number, or its decimal text
            reply = message.new_method_reply()
            reply.set_body(GLib.Variant("(as)", (["name-%d" % i for i in range(count)],)))
        elif member == "Quit":
            reply = message.new_method_reply()
            GLib.idle_add(loop.quit)
        elif member in ANSWERS:
            signature, value = ANSWERS[member]
            reply = message.new_method_reply()
            if signature:
                reply.set_body(GLib.Variant(signature, value))
        elif member in ERRORS:
            reply = message.new_method_error_literal(*ERRORS[member])
        else:
            reply = message.new_method_error_literal("org.freedesktop.DBus.Error.UnknownMethod", member)
        connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        return False

    def on_message(conn, message, incoming):
        if (incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
                and message.get_path() == args.path):
            GLib.idle_add(answer, message)
            return None
        return message

    connection.add_filter(on_message)
    result = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", GLib.Variant("(su)", (args.name, 4)),
                                  GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if result.unpack()[0] != 1:
        print("NAME TAKEN", flush=True)
        return 1
    print("READY %s" % connection.get_unique_name(), flush=True)
    loop.run()
    connection.flush_sync(None)
    return 0


if __name__ == "__main__":
    sys.exit(main())

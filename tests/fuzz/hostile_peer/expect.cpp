// SPDX-License-Identifier: MIT
#include "expect.h"

#include <cstdlib>
#include <cstring>

#include "names.h"
#include "target_object.h"

namespace hostile {

namespace {

// libdbus returns null for a header field the message lacks; such a field matches nothing.
bool Is(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

bool ToServer(DBusMessage* message, const Round& round)
{
    // A peer may address the server by its well-known name or by its connection's unique name;
    // both reach the same connection.
    const char* destination = dbus_message_get_destination(message);
    return Is(destination, kServerName) || Is(destination, round.serverUnique.c_str());
}

}  // namespace

int MethodItRuns(DBusMessage* message, const Round& round)
{
    // A method call may leave out its interface, so only a present and different one rules the
    // message out.
    const char* interface = dbus_message_get_interface(message);
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL || !ToServer(message, round) ||
        !Is(dbus_message_get_path(message), kPath) || (interface && !Is(interface, kObjectInterface)))
        return -1;
    // Name and signature must match at the same index, and that index is the result. A known name
    // with other arguments gives -1, since no method is to run for it.
    for (int method = 0; method < kMethods; ++method)
        if (Is(dbus_message_get_member(message), kMethodNames[method]) &&
            Is(dbus_message_get_signature(message), kMethodSignatures[method]))
            return method;
    return -1;
}

bool IsProperHola(DBusMessage* message, const Round& round)
{
    const char* destination = dbus_message_get_destination(message);
    return dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL && Is(dbus_message_get_path(message), kPath) &&
           Is(dbus_message_get_interface(message), kServerName) && Is(dbus_message_get_member(message), kHola) &&
           Is(dbus_message_get_signature(message), "") &&
           (!destination || Is(destination, round.subscriberUnique.c_str()));
}

// Needs at least as many entries in answers as in round.waiting, since both use the same index.
// Answers are added in the order of the calls to this function, and EndedAsAnswered relies on that
// order.
void NoteAnswers(DBusMessage* message, const Round& round, std::vector<std::vector<Answer>>& answers)
{
    const int type = dbus_message_get_type(message);
    if (!ToServer(message, round))
        return;
    const bool reply = type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR;
    for (size_t i = 0; i < round.waiting.size(); ++i) {
        if (dbus_message_get_reply_serial(message) != round.waiting[i])
            continue;
        Answer answer;
        // A forged answer is kept without its contents: only its place before or after the real
        // ones counts.
        answer.forged = !reply;
        if (!reply) {
            answers[i].push_back(answer);
            continue;
        }
        answer.error = type == DBUS_MESSAGE_TYPE_ERROR;
        DBusMessageIter args;
        // This fails for a message without arguments, so hasString stays false for it as for a
        // first argument of another type.
        if (dbus_message_iter_init(message, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(&args, &text);
            answer.hasString = true;
            answer.text = text;
        }
        answers[i].push_back(answer);
    }
}

bool EndedAsAnswered(const std::vector<Answer>& answers, bool shortTimeout, const CallResult& result, std::string& why)
{
    // Only the failure is excused here; a call that succeeded despite its short time-out must
    // still match an answer.
    if (shortTimeout && result.sent == -1)
        return true;  // its time-out, or an error
    // The first answer the peer gave it; a forged one before it may fail the call instead.
    bool forged = false;
    // The loop stops at the first real answer, so forged becomes true only for one ahead of it.
    // With a forged answer and then a return of "a", both a failed call and "a" pass; in the
    // reverse order only "a" does.
    const Answer* first = nullptr;
    for (const Answer& answer : answers) {
        if (!answer.forged) {
            first = &answer;
            break;
        }
        forged = true;
    }
    if (forged && result.sent < 0)
        return true;
    // An error matches any negative result of SendMessage. A return with a string must be read
    // back exactly; one without must make GetReply give -1 and leave the value at CallResult's
    // initial "untouched".
    const auto returned = [&](const Answer& answer) {
        return answer.error ? result.sent < 0
                            : result.sent == 0 && (answer.hasString ? result.read == 0 && result.value == answer.text
                                                                    : result.read == -1 && result.value == "untouched");
    };
    // With no real answer, first is null and a call that returned is reported as wrong below.
    if (first && returned(*first))
        return true;
    // dbus-broker passes on only the replies it takes for requested, so which of the
    // peer's answers reaches the call is the broker's choice: any of them will do.
    const char* daemon = std::getenv("VEXA_TEST_DAEMON");
    if (daemon && std::string(daemon) == "dbus-broker")
        for (const Answer& answer : answers)
            if (!answer.forged && returned(answer))
                return true;
    // Texts are cut to 60 bytes to keep the report short, and the count includes forged answers.
    why = "SendMessage gave " + std::to_string(result.sent) + ", GetReply " + std::to_string(result.read) + " and \"" +
          result.value.substr(0, 60) + "\", which is not the first of its " + std::to_string(answers.size()) +
          " answers";
    if (first)
        why += first->error       ? " (an error)"
               : first->hasString ? " (a return of \"" + first->text.substr(0, 60) + "\")"
                                  : " (a return without a string)";
    return false;
}

}  // namespace hostile

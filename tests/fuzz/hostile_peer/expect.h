// SPDX-License-Identifier: MIT
// What the library must make of the messages the peer sent in a round: which method of
// the object each must run, which Holas the subscriber must hear, and what each of the
// library's waiting calls must return.
#ifndef VEXA_FUZZ_HOSTILE_EXPECT_H
#define VEXA_FUZZ_HOSTILE_EXPECT_H

#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "library_side.h"
#include "steps.h"

namespace hostile {

// The object's method that the message must run once (a Method), or -1 for none: a
// method call to the server's name at kPath, with the object's interface or none, a
// method's name and its input signature.
int MethodItRuns(DBusMessage* message, const Round& round);

// Whether the subscriber must log "Hola!" for the peer's message: the signal Hola at
// kPath with kServerName as interface and no arguments, broadcast or to the subscriber.
bool IsProperHola(DBusMessage* message, const Round& round);

// An answer that reached a waiting call: a method return or error from the peer with
// the call's serial, to the library's connection.
struct Answer {
    bool error = false;
    bool hasString = false;  // its first argument is a string
    std::string text;
    // A signal or call that names the call's serial as reply serial, which libdbus before
    // 1.13 takes for the call's answer: the library then fails the call.
    bool forged = false;
};
// Adds message to the answers of each waiting call it answers, or seems to.
void NoteAnswers(DBusMessage* message, const Round& round, std::vector<std::vector<Answer>>& answers);

// Whether a call returned its first answer (of those of the input, then the peer's last
// word, a return of text): that return, or an error for an error; an error also when a
// forged answer came before it; with a short time-out, also its time-out. When the peer
// answers twice, the later answer is never the call's. Says what it returned when not.
bool EndedAsAnswered(const std::vector<Answer>& answers, bool shortTimeout, const CallResult& result, std::string& why);

}  // namespace hostile

#endif

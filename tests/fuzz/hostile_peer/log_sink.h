// SPDX-License-Identifier: MIT
// The fuzzer's syslog: every line is formatted as syslog would, then written to the
// sink descriptor when one is set (the subscriber's pipe to the fuzzer) or dropped.
#ifndef VEXA_FUZZ_HOSTILE_LOG_SINK_H
#define VEXA_FUZZ_HOSTILE_LOG_SINK_H

namespace hostile {

// Lines go to fd from now on, each with a newline, in one write.
void SetLogSink(int fd);
// Writes text and a newline to the sink, as a log line is.
void WriteToSink(const char* text);

}  // namespace hostile

#endif

// SPDX-License-Identifier: MIT
// Thread-local state of the library's own, in the initial-exec model: the library is
// linked by the daemon at its start rather than opened later, and the model spares every
// access a call into the dynamic loader. Plain types only (no constructor or destructor).
#ifndef VEXANETSDK_SRC_THREAD_STATE_H
#define VEXANETSDK_SRC_THREAD_STATE_H

#define VEXA_THREAD_LOCAL __thread __attribute__((tls_model("initial-exec")))

#endif

// SPDX-License-Identifier: MIT
// Whether the test program runs under valgrind, whose one-thread-at-a-time scheduling
// and instrumentation stretch what a test may judge of time and memory.
#ifndef VEXA_TEST_UNDER_VALGRIND_H
#define VEXA_TEST_UNDER_VALGRIND_H

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define VEXA_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define VEXA_UNDER_VALGRIND() false
#endif

#endif

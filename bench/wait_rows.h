// SPDX-License-Identifier: MIT
// The benchmark's rows for calls that wait for a slow answer, each beside raw libdbus.
#ifndef VEXA_BENCH_WAIT_ROWS_H
#define VEXA_BENCH_WAIT_ROWS_H

// Measures every row (or only the row named `only`, when not null) and writes them as
// JSON to `out`; quick shortens every wait (the figures then only show that the rows
// run). 0 when every call got its answer.
int MeasureWaits(const char* out, bool quick, const char* only);

#endif

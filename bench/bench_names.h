// SPDX-License-Identifier: MIT
// Names of the benchmarks' services.
#ifndef VEXA_BENCH_NAMES_H
#define VEXA_BENCH_NAMES_H

// Constants that the benchmark servers and their callers both compile in, so that call addresses
// and the expected length of a list reply agree.
constexpr const char kBenchInterface[] = "org.example.Bench";
constexpr const char kBenchPath[] = "/org/example/Bench";
constexpr const char kRawServerName[] = "org.example.Bench.Raw";
constexpr const char kLibraryServerName[] = "org.example.Bench.Library";
constexpr const char kGlibServerName[] = "org.example.Bench.Glib";
constexpr int kListLength = 100;

#endif

// SPDX-License-Identifier: MIT
// Fails one chosen allocation, the way libdbus tests itself under memory exhaustion.
//
// The program that compiles alloc_failure.cpp in defines malloc, calloc, realloc,
// free and the global operator new and delete. An executable's own definitions
// come first in symbol lookup, before the C library's and before a sanitizer's
// runtime, so every object of the process allocates through them; they hand each
// request on to the next definition (dlsym(RTLD_NEXT)).
//
// Once armed, the injector counts the allocations made on the arming thread on the
// library's behalf and fails the nth of them (malloc/calloc/realloc return null,
// operator new throws std::bad_alloc). An allocation counts when its caller is
// libdbus-1, libstdc++ or libvexanetsdkcpp itself and, walking the stack outwards
// past libdbus-1 and libstdc++ frames, the first other frame is the library's.
// So these pass through uncounted: GLib's allocator (g_malloc ends the process
// when malloc fails, by contract) and anything dbus-glib asks of libdbus, since
// dbus-glib, too, ends the process on libdbus's memory failures; glibc's own
// allocations (syslog, NSS, dlerror); the SDK stand-in's; the test's own code.
#ifndef VEXA_TEST_ALLOC_FAILURE_H
#define VEXA_TEST_ALLOC_FAILURE_H

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace testsupport {

class AllocFailure {
public:
    // Counts from zero again and fails the nth counted allocation (n >= 1).
    static void Arm(unsigned long nth);
    // The same, counting only the allocations made while `function`, a function that a
    // loaded library exports, is on the stack: the step of an operation that it does.
    // False, and nothing armed, when no loaded library exports it.
    static bool ArmWithin(const char* function, unsigned long nth = 1);
    // Stops counting and failing.
    static void Disarm();
    // Whether the armed failure happened since Arm.
    static bool Injected();
    // Allocations counted since Arm (for ArmWithin: those inside the function).
    static unsigned long Counted();
    // Allocations made on the arming thread since Arm, counted or passed through.
    static unsigned long Seen();
};

// Arms on construction, disarms on destruction.
class FailAllocation {
public:
    explicit FailAllocation(unsigned long nth) { AllocFailure::Arm(nth); }
    // Arms with ArmWithin; Armed() says whether it could.
    FailAllocation(const char* function, unsigned long nth) : m_armed(AllocFailure::ArmWithin(function, nth)) {}
    bool Armed() const { return m_armed; }
    ~FailAllocation() { AllocFailure::Disarm(); }
    FailAllocation(const FailAllocation&) = delete;
    FailAllocation& operator=(const FailAllocation&) = delete;

private:
    bool m_armed = true;
};

// Whether LeakSanitizer finds memory that nothing reaches any more (false, and
// nothing checked, in a build without it); it prints what it found to stderr.
// Inline, so that the sanitized test program decides, not the injector's unit.
inline bool LeakCheckAvailable()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

inline bool LeaksNow()
{
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

}  // namespace testsupport

#endif

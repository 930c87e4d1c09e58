// SPDX-License-Identifier: MIT
// The allocation-failure injector (see alloc_failure.h). Compiled into the test
// program itself, never into a shared library: only the executable's definitions
// come before a sanitizer runtime's in symbol lookup.
#include "alloc_failure.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <unwind.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);

MallocFn g_nextMalloc = nullptr;
CallocFn g_nextCalloc = nullptr;
ReallocFn g_nextRealloc = nullptr;
FreeFn g_nextFree = nullptr;

// dlsym itself may allocate while the next allocator is being looked up: those
// few blocks come from here and are never freed.
alignas(16) char g_bootArena[64 * 1024];
std::atomic<size_t> g_bootUsed{0};
std::atomic<bool> g_resolving{false};

bool InBootArena(const void* p)
{
    return p >= static_cast<const void*>(g_bootArena) && p < static_cast<const void*>(g_bootArena + sizeof g_bootArena);
}

void* BootAllocate(size_t size)
{
    // A size word before each block, so that realloc can copy it.
    const size_t need = (size + sizeof(size_t) + 15) & ~size_t(15);
    const size_t at = g_bootUsed.fetch_add(need);
    if (at + need > sizeof g_bootArena)
        return nullptr;
    char* block = g_bootArena + at;
    std::memcpy(block, &size, sizeof size);
    return block + 16;
}

void Resolve()
{
    if (g_nextFree || g_resolving.exchange(true))
        return;
    g_nextMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_nextCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    g_nextRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    g_nextFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    if (!g_nextMalloc || !g_nextCalloc || !g_nextRealloc || !g_nextFree)
        std::abort();
}

// Which objects a code address belongs to, from their executable segments,
// gathered once when the injector is first armed (dl_iterate_phdr allocates nothing).
enum class Owner { Other, DBus, Std, Library };

struct Range {
    uintptr_t start;
    uintptr_t end;
    Owner owner;
};
Range g_ranges[32];
int g_rangeCount = 0;
std::atomic<bool> g_rangesKnown{false};

Owner OwnerOfName(const char* path)
{
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (std::strncmp(base, "libdbus-1.so", 12) == 0)
        return Owner::DBus;
    if (std::strncmp(base, "libstdc++.so", 12) == 0)
        return Owner::Std;
    if (std::strncmp(base, "libvexanetsdkcpp.so", 19) == 0)
        return Owner::Library;
    return Owner::Other;
}

int AddRanges(dl_phdr_info* info, size_t, void*)
{
    const Owner owner = OwnerOfName(info->dlpi_name ? info->dlpi_name : "");
    if (owner == Owner::Other)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || !(header.p_flags & PF_X) || g_rangeCount == 32)
            continue;
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        g_ranges[g_rangeCount++] = {start, start + header.p_memsz, owner};
    }
    return 0;
}

Owner OwnerOf(uintptr_t address)
{
    for (int i = 0; i < g_rangeCount; ++i)
        if (address >= g_ranges[i].start && address < g_ranges[i].end)
            return g_ranges[i].owner;
    return Owner::Other;
}

// The injector's own work (the stack walk, the next allocator) allocates through
// the same functions: such nested calls pass through.
thread_local bool t_inside = false;

std::atomic<bool> g_armed{false};
pthread_t g_armedThread;
std::atomic<unsigned long> g_nth{0};
std::atomic<unsigned long> g_counted{0};
std::atomic<unsigned long> g_seen{0};
std::atomic<bool> g_injected{false};
// Set by ArmWithin: the code of the function whose allocations alone count.
std::atomic<uintptr_t> g_withinStart{0};
std::atomic<uintptr_t> g_withinEnd{0};

struct Walk {
    uintptr_t frames[128];
    int count;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* data)
{
    Walk* walk = static_cast<Walk*>(data);
    if (walk->count == 128)
        return _URC_END_OF_STACK;
    walk->frames[walk->count++] = _Unwind_GetIP(context);
    return _URC_NO_REASON;
}

// Whether an allocation whose caller returns to `caller` is made on the library's behalf.
bool OnLibrarysBehalf(uintptr_t caller)
{
    const Owner first = OwnerOf(caller);
    if (first == Owner::Library)
        return true;
    if (first == Owner::Other)
        return false;
    Walk walk;
    walk.count = 0;
    _Unwind_Backtrace(CollectFrame, &walk);
    int i = 0;
    while (i < walk.count && walk.frames[i] != caller)
        ++i;
    for (++i; i < walk.count; ++i) {
        const Owner owner = OwnerOf(walk.frames[i]);
        if (owner == Owner::DBus || owner == Owner::Std)
            continue;
        return owner == Owner::Library;
    }
    return false;
}

// Whether the function chosen by ArmWithin is on the stack (true when none was chosen).
bool WithinChosenFunction()
{
    const uintptr_t start = g_withinStart.load();
    const uintptr_t end = g_withinEnd.load();
    if (start == end)
        return true;
    Walk walk;
    walk.count = 0;
    _Unwind_Backtrace(CollectFrame, &walk);
    for (int i = 0; i < walk.count; ++i)
        if (walk.frames[i] > start && walk.frames[i] <= end)  // return addresses: just past a call
            return true;
    return false;
}

// Whether this allocation, made from caller, is the one to fail.
bool FailHere(void* caller)
{
    if (!g_armed.load(std::memory_order_acquire) || t_inside || !pthread_equal(pthread_self(), g_armedThread))
        return false;
    ++g_seen;
    t_inside = true;
    const bool counted = OnLibrarysBehalf(reinterpret_cast<uintptr_t>(caller)) && WithinChosenFunction();
    t_inside = false;
    if (!counted)
        return false;
    if (g_counted.fetch_add(1) + 1 != g_nth.load())
        return false;
    g_injected = true;
    // VEXA_ALLOC_FAILURE_TRACE set: the stack of each failed allocation goes to stderr.
    static const bool trace = std::getenv("VEXA_ALLOC_FAILURE_TRACE") != nullptr;
    if (trace) {
        t_inside = true;
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, 2);
        t_inside = false;
    }
    return true;
}

void* NextMalloc(size_t size)
{
    Resolve();
    if (!g_nextMalloc)
        return BootAllocate(size);
    const bool outer = t_inside;
    t_inside = true;
    void* p = g_nextMalloc(size);
    t_inside = outer;
    return p;
}

void NextFree(void* p)
{
    if (!p || InBootArena(p))
        return;
    Resolve();
    g_nextFree(p);
}

void* NewBlock(size_t size, void* caller)
{
    for (;;) {
        void* p = FailHere(caller) ? nullptr : NextMalloc(size ? size : 1);
        if (p)
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

}  // namespace

extern "C" {

void* malloc(size_t size)
{
    if (FailHere(__builtin_return_address(0)))
        return nullptr;
    return NextMalloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (FailHere(__builtin_return_address(0)))
        return nullptr;
    Resolve();
    if (!g_nextCalloc) {
        if (size && count > SIZE_MAX / size)
            return nullptr;
        return BootAllocate(count * size);  // static storage, already zero
    }
    const bool outer = t_inside;
    t_inside = true;
    void* p = g_nextCalloc(count, size);
    t_inside = outer;
    return p;
}

void* realloc(void* old, size_t size)
{
    if (FailHere(__builtin_return_address(0)))
        return nullptr;
    Resolve();
    if (InBootArena(old) || !g_nextRealloc) {
        void* p = NextMalloc(size);
        if (p && old) {
            size_t oldSize;
            std::memcpy(&oldSize, static_cast<char*>(old) - 16, sizeof oldSize);
            std::memcpy(p, old, oldSize < size ? oldSize : size);
        }
        return p;
    }
    const bool outer = t_inside;
    t_inside = true;
    void* p = g_nextRealloc(old, size);
    t_inside = outer;
    return p;
}

void free(void* p) { NextFree(p); }

}  // extern "C"

// The replaceable global allocation functions, over the same malloc and free, so
// that a sanitizer sees matching pairs and operator new fails like malloc.
void* operator new(std::size_t size) { return NewBlock(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return NewBlock(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return FailHere(__builtin_return_address(0)) ? nullptr : NextMalloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return FailHere(__builtin_return_address(0)) ? nullptr : NextMalloc(size ? size : 1);
}
void operator delete(void* p) noexcept { NextFree(p); }
void operator delete[](void* p) noexcept { NextFree(p); }
void operator delete(void* p, std::size_t) noexcept { NextFree(p); }
void operator delete[](void* p, std::size_t) noexcept { NextFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { NextFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { NextFree(p); }

namespace testsupport {

void AllocFailure::Arm(unsigned long nth)
{
    if (!g_rangesKnown.exchange(true))
        dl_iterate_phdr(AddRanges, nullptr);
    // The unwinder loads and sets itself up on its first use: do that before counting.
    t_inside = true;
    Walk walk;
    walk.count = 0;
    _Unwind_Backtrace(CollectFrame, &walk);
    t_inside = false;
    g_armed = false;
    g_armedThread = pthread_self();
    g_nth = nth;
    g_counted = 0;
    g_seen = 0;
    g_injected = false;
    g_withinStart = 0;
    g_withinEnd = 0;
    g_armed.store(true, std::memory_order_release);
}

bool AllocFailure::ArmWithin(const char* function, unsigned long nth)
{
    g_armed = false;
    t_inside = true;
    void* start = dlsym(RTLD_DEFAULT, function);
    Dl_info object;
    void* entry = nullptr;
    const bool found = start && dladdr1(start, &object, &entry, RTLD_DL_SYMENT);
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    const bool known = found && symbol && object.dli_saddr == start && symbol->st_size > 0;
    t_inside = false;
    if (!known)
        return false;
    Arm(nth);
    g_armed = false;
    g_withinStart = reinterpret_cast<uintptr_t>(start);
    g_withinEnd = reinterpret_cast<uintptr_t>(start) + symbol->st_size;
    g_armed.store(true, std::memory_order_release);
    return true;
}

void AllocFailure::Disarm() { g_armed = false; }

bool AllocFailure::Injected() { return g_injected; }

unsigned long AllocFailure::Counted() { return g_counted; }

unsigned long AllocFailure::Seen() { return g_seen; }

}  // namespace testsupport

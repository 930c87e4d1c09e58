# SPDX-License-Identifier: MIT
# vexa_atomic: an interface target that links libatomic where the target's
# 64-bit atomic operations need it (32-bit PowerPC, for one), and nothing elsewhere.
include(CheckCXXSourceCompiles)
set(vexa_atomic_probe "
#include <atomic>
std::atomic<long long> value;
int main() { value.store(1); return static_cast<int>(value.fetch_add(1) + value.exchange(3)); }
")
check_cxx_source_compiles("${vexa_atomic_probe}" VEXA_ATOMICS_BUILTIN)
add_library(vexa_atomic INTERFACE)
if(NOT VEXA_ATOMICS_BUILTIN)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${vexa_atomic_probe}" VEXA_ATOMICS_WITH_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT VEXA_ATOMICS_WITH_LIBATOMIC)
    message(FATAL_ERROR "64-bit std::atomic links neither alone nor with libatomic")
  endif()
  target_link_libraries(vexa_atomic INTERFACE atomic)
endif()

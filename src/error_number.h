// SPDX-License-Identifier: MIT
// The error number of a failed call, read from the D-Bus error name.
#ifndef VEXANETSDK_SRC_ERROR_NUMBER_H
#define VEXANETSDK_SRC_ERROR_NUMBER_H

namespace vexanetsdk {
namespace detail {

// The first run of decimal digits in name, read as an int; 1 when there is none.
// Always positive: a run that reads as zero gives 1, one past INT_MAX gives INT_MAX,
// so that minus the number never reads as success.
int ErrorNumberFromName(const char* name);

}  // namespace detail
}  // namespace vexanetsdk

#endif

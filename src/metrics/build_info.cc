/*
 * Hands out two compile-time macros and one clock reading; the build stops if either macro is
 * undefined.
 */
#include "metrics/build_info.h"

#include <chrono>

#ifndef TARNWEL_VERSION
#error "TARNWEL_VERSION comes from the project version (src/metrics/CMakeLists.txt)"
#endif
#ifndef TARNWEL_REVISION
#error "TARNWEL_REVISION comes from git at configure time (src/metrics/CMakeLists.txt)"
#endif

namespace tarnwel::metrics {
namespace {

// Initialized dynamically, so a static initializer in another source file may run earlier and see
// 0.
const double kStartSeconds =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

}  // namespace

std::string_view buildVersion() { return TARNWEL_VERSION; }
std::string_view buildRevision() { return TARNWEL_REVISION; }
double processStartSeconds() { return kStartSeconds; }

}  // namespace tarnwel::metrics

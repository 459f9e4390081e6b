// What build this process is, and since when it runs.
//
// buildVersion() is the project version of the top CMakeLists.txt
// ("1.1.0"); buildRevision() the git commit the build was configured from
// (12 hex digits), or "unknown" when it was configured outside a git
// checkout. Both are fixed at build time.
//
// processStartSeconds() is the wall-clock time, in seconds since the Unix
// epoch, at which the process's static objects were set up (before main).
//
// Thread-safe: constants.
#pragma once

#include <string_view>

namespace tarnwel::metrics {

std::string_view buildVersion();
std::string_view buildRevision();
double processStartSeconds();

}  // namespace tarnwel::metrics

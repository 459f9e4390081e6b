/*
 * Turns the arguments into a Command for the caller to act on and builds the version text,
 * printing nothing itself.
 */
#include "app/command_line.h"

#include "metrics/build_info.h"

namespace tarnwel::app {

Command readCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  const std::string_view first = argv[1];
  // Tested before the flags, so "--help extra" is refused, naming "extra".
  if (argc > 2) return {CommandAction::Refuse, "unexpected argument: " + std::string(argv[2])};
  if (first == "--version") return {CommandAction::PrintVersion, ""};
  if (first == "--help" || first == "-h") return {CommandAction::PrintUsage, ""};
  return {CommandAction::Refuse, "unknown argument: " + std::string(first)};
}

std::string versionLine() {
  std::string line = "tarnwel-engine ";
  line.append(metrics::buildVersion()).append(" (revision ");
  line.append(metrics::buildRevision()).append(")");
  return line;
}

}  // namespace tarnwel::app

// The command line of tarnwel-engine. Settings come from the environment
// (settings.h); the arguments only ask what the binary is:
//
//   tarnwel-engine             serve
//   tarnwel-engine --version   print versionLine() on standard output, exit 0
//   tarnwel-engine --help      print the usage on standard output, exit 0
//
// Anything else (an unknown flag, a stray word, a second argument) is
// refused before anything starts: main prints the error and kUsage on
// standard error and exits with status 2, so that a mistyped flag in a unit
// file or a manifest fails at once instead of serving with defaults.
#pragma once

#include <string>
#include <string_view>

namespace tarnwel::app {

inline constexpr std::string_view kUsage =
    "usage: tarnwel-engine [--version | --help]\n"
    "settings are read from the environment: PORT, METRICS_PORT, IO_THREADS, ...";

enum class CommandAction { Serve, PrintVersion, PrintUsage, Refuse };

struct Command {
  CommandAction action = CommandAction::Serve;
  std::string error;  // for Refuse: "unknown argument: --port"
};

// argv[0] is the program's name and is not read. REQUIRES: argc >= 1 or
// argc == 0.
Command readCommandLine(int argc, const char* const* argv);

// "tarnwel-engine 1.1.0 (revision 0123456789ab)".
std::string versionLine();

}  // namespace tarnwel::app

/*
 * Runs argument lists through readCommandLine, comparing the action and the exact error text, then
 * matches the version line against a pattern.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace tarnwel::app {
namespace {

// An empty argument is refused rather than skipped, and a valid first argument does not excuse a
// second: there the error names the second.
TEST(ReadCommandLine, OnlyVersionAndHelpAreArguments) {
  struct Case {
    std::vector<const char*> argv;
    CommandAction action;
    std::string error;
  } cases[] = {
      {{"tarnwel-engine"}, CommandAction::Serve, ""},
      {{"tarnwel-engine", "--version"}, CommandAction::PrintVersion, ""},
      {{"tarnwel-engine", "--help"}, CommandAction::PrintUsage, ""},
      {{"tarnwel-engine", "-h"}, CommandAction::PrintUsage, ""},
      {{"tarnwel-engine", "--port=9000"}, CommandAction::Refuse, "unknown argument: --port=9000"},
      {{"tarnwel-engine", "-version"}, CommandAction::Refuse, "unknown argument: -version"},
      {{"tarnwel-engine", "serve"}, CommandAction::Refuse, "unknown argument: serve"},
      {{"tarnwel-engine", ""}, CommandAction::Refuse, "unknown argument: "},
      {{"tarnwel-engine", "--version", "x"}, CommandAction::Refuse, "unexpected argument: x"},
  };
  for (const Case& c : cases) {
    // The vector has no null pointer after its last element, so the count alone must bound the
    // reading.
    const Command got = readCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    const std::string label = c.argv.size() > 1 ? c.argv[1] : "(none)";
    EXPECT_EQ(got.action, c.action) << label;
    EXPECT_EQ(got.error, c.error) << label;
  }
  // With a count of 0 there is not even a program name, so argv must not be dereferenced.
  EXPECT_EQ(readCommandLine(0, nullptr).action, CommandAction::Serve);
}

TEST(VersionLine, NamesTheProjectVersionAndRevision) {
  // regex_match must consume the whole string, so a trailing line feed would fail too.
  EXPECT_TRUE(std::regex_match(versionLine(), std::regex(R"(tarnwel-engine [0-9]+\.[0-9]+\.[0-9]+ )"
                                                         R"(\(revision ([0-9a-f]{12}|unknown)\))")))
      << versionLine();
}

}  // namespace
}  // namespace tarnwel::app

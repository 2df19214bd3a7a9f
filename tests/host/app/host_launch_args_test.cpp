/*
 * Checks the launch-argument parsers. parseNoteArgs takes the note and workspace from either
 * --flag=value or --flag value; deepLinkArgs keeps the arguments that begin with the app's scheme;
 * parseLaunchOptions picks window or serve mode, reads --profile and --port, and refuses its own
 * flags when their values cannot be used. Each table case carries a label, so a failure names the
 * rule that broke.
 */
#include "host/app/launch_args.h"

#include <gtest/gtest.h>

namespace vd::host {
namespace {

// One parseNoteArgs case: its label, the arguments, and the expected note and workspace ids, empty
// when absent.
struct NoteCase {
  const char* name;
  std::vector<std::string> args;
  std::string note;
  std::string workspace;
};

TEST(LaunchArgs, NoteAndWorkspaceArguments) {
  // In the separate form the next argument is taken whatever it looks like. So "--note --workspace
  // x" gives the note "--workspace", and x is left over as an ignored argument.
  const std::vector<NoteCase> cases = {
      {"none", {}, "", ""},
      {"equals form", {"--note=abc", "--workspace=ws1"}, "abc", "ws1"},
      {"separate form", {"--note", "abc", "--workspace", "ws1"}, "abc", "ws1"},
      {"later replaces earlier", {"--note=abc", "--note", "def"}, "def", ""},
      {"note flag last is skipped", {"--note"}, "", ""},
      {"note flag last keeps earlier", {"--note=abc", "--note"}, "abc", ""},
      {"empty after equals", {"--note=abc", "--note="}, "", ""},
      {"workspace without note", {"--workspace", "ws1"}, "", "ws1"},
      {"workspace flag last is skipped", {"--workspace"}, "", ""},
      {"next argument consumed as is", {"--note", "--workspace", "x"}, "--workspace", ""},
      {"unknown arguments ignored", {"--verbose", "x", "--notes=1", "-note=2", "--note=n"}, "n", ""},
      {"prefix without equals is not the flag", {"--noteabc", "--workspacex"}, "", ""},
  };
  for (const auto& c : cases) {
    const NoteArgs parsed = parseNoteArgs(c.args);
    EXPECT_EQ(parsed.noteId, c.note) << c.name;
    EXPECT_EQ(parsed.workspaceId, c.workspace) << c.name;
  }
}

TEST(LaunchArgs, DeepLinksAreArgumentsBeginningWithTheScheme) {
  EXPECT_EQ(deepLinkArgs({"verdalis:", "x", "verdalis://cb?code=1", "https://verdalis:1", "Verdalis:x", "verdali"}),
            (std::vector<std::string>{"verdalis:", "verdalis://cb?code=1"}));
}

TEST(LaunchArgs, ModesProfileAndPort) {
  auto window = parseLaunchOptions({"--profile", "/tmp/p", "--note", "n1"});
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->mode, RunMode::Window);
  EXPECT_EQ(window->profileDir, std::filesystem::path("/tmp/p"));
  EXPECT_TRUE(window->isNoteWindow());

  // The equals form works for both --port and --profile, and "serve" switches the mode only
  // because it comes first.
  auto serve = parseLaunchOptions({"serve", "--port=8123", "--profile=/tmp/q"});
  ASSERT_TRUE(serve.ok());
  EXPECT_EQ(serve->mode, RunMode::Serve);
  EXPECT_EQ(serve->port, 8123);
  EXPECT_EQ(serve->profileDir, std::filesystem::path("/tmp/q"));
  EXPECT_FALSE(serve->isNoteWindow());

  // "serve" counts only as the first argument; a window ignores --port like any unknown flag.
  auto notServe = parseLaunchOptions({"--port", "1", "serve"});
  ASSERT_TRUE(notServe.ok());
  EXPECT_EQ(notServe->mode, RunMode::Window);
  EXPECT_EQ(notServe->port, 0);
}

// A flag with no value and a value that does not parse are both errors. 65536 is one past the
// largest port number, and -1, 80x and an empty value are not ports at all.
TEST(LaunchArgs, OwnOptionsWithoutUsableValuesAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--profile"},         {"--profile="},          {"serve", "--port"},       {"serve", "--port", "x"},
      {"serve", "--port=65536"}, {"serve", "--port=-1"}, {"serve", "--port=80x"}, {"serve", "--port="},
  };
  for (const auto& args : bad) {
    EXPECT_FALSE(parseLaunchOptions(args).ok()) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace vd::host

/*
 * Checks that DesktopActions opens a note window by starting a separate program with only the note
 * and optional workspace arguments, from that program's own folder and with the profile passed in
 * the environment. It also checks that a program that cannot start gives back the system's error
 * text. A shell script written into a temporary folder records what it received, and the test
 * polls for that record.
 */
#include "host/app/desktop_actions.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace vd::host {
namespace {

// A stand-in for the program: records its arguments (one a line), its folder and the profile
// it was told to use, then writes "done" last so the test knows the record is complete.
std::filesystem::path writeRecorder(const std::filesystem::path& dir) {
  // The script sits in a bin subfolder, so its ../record path lands in the test folder next to
  // bin, where waitForRecord looks.
  const auto program = dir / "bin" / "fake-verdalis";
  std::filesystem::create_directories(program.parent_path());
  // The script writes record.tmp and renames it at the end, so record only appears once it is
  // complete and a poll never reads half of it.
  std::ofstream(program) << "#!/bin/sh\n"
                            "out=\"$(dirname \"$0\")/../record\"\n"
                            "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done;\n"
                            "  echo \"cwd=$(pwd)\"; echo \"profile=$VERDALIS_PROFILE\"; } > \"$out.tmp\"\n"
                            "mv \"$out.tmp\" \"$out\"\n";
  // The script needs its execute bit to run; owner_all gives read, write and execute to the owner
  // only.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return program;
}

// Polls up to 200 times at 25 ms, about 5 seconds. If the file never appears, the read returns an
// empty string, so the comparison fails instead of the test hanging.
std::string waitForRecord(const std::filesystem::path& file) {
  for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DesktopActions, NoteWindowGetsExactlyItsArgumentsAndTheProfile) {
  test::TempDir dir;
  const auto program = writeRecorder(dir.path());
  const DesktopActions actions(program, dir / "profile");
  const std::string note = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const std::string ws = "00000000-0000-4000-8000-000000000001";
  // The expected working folder is compared in canonical form, with links in the temporary path
  // resolved, to match what the script's pwd prints.
  const std::string binDir = std::filesystem::canonical(program.parent_path()).string();

  // An empty workspace adds no --workspace flag, so the record shows exactly two arguments.
  ASSERT_TRUE(actions.openNoteWindow(note, "").ok());
  EXPECT_EQ(waitForRecord(dir / "record"), "argc=2\narg=--note\narg=" + note + "\ncwd=" + binDir +
                                               "\nprofile=" + (dir / "profile").string() + "\n");
  std::filesystem::remove(dir / "record");

  ASSERT_TRUE(actions.openNoteWindow(note, ws).ok());
  EXPECT_EQ(waitForRecord(dir / "record"), "argc=4\narg=--note\narg=" + note + "\narg=--workspace\narg=" + ws +
                                               "\ncwd=" + binDir + "\nprofile=" + (dir / "profile").string() + "\n");
}

// The program path does not exist, so the start fails and the message is the system text for a
// missing file.
TEST(DesktopActions, AProgramThatCannotStartReportsTheSystemError) {
  test::TempDir dir;
  const DesktopActions actions(dir / "missing", dir.path());
  auto r = actions.openNoteWindow("3f2504e0-4f89-41d3-9a0c-0305e82c3301", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory");
}

}  // namespace
}  // namespace vd::host

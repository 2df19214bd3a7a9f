#pragma once
// What the command line asks of this process: window or `serve`, the profile folder, and the
// note a note window shows. Parsing never fails on unknown arguments: the desktop may hand us
// anything (a deep link, a file manager's extra flags), and those are ignored.
#include "core/util/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vd::host {

struct NoteArgs {
  std::string noteId;
  std::string workspaceId;
};

// "--note=ID" / "--note ID" and "--workspace=ID" / "--workspace ID", left to right, a later one
// replacing an earlier one; a flag with nothing after it is skipped. Ids are not checked here.
NoteArgs parseNoteArgs(const std::vector<std::string>& args);

// The arguments that are deep links: everything beginning with "verdalis:".
std::vector<std::string> deepLinkArgs(const std::vector<std::string>& args);

enum class RunMode { Window, Serve };

struct LaunchOptions {
  RunMode mode = RunMode::Window;
  std::optional<std::filesystem::path> profileDir;  // "--profile DIR"
  std::uint16_t port = 0;                           // "serve --port N"; 0 picks a free port
  NoteArgs note;
  std::vector<std::string> args;  // everything after the program path, as given
  bool isNoteWindow() const { return !note.noteId.empty(); }
};

// `verdalis [serve [--port N]] [--profile DIR] [--note ID] [--workspace ID] [verdalis:...]`.
// Fails only on our own options given without a usable value.
Result<LaunchOptions> parseLaunchOptions(const std::vector<std::string>& args);

}  // namespace vd::host

/*
 * Reads the command line left to right with an index that flagValue moves past consumed values.
 * parseNoteArgs and parseLaunchOptions each scan the whole list on their own, so note flags and
 * the profile and port flags are read independently of each other.
 */
#include "host/app/launch_args.h"

#include <charconv>
#include <string_view>

namespace vd::host {
namespace {

// Matches "--name=value" or "--name value"; advances i past a consumed value.
std::optional<std::string> flagValue(const std::vector<std::string>& args, std::size_t& i,
                                     std::string_view name) {
  // "--note=abc" gives "abc" and "--note=" an empty value; "--note abc" gives "abc" and moves i
  // onto it, so the caller's loop skips it; a trailing "--note" gives nothing.
  const std::string& a = args[i];
  if (a.size() > name.size() + 2 && a.compare(0, 2, "--") == 0 && a.compare(2, name.size(), name) == 0 &&
      a[name.size() + 2] == '=') {
    return a.substr(name.size() + 3);
  }
  if (a.size() == name.size() + 2 && a.compare(0, 2, "--") == 0 && a.compare(2, name.size(), name) == 0 &&
      i + 1 < args.size()) {
    return args[++i];
  }
  return std::nullopt;
}

bool isBareFlag(const std::string& a, std::string_view name) {
  return a.size() == name.size() + 2 && a.compare(0, 2, "--") == 0 && a.compare(2, name.size(), name) == 0;
}

}  // namespace

NoteArgs parseNoteArgs(const std::vector<std::string>& args) {
  NoteArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto note = flagValue(args, i, "note")) {
      out.noteId = *note;
    } else if (auto ws = flagValue(args, i, "workspace")) {
      out.workspaceId = *ws;
    }
  }
  return out;
}

std::vector<std::string> deepLinkArgs(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (a.compare(0, 9, "verdalis:") == 0) links.push_back(a);
  }
  return links;
}

Result<LaunchOptions> parseLaunchOptions(const std::vector<std::string>& args) {
  LaunchOptions out;
  out.args = args;
  out.note = parseNoteArgs(args);
  std::size_t i = 0;
  // "serve" only counts as the first argument; anywhere else it is an unknown argument and is
  // ignored.
  if (!args.empty() && args[0] == "serve") {
    out.mode = RunMode::Serve;
    i = 1;
  }
  for (; i < args.size(); ++i) {
    if (auto dir = flagValue(args, i, "profile")) {
      // "--profile=" and a trailing "--profile" are both errors, while note flags with no value
      // are simply skipped.
      if (dir->empty()) return Error::make("usage", "--profile needs a folder");
      out.profileDir = *dir;
    } else if (isBareFlag(args[i], "profile")) {
      return Error::make("usage", "--profile needs a folder");
    } else if (out.mode == RunMode::Serve) {
      if (auto port = flagValue(args, i, "port")) {
        unsigned value = 0;
        const char* end = port->data() + port->size();
        auto [ptr, ec] = std::from_chars(port->data(), end, value);
        // from_chars into an unsigned rejects a sign or an empty value; ptr != end rejects
        // trailing text such as "80x"; "70000" parses but is over 65535. Port flags are only read
        // in serve mode.
        if (port->empty() || ec != std::errc() || ptr != end || value > 65535) {
          return Error::make("usage", "--port needs a number from 0 to 65535");
        }
        out.port = static_cast<std::uint16_t>(value);
      } else if (isBareFlag(args[i], "port")) {
        return Error::make("usage", "--port needs a number from 0 to 65535");
      }
    }
  }
  return out;
}

}  // namespace vd::host

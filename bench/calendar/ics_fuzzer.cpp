// libFuzzer over the calendar file reader: any bytes in, no crash, no leak, and every record it
// returns already normal. Seeds live in corpus/; see README.md for how to run it.
#include "core/calendar/event.h"
#include "core/calendar/ics.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto zones = vd::platform::ZoneDatabase::system().withDevice(
      vd::platform::ZoneDatabase::system().find("America/New_York"));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vd::calendar::ParsedIcs parsed = vd::calendar::parseIcs(text, zones);
  for (const auto& event : parsed.events) {
    (void)event.dump();  // throws on invalid UTF-8
    if (vd::calendar::normalizeEvent(event, zones.device()).value() != event) std::abort();
  }
  return 0;
}

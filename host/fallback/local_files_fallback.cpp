// Until the local files store exists: nothing is stored, so reads find nothing, and writes refuse
// (a save that answered success would lose the user's file).
#include "host/fallback/fallbacks.h"

namespace vd::host {

void registerLocalFilesFallback(bridge::Dispatcher& d) {
  auto refuse = [](const char* text) {
    return [text](const json&) -> Result<json> { return Error::make("host", text); };
  };
  auto answer = [](json value) { return [value](const json&) -> Result<json> { return value; }; };
  d.addSync("SaveLocalFile", refuse("local files are not available"));
  d.addSync("SetFilesDir", refuse("local files are not available"));
  d.addSync("SaveFileCopy", refuse("save dialog is not available"));
  d.addSync("ReadLocalFile", answer(""));
  d.addSync("DeleteLocalFile", answer(nullptr));
  d.addSync("LocalFileExists", answer(false));
  d.addSync("FilesDir", answer(""));
  d.addSync("PickFilesDir", answer(""));
}

}  // namespace vd::host

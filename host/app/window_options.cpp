#include "host/app/window_options.h"

namespace vd::host {

// Note windows are smaller and skip the single-instance lock; the main window keeps the struct's
// defaults.
WindowOptions windowOptionsFor(bool noteWindow) {
  WindowOptions options;
  if (noteWindow) {
    options.width = 760;
    options.height = 900;
    options.minWidth = 480;
    options.minHeight = 400;
    options.singleInstance = false;
  }
  return options;
}

}  // namespace vd::host

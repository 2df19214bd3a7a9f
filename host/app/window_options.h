#pragma once
// The window a process opens: the main window, or a smaller note window.
#include <array>
#include <cstdint>
#include <string>

namespace vd::host {

struct WindowOptions {
  std::string title = "Verdalis";
  int width = 1280;
  int height = 840;
  int minWidth = 800;
  int minHeight = 560;
  // The page's dark background, so the window shows no light flash before the first paint.
  std::array<std::uint8_t, 4> background{8, 19, 13, 255};
  // Only the main window is guarded by the single-instance lock.
  bool singleInstance = true;
};

WindowOptions windowOptionsFor(bool noteWindow);

// The single-instance lock's name.
inline constexpr const char* kSingleInstanceId = "app.verdalis.desktop";

}  // namespace vd::host

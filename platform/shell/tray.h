// The tray icon: a menu model the shell draws, an RGBA picture and the
// events a click on the icon or a menu entry produces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quor::platform::shell {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, row by row, R G B A
};

struct MenuItem {
  enum class Kind { kEntry, kCheck, kSeparator };
  Kind kind = Kind::kEntry;
  std::string id;
  std::string text;
  bool checked = false;
  bool enabled = true;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

using Menu = std::vector<MenuItem>;

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kPressed, kReleased };

struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kReleased;
};

struct TrayIconOptions {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// A built tray icon. Setters may be called from any thread.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_menu(Menu menu) = 0;
  virtual Status set_tooltip(const std::string& tooltip) = 0;
  virtual Status set_icon(RgbaImage icon) = 0;
};

}  // namespace quor::platform::shell

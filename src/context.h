// The compiled application context: identity, the "main" window entry, the
// page's security settings, plug-in settings, icons, the embedded page files
// and the table of which window may call which of the shell's own commands.
#pragma once

#include "core/result.h"
#include <cstdint>
#include <span>

#include "platform/shell/context.h"

namespace quor::run {

inline constexpr std::string_view kVersion = "0.0.72";
inline constexpr std::string_view kIdentifier = "com.quor.chat";

// PNG pictures compiled into the program.
struct Icons {
  std::span<const std::uint8_t> tray;    // 64 x 64 glyph, brightness in red
  std::span<const std::uint8_t> window;  // 32 x 32 default window icon
};

Result<platform::shell::Context> make_context(platform::shell::Assets page, Icons icons);

platform::shell::PermissionTable permission_table();

}  // namespace quor::run

// The compiled application context: identity, the "main" window entry, the
// page's security settings, plug-in settings, icons, the embedded page files
// and the table of which window may call which of the shell's own commands.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "platform/shell/context.h"

namespace quor::run {

// The build setting QUOR_VERSION (the project version).
inline constexpr std::string_view kVersion = QUOR_VERSION;
inline constexpr std::string_view kIdentifier = "com.quor.chat";

// PNG pictures compiled into the program.
struct Icons {
  std::span<const std::uint8_t> tray;    // 64 x 64 glyph, brightness in red
  std::span<const std::uint8_t> window;  // 32 x 32 default window icon
};

// The updater's key as a build setting (QUOR_UPDATER_PUBKEY): Base64 of the
// minisign public key file; empty when the build names none, and then every
// update is refused.
std::string_view configured_updater_pubkey();

// Fails when the build's updater key is set but is not a minisign key.
Result<platform::shell::Context> make_context(platform::shell::Assets page, Icons icons);

platform::shell::PermissionTable permission_table();

}  // namespace quor::run

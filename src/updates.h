// Release manifests: reading one, checking it against the build's update key,
// and deciding whether it offers a newer version with a package for this
// platform; and where each update channel's manifest lies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "formats/update.h"

namespace quor::platform::shell {
struct Context;
}

namespace quor::updates {

// The two addresses of a channel's manifest: the download service first,
// then the mirror copy.
std::vector<std::string> manifest_urls(settings::UpdateChannel channel);

// The update key of the compiled configuration (the updater's "pubkey"
// setting), when it holds something other than white space.
std::optional<std::string> update_key_text(const platform::shell::Context& context);
bool installer_is_signed(const platform::shell::Context& context);

// The manifest as the page fetched it; the error is the reader's message.
Result<UpdateManifest> read_manifest(std::string_view text);

// Checks the manifest's exact bytes against the minisign signature fetched
// beside it, with the build's update key. Whoever answers at a manifest
// address decides what download is offered, so a manifest without a
// signature, or in a build without a key, is refused like a forged one.
Status check_signature(const std::optional<std::string>& key_text, std::string_view manifest,
                       const std::optional<std::string>& signature);

// Compares versions (leading "v"s dropped) by semantic-version precedence and
// offers this platform's package from the manifest, with the package's own
// signature for whoever checks the download. `installer_signed` says
// whether an installer would check packages with the build's key; here the
// user installs the download, so it changes nothing.
UpdateCheck evaluate(const UpdateManifest& manifest, std::string_view current_version, bool installer_signed);

}  // namespace quor::updates

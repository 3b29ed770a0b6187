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
#include "src/minisign.h"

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

// How far the publisher's key vouches for a manifest.
enum class Trust {
  kNoKey,       // the build has no usable update key: every package is refused
  kUnsigned,    // the manifest came without its signature
  kVerified,    // the manifest's signature checked out with the build's key
};

// Checks the manifest's exact bytes against its minisign signature, when
// there is one. A signature that does not verify is an error.
Result<Trust> check_manifest(const std::optional<std::string>& key_text, std::string_view manifest,
                             const std::optional<std::string>& signature);

// Compares versions (leading "v"s dropped) by semantic-version precedence. A
// download address is given only for a verified manifest whose entry for this
// platform carries a package signature made with the same key.
UpdateCheck evaluate(const UpdateManifest& manifest, std::string_view current_version, Trust trust,
                     const std::optional<minisign::PublicKey>& key);

}  // namespace quor::updates

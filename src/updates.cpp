/*
 * Covers the steps from a channel's manifest addresses to an answer about updates, but neither
 * fetches anything nor enforces their order. evaluate() does not look at the manifest's signature,
 * so a caller must run check_signature on the exact text first and stop when it fails.
 */
#include "src/updates.h"

#include "formats/json/record.h"
#include "platform/shell/context.h"
#include "src/minisign.h"
#include "src/semver.h"
#include "src/text.h"

namespace quor::updates {
namespace {

constexpr std::string_view kDownloadHost = "https://download.quor.chat";
constexpr std::string_view kMirror = "https://raw.githubusercontent.com/quor-chat/releases/main";

// "v1.4.0" and "1.4.0" give the same version; text that does not parse once each leading
// lower-case v is gone gives none.
std::optional<semver::Version> version_of(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  auto v = semver::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

std::vector<std::string> manifest_urls(settings::UpdateChannel channel) {
  std::string file = channel == settings::UpdateChannel::kBeta ? "/beta.json" : "/stable.json";
  return {std::string(kDownloadHost) + file, std::string(kMirror) + file};
}

std::optional<std::string> update_key_text(const platform::shell::Context& context) {
  // Only the test trims: the key text is returned with any white space around it.
  if (text::is_blank(context.updater_pubkey)) return std::nullopt;
  return context.updater_pubkey;
}

bool installer_is_signed(const platform::shell::Context& context) { return update_key_text(context).has_value(); }

Result<UpdateManifest> read_manifest(std::string_view text) { return formats::json::read<UpdateManifest>(text); }

Status check_signature(const std::optional<std::string>& key_text, std::string_view manifest,
                       const std::optional<std::string>& signature) {
  if (!signature) return fail("it has no signature");
  if (!key_text) return fail("this build has no update key to check a signature with");
  auto key = QUOR_TRY(minisign::parse_public_key(*key_text));
  auto sig = QUOR_TRY(minisign::parse_signature(*signature));
  return minisign::verify(key, sig, quor::as_bytes(manifest));
}

UpdateCheck evaluate(const UpdateManifest& manifest, std::string_view current_version, bool /*installer_signed*/) {
  UpdateCheck check;
  check.current_version = std::string(current_version);
  check.latest_version = manifest.version;
  auto latest = version_of(manifest.version), current = version_of(current_version);
  // A version that does not parse on either side means no update. Numbers compare as numbers, so
  // 1.10.0 is newer than 1.9.0, and 2.0.0-beta.1 is older than 2.0.0.
  check.update_available = latest && current && semver::compare(*latest, *current) > 0;
  check.notes = manifest.notes;
  check.pub_date = manifest.pub_date;
  check.install_method = InstallMethod::kManual;
  // Filled in whether or not the version is newer; without an entry for this platform both fields
  // stay as constructed.
  if (auto it = manifest.platforms.find(std::string(kPlatformKey)); it != manifest.platforms.end()) {
    check.download_url = it->second.url;
    check.download_signature = it->second.signature;
  }
  return check;
}

}  // namespace quor::updates

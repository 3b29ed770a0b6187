// Update manifests as the publisher writes them, and the two replies of the
// update commands.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json/record.h"
#include "formats/setting_values.h"

namespace quor::updates {

// One platform's build in a manifest. Only read.
struct ManifestPlatform {
  std::string url;
  std::optional<std::string> signature;  // the package's, passed on with its address

  friend bool operator==(const ManifestPlatform&, const ManifestPlatform&) = default;
};

// A channel's manifest. Only read.
struct UpdateManifest {
  std::string version;  // may carry leading "v"s
  std::string notes;
  std::optional<std::string> pub_date;  // as the publisher wrote it, never parsed
  std::map<std::string, ManifestPlatform> platforms;

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

enum class InstallMethod : std::uint8_t { kPackageInstaller, kInstaller, kFlatpakCommand, kManual };

// The answer of evaluate_update.
struct UpdateCheck {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::string notes;
  std::optional<std::string> pub_date;
  std::optional<std::string> download_url;
  InstallMethod install_method = InstallMethod::kManual;
  // The package's signature as the manifest gives it, for a user who checks
  // the download by hand.
  std::optional<std::string> download_signature;

  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

// The answer of get_update_prefs and set_update_prefs.
struct UpdatePrefs {
  settings::UpdateChannel channel = settings::UpdateChannel::kStable;
  bool check_for_updates = true;
  std::string current_version;
  std::vector<std::string> manifest_urls;  // download service first, then the fallback copy
  std::string platform;

  friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
};

// The key under which a manifest's `platforms` hold this build.
#if defined(__x86_64__)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif

}  // namespace quor::updates

namespace quor::formats::json {

// Publishers add keys over time; every field but the version may be missing,
// also at the end of the array form.
template <>
struct Record<updates::ManifestPlatform> {
  using T = updates::ManifestPlatform;
  static constexpr std::string_view name = "ManifestPlatform";
  static constexpr auto fields = std::tuple{
      required("url", &T::url),
      defaulted("signature", &T::signature),
  };
};

template <>
struct Record<updates::UpdateManifest> {
  using T = updates::UpdateManifest;
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields = std::tuple{
      required("version", &T::version),
      defaulted("notes", &T::notes),
      defaulted("pub_date", &T::pub_date),
      defaulted("platforms", &T::platforms),
  };
};

template <>
struct Enum<updates::InstallMethod> {
  static constexpr auto names = json::names("package-installer", "installer", "flatpak-command", "manual");
};

template <>
struct Record<updates::UpdateCheck> {
  using T = updates::UpdateCheck;
  static constexpr std::string_view name = "UpdateCheck";
  static constexpr auto fields = std::tuple{
      required("currentVersion", &T::current_version),
      required("latestVersion", &T::latest_version),
      required("updateAvailable", &T::update_available),
      required("notes", &T::notes),
      nullable("pubDate", &T::pub_date),
      nullable("downloadUrl", &T::download_url),
      required("installMethod", &T::install_method),
      nullable("downloadSignature", &T::download_signature),
  };
};

template <>
struct Record<updates::UpdatePrefs> {
  using T = updates::UpdatePrefs;
  static constexpr std::string_view name = "UpdatePrefs";
  static constexpr auto fields = std::tuple{
      required("channel", &T::channel),
      required("checkForUpdates", &T::check_for_updates),
      required("currentVersion", &T::current_version),
      required("manifestUrls", &T::manifest_urls),
      required("platform", &T::platform),
  };
};

}  // namespace quor::formats::json

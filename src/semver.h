// Semantic versions (major.minor.patch, optional pre-release and build
// metadata) and their precedence, so a release manifest can be compared with
// the running build.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quor::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // identifiers after "-"
  std::vector<std::string> build;  // identifiers after "+"
};

// The whole text must be one version: no leading "v", no white space, no
// leading zeros in numbers, no empty identifiers.
Result<Version> parse(std::string_view text);

// Precedence: the three numbers, then a release above its pre-releases and
// pre-releases identifier by identifier; build metadata decides only among
// otherwise equal versions (none below some), so the order is total.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace quor::semver

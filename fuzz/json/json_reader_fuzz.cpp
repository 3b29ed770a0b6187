// Feeds arbitrary bytes to the JSON reader, as a generic value and as a
// record that uses every kind of field. Whatever reads must write back to
// text that reads again to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "formats/json/record.h"

namespace json = quor::formats::json;

namespace {

enum class Role { owner, admin, member };
enum class Shade { light, dark };

struct Note {
  std::string text;
  std::optional<double> weight;
};
struct Empty {};
using Choice = std::variant<Note, Empty>;

// Each member's type is paired with a field kind in the Record below, so a new member is neither
// read nor written until it is listed there too.
struct Sample {
  std::uint64_t id = 0;
  std::int32_t delta = 0;
  std::optional<std::string> label;
  std::optional<float> scale;
  Role role = Role::member;
  Shade shade = Shade::light;
  std::vector<Choice> choices;
  std::map<std::string, std::set<std::string>> holders;
  std::tuple<std::string, bool> pair;
  bool flag = false;
  json::Value extra;
};

}  // namespace

template <>
struct json::Enum<Role> {
  // Listed in the order of the enumerators, as are Shade's names; keep both in step when adding
  // one.
  static constexpr auto names = json::names("owner", "admin", "member");
  static constexpr Role fallback = Role::member;
};
template <>
struct json::Enum<Shade> {
  static constexpr auto names = json::names("light", "dark");
  static constexpr bool accepts_index = true;
};
template <>
struct json::Record<Note> {
  static constexpr std::string_view name = "Note";
  // The member weight goes by the key "w" in the text, so an input has to use that key to reach
  // it.
  static constexpr auto fields = std::tuple{json::required("text", &Note::text), json::nullable("w", &Note::weight)};
};
template <>
struct json::Record<Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr std::tuple<> fields{};
};
template <>
struct json::Tagged<Choice> {
  static constexpr std::string_view name = "Choice", tag = "t";
  // Same order as the alternatives of Choice: "note" stands for Note, "empty" for Empty.
  static constexpr auto variants = json::names("note", "empty");
};
template <>
struct json::Record<Sample> {
  static constexpr std::string_view name = "Sample";
  // The default given for role equals its initialiser in Sample; change the two together.
  static constexpr auto fields = std::tuple{
      json::required("id", &Sample::id),
      json::defaulted("delta", &Sample::delta),
      json::optional("label", &Sample::label),
      json::nullable("scale", &Sample::scale),
      json::when_not_default("role", &Sample::role, Role::member),
      json::defaulted("shade", &Sample::shade),
      json::defaulted("choices", &Sample::choices),
      json::defaulted("holders", &Sample::holders),
      json::defaulted("pair", &Sample::pair),
      json::when_not_default("flag", &Sample::flag),
      json::defaulted("extra", &Sample::extra),
  };
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = json::parse(text)) {
    std::string compact = json::to_text(*value);
    auto again = json::parse(compact);
    // The texts are compared as well as the values, which also catches a difference that equality
    // would pass over.
    if (!again || !(*again == *value && json::to_text(*again) == compact)) std::abort();
    // Layout differs by design, so the pretty form is parsed and judged by its compact text.
    auto pretty = json::parse(json::write_pretty(*value));
    if (!pretty || json::to_text(*pretty) != compact) std::abort();
    (void)json::from_value<Sample>(*value);
  }

  // Starts from the raw text again, so the typed reader runs even when the generic parse refused
  // the input.
  if (auto sample = json::read<Sample>(text)) {
    std::string written = json::write(*sample);
    auto back = json::read<Sample>(written);
    // Sample has no equality operator, so two writings are compared. The input itself is no
    // yardstick, since its spacing may differ from what is written.
    if (!back || json::write(*back) != written) std::abort();
  }
  (void)json::read<Choice>(text);
  // Refused input also ends here; only a broken round trip aborts.
  return 0;
}

/*
 * Checks parse_accelerator from both sides: texts that give a key or a mouse button with its
 * modifiers, and texts it must refuse with an exact message.
 */
#include "platform/shell/accelerator.h"

#include <gtest/gtest.h>

namespace quor::platform::shell {
namespace {

TEST(Accelerator, ReadsModifiersKeysAndButtons) {
  auto a = parse_accelerator("CommandOrControl+Shift+V");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (Accelerator{.control = true, .shift = true, .key = "v"}));
  // Letters and Space come back in lower case, while a function key keeps its capital F.
  EXPECT_EQ(parse_accelerator("Alt+F9")->key, "F9");
  EXPECT_TRUE(parse_accelerator("Alt+F9")->alt);
  EXPECT_EQ(parse_accelerator("Super+Space")->key, "space");
  // The number in the name is not the button that comes out: Mouse4 gives 8, Mouse5 gives 9 and
  // Mouse3 gives 2.
  EXPECT_EQ(parse_accelerator("Mouse4")->button, 8);
  EXPECT_EQ(parse_accelerator("Mouse3")->button, 2);
  EXPECT_EQ(parse_accelerator("Ctrl+Mouse5")->button, 9);
  EXPECT_EQ(parse_accelerator("7")->key, "7");
}

TEST(Accelerator, RefusesWhatNamesNoKey) {
  struct Case {
    const char* text;
    // A missing key quotes the whole text, an unknown part only itself: "Ctrl+F25" blames "F25".
    // F2147483648 is one past a signed 32-bit int, so its digits must not wrap round into a key
    // number.
    const char* error;
  } cases[] = {
      {"", "\"\" names no key"},
      {"Ctrl+", "\"Ctrl+\" names no key"},
      {"Hyper+V", "\"Hyper\" is not a modifier key"},
      {"Ctrl+F25", "\"F25\" is not a key this shortcut can use"},
      {"Ctrl+Mouse6", "\"Mouse6\" is not a key this shortcut can use"},
      {"Ctrl++", "\"Ctrl++\" names no key"},
      {"F99999999999", "\"F99999999999\" is not a key this shortcut can use"},
      {"Alt+F2147483648", "\"F2147483648\" is not a key this shortcut can use"},
      {"F-1", "\"F-1\" is not a key this shortcut can use"},
      {"F0", "\"F0\" is not a key this shortcut can use"},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quor::platform::shell

#include "platform/shell/script_tiers.h"

#include <jsc/jsc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace quor::platform::shell {
namespace {

bool option(const char* name) {
  gboolean value = FALSE;
  return jsc_options_get_boolean(name, &value) && value;
}

[[noreturn]] void fail_with(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::exit(1);
}

// A function hot enough for every tier, a WebAssembly module that adds and a
// regular expression run over a long text.
constexpr char kScript[] =
    "let sum = 0; for (let i = 0; i < 1e6; i++) sum += i;"
    "const module = new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 7, 1, 96, 2, 127, 127, 1,"
    "  127, 3, 2, 1, 0, 7, 7, 1, 3, 97, 100, 100, 0, 0, 10, 9, 1, 7, 0, 32, 0, 32, 1, 106, 11]));"
    "new WebAssembly.Instance(module).exports.add(2, 3) + ' ' + sum + ' ' + /^(a|b)+c$/.test('ab'.repeat(1e4) + 'c')";

int number(const char* name) {
  gint value = 0;
  return jsc_options_get_int(name, &value) ? value : -1;
}

// In a process of its own, as a web process is: the setting holds for the
// engines made after it, and the engine seals its settings once one exists.
TEST(ScriptTiersTest, ScriptsCompileOnlyWhenHotAndWebAssemblyKeepsItsCompilers) {
  EXPECT_EXIT(
      {
        // The engine's own choice, before: otherwise this shows nothing.
        if (!option(JSC_OPTIONS_USE_DFG)) fail_with("the engine leaves the optimising tiers out by itself");
        if (number("thresholdForJITAfterWarmUp") >= kCompileScriptsAfter ||
            number("thresholdForJITSoon") >= kCompileScriptsAfter)
          fail_with("the engine waits as long by itself");
        if (!compile_only_hot_scripts()) fail_with("the engine has no setting for its tiers");
        if (option(JSC_OPTIONS_USE_DFG)) fail_with("the optimising tiers are still on");
        if (number("thresholdForJITAfterWarmUp") != kCompileScriptsAfter ||
            number("thresholdForJITSoon") != kCompileScriptsAfter)
          fail_with("the first compiler does not wait");
        if (!option(JSC_OPTIONS_USE_JIT) || !option("useBaselineJIT")) fail_with("the first compiler went too");
        if (!option("useBBQJIT") || !option("useOMGJIT")) fail_with("WebAssembly lost its compilers");
        if (!option("useRegExpJIT")) fail_with("regular expressions lost their compiler");
        JSCContext* context = jsc_context_new();
        JSCValue* result = jsc_context_evaluate(context, kScript, -1);
        char* text = jsc_value_to_string(result);
        const std::string got = text ? text : "";
        g_free(text);
        if (got != "5 499999500000 true") fail_with(("scripts ran wrong: " + got).c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor::platform::shell

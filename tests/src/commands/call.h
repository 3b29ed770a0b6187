// Calls page commands through the real dispatcher on a recording shell whose
// data folder is a fresh temporary directory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell/recording.h"
#include "src/invoke.h"
#include "tests/support/commands/answer.h"
#include "tests/support/commands/command_tasks.h"
#include "tests/support/state/temp_dir.h"

namespace quor::commands::testing {

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() { shell->data_root = dir.path(); }
  void TearDown() override { end_command_tasks(); }

  // A fresh shell with this compiled context, on the same data folder.
  void use_context(platform::shell::Context context) {
    shell = std::make_shared<platform::shell::RecordingShell>(std::move(context));
    shell->data_root = dir.path();
  }

  // The reply's JSON text, or the rejection's text after "rejected: ".
  std::string call(const std::string& name, const std::string& args = "{}") {
    auto answer = await_answer(*shell, {.command = name, .args_json = args, .window = "main"});
    if (!answer) return "<no answer>";
    return *answer ? **answer : "rejected: " + answer->error().message();
  }

  quor::testing::TempDir dir;
  std::shared_ptr<platform::shell::RecordingShell> shell = std::make_shared<platform::shell::RecordingShell>();
};

}  // namespace quor::commands::testing

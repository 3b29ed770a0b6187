// A stand-in for the desktop's file chooser on one copy's session bus: the
// copy's open and save dialogs (GTK asks the desktop portal for them when
// GTK_USE_PORTAL is set) answer with the file the test chose, as a user
// picking it would, or are cancelled when none was chosen.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/result.h"

typedef struct _GMainContext GMainContext;
typedef struct _GDBusConnection GDBusConnection;

namespace quor::testing::shell {

class FilePortal {
 public:
  // Serves the portal's name on the bus at `bus_address`; start it before
  // the copy, which looks for the portal when a dialog opens.
  static Result<std::unique_ptr<FilePortal>> start(const std::string& bus_address);
  FilePortal(const FilePortal&) = delete;
  FilePortal& operator=(const FilePortal&) = delete;
  ~FilePortal();

  // The file the next dialog, open or save, answers with.
  void choose(std::filesystem::path file);

  // The bus side's, from its own thread: the choice for a dialog that opens.
  std::optional<std::filesystem::path> next_choice();

 private:
  FilePortal() = default;

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  std::mutex mutex_;
  std::deque<std::filesystem::path> choices_;  // guarded by mutex_
};

}  // namespace quor::testing::shell

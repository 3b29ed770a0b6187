#include "src/standard/credentials.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "core/result.h"

#include "src/logging.h"

namespace quor::standard {

namespace {

// The tokens of this run: the whole store in memory, or the Secret
// Service's items as far as they have been read or written.
class Memory {
 public:
  std::optional<std::optional<std::string>> known(std::string_view instance, std::string_view account) const {
    auto it = items_.find(std::string(instance));
    if (it == items_.end()) return std::nullopt;
    if (!it->second) return std::optional<std::string>();
    if (it->second->first != account) return std::optional<std::string>();
    return std::optional<std::string>(it->second->second);
  }
  void set(std::string_view instance, std::optional<std::pair<std::string, std::string>> item) {
    items_[std::string(instance)] = std::move(item);
  }
  bool knows(std::string_view instance) const { return items_.contains(std::string(instance)); }
  // The account of the instance's item while it holds this token.
  std::optional<std::string> holder(std::string_view instance, std::string_view token) const {
    auto it = items_.find(std::string(instance));
    if (it == items_.end() || !it->second || it->second->second != token) return std::nullopt;
    return it->second->first;
  }

 private:
  // Per instance: its one item (account, token), none when it has none.
  std::map<std::string, std::optional<std::pair<std::string, std::string>>> items_;
};

class MemoryCredentials final : public Credentials {
 public:
  std::optional<std::string> token(std::string_view instance, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return memory_.known(instance, account).value_or(std::nullopt);
  }
  void store(std::string_view instance, std::string_view account, std::string_view token) override {
    std::lock_guard lock(mutex_);
    memory_.set(instance, std::pair{std::string(account), std::string(token)});
  }
  void forget(std::string_view instance, std::string_view token) override {
    std::lock_guard lock(mutex_);
    if (memory_.holder(instance, token)) memory_.set(instance, std::nullopt);
  }
  bool lasting() const override { return false; }

 private:
  std::mutex mutex_;
  Memory memory_;
};

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.quor.StandardSession",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"data", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return text;
}

// A locked or missing default keyring asks for a password, and the call
// waits for an answer that may never come; no call may hold sign-in longer.
constexpr auto kSecretServiceLimit = std::chrono::seconds(3);

void say_not_remembered(const std::string& why) {
  logging::warn("quor::standard",
                "the Secret Service failed or did not answer in time; Standard sessions will not be remembered "
                "across runs",
                {{"err", why}});
}

// Runs a Secret Service call on a thread of its own and waits for it at most
// the limit. Past it the call is cancelled, which dismisses its prompt, and
// left to end on its own: the call holds only what it was given.
template <class T>
Result<T> within_limit(std::function<Result<T>(GCancellable*)> call) {
  struct Job {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Job() { g_object_unref(cancellable); }
  };
  auto job = std::make_shared<Job>();
  std::thread([job, call = std::move(call)] {
    Result<T> result = call(job->cancellable);
    std::lock_guard lock(job->mutex);
    job->result = std::move(result);
    job->done.notify_all();
  }).detach();
  std::unique_lock lock(job->mutex);
  if (!job->done.wait_for(lock, kSecretServiceLimit, [&] { return job->result.has_value(); })) {
    g_cancellable_cancel(job->cancellable);
    return fail("it did not answer within " + std::to_string(kSecretServiceLimit.count()) + " seconds");
  }
  return std::move(*job->result);
}

using SessionItem = std::optional<std::pair<std::string, std::string>>;  // (account, token)

// The instance's item as the Secret Service holds it.
Result<SessionItem> read_item(const std::string& data, const std::string& service, GCancellable* cancellable) {
  GError* error = nullptr;
  GList* found = secret_password_search_sync(
      schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      cancellable, &error, "service", service.c_str(), "data", data.c_str(), nullptr);
  if (error) return fail(error_text(error));
  SessionItem item;
  for (GList* l = found; l; l = l->next) {
    auto* retrievable = static_cast<SecretRetrievable*>(l->data);
    GHashTable* attributes = secret_retrievable_get_attributes(retrievable);
    const auto* owner = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
    SecretValue* value = secret_retrievable_retrieve_secret_sync(retrievable, cancellable, nullptr);
    if (owner && value) item = std::pair{std::string(owner), std::string(secret_value_get_text(value))};
    if (value) secret_value_unref(value);
    g_hash_table_unref(attributes);
  }
  g_list_free_full(found, g_object_unref);
  return item;
}

// Deletes the instance's items (of one account when given).
// Nothing to answer but success; a Status cannot come back from another thread's result.
using Done = std::monostate;

Result<Done> clear_items(const std::string& data, const std::string& service, const std::optional<std::string>& account,
                   GCancellable* cancellable) {
  GError* error = nullptr;
  if (account) {
    secret_password_clear_sync(schema(), cancellable, &error, "service", service.c_str(), "account",
                               account->c_str(), "data", data.c_str(), nullptr);
  } else {
    secret_password_clear_sync(schema(), cancellable, &error, "service", service.c_str(), "data", data.c_str(),
                               nullptr);
  }
  if (error) return fail(error_text(error));
  return Done();
}

Result<Done> store_item(const std::string& data, const std::string& service, const std::string& account,
                  const std::string& token, GCancellable* cancellable) {
  QUOR_TRY(clear_items(data, service, std::nullopt, cancellable));
  GError* error = nullptr;
  const std::string label = "Quor session on " + service;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), token.c_str(), cancellable, &error,
                             "service", service.c_str(), "account", account.c_str(), "data", data.c_str(), nullptr);
  if (error) return fail(error_text(error));
  return Done();
}

// Reads through to the Secret Service once per instance and writes through
// on every change. The first call that fails or outlasts the limit turns the
// store into memory for the rest of the run, said once in the log: every
// later call would wait as long again.
class SecretServiceCredentials final : public Credentials {
 public:
  explicit SecretServiceCredentials(std::string data) : data_(std::move(data)) {}

  std::optional<std::string> token(std::string_view instance, std::string_view account) override {
    std::lock_guard lock(mutex_);
    load(instance);
    return memory_.known(instance, account).value_or(std::nullopt);
  }

  void store(std::string_view instance, std::string_view account, std::string_view token) override {
    std::lock_guard lock(mutex_);
    const std::string service(instance), owner(account), secret(token);
    if (!given_up_) {
      check(within_limit<Done>([data = data_, service, owner, secret](GCancellable* cancellable) {
        return store_item(data, service, owner, secret, cancellable);
      }));
    }
    memory_.set(instance, std::pair{owner, secret});
  }

  void forget(std::string_view instance, std::string_view token) override {
    std::lock_guard lock(mutex_);
    load(instance);
    auto owner = memory_.holder(instance, token);
    if (!owner) return;
    const std::string service(instance);
    if (!given_up_) {
      check(within_limit<Done>(
          [data = data_, service, owner](GCancellable* cancellable) { return clear_items(data, service, owner, cancellable); }));
    }
    memory_.set(instance, std::nullopt);
  }

  bool lasting() const override { return !given_up_; }

 private:
  // Reads the instance's item into memory unless it is there already.
  void load(std::string_view instance) {
    if (given_up_ || memory_.knows(instance)) return;
    const std::string service(instance);
    auto item = within_limit<SessionItem>(
        [data = data_, service](GCancellable* cancellable) { return read_item(data, service, cancellable); });
    if (check(item)) memory_.set(instance, std::move(*item));
  }

  template <class T>
  bool check(const Result<T>& result) {
    if (result) return true;
    given_up_ = true;
    say_not_remembered(result.error().message());
    return false;
  }

  const std::string data_;
  std::mutex mutex_;
  Memory memory_;
  std::atomic<bool> given_up_ = false;
};

}  // namespace

std::unique_ptr<Credentials> memory_credentials() { return std::make_unique<MemoryCredentials>(); }

std::unique_ptr<Credentials> system_credentials(const std::filesystem::path& data_dir) {
  // Without a session bus GLib would try to start one (and an X11 prompt).
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return memory_credentials();
  auto answered = within_limit<Done>([](GCancellable* cancellable) -> Result<Done> {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (!service) return fail(error_text(error));
    g_object_unref(service);
    return Done();
  });
  if (!answered) {
    say_not_remembered(answered.error().message());
    return memory_credentials();
  }
  return std::make_unique<SecretServiceCredentials>(data_dir.string());
}

}  // namespace quor::standard

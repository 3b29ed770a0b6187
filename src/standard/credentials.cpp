#include "src/standard/credentials.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <mutex>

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

// Reads through to the Secret Service once per instance and writes through
// on every change; a refused store or delete is logged, and the item is then
// what memory says for the rest of the run.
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
    clear(service, nullptr);
    GError* error = nullptr;
    const std::string label = "Quor session on " + service;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                               "service", service.c_str(), "account", owner.c_str(), "data", data_.c_str(), nullptr);
    if (error) {
      logging::warn("quor::standard", "the session could not be kept in the Secret Service",
                    {{"instance", service}, {"err", error_text(error)}});
    }
    memory_.set(instance, std::pair{owner, secret});
  }

  void forget(std::string_view instance, std::string_view token) override {
    std::lock_guard lock(mutex_);
    load(instance);
    auto owner = memory_.holder(instance, token);
    if (!owner) return;
    const std::string service(instance);
    clear(service, owner->c_str());
    memory_.set(instance, std::nullopt);
  }

  bool lasting() const override { return true; }

 private:
  // Reads the instance's item into memory unless it is there already.
  void load(std::string_view instance) {
    if (memory_.knows(instance)) return;
    const std::string service(instance);
    GError* error = nullptr;
    GList* found = secret_password_search_sync(
        schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, "service", service.c_str(), "data", data_.c_str(), nullptr);
    if (error) {
      logging::warn("quor::standard", "the session could not be read from the Secret Service",
                    {{"instance", service}, {"err", error_text(error)}});
      return;
    }
    std::optional<std::pair<std::string, std::string>> item;
    for (GList* l = found; l; l = l->next) {
      auto* retrievable = static_cast<SecretRetrievable*>(l->data);
      GHashTable* attributes = secret_retrievable_get_attributes(retrievable);
      const auto* owner = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
      SecretValue* value = secret_retrievable_retrieve_secret_sync(retrievable, nullptr, nullptr);
      if (owner && value) item = std::pair{std::string(owner), std::string(secret_value_get_text(value))};
      if (value) secret_value_unref(value);
      g_hash_table_unref(attributes);
    }
    g_list_free_full(found, g_object_unref);
    memory_.set(instance, std::move(item));
  }

  // Deletes the instance's items (of one account when given).
  void clear(const std::string& service, const char* account) {
    GError* error = nullptr;
    if (account) {
      secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account, "data",
                                 data_.c_str(), nullptr);
    } else {
      secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "data", data_.c_str(),
                                 nullptr);
    }
    if (error) {
      logging::warn("quor::standard", "a session could not be removed from the Secret Service",
                    {{"instance", service}, {"err", error_text(error)}});
    }
  }

  const std::string data_;
  std::mutex mutex_;
  Memory memory_;
};

}  // namespace

std::unique_ptr<Credentials> memory_credentials() { return std::make_unique<MemoryCredentials>(); }

std::unique_ptr<Credentials> system_credentials(const std::filesystem::path& data_dir) {
  // Without a session bus GLib would try to start one (and an X11 prompt).
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return memory_credentials();
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    logging::info("quor::standard", "no Secret Service answered; Standard sessions last for this run only",
                  {{"err", error_text(error)}});
    return memory_credentials();
  }
  g_object_unref(service);
  return std::make_unique<SecretServiceCredentials>(data_dir.string());
}

}  // namespace quor::standard

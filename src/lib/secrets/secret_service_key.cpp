// The Secret Service backend of the settings key. Apart from the trash
// command, this file is the only one in the core that speaks to GLib
// (libsecret); it needs no display.
#include <libsecret/secret.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/dev_log.h"
#include "core/known_folders.h"
#include "secrets/secret_key.h"

namespace qirvo {
namespace {

// A keyring that is locked behind a prompt or a bus that hangs must not hold
// up the settings; after this the key file is used for the whole process.
constexpr auto kServiceTimeout = std::chrono::seconds(3);

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.qirvo.player.SettingsKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

std::optional<SecretKey> decode_key(const char* text) {
  SecretKey key{};
  size_t len = 0;
  if (sodium_base642bin(key.data(), key.size(), text, std::char_traits<char>::length(text), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != key.size())
    return std::nullopt;
  return key;
}

std::optional<SecretKey> lookup_or_create(GCancellable* cancellable) {
  GError* error = nullptr;
  gchar* stored = secret_password_lookup_sync(key_schema(), cancellable, &error, "purpose", "settings-key", nullptr);
  if (error) {
    dev_warn("[secrets]", std::string("Secret Service lookup failed: ") + error->message);
    g_error_free(error);
    return std::nullopt;
  }
  if (stored) {
    auto key = decode_key(stored);
    secret_password_free(stored);
    if (!key) dev_warn("[secrets]", "Secret Service holds a malformed settings key");
    return key;
  }
  SecretKey key{};
  randombytes_buf(key.data(), key.size());
  std::string text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Qirvo Player settings key",
                                           text.c_str(), cancellable, &error, "purpose", "settings-key", nullptr);
  sodium_memzero(text.data(), text.size());
  if (!ok) {
    dev_warn("[secrets]", std::string("Secret Service store failed: ") + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return std::nullopt;
  }
  return key;
}

}  // namespace

std::optional<SecretKey> secret_service_key() {
  if (!known_folders::session_bus_configured()) return std::nullopt;
  GCancellable* cancellable = g_cancellable_new();
  auto promise = std::make_shared<std::promise<std::optional<SecretKey>>>();
  auto result = promise->get_future();
  // The libsecret calls block; run them aside so the wait can be bounded.
  // Detached on purpose: a Secret Service that never answers must not hold
  // the start or the exit. The thread owns its share of the promise and the
  // cancellable, and is cancelled when the wait gives up.
  g_object_ref(cancellable);  // one reference for the worker, one for this wait
  std::thread([promise, cancellable] {
    promise->set_value(lookup_or_create(cancellable));
    g_object_unref(cancellable);
  }).detach();
  if (result.wait_for(kServiceTimeout) != std::future_status::ready) {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    dev_warn("[secrets]", "Secret Service did not answer in time; using the key file");
    return std::nullopt;
  }
  g_object_unref(cancellable);
  return result.get();
}

}  // namespace qirvo

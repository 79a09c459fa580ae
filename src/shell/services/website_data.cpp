/*
 * Empties the web profile's caches asynchronously: clear_cache starts the work and returns, and a
 * failure WebKit reports later goes to dev_warn, not to the caller.
 */
#include "core/dev_log.h"
#include "shell/services/services.h"

namespace qirvo {
namespace {

class WebKitWebsiteData : public WebsiteData {
 public:
  // Takes its own reference, given back in the destructor; a null manager is accepted and makes
  // clear_cache return an error text.
  explicit WebKitWebsiteData(WebKitWebsiteDataManager* manager)
      : manager_(manager ? WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager)) : nullptr) {}
  ~WebKitWebsiteData() override {
    if (manager_) g_object_unref(manager_);
  }

  std::optional<std::string> clear_cache() override {
    if (!manager_) return "the web profile is not available";
    // The HTTP caches and the pages' cache storage; cookies (the account's
    // login), local storage and IndexedDB stay.
    auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                                     WEBKIT_WEBSITE_DATA_DOM_CACHE);
    // Timespan 0 clears entries of every age. The callback captures nothing and gets null user
    // data, so it does not depend on this object still existing when WebKit finishes.
    webkit_website_data_manager_clear(
        manager_, types, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
            dev_warn("[cache]", std::string("清除 WebView 缓存失败: ") + (error ? error->message : "unknown error"));
            g_clear_error(&error);
          }
        },
        nullptr);
    // No value means the clearing was started, not that it succeeded.
    return std::nullopt;
  }

 private:
  WebKitWebsiteDataManager* manager_;
};

}  // namespace

std::unique_ptr<WebsiteData> make_website_data(WebKitWebsiteDataManager* manager) {
  return std::make_unique<WebKitWebsiteData>(manager);
}

}  // namespace qirvo

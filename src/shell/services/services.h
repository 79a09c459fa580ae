#pragma once
// The GTK and WebKit implementations of the platform services that
// AppHandle offers (desktop(), dialogs(), website_data()). The shell's
// AppHandle creates each once, on the UI thread, and keeps it for the life
// of the process.
#include <webkit2/webkit2.h>

#include <memory>

#include "display/desktop_services.h"
#include "display/dialog_service.h"
#include "display/website_data.h"

namespace qirvo {

// Default handlers through GIO; the file manager through
// org.freedesktop.FileManager1 on the session bus.
std::unique_ptr<DesktopServices> make_desktop_services();

// GtkFileChooserNative dialogs (the desktop portal where one runs).
std::unique_ptr<DialogService> make_dialog_service();

// Cache clearing on the shared profile's data manager (the one of the web
// context all three views use).
std::unique_ptr<WebsiteData> make_website_data(WebKitWebsiteDataManager* manager);

}  // namespace qirvo

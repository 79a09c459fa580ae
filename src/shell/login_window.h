#pragma once
// The account's web side in WebKitGTK: the shared profile's cookie store and
// the login window. The login window's view uses the shared web context
// (the same cookie jar as the application's views) but is not related to
// them, so its remote page runs in a web process of its own; it has its own
// content manager with no message handler and no bridge script, a rule
// list that stops every plain http request before it is sent, and no
// developer tools. Popups its pages open are views related to it with the
// same rules, each in a window of its own, closed with it.
#include <webkit2/webkit2.h>

#include <memory>

#include "display/account_web.h"

namespace qirvo {

class ShellApp;

// Under `automation`, the views are controlled by automation, so that
// WebDriver reaches them like the application's.
std::unique_ptr<AccountWeb> make_account_web(ShellApp& app, WebKitWebContext* context,
                                             WebKitWebsiteDataManager* data_manager, bool automation);

}  // namespace qirvo

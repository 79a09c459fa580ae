#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qirvo {

// The boundary between the application's pages and the frames inside them
// (theme backgrounds, the scripts' sandbox frames, any page such a frame
// opens, remote ones included). The scheme handlers learn only which view
// a request comes from, never which frame; WebKit's content rules do know
// the frame, so a rule list refuses every load of the application scheme,
// the asset scheme and this computer's literal loopback addresses made in a
// child frame, before it reaches a handler or a socket. Top frames keep all
// three. Every other way to this computer or the user's network is refused
// for all frames by the web views' proxy, by the address connected to.
//
// WebKit keeps compiled rule lists on disk, here in `store_dir`; `done` runs
// once on the UI thread with the filter (owned by the caller) or null and
// an error text.
void compile_child_frame_boundary(const std::filesystem::path& store_dir,
                                  std::function<void(WebKitUserContentFilter*, std::string error)> done);

// The account's login window and its popups: no request of any frame goes
// out over plain http (or ws), so that the service's cookies without the
// Secure flag never travel in the clear. Compiled and kept like the list
// above.
void compile_login_view_rules(const std::filesystem::path& store_dir,
                              std::function<void(WebKitUserContentFilter*, std::string error)> done);

}  // namespace qirvo

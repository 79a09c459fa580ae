// The radio's directory command: one GET of an allowed radio API URL for the
// main window. The answer has the relay's response shape.
#include "commands/radio.h"

#include "commands/http_proxy.h"
#include "network/proxy_settings.h"
#include "radio/radio_config.h"
#include "radio/radio_request.h"
#include "radio/radio_url.h"
#include "settings/app_config_store.h"

namespace qirvo {

// Refuses a wrong caller or URL before the transfer starts, then answers in one of two ways:
// directly when a check or the start itself fails, or through the responder once the transfer
// reports its outcome.
void register_radio_commands(CommandTable& table) {
  table.add("radio_request", Runs::Task, [](CallContext& ctx) {
    const std::string url_text = ctx.args.text("url");
    const std::uint64_t timeout_ms = ctx.args.u64("timeoutMs");
    if (auto refused = require_main_window(ctx, guard_text::kRadio)) return *refused;

    auto url = radio::radio_url_allowed(url_text, radio::music_service_host());
    if (!url) return Reply::error(radio::failure::kRefusedUrl);

    radio::RadioRequest request{*url, radio::radio_timeouts(timeout_ms), http_client_proxy(app_proxy_settings()),
                                radio::radio_user_agent(QIRVO_VERSION)};
    // The callback captures the responder by value and not ctx, because it may run after this
    // handler has returned.
    auto failed = radio::start_radio_request(request, [responder = ctx.responder](radio::RadioOutcome outcome) {
      if (auto* failure = std::get_if<radio::RadioFailure>(&outcome)) return responder(Reply::error(failure->text));
      // Reached only when the outcome holds no RadioFailure; std::get throws if it holds anything
      // but an HttpResponse.
      responder(http_wire::relay_reply(std::get<http::HttpResponse>(outcome)));
    });
    if (failed) return Reply::error(failed->text);
    return Reply::later();
  });
}

}  // namespace qirvo

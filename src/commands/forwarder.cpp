// Commands of the media forwarder, and the wiring that starts its server for
// the set-up step.
#include "commands/forwarder.h"

#include <memory>

#include "forwarder/forwarder_server.h"
#include "forwarder/forwarder_state.h"
#include "runtime/task_runtime.h"
#include "settings/app_config_store.h"

namespace qirvo {

void register_forwarder_commands(CommandTable& table) {
  // The port once the listener is bound, null before.
  table.add("forwarder_get_port", Runs::Ui, [](CallContext& ctx) {
    const std::uint16_t port = ctx.app.state<ForwarderPortState>().port.load();
    return port == 0 ? Reply::null() : Reply::value(Json(port));
  });
  // The per-launch token that every forwarder URL carries as `token`. Only
  // the application's own pages reach commands, so only they can build
  // forwarder URLs that the server accepts.
  table.add("forwarder_get_token", Runs::Ui,
            [](CallContext& ctx) { return Reply::value(Json(ctx.app.state<ForwarderPortState>().token)); });
}

forwarder::ForwarderConfig media_forwarder_config() {
  forwarder::ForwarderConfig config;
  config.proxy_settings = app_proxy_settings;
  return config;
}

void start_media_forwarder(AppHandle& app) {
  auto& state = app.state<ForwarderPortState>();
  auto server = std::make_shared<forwarder::ForwarderServer>(media_forwarder_config(), state.token);
  app.tasks().start_service(
      [&app, &state, server] {
        run_forwarder_server(*server, state,
                             [&app](std::uint16_t port) { app.events().emit("forwarder-port-changed", Json(port)); });
      },
      [server] { server->stop(); });
}

}  // namespace qirvo

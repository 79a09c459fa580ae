#include "commands/app_config.h"

#include "settings/app_config_store.h"

namespace qirvo {

void register_app_config_commands(CommandTable& table) {
  // The stored settings object, or null when there is no usable file: a copy
  // of the store's snapshot, so the UI thread reads no file.
  table.add("app_config_sync", Runs::Ui, [](CallContext&) { return Reply::value(load_app_config()); });

  // Writes run on the file-work queue, in the order the calls came, and
  // answer once the file is durably replaced.
  table.add("app_config_set", Runs::Serial, [](CallContext& ctx) {
    Json patch = ctx.args.json("config");
    if (auto error = patch_app_config(ctx.app.events(), std::move(patch))) return Reply::error(*error);
    return Reply::null();
  });

  table.add("app_config_reset", Runs::Serial, [](CallContext& ctx) {
    reset_app_config(ctx.app.events());
    return Reply::null();
  });
}

}  // namespace qirvo

/*
 * Lets pages append a log entry, read the logs back and clear them, passing each call to the
 * diagnostics log and turning the outcome into a reply. A failure reported as text reaches the
 * page unchanged, while an exception is replaced by a fixed message for that command. Reading and
 * clearing check the calling window before they touch the logs.
 */
#include "commands/diagnostics.h"

#include "diagnostics/diagnostics_log.h"

namespace qirvo {
namespace {
constexpr const char* kMainOnly = "仅主窗口可以管理诊断日志";
}

void register_diagnostics_commands(CommandTable& table) {
  table.add("log_entry", Runs::TaskPool, [](CallContext& ctx) {
    Json entry = ctx.args.json("entry");
    std::optional<std::string> error;
    try {
      error = append_log_entry(std::move(entry));
    } catch (...) {
      return Reply::error("日志写入任务失败");
    }
    return error ? Reply::error(*error) : Reply::null();
  });

  table.add("get_diagnostic_logs", Runs::TaskPool, [](CallContext& ctx) {
    if (auto refusal = require_main_window(ctx, kMainOnly)) return *refusal;
    Json header = environment_header();
    std::string error;
    std::optional<DiagnosticLogs> logs;
    try {
      logs = read_diagnostic_logs(header, &error);
    } catch (...) {
      return Reply::error("日志读取任务失败");
    }
    // Empty logs here mean the read failed, and the reason was filled in through the `error`
    // pointer.
    if (!logs) return Reply::error(error);
    return Reply::value(OrderedJson{{"path", logs->path}, {"content", logs->content}});
  });

  table.add("clear_diagnostic_logs", Runs::TaskPool, [](CallContext& ctx) {
    if (auto refusal = require_main_window(ctx, kMainOnly)) return *refusal;
    std::optional<std::string> error;
    try {
      error = clear_log_files();
    } catch (...) {
      return Reply::error("日志清空任务失败");
    }
    return error ? Reply::error(*error) : Reply::null();
  });
}

}  // namespace qirvo

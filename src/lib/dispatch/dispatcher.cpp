#include "dispatch/dispatcher.h"

#include <memory>

#include "dispatch/serial_queue.h"
#include "runtime/task_runtime.h"

namespace qirvo {
namespace {

// Reads the arguments, runs the body and answers. Whatever the body does
// (answers, defers, throws), the call is answered exactly once: the
// responder ignores every answer after the first, and one that is dropped
// unanswered answers for itself.
void answer_call(AppHandle& app, const CommandBody& body, Invocation& inv, std::optional<Args> parsed = {}) {
  Responder responder = inv.responder;
  try {
    CallContext ctx{app, inv.window, inv.window_label,
                    parsed ? std::move(*parsed) : Args::parse(inv.command, inv.args_json, std::move(inv.texts)),
                    inv.responder};
    Reply reply = body(ctx);
    if (!reply.deferred) responder(std::move(reply));
  } catch (const std::exception& ex) {
    responder(Reply::error(ex.what()));
  } catch (...) {
    responder(Reply::error("command `" + inv.command + "` failed"));
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, AppHandle& app, Invocation&& invocation) {
  // A page off the application's origin (the account window's remote login
  // page, say) gets none of the program's commands, known or not.
  if (!invocation.trusted_origin) {
    invocation.responder(Reply::error("Command " + invocation.command +
                                      " not allowed: the calling page is not on the application's origin"));
    return true;
  }
  const CommandSpec* spec = table.find(invocation.command);
  if (!spec) return false;

  switch (spec->runs) {
    case Runs::Ui: answer_call(app, spec->body, invocation); break;
    case Runs::Serial:
      app.states().manage<FileWorkQueue>().queue.post(
          [&app, body = spec->body, inv = std::move(invocation)]() mutable { answer_call(app, body, inv); });
      break;
    case Runs::Task:
      app.tasks().spawn(
          [&app, body = spec->body, inv = std::move(invocation)]() mutable { answer_call(app, body, inv); });
      break;
    case Runs::TaskPool:
      // The task reads the arguments; the body's work goes to the blocking
      // pool, so a slow body holds no task worker while it waits.
      app.tasks().spawn([&app, body = spec->body, inv = std::move(invocation)]() mutable {
        auto args = std::make_shared<Args>(Args::parse(inv.command, inv.args_json, std::move(inv.texts)));
        app.tasks().spawn_blocking([&app, body = std::move(body), inv = std::move(inv), args]() mutable {
          answer_call(app, body, inv, std::move(*args));
        });
      });
      break;
  }
  return true;
}

}  // namespace qirvo

#pragma once
// The shape of one native command: how a body reads its keyed arguments,
// what it answers, and where the dispatcher runs it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "core/json.h"

namespace qirvo {

// Where a command runs: on the UI thread inside the dispatcher, as a task of
// the runtime, or as a task whose body runs on the blocking pool.
enum class Runs { Ui, Task, TaskPool };

// What a call answers: a JSON text on success, the CommandError text on
// failure. `deferred` means the body took the responder and answers later.
struct Reply {
  bool ok = true;
  bool deferred = false;
  std::string text;  // JSON text when ok, error text otherwise

  static Reply null() { return {true, false, "null"}; }
  static Reply value(const Json& v) { return {true, false, v.dump(-1, ' ', false, Json::error_handler_t::replace)}; }
  static Reply value(const OrderedJson& v) { return {true, false, v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)}; }
  static Reply error(std::string message) { return {false, false, std::move(message)}; }
  static Reply later() { return {true, true, {}}; }
};

// The one-shot answer channel to the calling page. Safe to call from any
// thread; every call after the first is ignored.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string text)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void operator()(const Reply& reply) const;
  void resolve(const Json& value) const { (*this)(Reply::value(value)); }
  void reject(std::string message) const { (*this)(Reply::error(std::move(message))); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An argument that is missing, null where null is refused, or of the wrong
// kind. The dispatcher answers it as the shell's argument error.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads keyed arguments from the call's argument object under the rules of
// each kind. A value that is not an object behaves like an empty object.
class Args {
 public:
  Args(std::string command, Json object);

  std::string text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optional_boolean(const char* key) const;
  std::uint64_t u64(const char* key) const;
  std::optional<std::uint64_t> optional_u64(const char* key) const;
  std::optional<std::vector<std::string>> optional_text_list(const char* key) const;
  std::optional<std::map<std::string, std::string>> optional_text_map(const char* key) const;
  // Any JSON value; a missing key is refused, null is accepted as null.
  Json json(const char* key) const;
  // A record: `reader` gets the raw value and throws ArgumentError (or returns
  // nullopt) to refuse it. Missing and null are refused unless `optional`.
  template <typename T, typename Reader>
  std::optional<T> record(const char* key, bool optional, Reader reader) const {
    const Json* v = find(key);
    if (!v || v->is_null()) {
      if (optional) return std::nullopt;
      throw refusal(key, "missing");
    }
    std::optional<T> out;
    try {
      out = reader(*v);
    } catch (const ArgumentError&) {
      throw;
    } catch (const std::exception& ex) {
      throw refusal(key, ex.what());
    }
    if (!out) throw refusal(key, "invalid value");
    return out;
  }

  const std::string& command() const { return command_; }
  ArgumentError refusal(const char* key, const std::string& why) const;

 private:
  const Json* find(const char* key) const;
  std::string command_;
  Json object_;
};

// Everything a body gets: the implicit arguments (app, calling window and its
// label), the keyed arguments, and the responder for deferred answers.
struct CallContext {
  AppHandle& app;
  Window* window;           // the calling window (nullptr outside a window)
  std::string window_label;
  Args args;
  Responder responder;
};

using CommandBody = std::function<Reply(CallContext&)>;

struct CommandSpec {
  std::string name;
  Runs runs = Runs::Ui;
  CommandBody body;
};

// The table of native commands. Modules add theirs at start-up; lookups match
// the whole name byte for byte.
class CommandTable {
 public:
  void add(std::string name, Runs runs, CommandBody body);
  const CommandSpec* find(std::string_view name) const;
  size_t size() const { return commands_.size(); }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandSpec, std::less<>> commands_;
};

// The main-window guard of the seven guarded bodies: nullopt when the caller
// is "main", else the refusal to answer.
inline std::optional<Reply> require_main_window(const CallContext& ctx, const char* refusal) {
  if (ctx.window_label == "main") return std::nullopt;
  return Reply::error(refusal);
}

}  // namespace qirvo

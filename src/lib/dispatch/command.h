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
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "display/app_handle.h"

namespace qirvo {

// Where a command runs: on the UI thread inside the dispatcher, as a task of
// the runtime, or as a task whose body runs on the blocking pool. `Serial`
// commands are UI commands whose work must not hold the UI thread (file
// reads and writes of many megabytes): the dispatcher hands the whole call,
// argument parsing included, to one serial file-work queue, so they run one
// after another in the order the calls arrived, as they would on the UI
// thread, while the main loop stays responsive.
enum class Runs { Ui, Task, TaskPool, Serial };

// What a call answers: a JSON text on success, the CommandError text on
// failure. `deferred` means the body took the responder and answers later.
// A success may also hold raw bytes or a plain UTF-8 string instead of JSON
// (`kind`): the page gets bytes as bytes and the string as a string, and a
// large one never needs escaping, copying into JSON or parsing twice.
struct Reply {
  enum class Kind { Json, Bytes, Text };
  bool ok = true;
  bool deferred = false;
  std::string text;  // JSON text when ok, error text otherwise; the bytes or string of the other kinds
  Kind kind = Kind::Json;

  static Reply null() { return {true, false, "null"}; }
  static Reply value(const Json& v) { return {true, false, v.dump(-1, ' ', false, Json::error_handler_t::replace)}; }
  static Reply value(const OrderedJson& v) {
    return {true, false, v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)};
  }
  static Reply error(std::string message) { return {false, false, std::move(message)}; }
  static Reply later() { return {true, true, {}}; }
  static Reply bytes(std::string data) { return {true, false, std::move(data), Kind::Bytes}; }
  // `utf8` must be valid UTF-8.
  static Reply string(std::string utf8) { return {true, false, std::move(utf8), Kind::Text}; }
  // The answer as JSON text (a byte array, a JSON string, or as it is).
  std::string json_text() &&;
};

// Bytes as a JSON array of integers 0 to 255, the form a JSON-only receiver
// gets a binary answer in. Written directly: a 10 MB file would otherwise
// become ten million JSON values first.
std::string json_byte_array(std::string_view data);

// The one-shot answer channel to the calling page. Safe to call from any
// thread; every call after the first is ignored. A call whose every copy of
// the responder is dropped unanswered (a body that lost it, a job dropped by
// a stopping pool) is answered with an error then, so no page promise is
// left pending for ever.
class Responder {
 public:
  // A receiver of JSON texts: other kinds reach it as Reply::json_text.
  using Sink = std::function<void(bool ok, std::string text)>;
  // A receiver of the whole reply, binary answers as they are.
  using ReplySink = std::function<void(Reply&& reply)>;
  Responder() = default;
  explicit Responder(Sink sink);
  explicit Responder(ReplySink sink);
  void operator()(const Reply& reply) const;
  void operator()(Reply&& reply) const;  // hands the text on without a copy
  void resolve(const Json& value) const { (*this)(Reply::value(value)); }
  void reject(std::string message) const { (*this)(Reply::error(std::move(message))); }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An argument that is missing, null where null is refused, or of the wrong
// kind. The dispatcher answers it as the shell's argument error:
//   invalid args `<key>` for command `<command>`: <reason>
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a record reader throws for a value it refuses; Args::record wraps the
// message into the argument error of the key.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a refused JSON value is named in argument errors: null, boolean `true`,
// integer `5`, floating point `2.0`, string "x", sequence, map.
std::string describe_json_kind(const Json& value);
// "invalid type: <kind of value>, expected <expected>"
std::string invalid_type(const Json& value, std::string_view expected);

// Argument objects nested deeper than this are refused: values deeper than
// that would recurse without bound when serialised again, and no command
// takes anything close to it.
inline constexpr int kMaxArgumentDepth = 128;

// Strings of the argument object that the page sent apart from its JSON
// text, as they are (UTF-8): key → text. The bridge sends long texts so,
// which then need neither escaping nor parsing.
using SeparateTexts = std::vector<std::pair<std::string, std::string>>;

// Reads keyed arguments from the call's argument object under the rules of
// each kind. A value that is not an object behaves like an empty object.
class Args {
 public:
  Args(std::string command, Json object);
  // Parses the argument text as the page sent it. Text that is not JSON or
  // nests deeper than kMaxArgumentDepth does not fail here: every keyed read
  // is then refused, so a command that reads no argument still runs.
  // `texts` join the object as string values; one that repeats a key of the
  // text makes every keyed read refused.
  static Args parse(std::string command, std::string_view json_text, SeparateTexts texts = {});

  // A reference into the argument object, valid while it lives: a long text
  // is read without a copy.
  const std::string& text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optional_boolean(const char* key) const;
  std::uint64_t u64(const char* key) const;
  std::optional<std::uint64_t> optional_u64(const char* key) const;
  std::optional<std::vector<std::string>> optional_text_list(const char* key) const;
  // A list of strings that must be given; null reads as an empty list.
  std::vector<std::string> text_list(const char* key) const;
  std::optional<std::map<std::string, std::string>> optional_text_map(const char* key) const;
  // Any JSON value; a missing key is refused, null is accepted as null.
  const Json& json(const char* key) const;
  // A record: `reader` gets the raw value and throws ArgumentError (or returns
  // nullopt) to refuse it. Missing and null are refused unless `optional`.
  template <typename T, typename Reader>
  std::optional<T> record(const char* key, bool optional, Reader reader) const {
    const Json* v = find(key);
    if (!v || v->is_null()) {
      if (optional) return std::nullopt;
      throw missing(key);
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
  ArgumentError missing(const char* key) const;

 private:
  Args() = default;
  // The value under `key`, nullptr when missing; throws when the whole text
  // could not be read.
  const Json* find(const char* key) const;
  std::string command_;
  Json object_;
  std::string unreadable_;  // why the argument text could not be read
};

// The texts of the main-window guard of the seven guarded commands.
namespace guard_text {
inline constexpr const char* kMediaState = "仅主窗口可以更新系统播放状态";  // desktop_media_update
inline constexpr const char* kDiagnostics = "仅主窗口可以管理诊断日志";     // get/clear_diagnostic_logs
inline constexpr const char* kAppUpdate = "仅主窗口可管理应用更新";         // check/download/install_app_update
inline constexpr const char* kRadio = "电台网络命令仅供主窗口使用";         // radio_request
}  // namespace guard_text

// Everything a body gets: the implicit arguments (app, calling window and its
// label), the keyed arguments, and the responder for deferred answers.
// `window` may be touched only on the UI thread: a Task, TaskPool or Serial
// body that needs it goes through app.run_on_ui.
struct CallContext {
  AppHandle& app;
  Window* window;  // the calling window (nullptr outside a window)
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
// is "main" (exactly those four bytes), else the refusal to answer. Call it
// after every argument is read and before any other work.
inline std::optional<Reply> require_main_window(const CallContext& ctx, const char* refusal) {
  if (ctx.window_label == "main") return std::nullopt;
  return Reply::error(refusal);
}

}  // namespace qirvo

/*
 * Turns a command's argument text into checked values and carries its answer back exactly once.
 * Args::parse builds the argument object and only records a failure; the typed readers go through
 * Args::find, which throws it as an ArgumentError naming key and command. The answer travels as a
 * Reply through a Responder, whose copies share one state, so the first real answer wins.
 * CommandTable maps each name to its body and to where that runs.
 */
#include "dispatch/command.h"

#include <array>
#include <atomic>
#include <cstring>

namespace qirvo {

// ---- Reply -----------------------------------------------------------------

std::string json_byte_array(std::string_view data) {
  // Each byte's decimal digits with the comma that follows them, looked up.
  struct Entry {
    // Room for the longest entry, "255,", without a terminating zero.
    char text[4];
    unsigned char size;
  };
  static const auto kEntries = [] {
    std::array<Entry, 256> t{};
    for (int i = 0; i < 256; ++i) {
      std::string s = std::to_string(i) + ",";
      std::copy(s.begin(), s.end(), t[i].text);
      t[i].size = static_cast<unsigned char>(s.size());
    }
    return t;
  }();
  std::string out;
  // The worst case is four characters for each byte plus the two brackets. This also keeps the
  // fixed copy of 4 inside the buffer at the last byte.
  out.resize(data.size() * 4 + 2);
  char* p = out.data();
  *p++ = '[';
  // Read as unsigned char so that bytes from 0x80 up index entries 128 to 255 and never become
  // negative.
  for (unsigned char byte : data) {
    const Entry& e = kEntries[byte];
    std::memcpy(p, e.text, 4);  // always copy 4: the spare bytes are overwritten next
    p += e.size;
  }
  // The bytes 7 and 255 have produced "[7,255," by now; stepping back lets the bracket overwrite
  // the comma, and the 10 reserved characters shrink to the 7 of "[7,255]". Empty input has no
  // comma to remove and gives "[]".
  if (!data.empty()) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

std::string Reply::json_text() && {
  // An error text goes out as plain text, whatever `kind` says, and is not quoted as JSON.
  if (!ok) return std::move(text);
  switch (kind) {
    case Kind::Bytes: return json_byte_array(text);
    case Kind::Text: return Json(std::move(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    case Kind::Json: break;
  }
  return std::move(text);
}

// ---- Responder -------------------------------------------------------------

struct Responder::State {
  // Whoever changes this from false to true delivers; the atomic exchange lets exactly one of
  // several racing threads do so.
  std::atomic<bool> answered{false};
  Sink sink;
  ReplySink reply_sink;
  void deliver(Reply&& reply) {
    if (reply_sink) {
      reply_sink(std::move(reply));
    } else if (sink) {
      const bool ok = reply.ok;
      sink(ok, std::move(reply).json_text());
    }
  }
  // Runs when the last Responder copy is gone. Exceptions from the sink are swallowed because one
  // that left a destructor would end the process.
  ~State() {
    if (!answered.exchange(true)) {
      try {
        deliver(Reply::error("the command ended without an answer"));
      } catch (...) {
      }
    }
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Responder::Responder(ReplySink sink) : state_(std::make_shared<State>()) { state_->reply_sink = std::move(sink); }

// Copies the reply, then uses the moving overload, so the rules for answering exist in one place.
void Responder::operator()(const Reply& reply) const { (*this)(Reply(reply)); }

void Responder::operator()(Reply&& reply) const {
  // A deferred reply returns before `answered` is set, which leaves the channel open for the real
  // answer. A default-constructed Responder has no state and ignores the call.
  if (!state_ || reply.deferred) return;
  if (state_->answered.exchange(true)) return;
  state_->deliver(std::move(reply));
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

// ---- argument errors ---------------------------------------------------------

std::string describe_json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // The text comes from the page or another caller and may hold ill-formed UTF-8; replacing it
    // keeps the error message itself from throwing.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return v.type_name();
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_kind(v) + ", expected " + std::string(expected);
}

// ---- Args ------------------------------------------------------------------

namespace {

// The DOM builder of the JSON library, with a depth count in front: parsing
// stops at the first container deeper than the limit, so the check costs no
// second pass over the text.
class DepthLimitedSax {
 public:
  // The second argument turns off the library builder's own exceptions; errors are reported
  // through the return values and `error`.
  explicit DepthLimitedSax(Json& root) : dom_(root, false) {}
  bool too_deep = false;

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // enter runs first, so a container beyond the limit never reaches the builder. Returning false
  // makes the parser stop there.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <typename Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    error = ex.what();
    return false;
  }
  std::string error;

 private:
  bool enter() {
    // With the limit at 128, the 128th open container is accepted and the 129th refused. The end
    // handlers count down again, so siblings do not add up.
    if (++depth_ > kMaxArgumentDepth) {
      too_deep = true;
      return false;
    }
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
};

// Only integer literals from 0 to 2^64-1: the parser keeps those as unsigned
// numbers; a fraction or exponent (2.0, 1e3) or an out-of-range value parses
// as a float, a negative one (-0 included) as a signed integer.
std::optional<std::uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return std::nullopt;
}

std::string u64_refusal(const Json& v) {
  // The library counts unsigned numbers as integers too, hence the second test. So -1 gives
  // "invalid value: integer `-1`, expected u64", while 2.0 is reported as an invalid type.
  if (v.is_number_integer() && !v.is_number_unsigned())
    return "invalid value: " + describe_json_kind(v) + ", expected u64";
  return invalid_type(v, "u64");
}

}  // namespace

Args::Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {
  if (!object_.is_object()) object_ = Json::object();
}

Args Args::parse(std::string command, std::string_view json_text, SeparateTexts texts) {
  Args out;
  out.command_ = std::move(command);
  Json root;
  DepthLimitedSax sax(root);
  // The final `true` asks for strict parsing: anything but white space after the first value is an
  // error.
  bool ok = Json::sax_parse(json_text.begin(), json_text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  // Checked before `ok`, because stopping for depth also makes the parse fail but leaves `error`
  // empty.
  if (sax.too_deep)
    out.unreadable_ = "recursion limit exceeded: more than " + std::to_string(kMaxArgumentDepth) + " nested levels";
  else if (!ok) out.unreadable_ = "the argument object is not valid JSON: " + sax.error;
  else out.object_ = std::move(root);
  // After a failed parse object_ is still null, and valid JSON may be an array or a number; both
  // become an empty object so that the separate texts can be added.
  if (!out.object_.is_object()) out.object_ = Json::object();
  for (auto& [key, text] : texts) {
    // Catches a key already in the JSON text as well as one repeated among `texts`.
    if (out.object_.contains(key)) {
      out.unreadable_ = "the argument `" + key + "` is given twice";
      break;
    }
    out.object_[key] = Json(std::move(text));  // moved, not copied
  }
  return out;
}

const Json* Args::find(const char* key) const {
  // Thrown at the first keyed read rather than in parse, and worded with the key that was asked
  // for.
  if (!unreadable_.empty()) throw refusal(key, unreadable_);
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

ArgumentError Args::refusal(const char* key, const std::string& why) const {
  return ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why);
}

// For key `path` of command `open` the full text is "invalid args `path` for command `open`:
// command open missing required key path".
ArgumentError Args::missing(const char* key) const {
  return refusal(key, "command " + command_ + " missing required key " + key);
}

// An explicit null is refused here as a wrong type, not as a missing key; the optional readers
// treat both as not given.
const std::string& Args::text(const char* key) const {
  const Json* v = find(key);
  if (!v) throw missing(key);
  if (!v->is_string()) throw refusal(key, invalid_type(*v, "a string"));
  return v->get_ref<const std::string&>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw refusal(key, invalid_type(*v, "a string"));
  return v->get<std::string>();
}

bool Args::boolean(const char* key) const {
  const Json* v = find(key);
  if (!v) throw missing(key);
  if (!v->is_boolean()) throw refusal(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) throw refusal(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

std::uint64_t Args::u64(const char* key) const {
  const Json* v = find(key);
  if (!v) throw missing(key);
  if (auto n = as_u64(*v)) return *n;
  throw refusal(key, u64_refusal(*v));
}

std::optional<std::uint64_t> Args::optional_u64(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (auto n = as_u64(*v)) return *n;
  throw refusal(key, u64_refusal(*v));
}

std::optional<std::vector<std::string>> Args::optional_text_list(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) throw refusal(key, invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    // One wrong element refuses the whole list, and the message describes that element rather than
    // the array.
    if (!e.is_string()) throw refusal(key, invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::string> Args::text_list(const char* key) const {
  // Tells a missing key from null, which optional_text_list reports alike as nullopt; only null
  // then becomes the empty list.
  if (!find(key)) throw missing(key);
  return optional_text_list(key).value_or(std::vector<std::string>{});
}

std::optional<std::map<std::string, std::string>> Args::optional_text_map(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) throw refusal(key, invalid_type(*v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : v->items()) {
    if (!e.is_string()) throw refusal(key, invalid_type(e, "a string"));
    out.emplace(k, e.get<std::string>());
  }
  return out;
}

const Json& Args::json(const char* key) const {
  const Json* v = find(key);
  if (!v) throw missing(key);
  return *v;
}

// ---- CommandTable ------------------------------------------------------------

void CommandTable::add(std::string name, Runs runs, CommandBody body) {
  // The key needs its own copy because `name` is moved into the spec. Adding a name again replaces
  // the earlier command.
  std::string key = name;
  commands_.insert_or_assign(std::move(key), CommandSpec{std::move(name), runs, std::move(body)});
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  // The map's transparent comparison looks up the string_view directly, without building a
  // std::string.
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// The names come out in the map's byte order, not in the order they were added.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

}  // namespace qirvo

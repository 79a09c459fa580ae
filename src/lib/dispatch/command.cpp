#include "dispatch/command.h"

#include <atomic>
#include <limits>

namespace qirvo {

struct Responder::State {
  std::atomic<bool> answered{false};
  Sink sink;
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::operator()(const Reply& reply) const {
  if (!state_ || reply.deferred) return;
  if (state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(reply.ok, reply.text);
}

Args::Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {
  if (!object_.is_object()) object_ = Json::object();
}

const Json* Args::find(const char* key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

ArgumentError Args::refusal(const char* key, const std::string& why) const {
  return ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why);
}

namespace {
const char* kind_name(const Json& v) { return v.type_name(); }
}  // namespace

std::string Args::text(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) throw refusal(key, "missing required key");
  if (!v->is_string()) throw refusal(key, std::string("expected a string, got ") + kind_name(*v));
  return v->get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw refusal(key, std::string("expected a string, got ") + kind_name(*v));
  return v->get<std::string>();
}

bool Args::boolean(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) throw refusal(key, "missing required key");
  if (!v->is_boolean()) throw refusal(key, std::string("expected a boolean, got ") + kind_name(*v));
  return v->get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) throw refusal(key, std::string("expected a boolean, got ") + kind_name(*v));
  return v->get<bool>();
}

namespace {
// Only integer literals from 0 to 2^64-1: the parser keeps those as unsigned
// numbers; a fraction or exponent (2.0, 1e3) or an out-of-range value parses
// as a float, a negative one as a signed integer.
std::optional<std::uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return std::nullopt;
}
}  // namespace

std::uint64_t Args::u64(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) throw refusal(key, "missing required key");
  if (auto n = as_u64(*v)) return *n;
  throw refusal(key, "expected an unsigned 64-bit integer");
}

std::optional<std::uint64_t> Args::optional_u64(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (auto n = as_u64(*v)) return *n;
  throw refusal(key, "expected an unsigned 64-bit integer");
}

std::optional<std::vector<std::string>> Args::optional_text_list(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) throw refusal(key, "expected an array of strings");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    if (!e.is_string()) throw refusal(key, "expected an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::map<std::string, std::string>> Args::optional_text_map(const char* key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) throw refusal(key, "expected an object of strings");
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : v->items()) {
    if (!e.is_string()) throw refusal(key, "expected an object of strings");
    out.emplace(k, e.get<std::string>());
  }
  return out;
}

Json Args::json(const char* key) const {
  const Json* v = find(key);
  if (!v) throw refusal(key, "missing required key");
  return *v;
}

void CommandTable::add(std::string name, Runs runs, CommandBody body) {
  std::string key = name;
  commands_.insert_or_assign(std::move(key), CommandSpec{std::move(name), runs, std::move(body)});
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

}  // namespace qirvo

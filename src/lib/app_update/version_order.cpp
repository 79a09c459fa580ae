/*
 * Decides which of two version texts is newer by trying the strictest reading first. Both texts
 * must fit a reading for it to count: semantic versions, then dotted numbers, then plain bytes.
 * Parse errors are thrown to outside callers but turned into an empty result inside the
 * comparison, where they only select the next reading.
 */
#include "app_update/version_order.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qirvo {
namespace {

std::uint64_t parse_number(const std::string& text, const std::string& whole) {
  // "0" is accepted, "01" and an empty part are not.
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    throw std::invalid_argument("invalid semantic version: " + whole);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so signs, letters and values beyond 64 bits are refused.
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument("invalid semantic version: " + whole);
  return value;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<SemanticVersion> try_semantic(std::string_view text) {
  try {
    return parse_semantic_version(std::string(text));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Pre-release order: no pre-release ranks above any; identifiers compare
// one by one, numeric ones as numbers and below alphanumeric ones; a longer
// list wins when all shared identifiers are equal.
int compare_pre_release(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  std::string_view x = a, y = b;
  while (true) {
    // The list that runs out first is older: "alpha" against "alpha.1" ties on "alpha", then has
    // nothing left and gives -1.
    if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
    auto dx = x.find('.'), dy = y.find('.');
    std::string_view ix = x.substr(0, dx), iy = y.substr(0, dy);
    x = dx == std::string_view::npos ? std::string_view{} : x.substr(dx + 1);
    y = dy == std::string_view::npos ? std::string_view{} : y.substr(dy + 1);
    const bool nx = all_digits(ix), ny = all_digits(iy);
    if (nx && ny) {
      // A shorter digit run is the smaller number, so 9 ranks below 10, and no conversion means no
      // overflow on long runs.
      if (ix.size() != iy.size()) return ix.size() < iy.size() ? -1 : 1;
      if (int c = ix.compare(iy)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = ix.compare(iy)) {
      return c < 0 ? -1 : 1;
    }
  }
}

// The numbers of a dotted run of decimal numbers; none for anything else.
std::optional<std::vector<std::uint64_t>> numeric_segments(std::string_view text) {
  std::vector<std::uint64_t> out;
  while (true) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    // An empty segment, as in "1..2", is not a digit run and rejects the whole text.
    if (!all_digits(part)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A segment too large for 64 bits also gives none, which sends is_newer_version to the byte
    // comparison.
    if (ec != std::errc()) return std::nullopt;
    out.push_back(value);
    if (dot == std::string_view::npos) return out;
    text = text.substr(dot + 1);
  }
}

}  // namespace

SemanticVersion parse_semantic_version(const std::string& text) {
  SemanticVersion v;
  std::string core = text;
  // The build part is cut off first because it may contain a dash: "1.0.0+a-b" has the build part
  // "a-b" and no pre-release.
  if (auto plus = core.find('+'); plus != std::string::npos) {
    v.build_metadata = core.substr(plus + 1);
    core.resize(plus);
    if (v.build_metadata.empty()) throw std::invalid_argument("invalid semantic version: " + text);
  }
  // The first dash splits, so later ones belong to the pre-release: "1.0.0-rc-1" gives "rc-1".
  if (auto dash = core.find('-'); dash != std::string::npos) {
    v.pre_release = core.substr(dash + 1);
    core.resize(dash);
    if (v.pre_release.empty()) throw std::invalid_argument("invalid semantic version: " + text);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string::npos || core.find('.', d2 + 1) != std::string::npos)
    throw std::invalid_argument("invalid semantic version: " + text);
  v.major = parse_number(core.substr(0, d1), text);
  v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(core.substr(d2 + 1), text);
  return v;
}

bool is_newer_version(std::string_view a, std::string_view b) {
  auto sa = try_semantic(a), sb = try_semantic(b);
  if (sa && sb) {
    if (sa->major != sb->major) return sa->major > sb->major;
    if (sa->minor != sb->minor) return sa->minor > sb->minor;
    if (sa->patch != sb->patch) return sa->patch > sb->patch;
    if (int c = compare_pre_release(sa->pre_release, sb->pre_release)) return c > 0;
    // Strictly greater, so identical versions are not newer than each other.
    return sa->build_metadata > sb->build_metadata;
  }
  // Reached when at least one text is not semantic: "1.2.3" against "1.2" compares 3 with the
  // missing 0 and is newer.
  auto na = numeric_segments(a), nb = numeric_segments(b);
  if (na && nb) {
    const size_t n = std::max(na->size(), nb->size());
    for (size_t i = 0; i < n; ++i) {
      const std::uint64_t x = i < na->size() ? (*na)[i] : 0, y = i < nb->size() ? (*nb)[i] : 0;
      if (x != y) return x > y;
    }
    return false;
  }
  return a > b;
}

}  // namespace qirvo

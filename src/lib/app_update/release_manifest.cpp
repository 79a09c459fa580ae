/*
 * Turns the text of a release manifest into the record for one platform, and later decides whether
 * a downloaded package is that release. The record carries the version, address and decoded
 * signature from the parse to the package check, which builds the expected file name from the
 * version. A malformed manifest throws ManifestError, while a missing platform is an ordinary
 * empty answer.
 */
#include "app_update/release_manifest.h"

#include <sodium.h>

#include "app_update/minisign.h"
#include "core/json.h"

namespace qirvo {
namespace {

std::string text_member(const Json& object, const char* key, const char* where) {
  auto it = object.find(key);
  // The string test comes before get_ref, which needs a string; an empty string counts as missing.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw ManifestError(std::string("the manifest's ") + where + " has no " + key);
  return it->get<std::string>();
}

// The signature as given, or decoded from base64 when it is not the plain
// text of a signature file.
std::string signature_text(const std::string& value) {
  if (value.rfind("untrusted comment:", 0) == 0) return value;
  // Base64 text is longer than what it encodes, so a buffer of the input's size is enough; it is
  // cut to the written length below.
  std::string out(value.size(), '\0');
  size_t written = 0;
  const char* end = nullptr;
  // Line breaks and spaces inside the base64 are skipped. The end pointer must reach the end of
  // the input, otherwise valid base64 followed by other text would pass.
  if (sodium_init() < 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), value.data(), value.size(), " \r\n",
                        &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != value.data() + value.size())
    throw ManifestError("the manifest's signature is neither a signature file nor base64");
  out.resize(written);
  return out;
}

}  // namespace

std::optional<ReleaseRecord> parse_release_manifest(std::string_view text, const std::string& platform) {
  // With exceptions off, a syntax error gives a discarded value, so it is reported as
  // ManifestError like the other faults.
  Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    throw ManifestError("the release manifest is not a JSON object");
  ReleaseRecord release;
  release.version = text_member(manifest, "version", "release");
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    release.notes = notes->get<std::string>();
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    throw ManifestError("the release manifest has no platforms");
  auto entry = platforms->find(platform);
  if (entry == platforms->end()) return std::nullopt;
  if (!entry->is_object()) throw ManifestError("the manifest's platform entry is not an object");
  release.url = text_member(*entry, "url", "platform entry");
  release.signature = signature_text(text_member(*entry, "signature", "platform entry"));
  return release;
}

std::vector<std::string> change_log_lines(const std::optional<std::string>& notes) {
  std::vector<std::string> lines;
  if (!notes) return lines;
  std::string_view rest = *notes;
  while (true) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // For "a\r\n\r\nb" the kept lines are "a" and "b". A CR on a last line without LF stays.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    rest = rest.substr(lf + 1);
  }
  return lines;
}

std::string package_file_name(const std::string& version, const std::string& platform) {
  return "qirvo-player-" + version + "-" + platform + ".tar.gz";
}

std::string url_file_name(std::string_view url) {
  // The query goes first because it may hold slashes: "/a/p.tar.gz?x=b/c" gives "p.tar.gz".
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

void verify_release_package(const std::string& public_key, const ReleaseRecord& release, const std::string& platform,
                            std::string_view package) {
  const std::string expected = package_file_name(release.version, platform);
  if (url_file_name(release.url) != expected)
    throw SignatureError("the package is not named " + expected + ": " + url_file_name(release.url));
  // The trusted comment is compared only after verify_minisign has returned it.
  const std::string comment = verify_minisign(parse_minisign_public_key(public_key), release.signature, package);
  if (trusted_comment_file(comment) != expected)
    throw SignatureError("the signature is for another file than " + expected + ": \"" + trusted_comment_file(comment) +
                         "\"");
}

}  // namespace qirvo

#pragma once
// The release manifest the update check reads, the release it describes for
// this platform, and the package name a release must carry.
//
// Manifest: {"version", "notes", "pub_date", "platforms": {<key>: {"url",
// "signature"}}}. The signature is the text of the package's .minisig file,
// as it is or base64-encoded.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ReleaseRecord {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the package's address
  std::string signature;  // the .minisig text
};

// The release for `platform`; none when the manifest has no entry for it
// (no newer release for this platform). Throws ManifestError for a manifest
// that is not one.
std::optional<ReleaseRecord> parse_release_manifest(std::string_view text, const std::string& platform);

// The release notes as change-log lines: split at LF (a CR before it
// dropped), lines blank after trimming left out, the kept lines as they are.
std::vector<std::string> change_log_lines(const std::optional<std::string>& notes);

// "qirvo-player-<version>-<platform>.tar.gz": the only name a package of
// that release may have.
std::string package_file_name(const std::string& version, const std::string& platform);

// The last path segment of a URL (without query or fragment).
std::string url_file_name(std::string_view url);

// Checks a downloaded package of `release` before anything uses it: the
// signature over it with the build's key `public_key`, and its label: the
// package address and the trusted comment's "file:" must both name
// package_file_name(release's version, platform), so a signed package of
// another release cannot be passed off as this one. Throws SignatureError.
void verify_release_package(const std::string& public_key, const ReleaseRecord& release, const std::string& platform,
                            std::string_view package);

}  // namespace qirvo

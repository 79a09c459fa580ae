#pragma once
// Releases made at test time the way the project makes them: minisign key
// pairs (minisign -G -W), signatures (minisign -S), packages and manifests
// from scripts/package.sh around a stub program, and portable installs from
// scripts/install-portable.sh. Every file lives under the given folder.
#include <filesystem>
#include <string>
#include <vector>

namespace qirvo::test {

// Runs a shell command line; answers its exit status (-1 when it did not run).
int run_command(const std::string& command_line);
// Single-quotes a text for a shell command line.
std::string shell_quote(const std::string& text);

struct MinisignKeys {
  std::filesystem::path public_file, secret_file;
  std::string public_line;  // the base64 key line
};
MinisignKeys make_minisign_keys(const std::filesystem::path& folder, const std::string& name);

// Signs `file` into `file`.minisig (or `signature`), with extra minisign
// options such as "-l" or "-t 'comment'".
void minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file, const std::string& options = "",
                   const std::filesystem::path& signature = {});
// minisign -V's verdict on the same files.
bool minisign_accepts(const std::filesystem::path& public_key_file, const std::filesystem::path& file,
                      const std::filesystem::path& signature);

// A program tree bin/qirvo-player that answers --version with `version`
// and otherwise appends its arguments to the file named by
// QIRVO_STUB_RECORD (a record of its start).
std::filesystem::path make_stub_tree(const std::filesystem::path& folder, const std::string& version);

struct Release {
  std::filesystem::path package;  // …/qirvo-player-<version>-<platform>.tar.gz
  std::string package_bytes;
  std::string manifest;  // latest.json's text
};
// The release-asset address of the tests' simulated release host.
inline constexpr const char* kTestAssetPrefix = "https://releases.example/qirvo/releases/download/";
// scripts/package.sh over `tree`, its package under kTestAssetPrefix.
Release package_release(const std::filesystem::path& tree, const MinisignKeys& keys, const std::filesystem::path& out,
                        const std::string& notes = "");

// scripts/install-portable.sh of `tree` into `root` (links and desktop entry
// under `home`); answers the installed executable.
std::filesystem::path install_portable(const std::filesystem::path& tree, const std::filesystem::path& root,
                                       const std::filesystem::path& home);

std::string base64_encode(std::string_view bytes);

}  // namespace qirvo::test

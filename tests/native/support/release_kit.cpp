/*
 * Builds test releases by running the minisign program and the project's shell scripts through
 * std::system. Helpers quote each path with shell_quote(), and must() turns a nonzero exit status
 * into an exception, while minisign_accepts() reports it as a verdict. A typical run makes keys
 * and a stub tree, passes both to package_release() and may install a tree with
 * install_portable(). The scripts are found through QIRVO_TEST_SOURCE_DIR, which has to be set
 * before either of the last two is called.
 */
#include "support/release_kit.h"

#include <sodium.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qirvo::test {
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path source_dir() {
  const char* root = std::getenv("QIRVO_TEST_SOURCE_DIR");
  if (!root) throw std::runtime_error("QIRVO_TEST_SOURCE_DIR is not set");
  return root;
}

void must(const std::string& command_line) {
  if (int rc = run_command(command_line); rc != 0)
    throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + command_line);
}

}  // namespace

int run_command(const std::string& command_line) {
  int status = std::system(command_line.c_str());
  // A shell that cannot find the program still exits normally, so that case gives 127; -1 stands
  // for a failed start or an end by signal.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the text, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

MinisignKeys make_minisign_keys(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  MinisignKeys keys{folder / (name + ".pub"), folder / (name + ".key"), ""};
  // -W makes a key without a password, so signing never stops to ask for one, and -f overwrites an
  // earlier pair of that name.
  must("minisign -G -W -f -p " + shell_quote(keys.public_file) + " -s " + shell_quote(keys.secret_file) +
       " >/dev/null");
  std::string text = read_all(keys.public_file);
  auto lf = text.find('\n');
  // The key is the second line, after a comment. For "c\nKEY\n" the line feeds are at 1 and 5, so
  // 3 characters are taken from 2.
  keys.public_line = text.substr(lf + 1, text.find('\n', lf + 1) - lf - 1);
  return keys;
}

void minisign_sign(const MinisignKeys& keys, const fs::path& file, const std::string& options,
                   const fs::path& signature) {
  const fs::path target = signature.empty() ? fs::path(file.string() + ".minisig") : signature;
  must("minisign -S " + options + " -s " + shell_quote(keys.secret_file) + " -m " + shell_quote(file) + " -x " +
       shell_quote(target) + " >/dev/null");
}

bool minisign_accepts(const fs::path& public_key_file, const fs::path& file, const fs::path& signature) {
  // Any nonzero status counts as a refusal, including a missing file or a missing minisign.
  return run_command("minisign -V -q -p " + shell_quote(public_key_file) + " -m " + shell_quote(file) + " -x " +
                     shell_quote(signature) + " >/dev/null 2>&1") == 0;
}

fs::path make_stub_tree(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder / "bin");
  const fs::path exe = folder / "bin" / "qirvo-player";
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // its mode is set.
  std::ofstream(exe) << "#!/bin/sh\n"
                        "if [ \"$1\" = --version ]; then echo "
                     << version
                     << "; exit 0; fi\n"
                        "echo \"started $*\" >> \"${QIRVO_STUB_RECORD:-/dev/null}\"\n";
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  return folder;
}

Release package_release(const fs::path& tree, const MinisignKeys& keys, const fs::path& out, const std::string& notes) {
  std::string command = "bash " + shell_quote(source_dir() / "scripts" / "package.sh") + " --key " +
                        shell_quote(keys.secret_file) + " --tree " + shell_quote(tree) + " --out " + shell_quote(out) +
                        " --asset-prefix " + shell_quote(kTestAssetPrefix);
  if (!notes.empty()) {
    // The notes and the listing are named after out but lie beside it, so they do not mix with the
    // packaged files.
    std::ofstream(out.string() + ".notes") << notes;
    command += " --notes " + shell_quote(out.string() + ".notes");
  }
  fs::create_directories(out);
  const fs::path listing = out.string() + ".name";
  // The script's standard output is taken to be the package's path, which is read back and
  // stripped of its line feeds.
  must(command + " > " + shell_quote(listing));
  std::string name = read_all(listing);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return Release{name, read_all(name), read_all(out / "latest.json")};
}

fs::path install_portable(const fs::path& tree, const fs::path& root, const fs::path& home) {
  // HOME and an empty XDG_DATA_HOME apply to this command only and keep the caller's own values
  // from the script.
  must("HOME=" + shell_quote(home) + " XDG_DATA_HOME= bash " +
       shell_quote(source_dir() / "scripts" / "install-portable.sh") + " --root " + shell_quote(root) + " " +
       shell_quote(tree) + " >/dev/null");
  return root / "current" / "bin" / "qirvo-player";
}

std::string base64_encode(std::string_view bytes) {
  // The length from sodium counts a terminating zero: 3 bytes need 4 characters and so 5 here, and
  // the resize drops the last one.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace qirvo::test

// The update path against its baselines, in paired rounds: verifying a
// 100 MB package against `minisign -V` on the same files; downloading 200 MB
// from the loopback TLS fixture against `curl` of the same URL (with peak RSS
// growth and progress events per second); installing a 60 MB package into a
// portable layout against `tar -xzf` of it. Prints min / median / max.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app_update/portable_install.h"
#include "app_update/release_manifest.h"
#include "app_update/update_client.h"
#include "support/http_fixture_server.h"
#include "support/release_kit.h"
#include "support/simulated_services_scope.h"

namespace {

namespace fs = std::filesystem;
using namespace qirvo;
using Clock = std::chrono::steady_clock;
// Times three steps of an update against external commands, in pairs on the same input, our call
// first. Each bench function builds its input outside the timed spans, collects samples in Series
// objects and prints our median over theirs: a time ratio for verify and install, where below 1 is
// faster, but a speed ratio for download, where above 1 is faster. main creates the signing keys
// before the benches that need them and owns the scratch folder they share. A failed command is
// reported on stderr, yet its time still counts.
constexpr int kRounds = 5;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Samples of one contender in round order. Both readers sort a copy, so v stays as it was filled,
// and both need at least one sample because they index the sorted copy unchecked.
struct Series {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  std::string text() const {
    auto s = v;
    std::sort(s.begin(), s.end());
    char out[96];
    // For five samples the middle index is 5 / 2 = 2, the third smallest; an even count would
    // yield the upper of the two middle values.
    std::snprintf(out, sizeof out, "min %.1f / median %.1f / max %.1f", s.front(), s[s.size() / 2], s.back());
    return out;
  }
  double median() const {
    auto s = v;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

// A fixed seed gives the same content in each run. Only whole 8-byte words are filled: with size
// 12 the loop stops after one word and bytes 8 to 11 stay zero. The sizes used here are multiples
// of 8.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto word = gen();
    std::memcpy(&bytes[i], &word, 8);
  }
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

double timed_command(const std::string& command_line) {
  const auto t = Clock::now();
  if (test::run_command(command_line) != 0) std::fprintf(stderr, "failed: %s\n", command_line.c_str());
  return ms_since(t);
}

// On Linux this is the peak resident size in KiB since the process started, so it can grow but not
// fall.
long max_rss_kib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

void verify_bench(const fs::path& dir, const test::MinisignKeys& keys) {
  const std::string name = package_file_name("1.3.0", "linux-x86_64");
  const fs::path package = dir / name;
  write_file(package, random_bytes(100u << 20, 1));
  test::minisign_sign(keys, package);
  // Loaded before the clock starts, so our side verifies bytes already in memory, while minisign's
  // time includes starting up and reading the file.
  const std::string data = read_file(package);
  const ReleaseRecord release{"1.3.0", std::nullopt, std::string(test::kTestAssetPrefix) + "v1.3.0/" + name,
                              read_file(package.string() + ".minisig")};
  Series ours, theirs;
  for (int i = 0; i < kRounds; ++i) {
    auto t = Clock::now();
    verify_release_package(keys.public_line, release, "linux-x86_64", data);
    ours.add(ms_since(t));
    theirs.add(timed_command("minisign -V -q -p " + test::shell_quote(keys.public_file) + " -m " +
                             test::shell_quote(package)));
  }
  std::printf(
      "verify 100 MB        ours ms: %s\n                     minisign -V ms: %s\n                     ratio %.2fx\n",
      ours.text().c_str(), theirs.text().c_str(), ours.median() / theirs.median());
  fs::remove(package);
}

void download_bench(const fs::path& dir) {
  const std::string host = "releases.example";
  const auto tls = test::make_test_ca(dir / "tls", {host});
  const std::string body = random_bytes(200u << 20, 2);
  // The handler refers to body instead of owning it, so body has to be declared before the server
  // and outlive it.
  test::FixtureServer server(test::by_host({{host,
                                             [&](test::FixtureExchange& x) {
                                               x.respond(200, {{"Content-Type", "application/octet-stream"}}, body);
                                             }}}),
                             "127.0.0.1", &tls);
  test::ScopedSimulatedServices seam(Json{{"hosts", {{host, server.port()}}}, {"ca", tls.ca_cert.string()}});
  const std::string url = "https://" + host + "/qirvo/releases/download/v1.3.0/package.tar.gz";
  app_update::ClientLimits limits;
  limits.total = std::chrono::seconds(600);
  limits.max_bytes = app_update::kPackageCap;

  Series ours, theirs, rate;
  long rss_growth_kib = 0;
  for (int i = 0; i < kRounds; ++i) {
    const long rss_before = max_rss_kib();
    const auto start = Clock::now();
    app_update::ProgressThrottle throttle(start);
    int events = 1;  // the attempt's first event
    auto got = app_update::download(url, std::nullopt, limits,
                                    [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                      if (throttle.due(Clock::now(), received, total)) ++events;
                                    });
    const double wall = ms_since(start);
    if (got.size() != body.size()) std::fprintf(stderr, "short download\n");
    // Bytes to MiB over milliseconds to seconds: 209715200 bytes in 400 ms are 200 / 0.4 = 500
    // MiB/s.
    ours.add(body.size() / 1048576.0 / (wall / 1e3));
    rate.add(events / (wall / 1e3));
    // The peak cannot fall, so only the first round can show what a download adds; later rounds
    // that need no more memory would report no growth.
    if (i == 0) rss_growth_kib = max_rss_kib() - rss_before;
    got.clear();
    got.shrink_to_fit();
    // --connect-to sends the connection to the fixture's port while the URL and the certificate
    // check keep the real host name, and --noproxy keeps any proxy set in the environment out of
    // the measurement.
    const double curl_ms =
        timed_command("curl -s --noproxy '*' --cacert " + test::shell_quote(tls.ca_cert) + " --connect-to " + host +
                      ":443:127.0.0.1:" + std::to_string(server.port()) + " -o /dev/null " + test::shell_quote(url));
    theirs.add(body.size() / 1048576.0 / (curl_ms / 1e3));
  }
  std::printf(
      "download 200 MB      ours MiB/s: %s\n                     curl MiB/s: %s\n                     ratio %.2fx\n",
      ours.text().c_str(), theirs.text().c_str(), ours.median() / theirs.median());
  std::printf("                     peak RSS growth (first round) %.1f MiB = %.2fx the package; events/s: %s\n",
              rss_growth_kib / 1024.0, rss_growth_kib * 1024.0 / body.size(), rate.text().c_str());
}

void install_bench(const fs::path& dir, const test::MinisignKeys& keys) {
  // A program tree of 60 MB that does not compress: the stub and data files.
  const fs::path tree = test::make_stub_tree(dir / "tree", "1.3.0");
  fs::create_directories(tree / "share");
  for (int i = 0; i < 6; ++i)
    write_file(tree / "share" / ("data" + std::to_string(i)), random_bytes(10u << 20, 10 + i));
  // Packaging comes after the data files are written, since the package is made from the tree as
  // it stands.
  const auto release = test::package_release(tree, keys, dir / "out");
  const fs::path old_tree = test::make_stub_tree(dir / "old", "1.0.0");
  Series ours, theirs;
  for (int i = 0; i < kRounds; ++i) {
    const fs::path round = dir / ("round" + std::to_string(i));
    // A new layout from the 1.0.0 tree for each round, made off the clock, so the timed install
    // does not start on a layout already updated by an earlier round.
    const fs::path exe = test::install_portable(old_tree, round / "root", round / "home");
    const auto layout = app_update::find_portable_layout(exe);
    if (!layout) {
      std::fprintf(stderr, "no portable layout\n");
      return;
    }
    auto t = Clock::now();
    app_update::install_package(*layout, release.package_bytes, "1.3.0");
    ours.add(ms_since(t));
    fs::create_directories(round / "tar");
    theirs.add(
        timed_command("tar -xzf " + test::shell_quote(release.package) + " -C " + test::shell_quote(round / "tar")));
    fs::remove_all(round);
  }
  std::printf(
      "install %.0f MB package  ours ms: %s\n                     tar -xzf ms: %s\n                     ratio %.2fx\n",
      release.package_bytes.size() / 1048576.0, ours.text().c_str(), theirs.text().c_str(),
      ours.median() / theirs.median());
}

}  // namespace

// The variable is set before any bench runs, and the last argument 0 lets a value the caller
// already exported win.
int main() {
  // The release scripts come from this source tree.
  ::setenv("QIRVO_TEST_SOURCE_DIR", QIRVO_SOURCE_DIR, 0);
  const fs::path dir = fs::temp_directory_path() / ("qirvo-update-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto keys = test::make_minisign_keys(dir / "keys", "bench");
  verify_bench(dir, keys);
  download_bench(dir);
  install_bench(dir, keys);
  fs::remove_all(dir);
  return 0;
}

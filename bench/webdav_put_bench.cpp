// The WebDAV client's upload alone, without the page and its bridge: the
// file named is put to the server several times, each round against `curl -T`
// of the same file to the same server. Prints min/median/max milliseconds.
// Used by backup_bench.mjs; by hand:
//   WEBDAV_PASSWORD=... webdav_put_bench <collection URL> <user> <file> [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "webdav/webdav_client.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

std::string spread(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  char out[96];
  std::snprintf(out, sizeof out, "%.1f/%.1f/%.1f", xs.front(), xs[xs.size() / 2], xs.back());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* password = std::getenv("WEBDAV_PASSWORD");
  if (argc < 4 || !password) {
    std::fprintf(stderr, "usage: WEBDAV_PASSWORD=... %s <collection URL> <user> <file> [rounds]\n", argv[0]);
    return 2;
  }
  const qirvo::webdav::Account account{argv[1], argv[2], password};
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  std::vector<double> put;
  for (int i = 0; i < rounds; ++i) {
    const auto t = std::chrono::steady_clock::now();
    qirvo::webdav::put_document(account, std::nullopt, "/QirvoPlayer/native.json", content);
    put.push_back(ms_since(t));
  }
  std::printf("%s\n", spread(put).c_str());
}

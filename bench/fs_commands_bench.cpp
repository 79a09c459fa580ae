// File commands through the dispatcher: fs_read_file of 1 MB and 10 MB as
// bytes (read, JSON array text), and how long the UI thread is held while
// fs_write_file writes a 30 MB document, on the file-work queue and, for
// comparison, run inline on the UI thread.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench_app.h"
#include "commands/all_commands.h"
#include "core/json.h"

using namespace qirvo;
using namespace qirvo::bench;
namespace fs = std::filesystem;

int main() {
  fs::path dir = fs::temp_directory_path() / ("qirvo-fs-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  BenchApp app;
  CommandTable table;
  register_all_commands(table);

  std::mt19937 rng(7);
  for (size_t mb : {1, 10}) {
    std::string data(mb << 20, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    fs::path file = dir / ("read-" + std::to_string(mb));
    std::ofstream(file, std::ios::binary) << data;
    std::string args = Json{{"path", file.string()}}.dump();
    std::vector<double> samples;
    size_t bytes = 0;
    app.ui.reset_longest();
    for (int i = 0; i < 10; ++i) samples.push_back(ms(round_trip(app, table, "fs_read_file", args, &bytes)));
    Stats s = stats(samples);
    std::printf("fs_read_file %2zu MB bytes: p50 %.1f ms, max %.1f ms (answer %.1f MB of JSON text); UI thread held "
                "at most %.2f ms\n",
                mb, s.p50, s.max, bytes / 1048576.0, app.ui.longest_job_ms());
  }

  // A 30 MB JSON document as the JSON store writes it: one text.
  std::string doc(30 << 20, 'x');
  for (size_t i = 0; i < doc.size(); i += 64) doc[i] = '"';  // escapes to write and read back
  fs::path target = dir / "doc.json";
  std::string args = Json{{"path", target.string()}, {"content", doc}, {"isBinary", false}}.dump();

  CommandTable inline_table;
  inline_table.add("fs_write_file", Runs::Ui, table.find("fs_write_file")->body);
  for (auto [label, t] : {std::pair{"file-work queue", &table}, std::pair{"inline on UI", &inline_table}}) {
    std::vector<double> total, held;
    for (int i = 0; i < 5; ++i) {
      app.ui.run([] {});
      app.ui.reset_longest();
      total.push_back(ms(round_trip(app, *t, "fs_write_file", args)));
      held.push_back(app.ui.longest_job_ms());
    }
    Stats s = stats(total), h = stats(held);
    std::printf("fs_write_file 30 MB (%s): round trip p50 %.1f ms; UI thread held p50 %.2f ms, max %.2f ms\n", label,
                s.p50, h.p50, h.max);
  }
  fs::remove_all(dir);
  return 0;
}

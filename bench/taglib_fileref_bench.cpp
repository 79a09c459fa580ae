// The ceiling for the library's first scan: a bare TagLib FileRef loop over
// every .mp3 below a folder (open, read tag and properties), nothing else.
// Used by bench/local_music_bench.mjs.
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  size_t read = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file() || entry.path().extension() != ".mp3") continue;
    TagLib::FileRef file(entry.path().c_str());
    if (!file.isNull() && file.tag() && file.audioProperties() && !file.tag()->title().isEmpty()) ++read;
  }
  std::printf("%zu\n", read);
  return 0;
}

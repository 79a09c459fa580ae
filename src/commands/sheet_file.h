#pragma once
// The music sheet document read natively for the main page's start:
// sheet_file_overview, sheet_file_rows, sheet_file_part.
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>

#include "dispatch/command.h"
#include "sheet_file/sheet_file.h"

namespace qirvo {

// The current reading of the document. Start-up begins it on the blocking
// pool while the web process starts; the page takes it over part by part,
// and once the last part has been served it is dropped, so that a later
// page (a reload) reads the file as its store has saved it since.
struct SheetFileState {
  std::mutex mutex;
  std::shared_future<std::shared_ptr<const sheet_file::SheetFile>> reading;
  std::uint64_t generation = 0;  // 0: no reading
};

// Begins reading the document unless a reading is current.
void start_sheet_file_reading(AppHandle& app);

void register_sheet_file_commands(CommandTable& table);

}  // namespace qirvo

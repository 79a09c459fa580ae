#pragma once
// The music sheet document read natively for the main page's start
// (sheet_file_overview, sheet_file_rows), backup documents read natively for
// a restore (backup_file_read, backup_webdav_read), and the parts the page
// takes either over in (sheet_file_part).
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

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
  // The backup document read for the page, by reading number; it is dropped
  // once its last part has been served, or when another is read.
  std::unordered_map<std::uint64_t, std::shared_ptr<const sheet_file::BackupDocument>> backups;
  std::uint64_t readings = 0;  // the last reading number given
};

// Begins reading the document unless a reading is current.
void start_sheet_file_reading(AppHandle& app);

void register_sheet_file_commands(CommandTable& table);

}  // namespace qirvo

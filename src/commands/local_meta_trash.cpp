// `local_trash_files`: moves local audio files to the desktop's trash
// (freedesktop trash specification) through GIO, which writes the
// `.trashinfo` record, picks the home trash or the trash folder of the file's
// own volume, and moves the file by rename, never by copy and delete. GLib
// stays inside this one file.
//
// Only an absolute path that names a regular file itself is moved: a folder
// would take everything below it along, and a symbolic link would leave the
// audio it points at in place while the page believes it gone (the folder
// scan lists no links, so no library song is one). What was refused or
// failed stays where it was and is reported by name.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "commands/local_meta.h"

namespace qirvo {
namespace detail {

namespace {

// Why a path cannot go to the trash; nullopt when it went.
std::optional<std::string> trash_one(const std::string& path) {
  if (path.empty() || path.front() != '/') return "不是绝对路径";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "文件不存在";
    return std::string(std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return "是符号链接，不是普通文件";
  if (S_ISDIR(st.st_mode)) return "是文件夹，不是普通文件";
  if (!S_ISREG(st.st_mode)) return "不是普通文件";

  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return std::nullopt;
  std::string reason = error && error->message ? error->message : "无法移至回收站";
  g_clear_error(&error);
  return reason;
}

// [{"path", "trashed", "error"?}, ...] in the order of the request.
Reply local_trash_files(CallContext& ctx) {
  const auto paths = ctx.args.text_list("filePaths");
  Json answers = Json::array();
  for (const auto& path : paths) {
    Json answer = {{"path", path}, {"trashed", true}};
    if (auto reason = trash_one(path)) {
      answer["trashed"] = false;
      answer["error"] = *reason;
    }
    answers.push_back(std::move(answer));
  }
  return Reply::value(answers);
}

}  // namespace

void register_local_trash_command(CommandTable& table) {
  // File work, one call after another on the file-work queue.
  table.add("local_trash_files", Runs::Serial, local_trash_files);
}

}  // namespace detail
}  // namespace qirvo

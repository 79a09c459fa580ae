#pragma once
// dispatch_command: the single command handler the shell hands every call
// that is not one of its own built-in operations.
#include <string>

#include "dispatch/command.h"

namespace qirvo {

// One call from a page, as the shell hands it over.
struct Invocation {
  std::string command;
  std::string args_json;     // the argument object as the page sent it (JSON text)
  std::string window_label;  // "main", "lyric" or "minimode"
  Window* window = nullptr;
  // false when the calling page is not on the application's own origin
  bool trusted_origin = false;
  Responder responder;  // answers exactly once, from any thread
  SeparateTexts texts;  // string arguments sent apart from args_json
};

// Returns whether the name was handled. On true the call has been answered
// (UI commands) or handed to the task, pool or file-work queue that will
// answer it; the invocation is consumed. On false it is left untouched and
// the shell answers with its not-found error. Calls from pages off the
// application's origin are refused (answered, true) before the name is
// looked at. The responder may be called from any thread; the shell's sink
// brings the answer to the UI thread.
bool dispatch_command(const CommandTable& table, AppHandle& app, Invocation&& invocation);

}  // namespace qirvo

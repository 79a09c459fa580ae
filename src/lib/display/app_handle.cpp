#include "display/app_handle.h"

namespace qirvo {

void reveal_main_window(AppHandle& app) {
  Window* main = app.window("main");
  if (!main) return;
  // Each step on its own: one that fails does not keep the next from running.
  try {
    main->set_skip_taskbar(false);
  } catch (...) {
  }
  try {
    main->unminimize();
  } catch (...) {
  }
  try {
    main->show();
  } catch (...) {
  }
  try {
    main->set_focus();
  } catch (...) {
  }
}

}  // namespace qirvo

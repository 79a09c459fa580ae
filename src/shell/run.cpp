#include "app/run.h"

namespace qirvo {

int run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}

}  // namespace qirvo

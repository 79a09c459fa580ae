#pragma once

namespace qirvo {

// The native entry of the program: prepares the web views' environment,
// assembles the application and runs the UI event loop. Returns the process's
// exit code.
int run(int argc, char** argv);

}  // namespace qirvo

#pragma once

namespace tallwick {

// Opens the main window and returns the exit status when it is closed;
// without a display, a message on standard error and 2.
int RunWindow(int argc, char** argv);

}  // namespace tallwick

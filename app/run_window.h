#pragma once

#include <optional>
#include <string>

namespace tallwick {

class MainWindow;
class TerminationSignals;

// Opens the main window over the profile named with --profile (or the
// default one) and returns the exit status when it is closed; without a
// display, a message on standard error and 2; with a named profile that can
// be neither read nor saved, a message box and 2.
int RunWindow(int argc, char** argv, const std::optional<std::string>& profile);

// Shows the main window until it is closed. A termination signal closes
// every dialog open over it as cancelled, then the window itself, which
// saves what was confirmed; the result is then 128 + the signal's number,
// otherwise 0.
int ExecMainWindow(MainWindow& dialog, const TerminationSignals& terminations);

}  // namespace tallwick

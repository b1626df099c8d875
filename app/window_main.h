#pragma once

#include <optional>
#include <string>

namespace tallwick {

// Opens the main window over the profile named with --profile (or the
// default one) and returns the exit status when it is closed; without a
// display, a message on standard error and 2; with a named profile that can
// be neither read nor saved, a message box and 2.
int RunWindow(int argc, char** argv, const std::optional<std::string>& profile);

}  // namespace tallwick

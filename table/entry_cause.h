#pragma once

#include <string>
#include <string_view>

namespace tallwick {

// Why a change would not be made, in a few words (UTF-8), for a list that
// has no room for the protocol's whole error line: error is the engine's
// errno or reason, newName the name that was to be given (a directory's
// ending in "/"). A directory the scan could not list has no new name.
std::string ShortCause(int error, std::string_view newName, bool unlisted);

}  // namespace tallwick

#pragma once

#include <string>

#include "common/name_target.h"

namespace tallwick {

// The options of a run as the user sets them: bound to the main window's
// controls, kept in the profile file, put over by the command line, and
// taken by a run at its start (RunOptions adds what only a run needs). A new
// option is a field here, a key in settings.cpp and a binding in the window.
struct Options {
  bool subDirs = true;
  bool changeFiles = true;
  bool changeDirs = true;
  std::string directory;  // start directory
  bool lowerCase = false;
  std::string logFile;  // protocol; empty: none
  bool testRun = false;
  // Layout of the stored table: 0 (or missing) for the old three-field rows
  // active|old|new, otherwise active|case|old|new. Only LoadTable uses it.
  int version = 0;
  // Where the names are going: with kWindows every new name is made
  // acceptable there and names are told apart as there, ignoring letter
  // case (engine/portable_name.h, engine/name_prediction.h).
  NameTarget target = NameTarget::kLinux;
  // Whether a rename whose new name is taken gets the lowest free number.
  OnConflict onConflict = OnConflict::kSkip;

  bool operator==(const Options&) const = default;
};

}  // namespace tallwick

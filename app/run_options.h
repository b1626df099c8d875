#pragma once

#include "engine/run.h"
#include "settings/settings.h"

namespace tallwick {

// The run that the stored or shown options ask for; the window and the
// command line start their runs from the same options.
inline RunOptions RunOptionsFrom(const Options& options) {
  RunOptions run;
  run.directory = options.directory;
  run.subDirs = options.subDirs;
  run.changeDirs = options.changeDirs;
  run.changeFiles = options.changeFiles;
  run.lowerCase = options.lowerCase;
  run.testRun = options.testRun;
  run.logFile = options.logFile;
  run.target = options.target;
  run.onConflict = options.onConflict;
  return run;
}

}  // namespace tallwick

#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tallwick {

// What the command line asks for.
struct CommandLine {
  enum class Action { kWindow, kRun, kUndo, kHelp, kVersion, kError };
  Action action = Action::kWindow;
  std::optional<std::string> directory;
  std::optional<std::string> logFile;
  std::optional<std::string> profile;  // --profile: this file instead of the default profile
  std::string undoProtocol;            // for kUndo: the protocol of the run to undo
  bool testRun = false;
  int jobs = 0;       // 0: chosen by the file system
  std::string error;  // for kError: what was wrong
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Carries out a parsed command line other than kWindow and returns the exit
// status: 0 without errors, 1 when renames failed or the run ended early,
// 2 when the run was refused or the arguments were unusable, 128 + the
// signal when SIGHUP, SIGINT or SIGTERM stopped the run. Protocol entries
// that could not be written go to err. With showProgress (err is a
// terminal), a run keeps a progress line on err. Control bytes in names are
// shown as "\xNN" on err with showProgress and on out with outTerminal.
int ExecuteCommandLine(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
                       bool outTerminal = false);

}  // namespace tallwick

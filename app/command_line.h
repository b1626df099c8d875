#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/name_target.h"
#include "common/rule_row.h"

namespace tallwick {

// What the command line asks for. Everything optional overrides the
// profile for this call only; the profile file is never written.
struct CommandLine {
  enum class Action { kWindow, kRun, kUndo, kHelp, kVersion, kError };
  Action action = Action::kWindow;
  std::optional<std::string> profile;  // --profile: this file instead of the default profile
  std::string undoProtocol;            // for kUndo: the protocol of the run to undo

  std::optional<std::string> directory;
  std::optional<std::string> logFile;  // empty: no protocol
  std::optional<bool> testRun;
  std::optional<bool> subDirs;
  std::optional<bool> changeFiles;
  std::optional<bool> changeDirs;
  std::optional<bool> lowerCase;
  std::optional<NameTarget> target;
  std::optional<OnConflict> onConflict;
  int jobs = 0;  // 0: chosen by the file system

  // The table of the run: the profile's rows, the standard table or no rows
  // at all, followed by the rows of --rule and --rule-case in their order.
  enum class TableBase { kProfile, kStandard, kEmpty };
  TableBase tableBase = TableBase::kProfile;
  std::vector<RuleRow> rules;

  std::string error;  // for kError: what was wrong, one line
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help.
std::string HelpText();

// Carries out a parsed command line other than kWindow and returns the exit
// status: 0 without errors, 1 when renames failed or the run ended early,
// 2 when the run was refused or the arguments were unusable, 128 + the
// signal when SIGHUP, SIGINT or SIGTERM stopped the run. Protocol entries
// that could not be written go to err. With showProgress (err is a
// terminal), a run keeps a progress line on err, unless its protocol goes
// to out and that is a terminal too. Control bytes in names are shown as
// "\xNN" on err with showProgress and on out with outTerminal.
int ExecuteCommandLine(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
                       bool outTerminal = false);

}  // namespace tallwick

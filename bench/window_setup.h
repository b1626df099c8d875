#pragma once

// What the benchmarks that build the main window share: a profile that each
// phase starts from, message boxes printed instead of shown, and a warm
// generated tree.

#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "bench/measure.h"
#include "bench/tree_gen.h"
#include "common/standard_table.h"
#include "settings/settings.h"
#include "table/dialog_services.h"

namespace tallwick::bench {

// What a timed phase hands back from its child process.
struct Outcome {
  double seconds = 0;
  long long errors = 0;
  bool ok = true;
};

// No message is expected; one would be printed, never shown.
class PrintingServices final : public DialogServices {
 public:
  void ShowMessage(QWidget*, const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
  bool AskYesNo(QWidget*, const QString&) override { return false; }
  std::optional<std::string> ChooseDirectory(QWidget*, const QString&, const std::string&) override { return {}; }
  std::optional<std::string> ChooseSaveFile(QWidget*, const SaveFileRequest&) override { return {}; }
  bool OpenWithDefaultApplication(const std::string&) override { return false; }
  int Exec(QDialog&) override { return 0; }
};

struct Setup {
  std::string profile;  // where the command line looks, under U3_APP_DATA_PATH
  std::string log;
};

// Every phase starts from the same profile: the window saves its settings
// when "Start" is pressed, so one phase would otherwise set the next one's
// options.
inline void WriteProfile(const Setup& setup) {
  Options options;
  options.lowerCase = true;
  const std::vector<RuleRow> table = StandardTable();
  if (!SaveSettings(setup.profile, options, VectorRuleRows(table))) {
    throw std::runtime_error("cannot write the profile");
  }
}

inline TreeStats MakeTree(const std::string& root, const TreeShape& shape) {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  std::filesystem::create_directory(root);
  const TreeStats stats = GenerateTree(root, shape);
  sync();
  // Warm the cache: the first walk is not measured.
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
  }
  return stats;
}

// The command line's run (as "tallwick --run" does it) on root, timed.
inline Outcome CommandLinePhase(const Setup& setup, const std::string& root, bool testRun) {
  WriteProfile(setup);
  sync();
  CommandLine command;
  command.action = CommandLine::Action::kRun;
  command.directory = root;
  command.logFile = setup.log;
  command.testRun = testRun;
  std::ostringstream out, err;
  const Clock::time_point start = Clock::now();
  const int status = ExecuteCommandLine(command, out, err, false);
  Outcome o;
  o.seconds = Since(start);
  o.errors = status;
  o.ok = status != 2;
  return o;
}

// The window benchmarks' command line: the tree's shape, where it goes and
// how often each phase runs; run gets them and gives the exit status.
inline int WindowBenchMain(int argc, char** argv,
                           int (*run)(int reps, const TreeShape& shape, const std::string& parent)) {
  TreeShape shape;
  std::string parent = "/tmp";
  int reps = 3;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (i + 1 == argc) {
      // --help, or an option without its value.
      std::fprintf(stderr, "usage: %s [--files N] [--dirs N] [--dir PARENT] [--reps N]\n", argv[0]);
      return arg == "--help" ? 0 : 2;
    }
    if (arg == "--files") {
      shape.files = std::atoll(argv[i + 1]);
    } else if (arg == "--dirs") {
      shape.dirs = std::atoll(argv[i + 1]);
    } else if (arg == "--dir") {
      parent = argv[i + 1];
    } else if (arg == "--reps") {
      reps = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: %s [--files N] [--dirs N] [--dir PARENT] [--reps N]\n", argv[0]);
      return 2;
    }
  }
  try {
    return run(std::max(reps, 1), shape, parent);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}

}  // namespace tallwick::bench

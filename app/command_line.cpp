#include "app/command_line.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>

#include "app/profile_option.h"
#include "common/standard_table.h"
#include "common/text.h"
#include "engine/run.h"
#include "engine/undo_run.h"
#include "res/strings.h"
#include "res/version.h"
#include "settings/settings.h"

namespace tallwick {
namespace {

// The signal that asked the run to stop, or 0. Set by the handler only, on
// whichever thread the signal meets, and read by every thread of the run
// before each rename: an atomic, which a volatile sig_atomic_t is not
// between threads.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set by a signal handler");

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

// While a run is in progress, SIGHUP, SIGINT and SIGTERM ask it to stop
// after the rename in progress, so that the protocol and its summary are
// written; the previous handling comes back afterwards. A signal that was
// ignored when the program started (a job in the background) stays ignored.
class StopSignals final {
 public:
  StopSignals() {
    g_stopSignal.store(0, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kCount; ++i) {
      sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
    // A signal that arrived while blocked (before the handlers were in
    // place) is delivered now.
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static int Received() { return g_stopSignal.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kCount = 3;
  static constexpr int kSignals[kCount] = {SIGHUP, SIGINT, SIGTERM};
  struct sigaction previous_[kCount] {};
};

// Reports a run on the terminal: the three result texts on standard output
// at the end, a progress line on standard error while it runs (only when
// that is a terminal).
class TerminalHost final : public RunHost {
 public:
  TerminalHost(std::ostream& err, bool showProgress) : err_(err), showProgress_(showProgress) {}
  ~TerminalHost() override { ClearProgressLine(); }

  void ScanStarted(std::string_view) override { statistics_ = ScanningText(); }
  void Scanning(long long records) override {
    records_ = records;
    ShowProgress();
  }
  void Counted(long long dirCount, long long fileCount) override {
    scanning_ = false;
    statistics_ = ScanCountsText(dirCount, fileCount);
  }
  void Progress(long long done, long long total) override {
    scanning_ = false;
    pos_ = done;
    upper_ = total;
    ShowProgress();
  }
  void Failed(std::string_view message) override { failure_ = std::string(message); }
  void Refused(std::string_view message) override { failure_ = std::string(message); }
  bool StopRequested() const override { return StopSignals::Received() != 0; }

  const std::string& Statistics() const { return statistics_; }
  const std::string& Failure() const { return failure_; }
  void EndProgress() { ClearProgressLine(); }

 private:
  void ShowProgress() {
    if (!showProgress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastShown_ < std::chrono::milliseconds(100)) return;
    lastShown_ = now;
    if (scanning_) {
      err_ << "\r" << LoadString(ids::kScanning) << " " << records_ << "\x1b[K" << std::flush;
    } else {
      err_ << "\r" << pos_ << " / " << upper_ << "\x1b[K" << std::flush;
    }
    shown_ = true;
  }

  void ClearProgressLine() {
    if (shown_) err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

  std::ostream& err_;
  bool showProgress_;
  bool shown_ = false;
  bool scanning_ = true;
  long long records_ = 0;
  long long pos_ = 0;
  long long upper_ = 0;
  std::chrono::steady_clock::time_point lastShown_{};
  std::string statistics_;
  std::string failure_;
};

// Text for a terminal, where a name holding an escape sequence would act
// on the screen: control bytes become "\xNN", except the line ends that
// the protocol itself escapes wherever they belong to a name.
std::string ForTerminal(std::string_view text, bool terminal) {
  if (!terminal) return std::string(text);
  return EscapeControlBytes(text, true);
}

// How a run or an undo ended, besides its result.
struct Outcome {
  std::string heading;  // printed before the statistics, unless refused
  std::string warning;  // printed on err after everything else; exit status 1
};

// Prints how a run or an undo ended and returns its exit status.
int Report(const RunResult& result, TerminalHost& host, std::ostream& out, std::ostream& err, bool errTerminal,
           const Outcome& outcome = {}) {
  host.EndProgress();
  if (result.refused) {
    err << ForTerminal(host.Failure(), errTerminal) << '\n';
    return 2;
  }
  // A run that failed midway shows the totals of what was done all the
  // same, the failure counted as an error.
  RunResult done = result;
  if (result.failed) ++done.errors;
  // A stopped run says so where a script reads its result.
  std::string resultLine = ResultText(done);
  if (result.stopped) {
    resultLine = done.errors != 0 ? FormatNumbers(LoadString(ids::kStoppedWithErrors), {done.errors})
                                  : std::string(LoadString(ids::kStoppedWithoutErrors));
  }
  if (!outcome.heading.empty()) out << outcome.heading << '\n';
  out << host.Statistics() << '\n' << resultLine << '\n' << ChangesText(done) << '\n';
  out.flush();
  const bool failed = !host.Failure().empty();
  if (failed) err << ForTerminal(host.Failure(), errTerminal) << '\n';
  if (result.unwrittenEntries != 0) {
    // Renames the protocol could not take: the only record of them left.
    err << FormatNumbers(LoadString(ids::kUnwrittenEntries), {result.unwrittenEntries}) << '\n'
        << ForTerminal(result.unwrittenProtocol, errTerminal);
  }
  if (!outcome.warning.empty()) err << ForTerminal(outcome.warning, errTerminal) << '\n';
  if (const int signal = StopSignals::Received(); signal != 0 && result.stopped) return 128 + signal;
  return failed || result.errors != 0 || !outcome.warning.empty() ? 1 : 0;
}

// "-", or the terminal that standard output shows, named as a device
// ("/dev/stdout", "/dev/tty"): the user who names it wants to read the
// protocol there, and taken for a device that keeps nothing it would have
// left the renames without any record.
bool LogToStandardOutput(const std::optional<std::string>& named) {
  if (!named) return false;
  if (*named == "-") return true;
  struct stat log {};
  struct stat out {};
  return isatty(STDOUT_FILENO) == 1 && ::stat(named->c_str(), &log) == 0 && S_ISCHR(log.st_mode) &&
         ::fstat(STDOUT_FILENO, &out) == 0 && out.st_rdev == log.st_rdev;
}

// "--log /dev/null": a device keeps no protocol, so the run writes none
// rather than being refused for a file that is not a regular one.
std::string LogFileFor(const std::string& named) {
  struct stat status {};
  if (named != "-" && ::stat(named.c_str(), &status) == 0 && S_ISCHR(status.st_mode)) return {};
  return named;
}

// The table of a run: the profile's rows or the base that replaces them,
// then the rows given one by one.
std::vector<RuleRow> TableFor(const CommandLine& command, const ProfileFile& profile, int version) {
  std::vector<RuleRow> rows;
  switch (command.tableBase) {
    case CommandLine::TableBase::kProfile:
      rows = ReadTable(profile, version);
      break;
    case CommandLine::TableBase::kStandard:
      rows = StandardTable();
      break;
    case CommandLine::TableBase::kEmpty:
      break;
  }
  rows.insert(rows.end(), command.rules.begin(), command.rules.end());
  return rows;
}

// The stored options with those of the command line put over them.
RunOptions RunOptionsFor(const CommandLine& command, const Options& stored) {
  RunOptions options = RunOptionsFrom(stored);
  options.directory = command.directory.value_or(options.directory);
  options.testRun = command.testRun.value_or(options.testRun);
  options.subDirs = command.subDirs.value_or(options.subDirs);
  options.changeFiles = command.changeFiles.value_or(options.changeFiles);
  options.changeDirs = command.changeDirs.value_or(options.changeDirs);
  options.lowerCase = command.lowerCase.value_or(options.lowerCase);
  options.target = command.target.value_or(options.target);
  options.onConflict = command.onConflict.value_or(options.onConflict);
  // "-": the protocol on standard output, so the result lines give way to
  // standard error.
  options.logToStandardOutput = LogToStandardOutput(command.logFile);
  if (command.logFile) options.logFile = options.logToStandardOutput ? "-" : LogFileFor(*command.logFile);
  if (command.jobs != 0) options.jobs = command.jobs;
  return options;
}

// A progress line on the terminal that shows the protocol would cut into
// its lines.
bool ProgressFor(bool errTerminal, bool outTerminal, bool logToStandardOutput) {
  return errTerminal && !(outTerminal && logToStandardOutput);
}

int RunFromProfile(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
                   bool outTerminal) {
  const CommandLineProfile read = ReadCommandLineProfile(command.profile);
  if (read.refusal) {
    err << ForTerminal(*read.refusal, showProgress) << '\n';
    return 2;
  }
  const Options stored = ReadOptions(read.profile);
  const std::vector<RuleRow> rows = TableFor(command, read.profile, stored.version);
  const RunOptions options = RunOptionsFor(command, stored);
  std::ostream& results = options.logToStandardOutput ? err : out;

  if (const int refusal = RefusalFor(options); refusal == ids::kDirectoryEmpty) {
    err << "Kein Startverzeichnis: die Profildatei nennt keins, und weder --dir VERZEICHNIS noch VERZEICHNIS "
           "ist angegeben.\n";
    return 2;
  } else if (refusal != 0) {
    std::string text(LoadString(refusal));
    if (text.back() != '\n') text.push_back('\n');
    err << text;
    return 2;
  }

  const StopSignals signals;
  TerminalHost host(err, ProgressFor(showProgress, outTerminal, options.logToStandardOutput));
  const VectorRuleRows ruleRows(rows);
  RenameRun run(options, ruleRows, host);
  const RunResult result = run.Execute();
  return Report(result, host, results, err, showProgress);
}

int UndoFromProtocol(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
                     bool outTerminal) {
  // An undo takes nothing from a profile, but a profile named that cannot
  // serve is still a call that cannot be carried out as given.
  if (command.profile) {
    if (const CommandLineProfile read = ReadCommandLineProfile(command.profile); read.refusal) {
      err << ForTerminal(*read.refusal, showProgress) << '\n';
      return 2;
    }
  }
  UndoOptions options;
  options.protocolFile = command.undoProtocol;
  options.testRun = command.testRun.value_or(false);
  // "-" as for a run: the protocol on standard output, the result lines on
  // standard error.
  options.logToStandardOutput = LogToStandardOutput(command.logFile);
  if (!options.logToStandardOutput) options.logFile = LogFileFor(command.logFile.value_or(std::string()));
  options.jobs = command.jobs;
  std::ostream& results = options.logToStandardOutput ? err : out;
  const StopSignals signals;
  TerminalHost host(err, ProgressFor(showProgress, outTerminal, options.logToStandardOutput));
  UndoRun undo(options, host);
  const RunResult result = undo.Execute();
  // Where the undo acted comes first, and a protocol cut short is warned of.
  Outcome outcome;
  if (const std::string folder = undo.Folder(); !folder.empty()) {
    outcome.heading = ForTerminal(FillIn(LoadString(ids::kUndoFolder), folder, {}),
                                  options.logToStandardOutput ? showProgress : outTerminal);
  }
  if (undo.CutShort()) outcome.warning = FillIn(LoadString(ids::kUndoCutShort), options.protocolFile, {});
  return Report(result, host, results, err, showProgress, outcome);
}

}  // namespace

int ExecuteCommandLine(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
                       bool outTerminal) {
  switch (command.action) {
    case CommandLine::Action::kHelp:
      out << HelpText();
      return 0;
    case CommandLine::Action::kVersion:
      out << "tallwick " << kVersionText << '\n';
      return 0;
    case CommandLine::Action::kError:
      // One line, whatever an argument holds.
      err << "tallwick: " << EscapeControlBytes(command.error, false) << " (Hilfe: tallwick --help)\n";
      return 2;
    case CommandLine::Action::kRun:
      return RunFromProfile(command, out, err, showProgress, outTerminal);
    case CommandLine::Action::kUndo:
      return UndoFromProtocol(command, out, err, showProgress, outTerminal);
    case CommandLine::Action::kWindow:
      break;
  }
  return 0;
}

}  // namespace tallwick

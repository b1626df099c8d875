#include "app/command_line.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>

#include "app/profile_option.h"
#include "app/run_options.h"
#include "common/text.h"
#include "engine/parallel_scan.h"
#include "engine/run.h"
#include "engine/undo_run.h"
#include "res/strings.h"
#include "res/version.h"
#include "settings/settings.h"

namespace tallwick {
namespace {

constexpr std::string_view kUsage =
    "Aufruf: tallwick [--profile DATEI]\n"
    "       tallwick --run [--profile DATEI] [--dir VERZEICHNIS] [--test-run] [--log DATEI] [--jobs N]\n"
    "       tallwick --undo PROTOKOLL [--profile DATEI] [--test-run] [--log DATEI]\n"
    "       tallwick --help | --version\n"
    "\n"
    "Ohne Argumente öffnet Tallwick das Hauptfenster.\n"
    "\n"
    "  --run            Umbenennen wie \"Start\" im Fenster, mit Optionen und\n"
    "                   Ersetzungstabelle aus der Profildatei, ohne Fenster\n"
    "  --dir VERZ       Startverzeichnis nur für diesen Lauf\n"
    "  --test-run       Testlauf: es werden keine Dateien verändert\n"
    "  --log DATEI      Protokolldatei nur für diesen Lauf; \"-\" schreibt das\n"
    "                   Protokoll auf die Standardausgabe (die Ergebniszeilen\n"
    "                   dann auf die Standardfehlerausgabe)\n"
    "  --jobs N         so viele Verzeichnisse zugleich bearbeiten (1 bis 64;\n"
    "                   ohne Angabe: 32 auf Netzlaufwerken, sonst 1)\n"
    "  --undo PROTOKOLL die Umbenennungen eines Laufs aus seinem Protokoll\n"
    "                   rückgängig machen, die neuesten zuerst\n"
    "  --profile DATEI  diese Profildatei statt der üblichen lesen und (im Fenster)\n"
    "                   speichern; fehlt sie, gelten die Voreinstellungen\n"
    "  --help           diese Hilfe\n"
    "  --version        Version ausgeben\n"
    "\n"
    "Rückgabewert: 0 ohne Fehler, 1 bei Fehlern beim Umbenennen oder einem\n"
    "abgebrochenen Lauf, 2 wenn der Lauf abgelehnt wurde oder die Argumente\n"
    "nicht verwendbar sind, 129, 130 oder 143 wenn SIGHUP, SIGINT oder SIGTERM\n"
    "den Lauf angehalten hat (nach der laufenden Umbenennung, mit Protokoll).\n";

// The signal that asked the run to stop, or 0. Set by the handler only.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  if (g_stopSignal == 0) g_stopSignal = signal;
}

// While a run is in progress, SIGHUP, SIGINT and SIGTERM ask it to stop
// after the rename in progress, so that the protocol and its summary are
// written; the previous handling comes back afterwards. A signal that was
// ignored when the program started (a job in the background) stays ignored.
class StopSignals final {
 public:
  StopSignals() {
    g_stopSignal = 0;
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

  static int Received() { return g_stopSignal; }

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

  void ScanStarted() override { statistics_ = ScanningText(); }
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
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\r' && c != '\n') || byte == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      shown.append("\\x").push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xf]);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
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
  if (!outcome.heading.empty()) out << outcome.heading << '\n';
  out << host.Statistics() << '\n' << ResultText(done) << '\n' << ChangesText(done) << '\n';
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

// A profile named with --profile that cannot be read refuses the call; the
// command line never writes it.
bool RefuseProfile(const CommandLine& command, std::ostream& err) {
  if (!command.profile) return false;
  const std::optional<std::string> refusal = ProfileRefusal(*command.profile, false);
  if (refusal) err << *refusal << '\n';
  return refusal.has_value();
}

int RunFromProfile(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress) {
  if (RefuseProfile(command, err)) return 2;
  // The command line only reads the profile: it creates no folder for it.
  const std::string profile = UseProfile(command.profile, ProfileFolder::kLeave);
  const Options stored = LoadSettings(profile);
  const std::vector<RuleRow> rows = LoadTable(profile, stored.version);

  RunOptions options = RunOptionsFrom(stored);
  if (command.directory) options.directory = *command.directory;
  if (command.testRun) options.testRun = true;
  if (command.logFile) options.logFile = *command.logFile;
  if (command.jobs != 0) options.jobs = command.jobs;
  // "-": the protocol on standard output, so the result lines give way to
  // standard error.
  options.logToStandardOutput = options.logFile == "-" && command.logFile.has_value();
  std::ostream& results = options.logToStandardOutput ? err : out;

  if (const int refusal = RefusalFor(options); refusal != 0) {
    std::string text(LoadString(refusal));
    if (text.back() != '\n') text.push_back('\n');
    err << text;
    return 2;
  }

  const StopSignals signals;
  TerminalHost host(err, showProgress);
  const VectorRuleRows ruleRows(rows);
  RenameRun run(options, ruleRows, host);
  const RunResult result = run.Execute();
  return Report(result, host, results, err, showProgress);
}

int UndoFromProtocol(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
                     bool outTerminal) {
  // An undo takes nothing from a profile, but a profile named that cannot
  // be read is still a call that cannot be carried out as given.
  if (RefuseProfile(command, err)) return 2;
  UndoOptions options;
  options.protocolFile = command.undoProtocol;
  options.testRun = command.testRun;
  options.logFile = command.logFile.value_or(std::string());
  const StopSignals signals;
  TerminalHost host(err, showProgress);
  UndoRun undo(options, host);
  const RunResult result = undo.Execute();
  // Where the undo acted comes first, and a protocol cut short is warned of.
  Outcome outcome;
  if (const std::string folder = undo.Folder(); !folder.empty()) {
    outcome.heading = ForTerminal(FillIn(LoadString(ids::kUndoFolder), folder, {}), outTerminal);
  }
  if (undo.CutShort()) outcome.warning = FillIn(LoadString(ids::kUndoCutShort), options.protocolFile, {});
  return Report(result, host, out, err, showProgress, outcome);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  auto fail = [&command](std::string message) {
    command.action = CommandLine::Action::kError;
    command.error = std::move(message);
    return command;
  };
  bool run = false;
  bool runOption = false;
  bool undo = false;
  bool dirOption = false;
  bool jobsOption = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Both "--dir X" and "--dir=X".
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg == name) {
        if (i + 1 >= args.size()) return std::nullopt;
        return args[++i];
      }
      return arg.substr(name.size() + 1);
    };
    auto is = [&arg](std::string_view name) {
      return arg == name || (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=');
    };
    if (arg == "--help" || arg == "-h") {
      command.action = CommandLine::Action::kHelp;
      return command;
    }
    if (arg == "--version") {
      command.action = CommandLine::Action::kVersion;
      return command;
    }
    if (arg == "--run") {
      run = true;
    } else if (arg == "--test-run") {
      command.testRun = runOption = true;
    } else if (is("--dir")) {
      command.directory = value("--dir");
      if (!command.directory) return fail("--dir braucht ein Verzeichnis");
      runOption = dirOption = true;
    } else if (is("--log")) {
      command.logFile = value("--log");
      if (!command.logFile) return fail("--log braucht einen Dateinamen");
      runOption = true;
    } else if (is("--jobs")) {
      const std::optional<std::string> jobs = value("--jobs");
      int number = 0;
      if (jobs && !jobs->empty() && jobs->size() <= 2 &&
          std::all_of(jobs->begin(), jobs->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        number = std::stoi(*jobs);
      }
      if (number < 1 || number > kMaxJobs) return fail("--jobs braucht eine Zahl von 1 bis 64");
      command.jobs = number;
      runOption = jobsOption = true;
    } else if (is("--profile")) {
      command.profile = value("--profile");
      if (!command.profile || command.profile->empty()) return fail("--profile braucht einen Dateinamen");
    } else if (is("--undo")) {
      const std::optional<std::string> protocol = value("--undo");
      if (!protocol) return fail("--undo braucht die Protokolldatei des Laufs");
      command.undoProtocol = *protocol;
      undo = true;
    } else {
      return fail("unbekanntes Argument: " + arg);
    }
  }
  if (undo) {
    if (run) return fail("--run und --undo schließen einander aus");
    if (dirOption) return fail("--dir gilt nur zusammen mit --run");
    if (jobsOption) return fail("--jobs gilt nur zusammen mit --run");
    command.action = CommandLine::Action::kUndo;
    return command;
  }
  if (runOption && !run) return fail("--dir, --log, --jobs und --test-run gelten nur zusammen mit --run oder --undo");
  if (run) command.action = CommandLine::Action::kRun;
  return command;
}

int ExecuteCommandLine(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress,
                       bool outTerminal) {
  switch (command.action) {
    case CommandLine::Action::kHelp:
      out << kUsage;
      return 0;
    case CommandLine::Action::kVersion:
      out << "tallwick " << kVersionText << '\n';
      return 0;
    case CommandLine::Action::kError:
      err << "tallwick: " << command.error << "\n\n" << kUsage;
      return 2;
    case CommandLine::Action::kRun:
      return RunFromProfile(command, out, err, showProgress);
    case CommandLine::Action::kUndo:
      return UndoFromProtocol(command, out, err, showProgress, outTerminal);
    case CommandLine::Action::kWindow:
      break;
  }
  return 0;
}

}  // namespace tallwick

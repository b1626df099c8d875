// End-to-end runs of the built program from the command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "app/command_line.h"
#include "common/text.h"
#include "engine/fixture.h"
#include "support/latency_mount.h"

namespace tallwick {
namespace {

using testing::LatencyMount;
using testing::ListTree;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// How the program is started besides its arguments.
struct Launch {
  int pendingSignal = 0;         // sent before the program can act on it
  rlim_t fileSizeLimit = 0;      // files it writes cannot grow past this (0: no limit)
  std::vector<std::string> env;  // added to the environment
  bool terminal = false;         // standard output and error are one terminal, read into Outcome::out
  bool closeOut = false;         // standard output is closed
  bool readerGone = false;       // standard output is a pipe that nobody reads
};

// Runs the built program with the profile folder set to profileDir and
// without a display; whileRunning, if given, is called with its process
// once it has started.
Outcome RunTallwick(const TempDir& tmp, const std::string& profileDir, std::vector<std::string> args,
                    Launch launch = {}, const std::function<void(pid_t)>& whileRunning = {}) {
  std::vector<std::string> env{"U3_APP_DATA_PATH=" + profileDir, "PATH=/usr/bin:/bin"};
  env.insert(env.end(), launch.env.begin(), launch.env.end());
  args.insert(args.begin(), TALLWICK_EXECUTABLE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string outFile = tmp / "stdout";
  // Standard error goes through a pipe, which no file size limit cuts short.
  int errPipe[2];
  Outcome outcome;
  if (pipe2(errPipe, O_CLOEXEC) != 0) return outcome;
  int terminal = -1;
  int terminalSide = -1;
  if (launch.terminal && openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0) return outcome;
  // Blocked from its first instruction on, the signal waits until the
  // program is ready for it.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  if (launch.pendingSignal != 0) sigaddset(&blocked, launch.pendingSignal);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    if (launch.fileSizeLimit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    if (launch.terminal && (dup2(terminalSide, 1) < 0 || dup2(terminalSide, 2) < 0)) _exit(126);
    if (launch.closeOut) close(1);
    if (int gone[2]; launch.readerGone && (pipe(gone) != 0 || dup2(gone[1], 1) < 0 || close(gone[0]) != 0)) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0 && launch.pendingSignal != 0) kill(pid, launch.pendingSignal);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  close(errPipe[1]);
  if (pid > 0 && whileRunning) whileRunning(pid);
  char buffer[4096];
  std::string shown;
  if (launch.terminal) {
    // Read until the program's side is closed, which ends in EIO.
    close(terminalSide);
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    close(terminal);
  }
  for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, n);
  close(errPipe[0]);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  outcome.out = launch.terminal ? shown : ReadFile(outFile);
  return outcome;
}

const std::string kNoStartDirectory =
    "Kein Startverzeichnis: die Profildatei nennt keins, und weder --dir VERZEICHNIS noch VERZEICHNIS ist "
    "angegeben.\n";

void WriteProfile(const std::string& dir, const std::string& allg) {
  WriteFile(dir + "/tallwick.ini",
            "[Allg]\r\n" + allg + "Version=1\r\n[Grid]\r\n1=Ja|Nein|<LEERZEICHEN>|_\r\n2=Ja|Ja|ä|ae\r\n");
}

TEST(CommandLineRun, RunsWithTheStoredOptionsAndTableAndNeverWritesTheProfile) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/Bär Höhle/Ärger Datei.TXT");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\nKleinbuchstaben=1\r\n");
  const std::string stored = ReadFile(profile + "/tallwick.ini");

  const Outcome trial = RunTallwick(tmp, profile, {"--run", "--test-run", "--log", tmp / "trial.log"});
  EXPECT_EQ(trial.status, 0) << trial.err;
  EXPECT_EQ(trial.out,
            "Verzeichnisse: 1, Dateien: 1\nFertig ohne Fehler\nGeändert: Verzeichnisnamen: 1,  Dateinamen: 1\n");
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Bär Höhle/", "Bär Höhle/Ärger Datei.TXT"}));
  EXPECT_NE(ReadFile(tmp / "trial.log").find("Testlauf"), std::string::npos);

  const Outcome real = RunTallwick(tmp, profile, {"--run"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"baer_höhle/", "baer_höhle/ärger_datei.txt"}));
  EXPECT_EQ(ReadFile(profile + "/tallwick.ini"), stored);
}

TEST(CommandLineRun, LogDashWritesTheProtocolToStandardOutputAndTheResultsToStandardError) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b", "mine");
  WriteFile(tmp / "tree/a_b", "theirs");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\nProtokoll=" + tmp / "stored.log" + "\r\n");

  const Outcome trial = RunTallwick(tmp, profile, {"--run", "--test-run", "--log", "-"});
  const std::string t = tmp / "tree";
  EXPECT_EQ(trial.out,
            "*****   Testlauf   *****\r\n\r\n"
            "Anzahl der getesteten Verzeichnisse = 1\r\n"
            "Anzahl der getesteten Dateien = 2\r\n\r\n\r\n"
            "Alt: " +
                t + "/a b\r\nNeu: " + t +
                "/a_b\r\n"
                "*FEHLER: Zugriff auf " +
                t +
                "/a b wurde verweigert.   (5)\r\n\r\n"
                "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 0\r\n"
                "Anzahl der Dateien die umbenannt wurden: 0\r\n"
                "\r\nAnzahl Fehler: 1\r\n");
  EXPECT_EQ(
      trial.err,
      "Verzeichnisse: 1, Dateien: 2\nFertig mit Fehler (Anzahl=1)\nGeändert: Verzeichnisnamen: 0,  Dateinamen: 0\n");
  EXPECT_EQ(trial.status, 1);
  EXPECT_FALSE(std::filesystem::exists(tmp / "stored.log"));
  EXPECT_FALSE(std::filesystem::exists(t + "/-"));
  EXPECT_EQ(ListTree(t), (std::set<std::string>{"a b", "a_b"}));
}

TEST(CommandLineRun, ExitStatusTellsFailuresRefusalsAndBadArguments) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b", "mine");
  WriteFile(tmp / "tree/a_b", "theirs");
  WriteProfile(profile, "");

  const Outcome refused = RunTallwick(tmp, profile, {"--run"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, kNoStartDirectory);

  const Outcome failed = RunTallwick(tmp, profile, {"--run", "--dir=" + tmp / "tree"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.substr(failed.out.find('\n') + 1, 29), "Fertig mit Fehler (Anzahl=1)\n");
  EXPECT_EQ(ReadFile(tmp / "tree/a_b"), "theirs");

  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  const Outcome pipe = RunTallwick(tmp, profile, {"--run", "--dir", tmp / "tree", "--log", tmp / "pipe"});
  EXPECT_EQ(pipe.status, 2);
  EXPECT_EQ(pipe.err, "Die Protokolldatei " + tmp / "pipe" + " kann nicht geöffnet werden:\n" + tmp / "pipe" +
                          " ist keine gewöhnliche Datei.\n");
  EXPECT_EQ(pipe.out, "");

  const Outcome missing = RunTallwick(tmp, profile, {"--run", "--dir", tmp / "gone"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "Das Verzeichnis " + tmp / "gone" + " kann nicht verwendet werden:\n" + tmp / "gone" +
                             " wurde nicht gefunden.\n");

  WriteProfile(profile, "ChangeFile=0\r\nChangeVerz=0\r\n");
  const Outcome nothing = RunTallwick(tmp, profile, {"--run", "--dir", tmp / "tree"});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_TRUE(nothing.err.starts_with("Es gibt nichts zu ändern.\n")) << nothing.err;

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"--dir", "x"}, {"--run", "--log"}, {"file.txt"}}) {
    EXPECT_EQ(RunTallwick(tmp, profile, args).status, 2) << args[0];
  }
  const Outcome version = RunTallwick(tmp, profile, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tallwick 2.0.1.1\n");
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a b", "a_b"}));
}

TEST(CommandLineRun, JobsSetsHowManyDirectoriesAreWorkedOnAtOnce) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  for (const char* file : {"tree/a 1/x y", "tree/a 2/x y", "tree/a 2/b 3/x y", "tree/a 4/x_y"}) WriteFile(tmp / file);
  WriteFile(tmp / "tree/a 4/x y", "kept");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");

  const Outcome run = RunTallwick(tmp, profile, {"--run", "--jobs", "4"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a_1/", "a_1/x_y", "a_2/", "a_2/x_y", "a_2/b_3/",
                                                           "a_2/b_3/x_y", "a_4/", "a_4/x y", "a_4/x_y"}));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--run", "--jobs", "0"}, {"--run", "--jobs=65"}, {"--run", "--jobs", "x"}, {"--run", "--jobs"}}) {
    const Outcome bad = RunTallwick(tmp, profile, args);
    EXPECT_EQ(bad.status, 2) << args.back();
    EXPECT_TRUE(bad.err.starts_with("tallwick: --jobs braucht eine Zahl von 1 bis 64")) << bad.err;
  }
  EXPECT_EQ(RunTallwick(tmp, profile, {"--jobs", "2"}).err,
            "tallwick: --jobs gilt nur zusammen mit --run oder --undo (Hilfe: tallwick --help)\n");
}

// The "Neu:" paths of a protocol below root, as ListTree names them.
std::set<std::string> NewPaths(const std::string& protocol, const std::string& root) {
  std::set<std::string> paths;
  for (std::size_t at = protocol.find("Neu: " + root + "/"); at != std::string::npos;
       at = protocol.find("Neu: " + root + "/", at + 1)) {
    const std::size_t begin = at + 6 + root.size();
    paths.insert(protocol.substr(begin, protocol.find("\r\n", begin) - begin));
  }
  return paths;
}

// Each option of the command line against a profile that says otherwise:
// the profile names another start directory, and its table turns blanks into
// underscores and "ä" (matching case) into "ae".
TEST(CommandLineRun, RulesAndOptionsOverrideTheProfileForThisRunOnly) {
  struct Case {
    std::vector<std::string> args;  // the tree and "--log FILE" are added
    std::string allg;               // more options in the profile
    std::set<std::string> tree;     // afterwards
    std::set<std::string> renamed;  // the new paths the protocol shows
  };
  const std::set<std::string> untouched{"Ä b/", "Ä b/ä c.TXT", "a=b.TXT", "x y.TXT"};
  const Case cases[] = {
      {{"--run"}, "", {"Ä_b/", "Ä_b/ae_c.TXT", "a=b.TXT", "x_y.TXT"}, {"Ä_b/", "Ä_b/ae_c.TXT", "x_y.TXT"}},
      // Rules follow the profile's rows in their order, so the blank that
      // "=" becomes stays: "<GLEICH>" is "=", a blank is a blank, also at
      // the end.
      {{"--run", "--rule", "<GLEICH>=- ", "--rule-case", "-=+"},
       "",
       {"Ä_b/", "Ä_b/ae_c.TXT", "a+ b.TXT", "x_y.TXT"},
       {"Ä_b/", "Ä_b/ae_c.TXT", "a+ b.TXT", "x_y.TXT"}},
      {{"--run", "--no-profile-table", "--rule", "ä b=x<LEERZEICHEN>y", "--rule", "b=<GLEICH>"},
       "",
       {"x y/", "x y/ä c.TXT", "a==.TXT", "x y.TXT"},
       {"x y/", "a==.TXT"}},
      {{"--run", "--no-profile-table", "--rule-case", "ä=o"},
       "",
       {"Ä b/", "Ä b/o c.TXT", "a=b.TXT", "x y.TXT"},
       {"Ä b/o c.TXT"}},
      {{"--run", "--standard"},
       "",
       {"Ae_b/", "Ae_b/ae_c.TXT", "a=b.TXT", "x_y.TXT"},
       {"Ae_b/", "Ae_b/ae_c.TXT", "x_y.TXT"}},
      {{"--run", "--lower"},
       "",
       {"ä_b/", "ä_b/ae_c.txt", "a=b.txt", "x_y.txt"},
       {"ä_b/", "ä_b/ae_c.txt", "a=b.txt", "x_y.txt"}},
      {{"--run", "--no-lower"},
       "Kleinbuchstaben=1\r\n",
       {"Ä_b/", "Ä_b/ae_c.TXT", "a=b.TXT", "x_y.TXT"},
       {"Ä_b/", "Ä_b/ae_c.TXT", "x_y.TXT"}},
      {{"--run", "--files-only"}, "", {"Ä b/", "Ä b/ae_c.TXT", "a=b.TXT", "x_y.TXT"}, {"Ä b/ae_c.TXT", "x_y.TXT"}},
      {{"--run", "--dirs-only"}, "", {"Ä_b/", "Ä_b/ä c.TXT", "a=b.TXT", "x y.TXT"}, {"Ä_b/"}},
      {{"--run", "--files-and-dirs"},
       "ChangeVerz=0\r\n",
       {"Ä_b/", "Ä_b/ae_c.TXT", "a=b.TXT", "x_y.TXT"},
       {"Ä_b/", "Ä_b/ae_c.TXT", "x_y.TXT"}},
      {{"--run", "--no-subdirs"}, "", {"Ä b/", "Ä b/ä c.TXT", "a=b.TXT", "x_y.TXT"}, {"x_y.TXT"}},
      {{"--run", "--subdirs"},
       "SubVerz=0\r\n",
       {"Ä_b/", "Ä_b/ae_c.TXT", "a=b.TXT", "x_y.TXT"},
       {"Ä_b/", "Ä_b/ae_c.TXT", "x_y.TXT"}},
      // The last of switches that contradict each other counts.
      {{"--run", "--dirs-only", "--files-only", "--lower", "--no-lower"},
       "",
       {"Ä b/", "Ä b/ae_c.TXT", "a=b.TXT", "x_y.TXT"},
       {"Ä b/ae_c.TXT", "x_y.TXT"}},
      {{"--run", "-n"}, "", untouched, {"Ä_b/", "Ä_b/ae_c.TXT", "x_y.TXT"}},
      {{"--run", "--dry-run", "--standard"}, "", untouched, {"Ae_b/", "Ae_b/ae_c.TXT", "x_y.TXT"}},
      {{"--run", "--no-test-run", "--dirs-only"},
       "Testlauf=1\r\n",
       {"Ä_b/", "Ä_b/ä c.TXT", "a=b.TXT", "x y.TXT"},
       {"Ä_b/"}},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string profile = tmp / "profile";
    for (const std::string& file : untouched) {
      if (!file.ends_with('/')) WriteFile(tmp / ("tree/" + file));
    }
    WriteProfile(profile, "Verz=" + tmp / "elsewhere" + "\r\n" + c.allg);
    const std::string stored = ReadFile(profile + "/tallwick.ini");
    std::vector<std::string> args = c.args;
    // The start directory once with --dir, otherwise as the last argument.
    if (&c == &cases[0]) {
      args.insert(args.end(), {"--dir", tmp / "tree", "--log", tmp / "log"});
    } else {
      args.insert(args.end(), {"--log", tmp / "log", tmp / "tree"});
    }
    const Outcome run = RunTallwick(tmp, profile, args);
    const std::string name = c.args.back() + (c.allg.empty() ? "" : " against " + c.allg);
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(ListTree(tmp / "tree"), c.tree) << name;
    const std::string protocol = ReadFile(tmp / "log");
    EXPECT_EQ(NewPaths(protocol, tmp / "tree"), c.renamed) << name << ":\n" << protocol;
    EXPECT_EQ(protocol.starts_with("*****   Testlauf"), c.tree == untouched) << name;
    EXPECT_EQ(ReadFile(profile + "/tallwick.ini"), stored) << name;
  }
}

// --target and --on-conflict over the profile's "Ziel" and
// "KonfliktNummern", for this run only.
TEST(CommandLineRun, TargetAndNumberingOverrideTheProfileForThisRunOnly) {
  const std::set<std::string> tree{"a:b.txt", "a_b.txt", "Bericht.pdf", "bericht.pdf", "con"};
  struct Case {
    std::vector<std::string> args;
    std::string allg;
    int status;
    std::set<std::string> after;  // empty: as the numbers fall, checked for what Windows takes
  };
  const Case cases[] = {
      {{"--run"}, "", 0, tree},
      {{"--run", "--target", "windows"}, "", 1, {"a:b.txt", "a_b.txt", "Bericht.pdf", "bericht.pdf", "con_"}},
      {{"--run", "--target=windows", "--on-conflict=number"}, "", 0, {}},
      {{"--run"}, "Ziel=windows\r\nKonfliktNummern=1\r\n", 0, {}},
      {{"--run", "--target", "linux", "--on-conflict", "skip"}, "Ziel=windows\r\nKonfliktNummern=1\r\n", 0, tree},
      {{"--run", "--on-conflict", "number"}, "", 0, tree},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string profile = tmp / "profile";
    for (const std::string& file : tree) WriteFile(tmp / ("tree/" + file));
    WriteProfile(profile, c.allg);
    const std::string stored = ReadFile(profile + "/tallwick.ini");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", tmp / "log", tmp / "tree"});
    const Outcome run = RunTallwick(tmp, profile, args);
    const std::string name = c.args.back() + " against " + c.allg;
    EXPECT_EQ(run.status, c.status) << name << ": " << run.err << ReadFile(tmp / "log");
    const std::set<std::string> after = ListTree(tmp / "tree");
    if (!c.after.empty()) {
      EXPECT_EQ(after, c.after) << name;
    } else {
      EXPECT_EQ(after.size(), tree.size()) << name;
      EXPECT_TRUE(after.contains("a_b (2).txt") && after.contains("con_")) << name;
      std::set<std::string> folded;
      for (std::string entry : after) {
        std::ranges::transform(entry, entry.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_TRUE(folded.insert(entry).second) << name << ": " << entry;
      }
    }
    EXPECT_EQ(ReadFile(profile + "/tallwick.ini"), stored) << name;
  }
}

// An argument error takes one line that says what is wrong and where help
// is; nothing is touched.
TEST(CommandLineRun, AnArgumentErrorIsOneLineThatPointsToTheHelp) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--run", "--rule", "ab"}, "--rule braucht ALT=NEU, zum Beispiel --rule ä=ae"},
      {{"--run", "--rule"}, "--rule braucht ALT=NEU"},
      {{"--run", "--rule", "=x"}, "--rule =x: Das Feld \"alte Zeichen\" darf nicht leer sein."},
      {{"--run", "--rule", "\t=x"}, "--rule \\x09=x: Das Feld \"alte Zeichen\" darf nicht leer sein."},
      {{"--run", "--rule-case", "a=b<c"},
       "--rule-case a=b<c: Die folgenden Zeichen sind in einem Dateinamen nicht erlaubt: \\/:*?\"<>|"},
      {{"--run", "--rule", "a/b=c"},
       "--rule a/b=c: Das Zeichen / kann in keinem Dateinamen vorkommen und darum nicht ersetzt werden."},
      {{"--run", "--rule", "a=b/c"},
       "--rule a=b/c: Die folgenden Zeichen sind in einem Dateinamen nicht erlaubt: \\/:*?\"<>|"},
      {{"--run", "--rule", "a\nb=c"},
       "--rule a\\x0ab=c: Zeilenumbrüche, Tabulatoren und andere Steuerzeichen sind in einem Dateinamen nicht "
       "erlaubt."},
      {{"--run", "--dir="}, "--dir braucht ein Verzeichnis, der Name ist leer"},
      {{"--run", ""}, "das Startverzeichnis ist ein leerer Name"},
      {{"--run", tmp / "tree", tmp / "tree"}, "mehr als ein Startverzeichnis: " + tmp / "tree"},
      {{"--run", "--dir", tmp / "tree", tmp / "tree"}, "zwei Startverzeichnisse: --dir und " + tmp / "tree"},
      {{"--run", "--dir", "a", "--dir", "b"}, "--dir ist mehrfach angegeben"},
      {{"--run=ja"}, "--run nimmt keinen Wert"},
      {{"--lower"}, "--lower gilt nur zusammen mit --run"},
      {{"--dry-run"}, "--dry-run gilt nur zusammen mit --run oder --undo"},
      {{"--undo", tmp / "x.log", "--rule", "a=b"}, "--rule gilt nur zusammen mit --run"},
      {{"--undo", tmp / "x.log", "--dir", tmp / "tree"}, "--dir gilt nur zusammen mit --run"},
      {{"--undo", tmp / "x.log", tmp / "tree"},
       "unbekanntes Argument " + tmp / "tree" + " (ein Startverzeichnis gilt nur zusammen mit --run)"},
      {{"--rnu"}, "unbekannte Option --rnu"},
      {{"--run", "--target", "mac"}, "--target braucht linux oder windows, nicht mac"},
      {{"--run", "--target"}, "--target braucht linux oder windows"},
      {{"--run", "--on-conflict=overwrite"}, "--on-conflict braucht skip oder number, nicht overwrite"},
      {{"--undo", tmp / "x.log", "--on-conflict", "number"}, "--on-conflict gilt nur zusammen mit --run"},
      {{"--run", "--rule", "a:b=c:d"},
       "--rule a:b=c:d: Die folgenden Zeichen sind in einem Dateinamen nicht erlaubt: \\/:*?\"<>|"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunTallwick(tmp, profile, c.args);
    EXPECT_EQ(outcome.status, 2) << c.message;
    EXPECT_EQ(outcome.err, "tallwick: " + c.message + " (Hilfe: tallwick --help)\n");
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(ListTree(tmp / "tree"), std::set<std::string>{"a b"});
}

// A device keeps no protocol: the run writes none and renames all the same.
TEST(CommandLineRun, LogOnADeviceOrEmptyWritesNoProtocol) {
  for (const std::string log : {"/dev/null", "/dev/full", ""}) {
    TempDir tmp;
    const std::string profile = tmp / "profile";
    WriteFile(tmp / "tree/a b");
    WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\nProtokolldatei=" + tmp / "stored.log" + "\r\n");
    const Outcome run = RunTallwick(tmp, profile, {"--run", "--log=" + log});
    EXPECT_EQ(run.status, 0) << log << ": " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ListTree(tmp / "tree"), std::set<std::string>{"a_b"}) << log;
    EXPECT_FALSE(std::filesystem::exists(tmp / "stored.log"));
    const Outcome undo = RunTallwick(tmp, profile, {"--undo", tmp / "x.log", "--log", log});
    EXPECT_NE(undo.err.find("wurde nicht gefunden"), std::string::npos) << undo.err;
  }
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST(CommandLineRun, WithoutArgumentsAndWithoutADisplayPointsToTheRunOption) {
  TempDir tmp;
  const Outcome outcome = RunTallwick(tmp, tmp / "profile", {});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("Keine grafische Anzeige"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("tallwick --run"), std::string::npos) << outcome.err;
}

TEST(Window, SigintSigtermAndSighupSaveTheSettingsAndEndWithTheSignalsStatus) {
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    TempDir tmp;
    const std::string profile = tmp / "profile";
    WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
    Launch launch{signal, 0, {"QT_QPA_PLATFORM=offscreen", "HOME=" + tmp.path()}};
    const Outcome window = RunTallwick(tmp, profile, {}, launch);
    EXPECT_EQ(window.status, status) << window.err;
    // Saved on the way out: the layout version is written by every save.
    EXPECT_NE(ReadFile(profile + "/tallwick.ini").find("Verz=" + tmp / "tree"), std::string::npos);
  }
}

TEST(CommandLineRun, SigintAndSigtermStopTheRunWithTheProtocolWrittenAndTheResultShown) {
  for (const auto& [signal, status] : {std::pair{SIGHUP, 129}, std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    TempDir tmp;
    const std::string profile = tmp / "profile";
    WriteFile(tmp / "tree/a b");
    WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
    const Outcome stopped = RunTallwick(tmp, profile, {"--run", "--log", tmp / "log"}, Launch{signal, 0, {}});
    EXPECT_EQ(stopped.status, status) << stopped.err;
    EXPECT_EQ(stopped.out,
              "Verzeichnisse: 0, Dateien: 0\nAbgebrochen ohne Fehler\nGeändert: Verzeichnisnamen: 0,  Dateinamen: 0\n");
    EXPECT_TRUE(ReadFile(tmp / "log").ends_with("\r\nAnzahl Fehler: 0\r\n")) << ReadFile(tmp / "log");
    EXPECT_EQ(ListTree(tmp / "tree"), std::set<std::string>{"a b"});
  }
}

// On a slow share, so that the signal comes while the threads rename: it
// reaches each of them, which stop after the rename in hand, and every rename
// made is on record.
TEST(CommandLineRun, ASignalWhileSeveralThreadsRenameStopsThemWithEveryRenameOnRecord) {
  if (access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  TempDir tmp;
  const std::string profile = tmp / "profile";
  for (int d = 0; d < 16; ++d) {
    for (int f = 0; f < 16; ++f) WriteFile(tmp / ("backing/d " + std::to_string(d) + "/f " + std::to_string(f)));
  }
  WriteProfile(profile, "Verz=" + tmp / "share" + "\r\n");
  std::filesystem::create_directories(tmp / "share");
  LatencyMount mount(TALLWICK_LATENCY_FS, tmp / "backing", tmp / "share", 2000);
  ASSERT_TRUE(mount.Mounted()) << "latency_fs did not mount";
  const auto before = ListTree(tmp / "share");

  const auto signalOnFirstEntry = [&](pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(tmp / "log").find("\r\nAlt: ") == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGINT);
  };
  const Outcome stopped =
      RunTallwick(tmp, profile, {"--run", "--jobs", "4", "--log", tmp / "log"}, {}, signalOnFirstEntry);
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_NE(stopped.out.find("Abgebrochen ohne Fehler"), std::string::npos) << stopped.out;
  const auto renamed = ListTree(tmp / "share");
  EXPECT_NE(renamed, before);
  EXPECT_TRUE(std::any_of(renamed.begin(), renamed.end(), [](const std::string& p) {
    return p.find(' ') != std::string::npos;
  })) << "the run went on to the end";

  const Outcome undo = RunTallwick(tmp, profile, {"--undo", tmp / "log", "--jobs", "4"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(ListTree(tmp / "share"), before);
}

TEST(CommandLineRun, EntriesThatTheProtocolCouldNotTakeGoToStandardError) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  for (const char* file : {"tree/a b", "tree/c d", "tree/e f"}) WriteFile(tmp / file);
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
  // Room for the header only: the first entry fails, and the run stops
  // right after the rename it records. What was done is counted all the same.
  const Outcome full = RunTallwick(tmp, profile, {"--run", "--log", tmp / "log"}, Launch{0, 150, {}});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out,
            "Verzeichnisse: 1, Dateien: 3\nFertig mit Fehler (Anzahl=1)\n"
            "Geändert: Verzeichnisnamen: 0,  Dateinamen: 1\n");
  const std::set<std::string> tree = ListTree(tmp / "tree");
  ASSERT_EQ(tree.size(), 3u);
  const std::string done = *std::find_if(tree.begin(), tree.end(), [](const std::string& n) { return n[1] == '_'; });
  EXPECT_NE(full.err.find("Unbekannter Fehler beim Zugriff auf " + tmp / "log" +
                          ".\n"
                          "Einträge, die nicht in die Protokolldatei geschrieben werden konnten (Anzahl=1):\n"
                          "Alt: " +
                          tmp / "tree/" + done.substr(0, 1) + " " + done.substr(2) + "\r\n"),
            std::string::npos)
      << full.err;
}

TEST(CommandLineUndo, UndoesARunWhereItCanAndExitsOneForWhatFailed) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/Alt Neu/a b", "a");
  WriteFile(tmp / "tree/c d", "c");
  WriteFile(tmp / "tree/e f", "e");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--log", tmp / "run.log"}).status, 0);
  const auto renamed = ListTree(tmp / "tree");

  // A termination signal stops it before the first rename, as it stops a run.
  const Outcome stopped =
      RunTallwick(tmp, profile, {"--undo", tmp / "run.log", "--log", tmp / "stopped.log"}, Launch{SIGTERM, 0, {}});
  EXPECT_EQ(stopped.status, 143) << stopped.err;
  EXPECT_EQ(ListTree(tmp / "tree"), renamed);
  EXPECT_TRUE(ReadFile(tmp / "stopped.log").ends_with("\r\nAnzahl Fehler: 0\r\n"));

  // The folder it acts in comes first, also in a test run.
  const Outcome trial = RunTallwick(tmp, profile, {"--undo", tmp / "run.log", "--test-run"});
  EXPECT_EQ(trial.status, 0) << trial.err;
  EXPECT_EQ(trial.out,
            "Ordner: " + tmp / "tree" +
                "\nVerzeichnisse: 1, Dateien: 3\nFertig ohne Fehler\nGeändert: Verzeichnisnamen: 1,  Dateinamen: 3\n");
  EXPECT_EQ(ListTree(tmp / "tree"), renamed);

  std::filesystem::remove(tmp / "tree/c_d");
  WriteFile(tmp / "tree/e f", "new e");
  const Outcome undo = RunTallwick(tmp, profile, {"--undo=" + tmp / "run.log", "--log", tmp / "undo.log"});
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_EQ(undo.out,
            "Ordner: " + tmp / "tree" +
                "\nVerzeichnisse: 1, Dateien: 3\nFertig mit Fehler (Anzahl=2)\nGeändert: Verzeichnisnamen: 1,  "
                "Dateinamen: 1\n");
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Alt Neu/", "Alt Neu/a b", "e f", "e_f"}));
  EXPECT_EQ(ReadFile(tmp / "tree/e f"), "new e");
  EXPECT_EQ(ReadFile(tmp / "tree/e_f"), "e");

  const Outcome redo = RunTallwick(tmp, profile, {"--undo", tmp / "undo.log"});
  EXPECT_EQ(redo.status, 0) << redo.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Alt_Neu/", "Alt_Neu/a_b", "e f", "e_f"}));

  // Renames the undo's protocol could not take are handed back on standard
  // error, as a run's are; the undo stops at the first.
  const Outcome full =
      RunTallwick(tmp, profile, {"--undo", tmp / "run.log", "--log", tmp / "full.log"}, Launch{0, 150, {}});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("Einträge, die nicht in die Protokolldatei geschrieben werden konnten (Anzahl=1):\n"
                          "Alt: " +
                          tmp / "tree/"),
            std::string::npos)
      << full.err;
}

// "--log -" is for an undo what it is for a run: the undo's protocol on
// standard output, the result lines on standard error, and no file named
// "-" in the folder the program was started in.
TEST(CommandLineUndo, LogDashWritesTheProtocolToStandardOutputAndTheResultsToStandardError) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b", "a");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--log", tmp / "run.log"}).status, 0);
  const bool dashBefore = std::filesystem::exists("-");
  const std::string t = tmp / "tree";
  for (const bool testRun : {true, false}) {
    SCOPED_TRACE(testRun ? "test run" : "undo");
    std::vector<std::string> args{"--undo", tmp / "run.log", "--log", "-"};
    if (testRun) args.emplace_back("--test-run");
    const Outcome undo = RunTallwick(tmp, profile, args);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_NE(undo.out.find("Alt: " + t + "/a_b\r\nNeu: " + t + "/a b\r\n"), std::string::npos) << undo.out;
    EXPECT_EQ(undo.out.find("Fertig ohne Fehler"), std::string::npos) << undo.out;
    EXPECT_NE(undo.err.find("Fertig ohne Fehler\n"), std::string::npos) << undo.err;
    const bool dashAfter = std::filesystem::exists("-");
    EXPECT_EQ(dashAfter, dashBefore) << "a file named - was written";
    if (dashAfter && !dashBefore) std::filesystem::remove("-");
    for (int k = 1; k <= 5 && !dashBefore; ++k) std::filesystem::remove("-." + std::to_string(k));
  }
  EXPECT_EQ(ListTree(t), (std::set<std::string>{"a b"}));
}

TEST(CommandLineUndo, RefusesWhatIsNoRunProtocolWithExitTwoAndTouchesNothing) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b", "a");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--log", tmp / "run.log"}).status, 0);
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--test-run", "--log", tmp / "test.log"}).status, 0);
  const std::string run = ReadFile(tmp / "run.log");
  WriteFile(tmp / "cut.log", run.substr(0, 30));
  WriteFile(tmp / "notes.txt", "Einkaufsliste\r\n");
  std::string relative = run;
  ReplaceAll(relative, "Neu: " + tmp / "tree", "Neu: tree");
  WriteFile(tmp / "relative.log", relative);

  struct Case {
    std::vector<std::string> args;
    std::string message;  // the start of standard error
  };
  const Case cases[] = {
      {{"--undo", tmp / "test.log"}, tmp / "test.log ist das Protokoll eines Testlaufs."},
      {{"--undo", tmp / "notes.txt"}, tmp / "notes.txt ist kein Protokoll eines Laufs: Zeile 1 passt nicht"},
      {{"--undo", tmp / "cut.log"}, tmp / "cut.log ist kein vollständiges Protokoll eines Laufs"},
      {{"--undo", tmp / "fehlt%2%d.log"},
       "Das Protokoll kann nicht gelesen werden: " + tmp / "fehlt%2%d.log" + " wurde nicht gefunden."},
      {{"--undo", tmp.path()}, tmp.path() + " ist keine gewöhnliche Datei"},
      {{"--undo", tmp / "run.log", "--log", tmp / "tree/a_b"}, tmp / "tree/a_b kann nicht das Protokoll"},
      {{"--undo", tmp / "run.log", "--log", tmp / "nowhere/undo.log"},
       "Die Protokolldatei " + tmp / "nowhere/undo.log" + " kann nicht geöffnet werden"},
      {{"--undo", tmp / "relative.log"}, tmp / "relative.log ist kein Protokoll, wie Tallwick es schreibt: Zeile 6 "},
      {{"--undo"}, "tallwick: --undo braucht"},
      {{"--undo", tmp / "run.log", "--run"}, "tallwick: --run und --undo"},
      {{"--undo", tmp / "run.log", "--dir", tmp / "tree"}, "tallwick: --dir gilt nur"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunTallwick(tmp, profile, c.args);
    EXPECT_EQ(outcome.status, 2) << c.args.back();
    EXPECT_TRUE(outcome.err.starts_with(c.message)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a_b"}));
    EXPECT_EQ(ReadFile(tmp / "tree/a_b"), "a");
  }
}

// A protocol cut short is undone as far as it goes, with a warning and exit
// status 1; a tree that is gone fails entry by entry and touches nothing.
TEST(CommandLineUndo, WarnsOfAProtocolCutShortAndFailsEntriesOfATreeThatIsGone) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b", "a");
  WriteFile(tmp / "tree/c d", "c");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--log", tmp / "run.log"}).status, 0);
  const std::string run = ReadFile(tmp / "run.log");
  WriteFile(tmp / "cut.log", run.substr(0, run.find("\r\nAnzahl der Verzeichnisse")));
  const std::string warning = "Das Protokoll " + tmp / "cut.log" + " endet ohne seine Zusammenfassung";

  const Outcome trial = RunTallwick(tmp, profile, {"--undo", tmp / "cut.log", "--test-run"});
  EXPECT_EQ(trial.status, 1);
  EXPECT_TRUE(trial.err.starts_with(warning)) << trial.err;
  EXPECT_TRUE(trial.out.starts_with("Ordner: " + tmp / "tree" + "\nVerzeichnisse: 0, Dateien: 2\nFertig ohne Fehler\n"))
      << trial.out;
  const Outcome undo = RunTallwick(tmp, profile, {"--undo", tmp / "cut.log", "--log", tmp / "undo.log"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_NE(undo.err.find(warning), std::string::npos) << undo.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a b", "c d"}));
  EXPECT_TRUE(ReadFile(tmp / "undo.log").ends_with("\r\nAnzahl Fehler: 0\r\n"));

  std::filesystem::rename(tmp / "tree", tmp / "moved");
  const Outcome gone = RunTallwick(tmp, profile, {"--undo", tmp / "undo.log"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.out.find("Fertig mit Fehler (Anzahl=2)"), std::string::npos) << gone.out;
  EXPECT_EQ(ListTree(tmp / "moved"), (std::set<std::string>{"a b", "c d"}));
}

// The command line reads the profile and never writes there, not even the
// folder it would be in.
TEST(CommandLineRun, CreatesNoProfileFolder) {
  TempDir tmp;
  WriteFile(tmp / "tree/a b");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--run", "--test-run", "--dir", tmp / "tree"}, {"--undo", tmp / "x.log"}}) {
    RunTallwick(tmp, tmp / "none", args);
    EXPECT_FALSE(std::filesystem::exists(tmp / "none")) << args[0];
  }
}

// On a terminal, a name in a message cannot act on the screen.
TEST(CommandLineUndo, ShowsControlBytesOfNamesOnATerminalAsEscapes) {
  TempDir tmp;
  const std::string path = tmp / "a\x1b[2Jb\x07.log";
  for (const bool terminal : {false, true}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ExecuteCommandLine(ParseCommandLine({"--undo", path}), out, err, terminal, terminal), 2);
    const std::string shown = terminal ? tmp / "a\\x1b[2Jb\\x07.log" : path;
    EXPECT_EQ(err.str(), "Das Protokoll kann nicht gelesen werden: " + shown + " wurde nicht gefunden.\n");
  }
}

// "--log -" on a terminal: the protocol is read there, so no progress line
// cuts into it, and a name in it cannot act on the screen.
TEST(CommandLineRun, AProtocolShownOnTheTerminalIsReadableAndItsNamesCannotActOnTheScreen) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  const std::string t = tmp / "tree";
  WriteFile(t + "/a\x1b[2Jb c");
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--rule", " =_", "--log", tmp / "run.log", t}).status, 0);
  Launch onTerminal;
  onTerminal.terminal = true;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--run", "--test-run", "--rule", "_= ", "--log", "-", t}, {"--undo", tmp / "run.log", "--log", "-"}}) {
    const Outcome shown = RunTallwick(tmp, profile, args, onTerminal);
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\r\nAlt: " + t + "/a\\x1b[2Jb_c\r\r\nNeu: " + t + "/a\\x1b[2Jb c\r\r\n"),
              std::string::npos)
        << args[0] << ": " << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << args[0] << ": " << shown.out;
  }
  EXPECT_EQ(ListTree(t), (std::set<std::string>{"a\x1b[2Jb c"}));
}

// The terminal named as a device is where the user wants to read the
// protocol: it is shown there as with "-", not dropped as by /dev/null.
TEST(CommandLineRun, ATerminalNamedAsTheProtocolShowsItThere) {
  for (const std::string log : {"/dev/stdout", "/dev/fd/1"}) {
    TempDir tmp;
    const std::string t = tmp / "tree";
    WriteFile(t + "/a b");
    Launch onTerminal;
    onTerminal.terminal = true;
    const Outcome shown = RunTallwick(tmp, tmp / "profile", {"--run", "--rule", " =_", "--log", log, t}, onTerminal);
    EXPECT_EQ(shown.status, 0) << log << ": " << shown.out;
    EXPECT_NE(shown.out.find("Alt: " + t + "/a b\r\r\nNeu: " + t + "/a_b\r\r\n"), std::string::npos)
        << log << ": " << shown.out;
    EXPECT_EQ(ListTree(t), (std::set<std::string>{"a_b"}));
  }
}

// A standard output that is closed must not become whatever file the
// program opens next: "--log -" is refused before anything is touched, and
// a protocol of its own is written as always.
TEST(CommandLineRun, AClosedStandardOutputRefusesLogDashAndTakesNoFileOfTheRun) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  const std::string t = tmp / "tree";
  WriteFile(t + "/a b");
  Launch closed;
  closed.closeOut = true;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--run", "--rule", " =_", "--log", "-", t}, {"--run", "--test-run", "--rule", " =_", "--log", "-", t}}) {
    const Outcome refused = RunTallwick(tmp, profile, args, closed);
    EXPECT_EQ(refused.status, 2) << args[1];
    EXPECT_EQ(refused.err, "Die Protokolldatei - kann nicht geöffnet werden:\nDie Standardausgabe ist geschlossen.\n")
        << args[1];
    EXPECT_EQ(ListTree(t), (std::set<std::string>{"a b"}));
  }
  const Outcome run = RunTallwick(tmp, profile, {"--run", "--rule", " =_", "--log", tmp / "run.log", t}, closed);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ListTree(t), (std::set<std::string>{"a_b"}));
  const Outcome undo = RunTallwick(tmp, profile, {"--undo", tmp / "run.log", "--log", "-"}, closed);
  EXPECT_EQ(undo.status, 2) << undo.err;
  EXPECT_EQ(ListTree(t), (std::set<std::string>{"a_b"}));
  EXPECT_EQ(RunTallwick(tmp, profile, {"--undo", tmp / "run.log", "--log", tmp / "undo.log"}, closed).status, 0);
  EXPECT_EQ(ListTree(t), (std::set<std::string>{"a b"}));
  EXPECT_TRUE(ReadFile(tmp / "undo.log").ends_with("\r\nAnzahl Fehler: 0\r\n"));
}

// "--log - | less", and less quit early: the protocol cannot go on, and
// the message says why instead of giving an unknown error.
TEST(CommandLineRun, AProtocolWhoseReaderIsGoneEndsTheRunWithEveryRenameOnRecord) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  const std::string t = tmp / "tree";
  WriteFile(t + "/a b");
  Launch gone;
  gone.readerGone = true;
  for (const bool testRun : {true, false}) {
    std::vector<std::string> args{"--run", "--rule", " =_", "--log", "-", t};
    if (testRun) args.push_back("--test-run");
    const Outcome cut = RunTallwick(tmp, profile, args, gone);
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_NE(cut.err.find("\nDie Standardausgabe ist geschlossen.\n"), std::string::npos) << cut.err;
    EXPECT_EQ(cut.err.find("Unbekannter Fehler"), std::string::npos) << cut.err;
    if (ListTree(t) == std::set<std::string>{"a_b"}) {
      EXPECT_FALSE(testRun);
      EXPECT_NE(cut.err.find("Alt: " + t + "/a b\r\nNeu: " + t + "/a_b\r\n"), std::string::npos) << cut.err;
    } else {
      EXPECT_EQ(ListTree(t), std::set<std::string>{"a b"});
    }
  }
}

TEST(ProfileOption, RunAndUndoReadTheNamedProfileInsteadOfTheDefaultOne) {
  TempDir tmp;
  const std::string defaults = tmp / "default";
  WriteFile(tmp / "tree/a b", "a");
  WriteProfile(defaults, "Verz=" + tmp / "elsewhere" + "\r\n");
  const std::string stored = ReadFile(defaults + "/tallwick.ini");
  WriteProfile(tmp / "other", "Verz=" + tmp / "tree" + "\r\n");
  const std::string named = tmp / "other/tallwick.ini";
  const std::string namedBefore = ReadFile(named);

  const Outcome run = RunTallwick(tmp, defaults, {"--run", "--profile", named, "--log", tmp / "run.log"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a_b"}));
  EXPECT_EQ(ReadFile(named), namedBefore);

  const Outcome undo = RunTallwick(tmp, defaults, {"--profile=" + named, "--undo", tmp / "run.log"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a b"}));

  // A missing file is taken for a typing error, unlike in the window.
  const Outcome missing = RunTallwick(tmp, defaults, {"--run", "--profile", tmp / "new.ini", tmp / "tree"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "Die Profildatei " + tmp / "new.ini" + " kann nicht gelesen werden:\n" + tmp / "new.ini" +
                             " wurde nicht gefunden.\n");
  EXPECT_FALSE(std::filesystem::exists(tmp / "new.ini"));
  EXPECT_EQ(ReadFile(defaults + "/tallwick.ini"), stored);
}

TEST(ProfileOption, AProfileThatCannotBeReadEndsTheCallWithExitTwoBeforeAnythingIsTouched) {
  TempDir tmp;
  WriteFile(tmp / "tree/a b", "a");
  WriteProfile(tmp / "default", "Verz=" + tmp / "tree" + "\r\n");
  ASSERT_EQ(RunTallwick(tmp, tmp / "default", {"--run", "--test-run", "--log", tmp / "trial.log"}).status, 0);
  ASSERT_EQ(RunTallwick(tmp, tmp / "default", {"--run", "--log", tmp / "run.log"}).status, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--run", "--profile", tmp.path()}, {"--undo", tmp / "run.log", "--profile", tmp.path()}}) {
    const Outcome outcome = RunTallwick(tmp, tmp / "default", args);
    EXPECT_EQ(outcome.status, 2) << args[0];
    EXPECT_EQ(outcome.err, "Die Profildatei " + tmp.path() + " kann nicht gelesen werden:\n" + tmp.path() +
                               " ist ein Verzeichnis.\n");
    EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a_b"}));
  }
  const Outcome empty = RunTallwick(tmp, tmp / "default", {"--run", "--profile="});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "tallwick: --profile braucht einen Dateinamen (Hilfe: tallwick --help)\n");
}

// What cannot be a profile would read as the defaults with an empty table:
// a run with it, or an undo that names it, is refused before anything is
// touched, whether it was named or is the default one.
TEST(ProfileOption, RunAndUndoRefuseAFileThatIsNoProfile) {
  TempDir tmp;
  WriteFile(tmp / "tree/a b", "a");
  WriteProfile(tmp / "default", "Verz=" + tmp / "tree" + "\r\n");
  ASSERT_EQ(RunTallwick(tmp, tmp / "default", {"--run", "--log", tmp / "run.log"}).status, 0);
  WriteFile(tmp / "image.ini", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  WriteFile(tmp / "notes.ini", "Einkaufsliste\nMilch=2\n");
  WriteFile(tmp / "empty.ini", "");
  const std::string notAProfile =
      " ist keine Profildatei: sie hat weder einen Abschnitt [Allg] noch einen Abschnitt "
      "[Grid].\n";
  for (const std::string file : {"image.ini", "notes.ini"}) {
    const std::string path = tmp / file;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--run", "--profile", path, "--standard", tmp / "tree"},
                                               {"--undo", tmp / "run.log", "--profile", path}}) {
      const Outcome outcome = RunTallwick(tmp, tmp / "default", args);
      EXPECT_EQ(outcome.status, 2) << file << " " << args[0];
      EXPECT_EQ(outcome.err, "Die Profildatei " + path + " kann nicht gelesen werden:\n" + path + notAProfile);
    }
    std::filesystem::copy_file(path, tmp / "default/tallwick.ini", std::filesystem::copy_options::overwrite_existing);
    const Outcome asDefault = RunTallwick(tmp, tmp / "default", {"--run", "--standard", tmp / "tree"});
    EXPECT_EQ(asDefault.status, 2) << file;
    EXPECT_TRUE(asDefault.err.ends_with(notAProfile)) << asDefault.err;
  }
  EXPECT_EQ(ListTree(tmp / "tree"), std::set<std::string>{"a_b"});

  // An empty file is a profile with nothing stored yet.
  const Outcome empty = RunTallwick(tmp, tmp / "default", {"--run", "--profile", tmp / "empty.ini", tmp / "tree"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(ReadFile(tmp / "empty.ini"), "");
}

TEST(ProfileOption, TheWindowSavesToTheNamedProfileAndLeavesTheDefaultOneAlone) {
  TempDir tmp;
  const std::string named = tmp / "profiles/zweites.ini";
  std::filesystem::create_directories(tmp / "profiles");
  Launch launch{SIGTERM, 0, {"QT_QPA_PLATFORM=offscreen", "HOME=" + tmp.path()}};
  const Outcome window = RunTallwick(tmp, tmp / "default", {"--profile", named}, launch);
  EXPECT_EQ(window.status, 143) << window.err;
  // Saved on the way out: the layout version is written by every save.
  EXPECT_NE(ReadFile(named).find("Version=1"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(tmp / "default/tallwick.ini"));
}

TEST(ProfileOption, TheWindowRefusesAFileThatIsNoProfileAndEndsOnASignalAtItsMessage) {
  TempDir tmp;
  const std::string notes = tmp / "notiz.txt";
  WriteFile(notes, "Einkaufen\nBrot\n");
  // The refusal waits for a click; a termination signal must end it as it
  // ends the window, not leave the program waiting for ever.
  Launch launch{SIGTERM, 0, {"QT_QPA_PLATFORM=offscreen", "HOME=" + tmp.path()}};
  const Outcome window = RunTallwick(tmp, tmp / "default", {"--profile", notes}, launch);
  EXPECT_EQ(window.status, 143) << window.err;
  EXPECT_NE(window.err.find(notes + " ist keine Profildatei"), std::string::npos) << window.err;
  EXPECT_EQ(ReadFile(notes), "Einkaufen\nBrot\n");
}

}  // namespace
}  // namespace tallwick

// End-to-end runs of the built program from the command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "engine/fixture.h"

namespace tallwick {
namespace {

using testing::ListTree;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built program with the profile folder set to profileDir and
// without a display.
Outcome RunTallwick(const TempDir& tmp, const std::string& profileDir, std::vector<std::string> args) {
  std::vector<std::string> env{"U3_APP_DATA_PATH=" + profileDir, "PATH=/usr/bin:/bin"};
  args.insert(args.begin(), TALLWICK_EXECUTABLE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string outFile = tmp / "stdout";
  const std::string errFile = tmp / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = ReadFile(outFile);
  outcome.err = ReadFile(errFile);
  return outcome;
}

void WriteProfile(const std::string& dir, const std::string& allg) {
  WriteFile(dir + "/tallwick.ini", "[Allg]\r\n" + allg +
                                       "Version=1\r\n[Grid]\r\n1=Ja|Nein|<LEERZEICHEN>|_\r\n2=Ja|Ja|ä|ae\r\n");
}

TEST(CommandLineRun, RunsWithTheStoredOptionsAndTableAndNeverWritesTheProfile) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/Bär Höhle/Ärger Datei.TXT");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\nKleinbuchstaben=1\r\n");
  const std::string stored = ReadFile(profile + "/tallwick.ini");

  const Outcome trial = RunTallwick(tmp, profile, {"--run", "--test-run", "--log", tmp / "trial.log"});
  EXPECT_EQ(trial.status, 0) << trial.err;
  EXPECT_EQ(trial.out, "Verzeichnisse: 1, Dateien: 1\nFertig ohne Fehler\nGeändert: Verzeichnisnamen: 1,  Dateinamen: 1\n");
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Bär Höhle/", "Bär Höhle/Ärger Datei.TXT"}));
  EXPECT_NE(ReadFile(tmp / "trial.log").find("Testlauf"), std::string::npos);

  const Outcome real = RunTallwick(tmp, profile, {"--run"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"baer_höhle/", "baer_höhle/ärger_datei.txt"}));
  EXPECT_EQ(ReadFile(profile + "/tallwick.ini"), stored);
}

TEST(CommandLineRun, ExitStatusTellsFailuresRefusalsAndBadArguments) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b", "mine");
  WriteFile(tmp / "tree/a_b", "theirs");
  WriteProfile(profile, "");

  const Outcome refused = RunTallwick(tmp, profile, {"--run"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "Verzeichnis ist leer\n");

  const Outcome failed = RunTallwick(tmp, profile, {"--run", "--dir=" + tmp / "tree"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.substr(failed.out.find('\n') + 1, 29), "Fertig mit Fehler (Anzahl=1)\n");
  EXPECT_EQ(ReadFile(tmp / "tree/a_b"), "theirs");

  const Outcome full = RunTallwick(tmp, profile, {"--run", "--dir", tmp / "tree", "--log", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("voller Datenträger"), std::string::npos) << full.err;

  WriteProfile(profile, "ChangeFile=0\r\nChangeVerz=0\r\n");
  const Outcome nothing = RunTallwick(tmp, profile, {"--run", "--dir", tmp / "tree"});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_TRUE(nothing.err.starts_with("Es gibt nichts zu ändern.\n")) << nothing.err;

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--dir", "x"}, {"--run", "--log"}, {"file.txt"}}) {
    EXPECT_EQ(RunTallwick(tmp, profile, args).status, 2) << args[0];
  }
  const Outcome version = RunTallwick(tmp, profile, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tallwick 2.0.1.1\n");
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"a b", "a_b"}));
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

  const Outcome trial = RunTallwick(tmp, profile, {"--undo", tmp / "run.log", "--test-run"});
  EXPECT_EQ(trial.status, 0) << trial.err;
  EXPECT_EQ(trial.out, "Verzeichnisse: 1, Dateien: 3\nFertig ohne Fehler\nGeändert: Verzeichnisnamen: 1,  Dateinamen: 3\n");
  EXPECT_EQ(ListTree(tmp / "tree"), renamed);

  std::filesystem::remove(tmp / "tree/c_d");
  WriteFile(tmp / "tree/e f", "new e");
  const Outcome undo = RunTallwick(tmp, profile, {"--undo=" + tmp / "run.log", "--log", tmp / "undo.log"});
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_EQ(undo.out,
            "Verzeichnisse: 1, Dateien: 3\nFertig mit Fehler (Anzahl=2)\nGeändert: Verzeichnisnamen: 1,  Dateinamen: 1\n");
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Alt Neu/", "Alt Neu/a b", "e f", "e_f"}));
  EXPECT_EQ(ReadFile(tmp / "tree/e f"), "new e");
  EXPECT_EQ(ReadFile(tmp / "tree/e_f"), "e");

  const Outcome redo = RunTallwick(tmp, profile, {"--undo", tmp / "undo.log"});
  EXPECT_EQ(redo.status, 0) << redo.err;
  EXPECT_EQ(ListTree(tmp / "tree"), (std::set<std::string>{"Alt_Neu/", "Alt_Neu/a_b", "e f", "e_f"}));
}

TEST(CommandLineUndo, RefusesWhatIsNoRunProtocolWithExitTwoAndTouchesNothing) {
  TempDir tmp;
  const std::string profile = tmp / "profile";
  WriteFile(tmp / "tree/a b", "a");
  WriteProfile(profile, "Verz=" + tmp / "tree" + "\r\n");
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--log", tmp / "run.log"}).status, 0);
  ASSERT_EQ(RunTallwick(tmp, profile, {"--run", "--test-run", "--log", tmp / "test.log"}).status, 0);
  const std::string run = ReadFile(tmp / "run.log");
  WriteFile(tmp / "cut.log", run.substr(0, run.size() - 20));
  WriteFile(tmp / "notes.txt", "Einkaufsliste\r\n");

  struct Case {
    std::vector<std::string> args;
    std::string message;  // the start of standard error
  };
  const Case cases[] = {
      {{"--undo", tmp / "test.log"}, tmp / "test.log ist das Protokoll eines Testlaufs."},
      {{"--undo", tmp / "notes.txt"}, tmp / "notes.txt ist kein Protokoll eines Laufs: Zeile 1 passt nicht"},
      {{"--undo", tmp / "cut.log"}, tmp / "cut.log ist kein vollständiges Protokoll eines Laufs"},
      {{"--undo", tmp / "missing.log"}, "Das Protokoll kann nicht gelesen werden: " + tmp / "missing.log" +
                                             " wurde nicht gefunden."},
      {{"--undo", tmp.path()}, tmp.path() + " ist keine gewöhnliche Datei"},
      {{"--undo", tmp / "run.log", "--log", tmp / "tree/a_b"}, tmp / "tree/a_b kann nicht das Protokoll"},
      {{"--undo", tmp / "run.log", "--log", tmp / "nowhere/undo.log"},
       "Das Protokoll des Rückgängigmachens kann nicht geschrieben werden"},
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

}  // namespace
}  // namespace tallwick

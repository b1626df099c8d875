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

TEST(CommandLineRun, WithoutArgumentsAndWithoutADisplayPointsToTheRunOption) {
  TempDir tmp;
  const Outcome outcome = RunTallwick(tmp, tmp / "profile", {});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("Keine grafische Anzeige"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("tallwick --run"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace tallwick

#include "engine/protocol.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "fixture.h"

namespace tallwick {
namespace {

using namespace testing;

TEST(EscapeProtocolPath, EscapesOnlyBackslashCarriageReturnAndLineFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/a/b c.txt", "/a/b c.txt"},
      {"x\r\nAlt: y", "x\\r\\nAlt: y"},
      {"\\r", "\\\\r"},  // a real backslash before r stays apart from an escaped CR
      {"end\\", "end\\\\"},
      {"\n\n\r", "\\n\\n\\r"},
      {std::string("t\tä\xff\0z", 7), std::string("t\tä\xff\0z", 7)},
  };
  for (const auto& [path, escaped] : cases) EXPECT_EQ(EscapeProtocolPath(path), escaped) << path;
}

TEST(ProtocolFile, ANameHoldingLineEndsCannotForgeEntries) {
  TempDir tmp;
  WriteFile(tmp / "S/q\r\nNeu: x\r\n\r\nAlt: \\y");
  WriteFile(tmp / "S/q\nz");  // its new name is taken, so its error line names the path
  WriteFile(tmp / "S/Q\nz");
  RecordingHost host({Row("Ja", "Ja", "q", "Q")});
  RunOptions options;
  options.logFile = tmp / "log";
  const auto result = RunOn(tmp / "S", host, options);
  EXPECT_EQ(result.filesRenamed, 1);
  EXPECT_EQ(result.errors, 1);
  const std::string log = ReadFile(tmp / "log");
  const std::string s = tmp / "S/";
  EXPECT_NE(log.find("\r\nAlt: " + s + "q\\r\\nNeu: x\\r\\n\\r\\nAlt: \\\\y\r\n"
                     "Neu: " + s + "Q\\r\\nNeu: x\\r\\n\\r\\nAlt: \\\\y\r\n\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\r\nAlt: " + s + "q\\nz\r\nNeu: " + s + "Q\\nz\r\n*FEHLER: Zugriff auf " + s +
                     "q\\nz wurde verweigert.   (5)\r\n\r\n"),
            std::string::npos)
      << log;
  // Every line that starts like an entry is one the run wrote.
  std::size_t entryLines = 0;
  for (std::size_t at = log.find("\n"); at != std::string::npos; at = log.find("\n", at + 1)) {
    if (log.compare(at + 1, 5, "Alt: ") == 0 || log.compare(at + 1, 5, "Neu: ") == 0) ++entryLines;
  }
  EXPECT_EQ(entryLines, 4u) << log;
}

RunOptions RealRun(std::string logFile) {
  RunOptions options;
  options.logFile = std::move(logFile);
  return options;
}

TEST(ProtocolFile, AProtocolThatCannotBeOpenedRefusesTheRunBeforeAnythingIsTouched) {
  TempDir tmp;
  WriteFile(tmp / "S/a b");
  WriteFile(tmp / "file");
  std::filesystem::create_directory(tmp / "dir");
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {tmp / "none/log.txt", " wurde nicht gefunden."},
      {tmp / "file/log.txt", " enthält eine falsche Pfadangabe."},
      {tmp / "dir", " ist ein Verzeichnis."},
      {"/dev/full", " ist keine gewöhnliche Datei."},
      {tmp / "fifo", " ist keine gewöhnliche Datei."},  // no reader: opening it for writing would block
  };
  for (const auto& [path, cause] : cases) {
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    const auto result = RunOn(tmp / "S", host, RealRun(path));
    EXPECT_TRUE(result.refused) << path;
    EXPECT_FALSE(result.completed) << path;
    ASSERT_EQ(host.refusals.size(), 1u) << path;
    EXPECT_EQ(host.refusals[0], "Die Protokolldatei " + path + " kann nicht geöffnet werden:\n" + path + cause);
    EXPECT_TRUE(host.failures.empty()) << path;
    EXPECT_EQ(ListTree(tmp / "S"), std::set<std::string>{"a b"}) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "none"));
}

TEST(ProtocolFile, AFailedWriteStopsTheRunAtOnceAndEveryRenameMadeIsInTheFileOrHandedBack) {
  // The protocol fails in its header (nothing may be renamed), within the
  // first entries, and after several writes.
  for (const rlim_t limit : {20, 700, 3000}) {
    TempDir tmp;
    constexpr int kFiles = 60;
    auto name = [](int n) { return "f " + std::to_string(100 + n); };
    for (int n = 0; n < kFiles; ++n) WriteFile(tmp / ("S/" + name(n)));
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    RunResult result;
    {
      const FileSizeLimit full(limit);
      result = RunOn(tmp / "S", host, RealRun(tmp / "log"));
    }
    const std::string log = ReadFile(tmp / "log");
    const std::string& unwritten = result.unwrittenProtocol;
    EXPECT_FALSE(result.completed) << limit;
    ASSERT_EQ(host.failures.size(), 1u) << limit;
    EXPECT_EQ(host.failures[0], "Unbekannter Fehler beim Zugriff auf " + tmp / "log" + ".");

    int renamed = 0;
    for (int n = 0; n < kFiles; ++n) {
      std::string changed = name(n);
      changed[1] = '_';
      const bool done = std::filesystem::exists(tmp / ("S/" + changed));
      renamed += done ? 1 : 0;
      const std::string entry = "Alt: " + tmp / ("S/" + name(n)) + "\r\nNeu: " + tmp / ("S/" + changed) + "\r\n\r\n";
      const bool recorded = log.find(entry) != std::string::npos || unwritten.find(entry) != std::string::npos;
      EXPECT_EQ(recorded, done) << limit << " " << name(n) << "\n" << log << "\n--\n" << unwritten;
    }
    EXPECT_LT(renamed, kFiles) << limit;
    if (limit == 20) {
      EXPECT_EQ(renamed, 0);
    }
    long long handedBack = 0;
    for (std::size_t at = unwritten.find("Alt: "); at != std::string::npos; at = unwritten.find("Alt: ", at + 1)) {
      ++handedBack;
    }
    EXPECT_EQ(result.unwrittenEntries, handedBack) << limit;
    EXPECT_EQ(result.unwrittenEntries != 0, renamed != 0) << limit;
  }
}

}  // namespace
}  // namespace tallwick

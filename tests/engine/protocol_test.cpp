#include "engine/protocol.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tallwick {
namespace {

using testing::ReadFile;
using testing::RecordingHost;
using testing::Row;
using testing::RunOn;
using testing::TempDir;
using testing::WriteFile;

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

}  // namespace
}  // namespace tallwick

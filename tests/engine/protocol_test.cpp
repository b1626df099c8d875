#include "engine/protocol.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <vector>

#include "engine/file_error.h"
#include "engine/protocol_reader.h"
#include "engine/undo_run.h"
#include "fixture.h"
#include "support/exfat_mount.h"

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
  EXPECT_NE(log.find("\r\nAlt: " + s +
                     "q\\r\\nNeu: x\\r\\n\\r\\nAlt: \\\\y\r\n"
                     "Neu: " +
                     s + "Q\\r\\nNeu: x\\r\\n\\r\\nAlt: \\\\y\r\n\r\n"),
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

// A test run writes its entries while it scans and puts the header in
// front at the end: everything written moves up intact, also past the
// pieces it is moved in, and what follows goes after it.
TEST(ProtocolFile, PutsTheHeaderInFrontOfEntriesOfAnySize) {
  for (const std::size_t entries : {std::size_t{0}, std::size_t{3}, std::size_t{20000}}) {
    SCOPED_TRACE(entries);
    TempDir tmp;
    ProtocolFile protocol;
    ASSERT_EQ(protocol.Open(tmp / "log", 0), 0);
    ASSERT_TRUE(protocol.CanPutInFront());
    std::string expected;
    for (std::size_t n = 0; n < entries; ++n) {
      const std::string from = "/t/entry " + std::to_string(n);
      const std::string to = from + "_";
      protocol.WriteEntry(Entry{from, to});
      AppendEntry(expected, Entry{from, to});
    }
    const std::string header = ProtocolFile::Header(true, 7, static_cast<long long>(entries));
    protocol.PutInFront(header);
    protocol.WriteSummary(0, static_cast<long long>(entries), 0);
    protocol.Close();
    const std::string log = ReadFile(tmp / "log");
    ASSERT_GE(log.size(), header.size() + expected.size());
    EXPECT_EQ(log.substr(0, header.size()), header);
    EXPECT_TRUE(log.substr(header.size(), expected.size()) == expected);
    EXPECT_EQ(log.substr(header.size() + expected.size(), 3), "\r\nA");
  }
  // Standard output cannot be rewritten: a run that needs this scans first.
  ProtocolFile out;
  ASSERT_EQ(out.OpenStandardOutput(0), 0);
  EXPECT_FALSE(out.CanPutInFront());
}

TEST(ProtocolFile, TextLeftToBeCutLaterIsGoneHoweverTheProtocolEnds) {
  const std::string before(100000, 'x');
  const struct {
    const char* what;
    bool entry;
    bool abandon;
  } cases[] = {
      {"an entry written", true, false}, {"closed with nothing written", false, false}, {"abandoned", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    WriteFile(tmp / "log", before);
    ProtocolFile protocol;
    ASSERT_EQ(protocol.Open(tmp / "log", 0, ProtocolFile::kMapChunk, ProtocolFile::OldText::kCutLater), 0);
    EXPECT_EQ(ReadFile(tmp / "log"), before);
    std::string expected;
    if (c.entry) {
      protocol.WriteEntry(Entry{"/t/a", "/t/b"});
      AppendEntry(expected, Entry{"/t/a", "/t/b"});
    }
    if (c.abandon) {
      protocol.Abandon();
    } else {
      protocol.Close();
    }
    EXPECT_EQ(ReadFile(tmp / "log"), expected);
  }
  // A test run cuts it while it scans: its protocol is what it would be in
  // a new file.
  TempDir tmp;
  WriteFile(tmp / "S/a b", "a");
  WriteFile(tmp / "old.log", before);
  RunOptions options;
  options.testRun = true;
  for (const char* log : {"old.log", "new.log"}) {
    options.logFile = tmp / log;
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    ASSERT_EQ(RunOn(tmp / "S", host, options).filesRenamed, 1);
  }
  EXPECT_EQ(ReadFile(tmp / "old.log"), ReadFile(tmp / "new.log"));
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
  // Links planted where the protocol is to go: to a file of the user's, and
  // to a name that does not exist yet.
  WriteFile(tmp / "thesis.txt", "years of work");
  std::filesystem::create_symlink(tmp / "thesis.txt", tmp / "link.log");
  std::filesystem::create_symlink(tmp / "created", tmp / "dangling.log");
  const std::string linked =
      " ist eine symbolische Verknüpfung; die Datei, auf die sie zeigt, wird nicht überschrieben.";
  const std::pair<std::string, std::string> cases[] = {
      {tmp / "link.log", linked},
      {tmp / "dangling.log", linked},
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
  EXPECT_EQ(ReadFile(tmp / "thesis.txt"), "years of work");
  EXPECT_FALSE(std::filesystem::exists(tmp / "created"));
}

// However the process ends, SIGKILL included, its protocol holds every rename
// it made. A child is killed right before its rename k + 1: the protocol it
// leaves holds k entries, cut short, and undoes them exactly.
TEST(ProtocolFile, AProcessKilledMidRunLeavesEveryRenameItMadeOnRecord) {
  for (const int k : {1, 7, 20}) {
    TempDir tmp;
    const std::string s = tmp / "S";
    for (int n = 0; n < 12; ++n) WriteFile(s + "/f " + std::to_string(n), std::to_string(n));
    for (int n = 0; n < 12; ++n) WriteFile(s + "/D " + std::to_string(n) + "/g", std::to_string(n));
    const auto original = ListTree(s);
    // The names renamed so far: each rename puts one "_" into one name. The
    // stop is asked before every rename.
    const auto renamed = [&s] { return NamesWithUnderscore(s); };
    const int status = RunKilledAfter(s, {Row("Ja", "Nein", "<LEERZEICHEN>", "_")}, RealRun(tmp / "log"), k);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << k << " " << status;
    ASSERT_EQ(renamed(), k);
    ProtocolDocument protocol;
    ASSERT_EQ(protocol.Load(tmp / "log"), ProtocolStatus::kOk) << k;
    EXPECT_TRUE(protocol.cutShort());
    ASSERT_EQ(protocol.entries().size(), static_cast<std::size_t>(k));
    for (const ProtocolEntry& entry : protocol.entries()) {
      EXPECT_FALSE(entry.failed);
      EXPECT_TRUE(std::filesystem::exists(std::string(entry.newPath))) << entry.newPath;
    }
    RecordingHost host;
    UndoRun undo(UndoOptions{tmp / "log", false, {}}, host);
    EXPECT_EQ(undo.Execute().errors, 0);
    EXPECT_EQ(ListTree(s), original) << k;
  }
}

// A protocol in a folder that the rules would rename stays where the user
// named it: the run, its test run and an undo that writes over it all leave
// the folder's name alone.
// A process killed while it put its protocol in record order leaves the new
// file beside the old one; the next run with that protocol removes it, and
// leaves alone what a living process is writing.
TEST(ProtocolFile, ARunRemovesTheNewFileAKilledRunLeftBesideItsProtocol) {
  TempDir tmp;
  WriteFile(tmp / "S/a b");
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string left = tmp / (".run.log.tallwick~" + std::to_string(dead) + "~0");
  const std::string living = tmp / (".run.log.tallwick~" + std::to_string(getpid()) + "~0");
  const std::string other = tmp / (".other.log.tallwick~" + std::to_string(dead) + "~0");
  for (const std::string& path : {left, living, other}) WriteFile(path, "half a protocol");
  RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
  EXPECT_TRUE(RunOn(tmp / "S", host, RealRun(tmp / "run.log")).completed);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(living));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(ProtocolFile, StaysInItsFolderThroughTheRunAndTheUndoOverIt) {
  TempDir tmp;
  const std::string s = tmp / "start";
  const std::string log = s + "/P ä/run.log";
  WriteFile(s + "/P ä/x y", "x");
  WriteFile(s + "/Q ö/z z", "z");
  const auto original = ListTree(s);
  RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_"), Row("Ja", "Ja", "ä", "ae")});
  RunOptions trial = RealRun(s + "/P ä/test.log");
  trial.testRun = true;
  EXPECT_EQ(RunOn(s, host, trial).errors, 1);
  std::filesystem::remove(s + "/P ä/test.log");
  const RunResult run = RunOn(s, host, RealRun(log));
  EXPECT_EQ(run.errors, 1);
  EXPECT_EQ(ListTree(s), (std::set<std::string>{"P ä/", "P ä/run.log", "P ä/x_y", "Q_ö/", "Q_ö/z_z"}));
  const std::string written = ReadFile(log);
  EXPECT_NE(written.find("Alt: " + s + "/P ä/\r\nNeu: " + s +
                         "/P_ae/\r\n*FEHLER: Freigabeverletzung beim Zugriff auf " + s + "/P ä.   (11)\r\n"),
            std::string::npos)
      << written;

  RecordingHost undoHost;
  UndoRun undo(UndoOptions{log, false, log}, undoHost);
  const RunResult result = undo.Execute();
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.errors, 0);
  EXPECT_TRUE(undoHost.failures.empty());
  std::set<std::string> expected = original;
  expected.insert("P ä/run.log");
  // The protocol undone, kept beside the undo's.
  expected.insert("P ä/run.log.1");
  EXPECT_EQ(ListTree(s), expected);
  ProtocolDocument own;
  EXPECT_EQ(own.Load(log), ProtocolStatus::kOk);
  EXPECT_EQ(own.entries().size(), 3u);
}

// On a file system that ignores letter case, the protocol and the start
// directory may be named in another case than their folders list them; on
// exfat-fuse each spelling even has an inode number of its own. The
// protocol and its folder stay where the user named them all the same, in
// the test run as in the real run, and the undo over them brings the tree
// back.
TEST(ProtocolFile, StaysInItsFolderOnExfatWhenNamedInAnotherLetterCase) {
  ExfatMount exfat;
  REQUIRE_EXFAT(exfat);
  WriteFile(exfat / "Daten/Protokolle/Lauf.log", "kein Protokoll");
  WriteFile(exfat / "Daten/Protokolle/Bild A.JPG", "a");
  WriteFile(exfat / "Daten/Notiz B.TXT", "b");
  const std::string log = exfat / "DATEN/PROTOKOLLE/LAUF.LOG";
  RunOptions options;
  options.subDirs = true;
  options.changeDirs = true;
  options.changeFiles = true;
  options.lowerCase = true;
  std::string protocols[2];
  for (const bool testRun : {true, false}) {
    SCOPED_TRACE(testRun ? "test run" : "real run");
    RecordingHost host({Row("Ja", "Nein", "<LEERZEICHEN>", "_")});
    RunOptions run = options;
    run.logFile = log;
    run.testRun = testRun;
    const RunResult result = RunOn(exfat / "daten", host, run);
    // The protocol and its folder, whose names the run would lower.
    EXPECT_EQ(result.errors, 2) << ReadFile(log);
    EXPECT_EQ(result.filesRenamed, 2);
    protocols[testRun ? 0 : 1] = ReadFile(log);
  }
  EXPECT_EQ(protocols[0].substr(protocols[0].find("Anzahl der getesteten")), protocols[1]);
  EXPECT_EQ(ListTree(exfat / "Daten"),
            (std::set<std::string>{"Protokolle/", "Protokolle/Lauf.log", "Protokolle/bild_a.jpg", "notiz_b.txt"}));
  const std::string written = ReadFile(log);
  EXPECT_TRUE(written.ends_with("Anzahl Fehler: 2\r\n")) << written;

  RecordingHost undoHost;
  UndoRun undo(UndoOptions{log, false, {}}, undoHost);
  const RunResult undone = undo.Execute();
  EXPECT_EQ(undone.errors, 0);
  EXPECT_EQ(ListTree(exfat / "Daten"),
            (std::set<std::string>{"Protokolle/", "Protokolle/Bild A.JPG", "Protokolle/Lauf.log", "Notiz B.TXT"}));
}

// A protocol that a run writes entry by entry goes into the file through a
// mapping of one chunk at a time: entries that straddle the end of a chunk,
// several chunks over, must come out byte for byte, without the room
// reserved ahead.
TEST(ProtocolFile, ALongProtocolWrittenEntryByEntryReadsBackExactly) {
  // The room an undo maps at a time, and the huge page's worth of a run.
  for (const std::size_t chunk : {ProtocolFile::kMapChunk, ProtocolFile::kLargeMapChunk}) {
    SCOPED_TRACE(chunk);
    TempDir tmp;
    const std::string log = tmp / "log";
    ProtocolFile protocol;
    ASSERT_EQ(protocol.Open(log, ProtocolFile::kEntriesPerWrite, chunk), 0);
    std::string expected;
    // Lengths that do not divide a chunk, so that entries fall across its
    // end at ever new places; about 7 MiB in all.
    for (int n = 0; n < 20000; ++n) {
      const std::string oldPath = "/t/" + std::string(static_cast<std::size_t>(50 + n % 331), 'a' + n % 26);
      const std::string newPath = oldPath + "\\" + std::to_string(n);
      const Entry entry = n % 1000 == 7 ? Entry{oldPath, newPath, 5, EEXIST, oldPath} : Entry{oldPath, newPath};
      protocol.WriteEntry(entry);
      AppendEntry(expected, entry);
    }
    protocol.WriteSummary(1, 2, 3);
    protocol.Close();
    const std::string text = ReadFile(log);
    ASSERT_GT(text.size(), expected.size());
    EXPECT_TRUE(text.substr(0, expected.size()) == expected);
    EXPECT_EQ(text.substr(expected.size()),
              "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 1\r\n"
              "Anzahl der Dateien die umbenannt wurden: 2\r\n\r\nAnzahl Fehler: 3\r\n");
  }
}

// The room for the next chunk is reserved while the one before fills; where
// that fails (a full disk two and a half chunks in), the entries go on by
// write until the disk is full, and every one is in the file or handed back.
TEST(ProtocolFile, AFullDiskChunksInLeavesEveryEntryInTheFileOrHandedBack) {
  for (const std::size_t chunk : {ProtocolFile::kMapChunk, ProtocolFile::kLargeMapChunk}) {
    SCOPED_TRACE(chunk);
    TempDir tmp;
    const std::string log = tmp / "log";
    ProtocolFile protocol;
    std::string expected;
    {
      const FileSizeLimit full(2 * chunk + chunk / 2);
      ASSERT_EQ(protocol.Open(log, ProtocolFile::kEntriesPerWrite, chunk), 0);
      bool failed = false;
      for (int n = 0; !failed && n < 100000; ++n) {
        const std::string oldPath = "/t/" + std::string(static_cast<std::size_t>(40 + n % 97), 'a' + n % 26);
        const std::string newPath = oldPath + std::to_string(n);
        const Entry entry{oldPath, newPath};
        AppendEntry(expected, entry);
        try {
          protocol.WriteEntry(entry);
        } catch (const FileException&) {
          failed = true;
        }
      }
      ASSERT_TRUE(failed);
      protocol.Abandon();
    }
    const std::string text = ReadFile(log);
    const std::string& unwritten = protocol.Unwritten();
    ASSERT_LE(unwritten.size(), expected.size());
    const std::size_t kept = expected.size() - unwritten.size();
    EXPECT_GT(kept, 2 * chunk);
    EXPECT_TRUE(expected.compare(kept, std::string::npos, unwritten) == 0);
    // The file holds every entry not handed back, then at most a part of the
    // first that is.
    EXPECT_GE(text.size(), kept);
    EXPECT_TRUE(expected.starts_with(text));
  }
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

// Rearranged, the protocol is a new file put in the old one's place, with
// its permissions; writing goes on there. Where the pieces do not cover the
// text once, or the path no longer names the file, or the file has another
// name too, it stays as it is.
TEST(ProtocolFile, RearrangedItTakesTheNewOrderInANewFileOrStaysAsItIs) {
  enum class Case { kReordered, kInOrder, kGap, kTwice, kReplacedPath, kOtherLink };
  for (const std::size_t perWrite : {ProtocolFile::kEntriesPerWrite, std::size_t{2}}) {
    for (const Case c :
         {Case::kReordered, Case::kInOrder, Case::kGap, Case::kTwice, Case::kReplacedPath, Case::kOtherLink}) {
      TempDir tmp;
      const std::string log = tmp / "run.log";
      WriteFile(log, "old text");
      ASSERT_EQ(chmod(log.c_str(), 0604), 0);
      ProtocolFile protocol;
      ASSERT_EQ(protocol.Open(log, perWrite), 0);
      protocol.WriteHeader(false, 1, 3);
      std::vector<ProtocolFile::Extent> pieces{{0, protocol.Position()}};
      for (const char* name : {"/s/a 1", "/s/b 2", "/s/c 3"}) {
        const std::size_t start = protocol.Position();
        const std::string to = std::string(name) + "x";
        protocol.WriteEntry(Entry{name, to});
        pieces.push_back({start, protocol.Position() - start});
      }
      protocol.Flush();
      // A mapped file holds room reserved beyond its text until it is closed.
      const std::string before = ReadFile(log).substr(0, protocol.Position());
      const auto text = [&before](const ProtocolFile::Extent& piece) {
        return before.substr(piece.offset, piece.length);
      };
      std::string expected = before;
      if (c != Case::kInOrder) std::swap(pieces[1], pieces[3]);
      if (c == Case::kReordered) {
        expected = text(pieces[0]) + text(pieces[1]) + text(pieces[2]) + text(pieces[3]);
      } else if (c == Case::kGap) {
        pieces.pop_back();
      } else if (c == Case::kTwice) {
        pieces[3] = pieces[2];
      } else if (c == Case::kReplacedPath) {
        std::filesystem::rename(log, tmp / "moved.log");
        WriteFile(log, "someone else's");
        expected = "someone else's";
      } else if (c == Case::kOtherLink) {
        ASSERT_EQ(link(log.c_str(), (tmp / "second.log").c_str()), 0);
      }
      struct stat old {};
      ASSERT_EQ(stat(log.c_str(), &old), 0);
      const bool rearranged = protocol.Rearrange(pieces);
      EXPECT_EQ(rearranged, c == Case::kReordered || c == Case::kInOrder) << static_cast<int>(c) << " " << perWrite;
      // The run still knows its protocol when it meets it in the tree.
      const FileDescriptor folder(open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      EXPECT_EQ(protocol.Guard().IsProtocol(folder.get(), "run.log"), c != Case::kReplacedPath) << static_cast<int>(c);
      protocol.WriteSummary(0, 3, 0);
      protocol.Close();
      const std::string summary = "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 0\r\n";
      const std::string after = ReadFile(log);
      if (c == Case::kReplacedPath) {
        EXPECT_EQ(after, expected);
        EXPECT_TRUE(ReadFile(tmp / "moved.log").starts_with(before + summary));
      } else {
        EXPECT_TRUE(after.starts_with(expected + summary)) << static_cast<int>(c) << " " << perWrite << "\n" << after;
      }
      struct stat now {};
      ASSERT_EQ(stat(log.c_str(), &now), 0);
      EXPECT_EQ(now.st_mode & 07777, c == Case::kReplacedPath ? now.st_mode & 07777 : 0604u);
      EXPECT_EQ(now.st_ino != old.st_ino, c == Case::kReordered) << static_cast<int>(c);
      // No file is left beside it.
      std::set<std::string> files{"run.log"};
      if (c == Case::kReplacedPath) files.insert("moved.log");
      if (c == Case::kOtherLink) files.insert("second.log");
      EXPECT_EQ(ListTree(tmp.path()), files) << static_cast<int>(c);
    }
  }
}

}  // namespace
}  // namespace tallwick

// The preview's rows: what a test run's entries become (the folder as it is
// on disk, the names, the cause and the marked characters), and the compact
// pieces every row is kept in (a shared tree of folders, the old name, the
// new one as a difference from it, failures beside the rows), which must give
// back every row as it went in, through what the user sees, filters and
// sorts by.

#include <gtest/gtest.h>

#include <QColor>

#include <cerrno>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "engine/entry.h"
#include "table/preview_model.h"
#include "table/preview_row_maker.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

// The text with each span in brackets.
std::string Marked(const QString& text, const QList<int>& spans) {
  QString out;
  qsizetype at = 0;
  for (qsizetype i = 0; i + 1 < spans.size(); i += 2) {
    out += text.mid(at, spans[i] - at) + '[' + text.mid(spans[i], spans[i + 1]) + ']';
    at = spans[i] + spans[i + 1];
  }
  return (out + text.mid(at)).toStdString();
}

std::string Cell(const PreviewModel& model, int row, int column, int role = Qt::DisplayRole) {
  return model.index(row, column).data(role).toString().toStdString();
}

// An entry as the engine hands it over, and the row the user sees.
struct Case {
  std::string oldPath;
  std::string newPath;
  int error;  // 0: the change would be made
  std::string failedPath;
  std::string folder;
  std::string oldName;  // with the characters that go in brackets
  std::string newName;  // with those that come
  std::string result;
  std::string tip;  // of "Ergebnis"
};

// The entries of one test run in /s, in the order it makes them.
const std::vector<Case> kRun{
    // A directory's entry names the record's whole path; the level below
    // the renamed one says nothing.
    {"/s/A b/C d/", "/s/A_b/C d/", 0, "", "", "A[ ]b/", "A[_]b/", "", ""},
    // Below a renamed directory the entries name its new name; the folder
    // is shown as it is on disk.
    {"/s/A_b/C d/", "/s/A_b/C_d/", 0, "", "A b/", "C[ ]d/", "C[_]d/", "", ""},
    {"/s/A_b/C_d/e f", "/s/A_b/C_d/e_f", 0, "", "A b/C d/", "e[ ]f", "e[_]f", "", ""},
    {"/s/A_b/x y", "/s/A_b/x_y", EEXIST, "/s/A_b/x y", "A b/", "x[ ]y", "x[_]y", "Name schon vergeben: x_y",
     "*FEHLER: Zugriff auf /s/A_b/x y wurde verweigert.   (5)"},
    // The protocol, and below the folder that holds another one.
    {"/s/A_b/Protokoll.txt", "/s/A_b/protokoll.txt", reason::kProtocolFile, "/s/A_b/Protokoll.txt", "A b/",
     "[P]rotokoll.txt", "[p]rotokoll.txt", "Protokolldatei",
     "*FEHLER: Freigabeverletzung beim Zugriff auf /s/A_b/Protokoll.txt.   (11)"},
    // Each changed character, not the stretch from the first to the last.
    {"/s/Übersicht März.txt", "/s/uebersicht_maerz.txt", 0, "", "", "[Ü]bersicht[ Mä]rz.txt",
     "[ue]bersicht[_mae]rz.txt", "", ""},
    {"/s/Straße.pdf", "/s/strasse.pdf", 0, "", "", "[S]tra[ß]e.pdf", "[s]tra[ss]e.pdf", "", ""},
    // Only a character that goes, or only one that comes.
    {"/s/abXc", "/s/abc", 0, "", "", "ab[X]c", "abc", "", ""},
    {"/s/aa", "/s/aaa", 0, "", "", "aa", "aa[a]", "", ""},
    // A surrogate pair is marked whole, even when only its second half
    // differs.
    {"/s/\xF0\x9F\x98\x80 x", "/s/\xF0\x9F\x98\x81_x", 0, "", "", "[\xF0\x9F\x98\x80 ]x", "[\xF0\x9F\x98\x81_]x", "",
     ""},
    {"/s/Log Ordner/", "/s/Log_Ordner/", reason::kProtocolFile, "/s/Log Ordner", "", "Log[ ]Ordner/", "Log[_]Ordner/",
     "Enthält die Protokolldatei", "*FEHLER: Freigabeverletzung beim Zugriff auf /s/Log Ordner.   (11)"},
    // A directory whose rename fails keeps its name for what lies below.
    {"/s/F f/", "/s/F_f/", EEXIST, "/s/F f", "", "F[ ]f/", "F[_]f/", "Name schon vergeben: F_f",
     "*FEHLER: Zugriff auf /s/F f wurde verweigert.   (5)"},
    {"/s/F f/g h", "/s/F f/g_h", 0, "", "F f/", "g[ ]h", "g[_]h", "", ""},
    {"/s/F f/" + std::string(300, 'k'), "/s/F f/k", ENAMETOOLONG, "/s/F f/" + std::string(300, 'k'), "F f/",
     "k[" + std::string(299, 'k') + "]", "k", "Name zu lang",
     "*FEHLER: /s/F f/" + std::string(300, 'k') + " enthält eine falsche Pfadangabe.   (3)"},
    {"/s/F f/a", "/s/F f/", reason::kUnsafeName, "/s/F f/a", "F f/", "[a]", "", "Name wäre leer",
     "*FEHLER: /s/F f/a enthält eine falsche Pfadangabe.   (3)"},
    // Out of the renamed branch and into another one.
    {"/s/Z z/", "/s/Z_z/", 0, "", "", "Z[ ]z/", "Z[_]z/", "", ""},
    {"/s/Z_z/q r", "/s/Z_z/q_r", 0, "", "Z z/", "q[ ]r", "q[_]r", "", ""},
    {"/s/t u", "/s/t_u", 0, "", "", "t[ ]u", "t[_]u", "", ""},
    // A directory the scan could not list: its path as the scan found it.
    {"/s/A b/geheim/", "", EACCES, "/s/A b/geheim/", "A b/", "geheim/", "", "Ordner nicht lesbar: Keine Berechtigung",
     "*FEHLER: Zugriff auf /s/A b/geheim/ wurde verweigert.   (5)"},
};

TEST(PreviewRowMaker, ShowsEachEntryInItsFolderOnDiskWithItsNamesTheirChangesAndItsCause) {
  PreviewRowMaker maker("/s/");
  PreviewRows rows;
  for (const Case& c : kRun) {
    const int cause = CauseOf(c.error);
    maker.Add(Entry(c.oldPath, c.newPath, cause, c.error, c.failedPath), rows);
  }
  PreviewModel model;
  model.Clear("/s/");
  model.Append(std::move(rows));
  ASSERT_EQ(model.rowCount(), static_cast<int>(kRun.size()));
  for (int row = 0; row < model.rowCount(); ++row) {
    const Case& c = kRun[static_cast<std::size_t>(row)];
    SCOPED_TRACE(c.oldPath);
    const auto marked = [&](int column) {
      const QModelIndex index = model.index(row, column);
      return Marked(index.data().toString(), index.data(PreviewModel::kChangedRole).value<QList<int>>());
    };
    EXPECT_EQ(Cell(model, row, PreviewModel::kFolder), c.folder);
    EXPECT_EQ(Cell(model, row, PreviewModel::kFolder, Qt::ToolTipRole), "/s/" + c.folder);
    EXPECT_EQ(marked(PreviewModel::kOld), c.oldName);
    EXPECT_EQ(marked(PreviewModel::kNew), c.newName);
    EXPECT_EQ(Cell(model, row, PreviewModel::kResult), c.result);
    EXPECT_EQ(Cell(model, row, PreviewModel::kResult, Qt::ToolTipRole), c.tip);
    EXPECT_EQ(model.index(row, PreviewModel::kNew).data(Qt::ForegroundRole).value<QColor>() == QColor(200, 0, 0),
              c.error != 0);
  }
  EXPECT_EQ(model.Rows().ErrorCount(), 7u);
}

// A name the file system cannot store (bytes that are no UTF-8, on exFAT):
// what the user reads, and the protocol line behind it, say so.
TEST(PreviewRowMaker, SaysANameThatCannotBeStoredIsNotAllowedThere) {
  PreviewRowMaker maker("/s/");
  PreviewRows rows;
  maker.Add(Entry("/s/F f/v w", "/s/F f/v\xFFw", CauseOf(EILSEQ), EILSEQ, "/s/F f/v w"), rows);
  PreviewModel model;
  model.Clear("/s/");
  model.Append(std::move(rows));
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(Cell(model, 0, PreviewModel::kResult), "Name hier nicht erlaubt");
  EXPECT_EQ(Cell(model, 0, PreviewModel::kResult, Qt::ToolTipRole),
            "*FEHLER: /s/F f/v w enthält eine falsche Pfadangabe.   (3)");
}

// A line break, a carriage return or a tab in a name would break the row
// into lines cut off by its height, or stand as a blank: each is written as
// the protocol writes a line end, on the row's one line, and the changed
// characters are marked where they stand. The tooltip of "Ergebnis" is the
// protocol's line.
TEST(PreviewRowMaker, WritesControlCharactersInNamesOnTheRowsOneLine) {
  PreviewRowMaker maker("/s/");
  PreviewRows rows;
  maker.Add(Entry("/s/a\nb/c\rd e", "/s/a\nb/c\rd_e", 0, 0, ""), rows);
  maker.Add(Entry("/s/a\nb/f\tg h", "/s/a\nb/f\tg_h", CauseOf(EEXIST), EEXIST, "/s/a\nb/f\tg h"), rows);
  maker.Add(Entry("/s/\x1b x", "/s/\x1b_x", 0, 0, ""), rows);
  // The line separator and NEL, which break a line too.
  maker.Add(Entry("/s/\xe2\x80\xa8 \xc2\x85", "/s/\xe2\x80\xa8_\xc2\x85", 0, 0, ""), rows);
  PreviewModel model;
  model.Clear("/s/");
  model.Append(std::move(rows));
  ASSERT_EQ(model.rowCount(), 4);
  const auto marked = [&](int row, int column) {
    const QModelIndex index = model.index(row, column);
    return Marked(index.data().toString(), index.data(PreviewModel::kChangedRole).value<QList<int>>());
  };
  const std::string lf = "\\n";
  const std::string cr = "\\r";
  const std::string tab = "\\t";
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(Cell(model, row, PreviewModel::kFolder), "a" + lf + "b/");
    EXPECT_EQ(Cell(model, row, PreviewModel::kFolder, Qt::ToolTipRole), "/s/a" + lf + "b/");
  }
  EXPECT_EQ(marked(0, PreviewModel::kOld), "c" + cr + "d[ ]e");
  EXPECT_EQ(marked(0, PreviewModel::kNew), "c" + cr + "d[_]e");
  EXPECT_EQ(marked(1, PreviewModel::kOld), "f" + tab + "g[ ]h");
  EXPECT_EQ(marked(2, PreviewModel::kNew), "\\x1b[_]x");
  EXPECT_EQ(marked(3, PreviewModel::kOld), "\\u2028[ ]\\u0085");
  EXPECT_EQ(Cell(model, 1, PreviewModel::kResult), "Name schon vergeben: f" + tab + "g_h");
  EXPECT_EQ(Cell(model, 1, PreviewModel::kResult, Qt::ToolTipRole),
            "*FEHLER: Zugriff auf /s/a\\nb/f\tg h wurde verweigert.   (5)");
}

// A directory whose upper level cannot be renamed keeps the levels below
// it too: its row shows the levels that were to change, and "Ergebnis" the
// name of the level that failed, as its protocol line does.
TEST(PreviewRowMaker, NamesTheLevelThatFailedOfADirectoryWhoseUpperLevelFailed) {
  PreviewRowMaker maker("/s/");
  PreviewRows rows;
  maker.Add(Entry("/s/d/a x/h x/", "/s/d/a y/h y/", CauseOf(EEXIST), EEXIST, "/s/d/a x"), rows);
  maker.Add(Entry("/s/b x/c x/", "/s/b x/c/", CauseOf(reason::kUnsafeName), reason::kUnsafeName, "/s/b x/c x"), rows);
  maker.Add(Entry("/s/e x/f x/", "/s//f/", CauseOf(reason::kUnsafeName), reason::kUnsafeName, "/s/e x"), rows);
  PreviewModel model;
  model.Clear("/s/");
  model.Append(std::move(rows));
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(Cell(model, 0, PreviewModel::kOld), "a x/h x/");
  EXPECT_EQ(Cell(model, 0, PreviewModel::kNew), "a y/h y/");
  EXPECT_EQ(Cell(model, 0, PreviewModel::kResult), "Name schon vergeben: a y");
  // The level that failed is the one of the row's own.
  EXPECT_EQ(Cell(model, 1, PreviewModel::kResult), "Name nicht erlaubt: c");
  EXPECT_EQ(Cell(model, 2, PreviewModel::kResult), "Name wäre leer");
}

// Rows put in directly, in two batches, as the worker delivers them: the
// second meets folders of the first again, and starts afresh halfway (as
// after ShrinkToFit).
struct Row {
  Row(std::string inFolder, std::string from, std::string to, int errorCode = 0, std::string failed = {})
      : folder(std::move(inFolder)),
        oldName(std::move(from)),
        newName(std::move(to)),
        error(errorCode),
        failedPath(std::move(failed)) {}

  std::string folder;
  std::string oldName;
  std::string newName;
  int error;
  std::string failedPath;  // empty: the row's own folder and old name
};

const std::string kLong(300, 'k');

const std::vector<Row> kFirst{
    {"", "a b.txt", "a_b.txt", EEXIST},
    {"", "x y/", "x_y/"},
    {"x y/", "f g", "f_g"},
    {"x y/sub/", "abc", "abXc"},  // nothing of the old name goes
    {"x y/sub/", "abXc", "abc"},  // nothing new comes
    {"x y/sub/", "aa", "aaa"},    // front and end overlap
    {"x y/sub/", "aaa", "aa"},
    {"x y/", "k", kLong},               // grows beyond one length byte
    {"x y/", kLong + ".txt", "k.txt"},  // shrinks
    {"q/", "r/s/", "t/u/"},             // a change tried from a level on
    {"n\xff/", "a\xfe b", "a\xfe_b"},   // not UTF-8
    {"", "c d.txt", "a_b.txt", EEXIST},
    {"Ärger/", "Öl", "Oel", EACCES, "/elsewhere/Öl"},  // a path outside the start
};
const std::vector<Row> kSecond{
    {"x y/sub/", "Ab", "ab"},
    {"A/", "a.txt", "a_.txt"},
    {"A/b/", "x", "y", ENOENT, "A/b"},  // a path that is not the row's own
    {"A/", "c.txt", "d.txt"},
    {"A/", "b.txt", "b_.txt"},
    {"A/", "b0", "b1"},
    {"", "unlesbar/", "", EACCES},
    // started afresh here
    {"x y/sub/", "aB", "ab"},
    {"A/b/", "y", "z"},
    {"", "", ""},
};

class PreviewRowsTest : public ::testing::Test {
 protected:
  PreviewRowsTest() {
    model.Clear("/start/");
    PreviewRows first;
    for (const Row& r : kFirst) Add(first, r);
    model.Append(std::move(first));
    model.Compact();
    PreviewRows second;
    for (std::size_t i = 0; i < kSecond.size(); ++i) {
      if (i == 7) second.ShrinkToFit();
      Add(second, kSecond[i]);
    }
    model.Append(std::move(second));
    rows = kFirst;
    rows.insert(rows.end(), kSecond.begin(), kSecond.end());
  }

  static void Add(PreviewRows& to, const Row& r) {
    if (r.error == 0) {
      to.Add(r.folder, r.oldName, r.newName);
    } else {
      const std::string own = r.folder + r.oldName.substr(0, r.oldName.size() - (r.oldName.ends_with('/') ? 1 : 0));
      to.Add(r.folder, r.oldName, r.newName, r.error, CauseOf(r.error), r.failedPath.empty() ? own : r.failedPath);
    }
  }

  std::vector<std::size_t> Shown() const {
    std::vector<std::size_t> shown;
    for (int row = 0; row < model.rowCount(); ++row) shown.push_back(model.EntryAt(row));
    return shown;
  }

  PreviewModel model;
  std::vector<Row> rows;
};

TEST_F(PreviewRowsTest, GivesBackEveryRowAsItWasAdded) {
  ASSERT_EQ(model.rowCount(), static_cast<int>(rows.size()));
  std::size_t errors = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    const Row& r = rows[model.EntryAt(row)];
    SCOPED_TRACE(r.folder + r.oldName);
    EXPECT_EQ(model.index(row, PreviewModel::kFolder).data().toString(), DecodeName(r.folder));
    EXPECT_EQ(model.index(row, PreviewModel::kOld).data().toString(), DecodeName(r.oldName));
    EXPECT_EQ(model.index(row, PreviewModel::kNew).data().toString(), DecodeName(r.newName));
    // The bytes themselves, which the display cannot tell apart when they
    // are not UTF-8.
    const PreviewRows& kept = model.Rows();
    const std::size_t entry = model.EntryAt(row);
    EXPECT_EQ(kept.Folder(entry), r.folder);
    EXPECT_EQ(kept.OldName(entry), r.oldName);
    EXPECT_EQ(kept.NewName(entry), r.newName);
    const std::optional<PreviewRows::Failure> failure = kept.FailureOf(entry);
    ASSERT_EQ(failure.has_value(), r.error != 0);
    if (failure) {
      ++errors;
      EXPECT_EQ(failure->error, r.error);
      EXPECT_EQ(failure->cause, CauseOf(r.error));
      const std::string path = r.failedPath.empty() ? r.folder + r.oldName : r.failedPath;
      EXPECT_EQ(failure->path, path.ends_with('/') ? path.substr(0, path.size() - 1) : path);
    }
  }
  EXPECT_EQ(model.Rows().ErrorCount(), errors);
  // A path outside the start stays as it was; one below it is put after the
  // start.
  EXPECT_EQ(model.ErrorLine(12), "*FEHLER: Zugriff auf /elsewhere/Öl wurde verweigert.   (5)");
  EXPECT_EQ(model.ErrorLine(15), "*FEHLER: /start/A/b wurde nicht gefunden.   (2)");
  EXPECT_EQ(model.ResultText(19), "Ordner nicht lesbar: Keine Berechtigung");
}

TEST_F(PreviewRowsTest, FiltersByTheFolderAndEitherNameWhateverTheLetterCase) {
  // Composed on either side: a name written decomposed is found by the
  // filter as typed.
  PreviewRows more;
  more.Add("",
           "Gro\xC3\x9F"
           "e A\xCC\x88rger",
           "grosse_aerger");
  model.Append(std::move(more));
  rows.push_back({"",
                  "Gro\xC3\x9F"
                  "e A\xCC\x88rger",
                  "grosse_aerger"});
  const std::vector<std::string> filters{"B_",    "X Y/", "y/sub/a", "A/B", "aaa",   kLong + ".t", "ärger/öl",
                                         "ÄRGER", "ä",    "große ä", "OEL", "START", "s/t"};
  for (const std::string& filter : filters) {
    for (const bool conflictsOnly : {false, true}) {
      model.SetFilter(filter, conflictsOnly);
      std::vector<std::size_t> expected;
      std::size_t errors = 0;
      const QString wanted = QString::fromStdString(filter);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (conflictsOnly && r.error == 0) continue;
        const auto holds = [&](const std::string& name) {
          return DecodeName(r.folder + name)
              .normalized(QString::NormalizationForm_C)
              .contains(wanted, Qt::CaseInsensitive);
        };
        if (holds(r.oldName) || holds(r.newName)) {
          expected.push_back(i);
          errors += r.error != 0 ? 1 : 0;
        }
      }
      EXPECT_EQ(Shown(), expected) << filter << " " << conflictsOnly;
      EXPECT_EQ(model.VisibleErrorCount(), errors) << filter << " " << conflictsOnly;
    }
  }
  model.SetFilter("", false);
  EXPECT_EQ(Shown().size(), rows.size());
  EXPECT_EQ(model.VisibleErrorCount(), model.Rows().ErrorCount());
}

TEST_F(PreviewRowsTest, SortsEveryColumnByItsBytesKeepingTheRunsOrderAmongEquals) {
  const auto key = [&](std::size_t entry, int column) -> std::string {
    const Row& r = rows[entry];
    switch (column) {
      case PreviewModel::kFolder:
        return r.folder;
      case PreviewModel::kOld:
        return r.oldName;
      case PreviewModel::kNew:
        return r.newName;
      default:
        return model.ResultText(entry);
    }
  };
  for (const std::string filter : {"", "a"}) {
    model.SetFilter(filter, false);
    std::vector<std::size_t> filtered = Shown();
    std::sort(filtered.begin(), filtered.end());  // the run's order
    for (const int column : {PreviewModel::kFolder, PreviewModel::kOld, PreviewModel::kNew, PreviewModel::kResult}) {
      for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        model.sort(column, order);
        std::vector<std::size_t> expected = filtered;
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
          return order == Qt::AscendingOrder ? key(a, column) < key(b, column) : key(a, column) > key(b, column);
        });
        EXPECT_EQ(Shown(), expected) << "filter \"" << filter << "\", column " << column << ", order " << order;
      }
    }
  }
  // The run's order again.
  model.sort(-1);
  std::vector<std::size_t> all(rows.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  model.SetFilter("", false);
  EXPECT_EQ(Shown(), all);
}

}  // namespace
}  // namespace tallwick

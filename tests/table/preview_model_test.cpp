// The preview's rows keep each entry in pieces (a shared tree of directories,
// the old tail, the new one as a difference from it, error lines as shared
// forms): every entry must come back as it went in, through what the user
// sees, filters and sorts by.

#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "table/preview_model.h"
#include "table/qt_text.h"

namespace tallwick {
namespace {

struct Entry {
  std::string oldPath;
  std::string newPath;
  std::string error;
};

const std::string kLong(300, 'k');

// Two batches, as the worker delivers them: the second meets directories of
// the first again, and starts afresh halfway (as after ShrinkToFit).
const std::vector<Entry> kFirst{
    {"a b.txt", "a_b.txt", "Zugriff auf /start/a b.txt wurde verweigert.   (5)"},
    {"x y/", "x_y/", ""},
    {"x_y/f g", "x_y/f_g", ""},
    {"x_y/sub/abc", "x_y/sub/abXc", ""},  // nothing of the old name goes
    {"x_y/sub/abXc", "x_y/sub/abc", ""},  // nothing new comes
    {"x_y/sub/aa", "x_y/sub/aaa", ""},    // front and end overlap
    {"x_y/sub/aaa", "x_y/sub/aa", ""},
    {"x_y/k", "x_y/" + kLong, ""},                                                 // grows beyond one length byte
    {"x_y/" + kLong + ".txt", "x_y/k.txt", ""},                                    // shrinks
    {"q/r", "s/t", ""},                                                            // differs from the first byte on
    {"n\xff/a\xfe b", "n\xff/a\xfe_b", ""},                                        // not UTF-8
    {"c d.txt", "a_b.txt", "Zugriff auf /start/c d.txt wurde verweigert.   (5)"},  // the same form
    {"u", "v", "Zugriff auf /start/u wurde verweigert.   (5)"},                    // the path also stands in words
};
const std::vector<Entry> kSecond{
    {"x_y/sub/Ab", "x_y/sub/ab", ""},
    {"a/a.txt", "a/a_.txt", ""},
    {"a/b/x", "a/b/y", ""},
    {"a/c.txt", "a/d.txt", ""},
    {"a/b.txt", "a/b_.txt", ""},
    {"a/b0", "a/b1", ""},
    {"e", "f", "Die Datei /start/f gibt es schon.   (7)"},                 // the new path
    {"g\\h", "g_h", "Zugriff auf /start/g\\\\h wurde verweigert.   (5)"},  // written escaped: kept whole
    {"i", "j", "Fehler ohne Pfad   (9)"},
    {"unlesbar/", "", "Zugriff auf /start/unlesbar/ wurde verweigert.   (5)"},  // a directory not listed
    // started afresh here
    {"x_y/sub/aB", "x_y/sub/ab", ""},
    {"a/b/y", "a/b/z", ""},
    {"", "", ""},
};

class PreviewRowsTest : public ::testing::Test {
 protected:
  PreviewRowsTest() {
    PreviewRows first;
    for (const Entry& e : kFirst) first.Add(e.oldPath, e.newPath, e.error);
    model.Append(std::move(first));
    model.Compact();
    PreviewRows second;
    for (std::size_t i = 0; i < kSecond.size(); ++i) {
      if (i == 10) second.ShrinkToFit();
      second.Add(kSecond[i].oldPath, kSecond[i].newPath, kSecond[i].error);
    }
    model.Append(std::move(second));
    entries = kFirst;
    entries.insert(entries.end(), kSecond.begin(), kSecond.end());
  }

  std::string Cell(int row, int column) const { return model.index(row, column).data().toString().toStdString(); }

  std::vector<std::size_t> Shown() const {
    std::vector<std::size_t> shown;
    for (int row = 0; row < model.rowCount(); ++row) shown.push_back(model.EntryAt(row));
    return shown;
  }

  PreviewModel model;
  std::vector<Entry> entries;
};

TEST_F(PreviewRowsTest, ShowsEveryEntryAsItWasAdded) {
  ASSERT_EQ(model.rowCount(), static_cast<int>(entries.size()));
  std::size_t errors = 0;
  for (int row = 0; row < model.rowCount(); ++row) {
    const Entry& e = entries[model.EntryAt(row)];
    EXPECT_EQ(model.index(row, PreviewModel::kOld).data().toString(), DecodeName(e.oldPath)) << row;
    EXPECT_EQ(model.index(row, PreviewModel::kNew).data().toString(), DecodeName(e.newPath)) << row;
    EXPECT_EQ(Cell(row, PreviewModel::kResult), e.error) << row;
    EXPECT_EQ(model.index(row, PreviewModel::kNew).data(Qt::ForegroundRole).value<QColor>() == QColor(200, 0, 0),
              !e.error.empty())
        << row;
    // The bytes themselves, which the display cannot tell apart when they
    // are not UTF-8.
    EXPECT_EQ(model.Rows().OldPath(model.EntryAt(row)), e.oldPath) << row;
    EXPECT_EQ(model.Rows().NewPath(model.EntryAt(row)), e.newPath) << row;
    errors += e.error.empty() ? 0 : 1;
  }
  EXPECT_EQ(model.Rows().ErrorCount(), errors);
}

TEST_F(PreviewRowsTest, FiltersByTheBytesOfEitherPath) {
  const std::vector<std::string> filters{"\xfe", "\xfe_", "b/", "_", "aaa", "x_y/sub/a", "a/b", kLong + ".t", "start"};
  for (const std::string& filter : filters) {
    for (const bool conflictsOnly : {false, true}) {
      model.SetFilter(filter, conflictsOnly);
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (conflictsOnly && e.error.empty()) continue;
        if (e.oldPath.find(filter) != std::string::npos || e.newPath.find(filter) != std::string::npos) {
          expected.push_back(i);
        }
      }
      EXPECT_EQ(Shown(), expected) << filter << " " << conflictsOnly;
    }
  }
  model.SetFilter("", false);
  EXPECT_EQ(Shown().size(), entries.size());
}

TEST_F(PreviewRowsTest, SortsEveryColumnByItsBytesKeepingTheRunsOrderAmongEquals) {
  const auto key = [&](std::size_t entry, int column) -> const std::string& {
    const Entry& e = entries[entry];
    return column == PreviewModel::kOld ? e.oldPath : column == PreviewModel::kNew ? e.newPath : e.error;
  };
  for (const std::string filter : {"", "a"}) {
    model.SetFilter(filter, false);
    std::vector<std::size_t> filtered = Shown();
    std::sort(filtered.begin(), filtered.end());  // the run's order
    for (const int column : {PreviewModel::kOld, PreviewModel::kNew, PreviewModel::kResult}) {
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
  std::vector<std::size_t> all(entries.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  model.SetFilter("", false);
  EXPECT_EQ(Shown(), all);
}

}  // namespace
}  // namespace tallwick

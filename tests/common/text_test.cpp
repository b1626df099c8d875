#include "common/text.h"

#include <gtest/gtest.h>

namespace tallwick {
namespace {

struct FieldCase {
  std::string_view text;
  int n;
  char sep;
  bool found;
  std::string_view field;
};

TEST(ExtractField, SplitsAtEverySeparatorAndKeepsEmptyFields) {
  const FieldCase cases[] = {
      {"a|b|", 1, '|', true, "a"},
      {"a|b|", 2, '|', true, "b"},
      {"a|b|", 3, '|', true, ""},
      {"a|b|", 4, '|', false, ""},
      {"a|b|", 0, '|', true, "a"},
      {"a|b|", -5, '|', true, "a"},
      {"", 1, '|', true, ""},
      {"", 2, '|', false, ""},
      {"abc", 1, '|', true, "abc"},
      {"/Alt/Neu/", 1, '/', true, ""},
      {"/Alt/Neu/", 3, '/', true, "Neu"},
      {"/Alt/Neu/", 4, '/', true, ""},
      {"/Alt/Neu/", 5, '/', false, ""},
      {"Ja|Ja|\xC3\x84|Ae", 3, '|', true, "\xC3\x84"},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(ExtractField(out, c.text, c.n, c.sep), c.found) << c.text << " field " << c.n;
    EXPECT_EQ(out, c.field) << c.text << " field " << c.n;
  }
}

TEST(TrimAscii, RemovesAsciiWhitespaceOnlyAtBothEnds) {
  EXPECT_EQ(TrimAscii(" \t\r\n\v\fa b\r\n"), "a b");
  EXPECT_EQ(TrimAscii("   "), "");
  // 0xA0 (a no-break space in Windows-1252) is not whitespace.
  EXPECT_EQ(TrimAscii("\xA0x\xA0"), "\xA0x\xA0");
}

TEST(ReplaceAll, ReplacesWithoutOverlapAndNeverRescansInsertedText) {
  std::string s = "aaa";
  ReplaceAll(s, "aa", "b");
  EXPECT_EQ(s, "ba");
  s = "aa";
  ReplaceAll(s, "a", "aa");
  EXPECT_EQ(s, "aaaa");
  s = "abc";
  ReplaceAll(s, "", "x");
  EXPECT_EQ(s, "abc");
}

TEST(FormatNumbers, FillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatNumbers("Verzeichnisse: %d, Dateien: %d", {3, 120}), "Verzeichnisse: 3, Dateien: 120");
  EXPECT_EQ(FormatNumbers("100%", {1}), "100%");
}

TEST(FillIn, FillsEveryPlaceholderInOnePassAndNeverReadsWhatItPutIn) {
  EXPECT_EQ(FillIn("%1 kann nicht: %2 (Zeile %d)", "/a/%2%d", "Grund %1", 7), "/a/%2%d kann nicht: Grund %1 (Zeile 7)");
  EXPECT_EQ(FillIn("%1 ist ein Verzeichnis.", "/x"), "/x ist ein Verzeichnis.");
  EXPECT_EQ(FillIn("100% %", "x"), "100% %");
}

TEST(SplitFields, KeepsEmptyFieldsAndAlwaysGivesOne) {
  std::vector<std::string_view> fields{"stale"};
  SplitFields("/a//b/", '/', fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"", "a", "", "b", ""}));
  SplitFields("", '/', fields);
  EXPECT_EQ(fields, std::vector<std::string_view>{""});
}

// A write to a terminal that stops part way must be traced back to the
// bytes of the text it showed, so that none is taken for written that was
// not shown whole.
TEST(EscapeControlBytes, ShowsControlBytesAsEscapesAndTracesWhatWasShownBack) {
  const std::string_view text = "a\x1b[b\r\n\x7f";
  EXPECT_EQ(EscapeControlBytes(text, true), "a\\x1b[b\r\n\\x7f");
  EXPECT_EQ(EscapeControlBytes(text, false), "a\\x1b[b\\x0d\\x0a\\x7f");
  const struct {
    std::size_t shown;
    std::size_t bytes;
  } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {7, 4}, {9, 6}, {12, 6}, {13, 7}, {99, 7}};
  for (const auto& c : cases) EXPECT_EQ(BytesShownWithin(text, true, c.shown), c.bytes) << c.shown;
  EXPECT_EQ(BytesShownWithin(text, false, 10), 4u);
}

}  // namespace
}  // namespace tallwick

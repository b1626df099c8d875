#include "engine/rules.h"

#include <gtest/gtest.h>

#include "common/standard_table.h"
#include "engine/case_map.h"
#include "fixture.h"

namespace tallwick {
namespace {

using testing::Row;

struct RulesCase {
  const char* what;
  std::vector<RuleRow> rows;
  bool lowerCase;
  std::string name;
  std::string expected;
};

TEST(ApplyRules, TransformsNamesAsTheTableSays) {
  const RulesCase cases[] = {
      {"empty table leaves the name", {}, false, "DATEI.TXT", "DATEI.TXT"},
      {"empty table with lower case", {}, true, "DATEI.TXT", "datei.txt"},
      {"inactive rows only", {Row("Nein", "Ja", "D", "x")}, true, "DATEI.TXT", "datei.txt"},
      {"only exact Ja is active", {Row("ja", "Ja", "a", "b")}, false, "a", "a"},
      {"case cell ja means case-insensitive", {Row("Ja", "ja", "A", "x")}, false, "aA", "xx"},
      {"empty case cell means case-insensitive", {Row("Ja", "", "A", "x")}, false, "aA", "xx"},
      {"space marker", {Row("Ja", "Ja", "<LEERZEICHEN>", "_")}, false, "Mein Bild 1.jpg", "Mein_Bild_1.jpg"},
      {"marker in other case is literal", {Row("Ja", "Ja", "<leerzeichen>", "_")}, false, "a b", "a b"},
      {"rows cascade downwards", {Row("Ja", "Ja", "a", "b"), Row("Ja", "Ja", "b", "c")}, false, "a", "c"},
      {"no cascade upwards", {Row("Ja", "Ja", "b", "c"), Row("Ja", "Ja", "a", "b")}, false, "a", "b"},
      // The second row begins beyond ASCII, as the name does only after the first.
      {"an ASCII name cascades into a row beyond ASCII",
       {Row("Ja", "Ja", "a", "ä"), Row("Ja", "Ja", "ä", "ae"), Row("Ja", "Nein", "E", "ß"),
        Row("Ja", "Nein", "ß", "S")},
       false,
       "ba",
       "baS"},
      {"inserted text is not searched again", {Row("Ja", "Ja", "a", "aa")}, false, "aa", "aaaa"},
      {"left to right without overlap", {Row("Ja", "Ja", "aa", "b")}, false, "aaa", "ba"},
      {"case-sensitive row", {Row("Ja", "Ja", "A", "x")}, false, "aA", "ax"},
      {"case-insensitive umlaut", {Row("Ja", "Nein", "ä", "ae")}, false, "Ärger.txt", "aerger.txt"},
      {"deletion does not join a new match", {Row("Ja", "Nein", "ab", "")}, false, "aAbB", "aB"},
      {"everything deleted", {Row("Ja", "Nein", "A", "")}, false, "aAa", ""},
      {"lower-casing comes last", {Row("Ja", "Ja", "x", "ABC")}, true, "x", "abc"},
      {"empty old characters, case-sensitive", {Row("Ja", "Ja", "", "x")}, false, "abc", "abc"},
      {"empty old characters, case-insensitive", {Row("Ja", "Nein", "", "x")}, false, "abc", "abc"},
      {"lower-casing umlauts", {}, true, "ÄÖÜ.TXT", "äöü.txt"},
      {"lower-casing İ shortens the text", {}, true, "ÄİÖX", "äiöx"},
      {"case-insensitive blank row", {Row("Ja", "Nein", "<LEERZEICHEN>", "_")}, false, "a b  c", "a_b__c"},
      {"sharp s has no upper case partner", {Row("Ja", "Nein", "SS", "x")}, true, "Straße", "straße"},
      {"sharp s row", {Row("Ja", "Nein", "ß", "ss")}, false, "Straße", "Strasse"},
      {"umlaut rows keep their own case",
       {Row("Ja", "Ja", "Ä", "Ae"), Row("Ja", "Ja", "ä", "ae")},
       false,
       "ÄäÄ",
       "AeaeAe"},
      // ı (2 bytes) upper-cases to I (1 byte): the match must still cover ı whole
      // and the text around it must keep its place.
      {"length-changing mapping", {Row("Ja", "Nein", "i", "_")}, false, "aıbIc", "a_b_c"},
      // Both upper-case to ASCII letters, which an ASCII name holds too.
      {"dotless i row in an ASCII name", {Row("Ja", "Nein", "ı", "i")}, false, "Iso", "iso"},
      {"long s row in an ASCII name", {Row("Ja", "Nein", "ſ", "x")}, false, "sus", "xux"},
      {"length-changing mapping in the text before the match", {Row("Ja", "Nein", "X", "-")}, false, "ııx", "ıı-"},
      {"stray byte passes through", {Row("Ja", "Nein", "a", "b")}, true, "A\xFF\xC3Z.TXT", "b\xFF\xC3z.txt"},
      {"stray byte matches only itself", {Row("Ja", "Nein", "\xE4", "ae")}, false, "\xE4 ä \xC4", "ae ä \xC4"},
      // A byte that begins no character, as in a Latin-1 "10°C".
      {"a stray byte that begins no character, ignoring case",
       {Row("Ja", "Nein", "\xB0", "Grad")},
       false,
       "10\xB0"
       "C \xC3\xB0",
       "10GradC \xC3\xB0"},
      {"case-sensitive match never splits a character", {Row("Ja", "Ja", "\xC3", "x")}, false, "ä\xC3", "äx"},
      {"row with a slash is ignored", {Row("Ja", "Ja", "a", "/")}, false, "/a/b/", "/a/b/"},
      {"row with a slash in old characters is ignored", {Row("Ja", "Nein", "/", "_")}, false, "/a/", "/a/"},
  };
  for (const auto& c : cases) {
    VectorRuleRows rows(c.rows);
    std::string name = c.name;
    ApplyRules(name, rows, c.lowerCase);
    EXPECT_EQ(name, c.expected) << c.what;
  }
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int n = 0; n < times; ++n) out.append(text);
  return out;
}

// Names copied from some systems arrive decomposed: "ü" as "u" and U+0308.
TEST(ApplyRules, MatchesDecomposedNamesForWhatTheyShow) {
  const std::vector<RuleRow> standard = StandardTable();
  const RulesCase cases[] = {
      {"decomposed umlaut", standard, false, "Mu\u0308ller", "Mueller"},
      {"decomposed capital with lower-casing", standard, true, "U\u0308BER", "ueber"},
      {"only composing would change: bytes kept", standard, true, "e\u0301cole", "e\u0301cole"},
      {"a changed name comes out composed", standard, false, "Mu\u0308ller Cafe\u0301", "Mueller_Caf\u00E9"},
      {"decomposed row, composed name", {Row("Ja", "Ja", "u\u0308", "ue")}, false, "M\u00FCller", "Mueller"},
      {"decomposed row, decomposed name, any case", {Row("Ja", "Nein", "u\u0308", "ue")}, false, "U\u0308ber", "ueber"},
      {"valid parts around an invalid byte are composed", standard, true, "Mu\u0308ller\xFF.TXT", "mueller\xFF.txt"},
      {"nothing combines across an invalid byte", standard, false, "A\xFF\u0308", "A\xFF\u0308"},
      {"path levels the rules leave alone keep their bytes", standard, false, "/e\u0301te\u0301/Mu\u0308ller/",
       "/e\u0301te\u0301/Mueller/"},
      {"decomposed name longer than the stack buffer", standard, false, Repeat("u\u0308", 200), Repeat("ue", 200)},
  };
  for (const auto& c : cases) {
    VectorRuleRows rows(c.rows);
    std::string name = c.name;
    ApplyRules(name, rows, c.lowerCase);
    EXPECT_EQ(name, c.expected) << c.what;
  }
}

// Names without a byte of 0xCC or above skip composing altogether. Behind
// "\u20AC", which does not combine, every pair of characters below U+0300
// goes through the full composition and must come out as it went in.
TEST(ComposedForm, EveryCharacterBelowU0300IsComposedInAnyPair) {
  std::string text = "\u20AC";
  const std::size_t prefix = text.size();
  for (unsigned a = 1; a < 0x300; ++a) {
    for (unsigned b = 1; b < 0x300; ++b) {
      text.resize(prefix);
      for (const unsigned cp : {a, b}) {
        if (cp < 0x80) {
          text.push_back(static_cast<char>(cp));
        } else {
          text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
      }
      ASSERT_FALSE(ComposedForm(text).has_value()) << std::hex << a << " " << b;
    }
  }
  EXPECT_EQ(ComposedForm("\u20ACa\u0308"), "\u20AC\u00E4");
}

TEST(ApplyRules, ReadsTheRowsAnewAtEveryCall) {
  std::vector<RuleRow> table{Row("Ja", "Ja", "a", "b")};
  VectorRuleRows rows(table);
  std::string first = "abc";
  ApplyRules(first, rows, false);
  EXPECT_EQ(first, "bbc");

  table[0] = Row("Ja", "Ja", "a", "x");
  table.push_back(Row("Ja", "Nein", "C", "y"));
  std::string second = "abc";
  ApplyRules(second, rows, false);
  EXPECT_EQ(second, "xby");
}

TEST(ReplaceNoCase, KeepsUnmatchedCaseAndInsertsReplacementAsGiven) {
  EXPECT_EQ(ReplaceNoCase("FooBARfoo", "bar", "Baz"), "FooBazfoo");
  EXPECT_EQ(ReplaceNoCase("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceNoCase("ÖL öl", "öL", "oel"), "oel oel");
}

// The finder skips bytes that cannot begin a match, eight at a time: every
// match must still be found where it begins, and nothing else.
TEST(FoldedFinder, FindsEachMatchWhereItBeginsWhateverTheCase) {
  constexpr std::size_t npos = std::string_view::npos;
  struct Case {
    std::string_view text;
    std::string_view search;
    std::size_t from;
    std::size_t pos;
    std::size_t length;
  };
  const Case cases[] = {
      {"0123456789abcdefANGEBOT", "angebot", 0, 16, 7},
      {"AbcabcABC", "abc", 1, 3, 3},
      {"aaaaaaaa_b_C", "_c", 0, 10, 2},
      {"@@@@@@@@``", "@", 0, 0, 1},
      {"0123456789", "xyz", 0, npos, 0},
      {"12345678Ärger", "ä", 0, 8, 2},
      {"12345678\xC3\xC3\xA4", "Ä", 0, 9, 2},  // a stray byte, then a character
      {"\xE2\x82\xAC 12345678 \xE2\x82\xAC", "\xE2\x82\xAC", 1, 13, 3},
      // The two letters beyond ASCII that upper-case to ASCII ones.
      {"0123456789 x\xC5\xBFy", "XSY", 0, 11, 4},
      {"0123456789 x\xC4\xB1x", "xix", 0, 11, 4},
      {"0123456789 x\xC4\xB1x", "IX", 0, 12, 3},
  };
  for (const Case& c : cases) {
    const FoldedFinder::Match match = FoldedFinder(c.search).Find(c.text, c.from);
    EXPECT_EQ(match.pos, c.pos) << c.text << " / " << c.search;
    if (c.pos != npos) {
      EXPECT_EQ(match.length, c.length) << c.text << " / " << c.search;
    }
  }
  EXPECT_FALSE(FoldedFinder("").FoundIn("abc"));
}

}  // namespace
}  // namespace tallwick

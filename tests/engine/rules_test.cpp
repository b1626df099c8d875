#include "engine/rules.h"

#include <gtest/gtest.h>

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
      {"umlaut rows keep their own case", {Row("Ja", "Ja", "Ä", "Ae"), Row("Ja", "Ja", "ä", "ae")}, false,
       "ÄäÄ", "AeaeAe"},
      // ı (2 bytes) upper-cases to I (1 byte): the match must still cover ı whole
      // and the text around it must keep its place.
      {"length-changing mapping", {Row("Ja", "Nein", "i", "_")}, false, "aıbIc", "a_b_c"},
      {"length-changing mapping in the text before the match", {Row("Ja", "Nein", "X", "-")}, false, "ııx",
       "ıı-"},
      {"stray byte passes through", {Row("Ja", "Nein", "a", "b")}, true, "A\xFF\xC3Z.TXT", "b\xFF\xC3z.txt"},
      {"stray byte matches only itself", {Row("Ja", "Nein", "\xE4", "ae")}, false, "\xE4 ä \xC4", "ae ä \xC4"},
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

}  // namespace
}  // namespace tallwick

#include "common/rule_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tallwick {
namespace {

TEST(RuleText, OldCharactersMayHoldWhatLinuxNamesHoldNewOnesOnlyWhatWindowsTakes) {
  struct Case {
    std::string oldText;
    std::string newText;
    RuleTextFault fault;
  };
  const Case cases[] = {
      {"ä", "ae", RuleTextFault::kNone},
      {"<LEERZEICHEN>", "_", RuleTextFault::kNone},
      {"  ", "x", RuleTextFault::kOldEmpty},
      {"", "", RuleTextFault::kOldEmpty},
      // Every character Windows refuses but "/" can be replaced ...
      {":", "-", RuleTextFault::kNone},
      {"\\", "_", RuleTextFault::kNone},
      {"a*b?c\"d<e>f|g", "", RuleTextFault::kNone},
      {"<leerzeichen>", "", RuleTextFault::kNone},
      {"\xff\xfe", "", RuleTextFault::kNone},
      // ... but none of them put in.
      {"a", ":", RuleTextFault::kNewNotPortable},
      {"a", "\\", RuleTextFault::kNewNotPortable},
      {"a", "*", RuleTextFault::kNewNotPortable},
      {"a", "?", RuleTextFault::kNewNotPortable},
      {"a", "\"", RuleTextFault::kNewNotPortable},
      {"a", "<", RuleTextFault::kNewNotPortable},
      {"a", ">", RuleTextFault::kNewNotPortable},
      {"a", "|", RuleTextFault::kNewNotPortable},
      {"a", "/", RuleTextFault::kNewNotPortable},
      {"a", "<LEERZEICHEN", RuleTextFault::kNewNotPortable},
      {"a/b", "", RuleTextFault::kOldHasSlash},
      {"a/b", "c|d", RuleTextFault::kOldHasSlash},
      {"a\nb", "", RuleTextFault::kHasControlChar},
      {"a", "b\x7f", RuleTextFault::kHasControlChar},
      {std::string("a\0b", 3), "", RuleTextFault::kHasControlChar},
      {"a\tb", "c|d", RuleTextFault::kNewNotPortable},
      {" a ", "\t\r\n", RuleTextFault::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRuleTexts(c.oldText, c.newText), c.fault) << c.oldText << " -> " << c.newText;
  }
}

}  // namespace
}  // namespace tallwick

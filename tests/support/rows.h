#pragma once

#include <string>
#include <utility>

#include "common/rule_row.h"

namespace tallwick::testing {

inline RuleRow Row(std::string active, std::string matchCase, std::string oldChars, std::string newChars) {
  return {std::move(active), std::move(matchCase), std::move(oldChars), std::move(newChars)};
}

}  // namespace tallwick::testing

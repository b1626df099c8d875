/*
 * Compares looked-up German texts with fixed expectations, walks the whole file-error range to see
 * that it has no gaps, and expects an empty string for 0 and for the number just past that range.
 */
#include "res/strings.h"

#include <gtest/gtest.h>

namespace tallwick {
namespace {

TEST(LoadString, FindsTextsByNumberAndNothingForUnknownNumbers) {
  EXPECT_EQ(LoadString(ids::kYes), "Ja");
  EXPECT_EQ(LoadString(ids::kChangedCounts), "Geändert: Verzeichnisnamen: %d,  Dateinamen: %d");
  EXPECT_EQ(LoadString(ids::kFileErrorBase + 5), "Zugriff auf %1 wurde verweigert.");
  EXPECT_EQ(LoadString(ids::kFileErrorBase + 7).back(), ' ');
  for (int id = ids::kFileErrorBase; id <= ids::kFileErrorLast; ++id) EXPECT_FALSE(LoadString(id).empty()) << id;
  EXPECT_TRUE(LoadString(ids::kFileErrorLast + 1).empty());
  EXPECT_TRUE(LoadString(0).empty());
}

}  // namespace
}  // namespace tallwick

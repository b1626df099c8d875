#pragma once

#include <optional>
#include <string_view>

namespace tallwick {

// Where the renamed names are going. kLinux takes any name Linux takes and
// tells names apart byte for byte. kWindows makes every name acceptable on
// Windows, on exFAT and FAT sticks and on SMB shares, and tells names apart
// as those do, ignoring letter case (engine/portable_name.h).
enum class NameTarget { kLinux, kWindows };

// What a rename whose new name is taken gets: refused, as always, or the
// lowest free " (2)", " (3)", ... added to its new name.
enum class OnConflict { kSkip, kNumber };

// The words the profile and the command line use for them: "linux",
// "windows", "skip", "number". Reading ignores the case of ASCII letters;
// any other word gives nullopt.
std::string_view TargetWord(NameTarget target);
std::optional<NameTarget> ParseTarget(std::string_view word);
std::string_view ConflictWord(OnConflict onConflict);
std::optional<OnConflict> ParseConflict(std::string_view word);

}  // namespace tallwick

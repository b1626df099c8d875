#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/name_target.h"
#include "common/options.h"
#include "common/rule_row.h"
#include "settings/ini_file.h"

namespace tallwick {

// Reads the options; missing file, section or keys give the defaults above.
Options LoadSettings(const std::string& profilePath);

// Reads the table rows in the order their lines stand in the file. A negative
// version is read with the four-field layout, and so is a row of exactly
// four fields whatever the version.
std::vector<RuleRow> LoadTable(const std::string& profilePath, int version);

// Writes the options and replaces the table in one atomic save; the layout
// version is always written as 1. Returns false, with the file unchanged, on
// any failure, and where the file there is not a profile (IsProfile);
// callers have nothing to do about it and may ignore it.
bool SaveSettings(const std::string& profilePath, const Options& options, const RuleRows& rows);
bool SaveSettings(const std::string& profilePath, const Options& options, const RuleRows& rows,
                  const WriteBytes& write);

// The section of the preview window's size. The preview may write it before
// the options and the table were ever saved, so it makes a file a profile.
inline constexpr std::string_view kPreviewSection = "Vorschau";

// Whether a file read as a profile can be one this program keeps: blank, or
// holding the options, the table or the preview's size. Anything else (a
// text of another kind, an image) would read as the defaults and an empty
// table.
bool IsProfile(const ProfileFile& profile);

// The same on a profile already in memory.
Options ReadOptions(const ProfileFile& profile);
std::vector<RuleRow> ReadTable(const ProfileFile& profile, int version);
void WriteSettings(ProfileFile& profile, const Options& options, const RuleRows& rows);

}  // namespace tallwick

#include "settings/settings.h"

#include <algorithm>
#include <exception>

#include "common/text.h"
#include "res/strings.h"

namespace tallwick {

namespace {

constexpr std::string_view kOptions = "Allg";
constexpr std::string_view kTable = "Grid";

// Layout version written with every save: four fields per row.
constexpr int kCurrentVersion = 1;

// Keys of options that came after the old program. Each is written only
// where it differs from its default, so that a profile with today's
// options stays byte for byte what it was, and a missing key reads as the
// behaviour the program always had.
constexpr std::string_view kTargetKey = "Ziel";
constexpr std::string_view kNumberKey = "KonfliktNummern";

// A cell of the table may hold "|", which separates the cells of a stored
// row. Where one does, the whole table is written masked: "\|" for a "|" of
// a cell and "\\" for a backslash, and this key says so. A table without
// "|" is written as it always was, so every profile without the key, from
// the old program or by hand, reads exactly as before.
constexpr std::string_view kMaskedKey = "GridMaskiert";

std::string MaskCell(std::string_view cell) {
  std::string masked;
  masked.reserve(cell.size());
  for (const char c : cell) {
    if (c == '|' || c == '\\') masked += '\\';
    masked += c;
  }
  return masked;
}

// The cells of a stored row, split at each "|"; in a masked table a
// backslash takes the character after it as it is.
std::vector<std::string> RowFields(std::string_view value, bool masked) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (masked && value[i] == '\\' && i + 1 < value.size()) {
      fields.back() += value[++i];
    } else if (value[i] == '|') {
      fields.emplace_back();
    } else {
      fields.back() += value[i];
    }
  }
  return fields;
}

}  // namespace

bool IsProfile(const ProfileFile& profile) {
  return profile.IsEmpty() || profile.HasSection(kOptions) || profile.HasSection(kTable) ||
         profile.HasSection(kPreviewSection);
}

Options ReadOptions(const ProfileFile& profile) {
  Options options;
  options.subDirs = profile.GetInt(kOptions, "SubVerz", 1) != 0;
  options.changeFiles = profile.GetInt(kOptions, "ChangeFile", 1) != 0;
  options.changeDirs = profile.GetInt(kOptions, "ChangeVerz", 1) != 0;
  options.directory = profile.GetString(kOptions, "Verz", "");
  options.lowerCase = profile.GetInt(kOptions, "Kleinbuchstaben", 0) != 0;
  options.logFile = profile.GetString(kOptions, "Protokolldatei", "");
  options.testRun = profile.GetInt(kOptions, "Testlauf", 0) != 0;
  options.version = profile.GetInt(kOptions, "Version", 0);
  options.target = ParseTarget(profile.GetString(kOptions, kTargetKey, "")).value_or(NameTarget::kLinux);
  options.onConflict = profile.GetInt(kOptions, kNumberKey, 0) != 0 ? OnConflict::kNumber : OnConflict::kSkip;
  return options;
}

std::vector<RuleRow> ReadTable(const ProfileFile& profile, int version) {
  std::vector<std::string> values;
  IniFile::ParseSectionLines(profile.SectionLines(kTable), nullptr, &values);
  const bool masked = profile.GetInt(kOptions, kMaskedKey, 0) != 0;
  std::vector<RuleRow> rows;
  rows.reserve(values.size());
  for (const std::string& value : values) {
    std::vector<std::string> fields = RowFields(value, masked);
    // A three-field row cannot hold a fourth field, since its cells cannot
    // hold "|": four fields are the current layout, whatever the version
    // says (a profile cut off or edited by hand may have lost it).
    const bool oldLayout = version == 0 && fields.size() != kCellCount;
    if (oldLayout) {
      // The first layout had no case cell: its rows all matched case.
      fields.insert(fields.begin() + 1, std::string(LoadString(ids::kYes)));
    }
    fields.resize(kCellCount);
    RuleRow row;
    for (int cell = 0; cell < kCellCount; ++cell) row[cell] = std::move(fields[cell]);
    // The editor refuses control characters; a row written by hand with
    // one is left out, the other rows are kept.
    if (std::ranges::any_of(row, [](const std::string& cell) { return HasControlChar(cell); })) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

void WriteSettings(ProfileFile& profile, const Options& options, const RuleRows& rows) {
  profile.WriteInt(kOptions, "SubVerz", options.subDirs);
  profile.WriteInt(kOptions, "ChangeFile", options.changeFiles);
  profile.WriteInt(kOptions, "ChangeVerz", options.changeDirs);
  profile.WriteString(kOptions, "Verz", options.directory);
  profile.WriteInt(kOptions, "Kleinbuchstaben", options.lowerCase);
  profile.WriteInt(kOptions, "Testlauf", options.testRun);
  profile.WriteString(kOptions, "Protokolldatei", options.logFile);
  profile.WriteInt(kOptions, "Version", kCurrentVersion);
  if (options.target != NameTarget::kLinux) {
    profile.WriteString(kOptions, kTargetKey, TargetWord(options.target));
  } else {
    profile.DeleteKey(kOptions, kTargetKey);
  }
  if (options.onConflict != OnConflict::kSkip) {
    profile.WriteInt(kOptions, kNumberKey, 1);
  } else {
    profile.DeleteKey(kOptions, kNumberKey);
  }
  bool masked = false;
  for (int i = 0; i < rows.RowCount() && !masked; ++i) {
    for (int cell = 0; cell < kCellCount && !masked; ++cell)
      masked = rows.Cell(i, cell).find('|') != std::string_view::npos;
  }
  if (masked) {
    profile.WriteInt(kOptions, kMaskedKey, 1);
  } else {
    profile.DeleteKey(kOptions, kMaskedKey);
  }

  profile.DeleteSection(kTable);
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(rows.RowCount()));
  for (int i = 0; i < rows.RowCount(); ++i) {
    std::string value;
    for (int cell = 0; cell < kCellCount; ++cell) {
      if (cell > 0) value += '|';
      value += masked ? MaskCell(rows.Cell(i, cell)) : std::string(rows.Cell(i, cell));
    }
    // A line feed would split the row and leave a cut-off rule behind; such a
    // row cannot be stored at all.
    if (value.find('\n') != std::string::npos) continue;
    // Reading cuts a value at its last ";". One more ";" at the end is what
    // gets cut, so a row holding ";" comes back whole.
    if (value.find(';') != std::string::npos) value += ';';
    lines.push_back(std::to_string(lines.size() + 1) + "=" + value);
  }
  if (!lines.empty()) profile.AppendSection(kTable, lines);
}

Options LoadSettings(const std::string& profilePath) {
  try {
    ProfileFile profile;
    if (!profile.Load(profilePath.empty() ? DefaultProfilePath() : profilePath)) return Options{};
    return ReadOptions(profile);
  } catch (const std::exception&) {
    return Options{};
  }
}

std::vector<RuleRow> LoadTable(const std::string& profilePath, int version) {
  try {
    ProfileFile profile;
    if (!profile.Load(profilePath.empty() ? DefaultProfilePath() : profilePath)) return {};
    return ReadTable(profile, version);
  } catch (const std::exception&) {
    return {};
  }
}

bool SaveSettings(const std::string& profilePath, const Options& options, const RuleRows& rows) {
  return SaveSettings(profilePath, options, rows, WriteAllBytes);
}

bool SaveSettings(const std::string& profilePath, const Options& options, const RuleRows& rows,
                  const WriteBytes& write) {
  const std::string& path = profilePath.empty() ? DefaultProfilePath() : profilePath;
  try {
    ProfileFile profile;
    // A profile that is there but cannot be read must not be replaced by one
    // that holds only what this program knows.
    if (!profile.Load(path)) return false;
    // Nor must a file of another kind: its lines would get CR LF ends and
    // its text another encoding, which spoils an image or a script.
    if (!IsProfile(profile)) return false;
    WriteSettings(profile, options, rows);
    return profile.Save(path, write);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tallwick

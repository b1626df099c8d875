// Feeds arbitrary bytes to the profile reader, first as a file on disk through
// the calls the program makes, then in memory through a save and reload,
// which must neither lose rows nor keep changing the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/text.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace {

using tallwick::Options;
using tallwick::ProfileFile;
using tallwick::RuleRow;

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& ProfilePath() {
  static const std::string path = "/tmp/tallwick-fuzz-" + std::to_string(::getpid()) + ".ini";
  return path;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && tallwick::TrimAscii(text.substr(text.size() - 1)).empty()) text.remove_suffix(1);
  return text;
}

std::string Saved(const std::string& before, const Options& options, const std::vector<RuleRow>& rows) {
  ProfileFile profile(before);
  tallwick::WriteSettings(profile, options, tallwick::VectorRuleRows(rows));
  return profile.ToBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::ofstream(ProfilePath(), std::ios::binary | std::ios::trunc).write(input.data(), input.size());
  const Options options = tallwick::LoadSettings(ProfilePath());
  const std::vector<RuleRow> rows = tallwick::LoadTable(ProfilePath(), options.version);
  std::vector<std::string> keys, values;
  tallwick::IniFile::ReadSection("Grid", &keys, &values, ProfilePath());
  // A row holding a control character is left out on reading.
  Check(keys.size() == values.size() && rows.size() <= values.size());
  tallwick::LoadTable(ProfilePath(), 0);
  ::unlink(ProfilePath().c_str());

  // First save: rows keep their number; only blanks at the very ends of a
  // stored value may go.
  const std::string first = Saved(input, options, rows);
  const ProfileFile reread(first);
  Options again = tallwick::ReadOptions(reread);
  Check(again.version == 1);
  again.version = options.version;
  Check(again == options);
  const std::vector<RuleRow> rows2 = tallwick::ReadTable(reread, 1);
  Check(rows2.size() == rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Check(rows2[i][0] == rows[i][0] && rows2[i][1] == rows[i][1] && rows2[i][2] == rows[i][2]);
    Check(rows2[i][3] == WithoutTrailingBlanks(rows[i][3]));
  }

  // From then on rows come back exactly and saving is a fixed point.
  const Options current = tallwick::ReadOptions(reread);
  const std::string second = Saved(first, current, rows2);
  const ProfileFile secondProfile(second);
  Check(tallwick::ReadTable(secondProfile, 1) == rows2 && tallwick::ReadOptions(secondProfile) == current);
  Check(Saved(second, current, rows2) == second);
  return 0;
}

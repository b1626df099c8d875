/*
 * Checks how the place of the profile is worked out from the program's path and a few environment
 * variables, and which folders are created on the way. The variables come in through an EnvLookup
 * function, so each test supplies its own and never touches the real environment. Results are
 * judged by the returned path and by the folders that exist, or must not exist, afterwards.
 */
#include "settings/profile_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "settings/ini_file.h"
#include "support/temp_dir.h"

namespace tallwick {
namespace {

using testing::TempDir;

TEST(ProgramBaseName, DropsFolderAndExtension) {
  // Only the last extension goes, so "my.tool.exe" gives "my.tool". A leading dot starts no
  // extension, which keeps ".hidden" whole, and the dot in "/x.d/prog" belongs to the folder.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/tallwick", "tallwick"}, {"/x/renamer.exe", "renamer"}, {"/x/my.tool.exe", "my.tool"},
      {"/x/.hidden", ".hidden"},         {"tallwick", "tallwick"},      {"/x.d/prog", "prog"},
  };
  for (const auto& [path, base] : cases) EXPECT_EQ(ProgramBaseName(path), base) << path;
}

// One environment and its outcome. A name missing from `env` is unset, while "" is set but empty,
// and the two must lead to the same choice.
struct LocationCase {
  const char* what;
  std::map<std::string, std::string> env;  // values relative to the temporary folder, "" kept empty
  std::string expected;                    // relative to the temporary folder; "" for none
  std::string createdFolder;               // must exist afterwards, relative; "" for none
  std::string absentFolder;                // must not have been created, relative; "" for none
};

TEST(InitProfilePath, ChoosesTheFolderFromTheEnvironment) {
  // U3_APP_DATA_PATH wins over APPDATA, and XDG_CONFIG_HOME over HOME. The U3 folder holds the
  // file directly; the others get a subfolder named after the program. For "missing/u3" the path
  // is returned although its folder could not be created.
  const LocationCase cases[] = {
      {"both variables: the U3 folder itself",
       {{"U3_APP_DATA_PATH", "u3"}, {"APPDATA", "appdata"}},
       "u3/renamer.ini",
       "u3",
       "appdata/renamer"},
      {"only APPDATA: a folder named after the program",
       {{"APPDATA", "appdata"}},
       "appdata/renamer/renamer.ini",
       "appdata/renamer",
       ""},
      {"U3 empty counts as unset",
       {{"U3_APP_DATA_PATH", ""}, {"APPDATA", "appdata"}},
       "appdata/renamer/renamer.ini",
       "appdata/renamer",
       ""},
      {"only one level is created for U3",
       {{"U3_APP_DATA_PATH", "missing/u3"}},
       "missing/u3/renamer.ini",
       "",
       "missing"},
      {"neither: XDG_CONFIG_HOME, missing levels created",
       {{"XDG_CONFIG_HOME", "xdg/deep"}, {"HOME", "home"}},
       "xdg/deep/renamer/renamer.ini",
       "xdg/deep/renamer",
       "home/.config"},
      {"neither and no XDG_CONFIG_HOME: ~/.config",
       {{"HOME", "home"}},
       "home/.config/renamer/renamer.ini",
       "home/.config/renamer",
       ""},
      {"nothing known at all", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "appdata");  // as APPDATA always exists
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      // An empty value is handed on as it is, since joining it to the temporary folder would make
      // it a non-empty path.
      return it->second.empty() ? std::string() : tmp / it->second;
    };
    const std::string path = InitProfilePath("/opt/tools/renamer.exe", env);
    EXPECT_EQ(path, c.expected.empty() ? "" : tmp / c.expected) << c.what;
    if (!c.createdFolder.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(tmp / c.createdFolder)) << c.what;
    }
    if (!c.absentFolder.empty()) {
      EXPECT_FALSE(std::filesystem::exists(tmp / c.absentFolder)) << c.what;
    }
  }
}

TEST(InitProfilePath, RelativeXdgConfigHomeIsIgnoredAndLongValuesWork) {
  TempDir tmp;
  const std::string longName(200, 'l');
  // "/" binds tighter than "+", so the folder is joined first and the rest appended as text. Two
  // names of 200 bytes are used because common Linux file systems limit a single name to 255.
  const std::string appData = tmp / longName + "/" + longName;  // well beyond 260 bytes
  std::filesystem::create_directories(appData);
  const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    // The view compares characters; comparing the bare pointers would not.
    if (std::string_view(name) == "APPDATA") return appData;
    return std::nullopt;
  };
  EXPECT_EQ(InitProfilePath("/usr/bin/tallwick", env), appData + "/tallwick/tallwick.ini");
  EXPECT_TRUE(std::filesystem::is_directory(appData + "/tallwick"));

  // The relative value is treated as unset, and the choice falls through to HOME.
  const EnvLookup relative = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CONFIG_HOME") return std::string("relative/config");
    if (std::string_view(name) == "HOME") return tmp.path();
    return std::nullopt;
  };
  EXPECT_EQ(InitProfilePath("/usr/bin/tallwick", relative), tmp / ".config/tallwick/tallwick.ini");
}

TEST(InitProfilePath, ARelativeHomeIsIgnored) {
  TempDir tmp;
  // The working folder moves into the temporary one, so a "zuhause" created by mistake would be
  // found by the check below.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return std::string("zuhause");
    return std::nullopt;
  };
  const std::string path = InitProfilePath("/usr/bin/tallwick", env);
  // The working folder belongs to the whole process, so it is restored before the checks and
  // before `tmp` is destroyed.
  std::filesystem::current_path(previous);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(std::filesystem::exists(tmp / "zuhause"));
}

}  // namespace
}  // namespace tallwick

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallwick {

// Looks up an environment variable. Unset and empty both give nullopt: a
// variable counts only when it has a value.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The file-name part of a program path without directory and extension:
// "/opt/x/renamer.exe" gives "renamer". A leading dot is part of the name.
std::string ProgramBaseName(std::string_view programPath);

// Chooses the profile file of the program at programPath and creates its
// folder:
//   U3_APP_DATA_PATH set: <value>/<base>.ini, the folder is the value itself;
//   else APPDATA set:     <value>/<base>/<base>.ini, one level is created;
//   else:                 <config>/<base>/<base>.ini with <config> from
//                         XDG_CONFIG_HOME (when absolute) or HOME/.config,
//                         missing folders created.
// Failures to create folders are not reported: later reads then find no file
// and later saves fail quietly. Returns an empty path only when neither
// variable is set and there is no home directory either. With kLeave (for
// whatever only reads the profile) no folder is created.
enum class ProfileFolder { kCreate, kLeave };
std::string InitProfilePath(std::string_view programPath, const EnvLookup& env,
                            ProfileFolder folder = ProfileFolder::kCreate);

// The same for the running program and its real environment. The result also
// becomes the default profile file (SetDefaultProfilePath).
std::string InitProfilePath(ProfileFolder folder = ProfileFolder::kCreate);

}  // namespace tallwick

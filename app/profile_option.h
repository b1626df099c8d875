#pragma once

#include <optional>
#include <string>

#include "settings/ini_file.h"
#include "settings/profile_path.h"

namespace tallwick {

// The profile file of this process: the one named with --profile, else the
// one chosen from the environment (InitProfilePath). Either becomes the
// default profile file.
std::string UseProfile(const std::optional<std::string>& named, ProfileFolder folder = ProfileFolder::kCreate);

// Why a profile file named with --profile cannot serve, or nothing. A
// missing file is fine: the defaults apply, as for the default profile. One
// that is there must be a regular file that can be read and holds a profile
// (IsProfile). forSaving: its
// folder must also take a new file, since a save writes the new profile
// beside the old one and renames it over it.
std::optional<std::string> ProfileRefusal(const std::string& path, bool forSaving);

// The profile a run or an undo from the command line reads, or why it
// cannot serve. Unlike the window, which starts a new file from the
// defaults, the command line takes a missing named file for a typing error;
// a file that is there, named or not, must be readable and a profile.
struct CommandLineProfile {
  ProfileFile profile;
  std::optional<std::string> refusal;
};
CommandLineProfile ReadCommandLineProfile(const std::optional<std::string>& named);

}  // namespace tallwick

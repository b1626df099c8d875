#include "settings/profile_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "settings/ini_file.h"

namespace tallwick {

namespace {

constexpr std::string_view kProgramName = "tallwick";

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// Creates every missing level of the folder; failures show up later, when
// the profile cannot be written.
void CreateFolders(const std::string& folder, mode_t mode) {
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), mode);
  }
  ::mkdir(folder.c_str(), mode);
}

std::string ReadOwnPath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // be incomplete and is doubled for another try.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      // A program file replaced while it runs (a rebuild) is shown so.
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> RealEnvironment(const char* name) {
  const bool home = std::string_view(name) == "HOME";
  // A relative HOME would put the profile below whatever folder the program
  // was started in.
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0' && (!home || *value == '/')) {
    return std::string(value);
  }
  if (!home) return std::nullopt;
  // No HOME (a service, a bare su): the password database still knows it.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') return std::nullopt;
  return std::string(result->pw_dir);
}

}  // namespace

std::string ProgramBaseName(std::string_view programPath) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
  std::string_view name = programPath.substr(programPath.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string InitProfilePath(std::string_view programPath, const EnvLookup& env, ProfileFolder folderMode) {
  const bool create = folderMode == ProfileFolder::kCreate;
  std::string base = ProgramBaseName(programPath);
  if (base.empty()) base = kProgramName;
  const std::string file = base + ".ini";

  const auto lookup = [&env](const char* name) {
    std::optional<std::string> value = env(name);
    if (value && value->empty()) value.reset();
    return value;
  };
  if (const auto u3 = lookup("U3_APP_DATA_PATH")) {
    if (create) ::mkdir(u3->c_str(), 0777);
    return Join(*u3, file);
  }
  if (const auto appData = lookup("APPDATA")) {
    const std::string folder = Join(*appData, base);
    if (create) ::mkdir(folder.c_str(), 0777);
    return Join(folder, file);
  }
  std::string config;
  if (const auto xdg = lookup("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    config = *xdg;
  } else if (const auto home = lookup("HOME"); home && home->starts_with('/')) {
    config = Join(*home, ".config");
  } else {
    return {};
  }
  const std::string folder = Join(config, base);
  if (create) CreateFolders(folder, 0700);
  return Join(folder, file);
}

std::string InitProfilePath(ProfileFolder folder) {
  std::string path = InitProfilePath(ReadOwnPath(), RealEnvironment, folder);
  SetDefaultProfilePath(path);
  return path;
}

}  // namespace tallwick

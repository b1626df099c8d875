#pragma once

#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "common/text.h"

// Paths and names as a rename run takes them apart.
namespace tallwick {

// A name the rules produced that must not reach the file system: it would
// name no entry, the directory itself or its parent, or another directory.
inline bool IsUnsafeName(std::string_view name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
         name.find('\0') != std::string_view::npos;
}

// The last level of a path: the name of the file it names.
inline std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder that holds what path names, as a path that can be opened:
// "." for a bare name, "/" for a name in the root.
inline std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

// The folder that holds what path names (FolderOf), opened for naming
// entries in it by descriptor; invalid, with errno set, where it cannot be.
inline FileDescriptor OpenFolderOf(std::string_view path) {
  return FileDescriptor(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The absolute path path names, without links, "." or ".."; empty where
// it names nothing.
inline std::string RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// A directory's name or path without the "/" that ends it.
inline std::string_view WithoutFinalSlash(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

inline std::string_view TrimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

inline std::vector<std::string_view> SplitLevels(std::string_view levels, bool keepEmpty = false) {
  std::vector<std::string_view> parts;
  if (!levels.empty() || keepEmpty) SplitFields(levels, '/', parts);
  return parts;
}

// The levels of a relative path "/a/b/"; "//" is one empty level, which
// the rules may have made of a name.
inline std::vector<std::string_view> SplitRelative(std::string_view relative) {
  if (relative.size() <= 1) return {};
  relative.remove_prefix(1);
  if (relative.back() == '/') relative.remove_suffix(1);
  return SplitLevels(relative, true);
}

}  // namespace tallwick

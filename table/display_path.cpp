#include "table/display_path.h"

#include <dirent.h>

#include <QStringList>

#include <memory>
#include <optional>

#include "table/qt_text.h"

namespace tallwick {
namespace {

// The name in `directory` that decodes to `shown`, when exactly one does.
std::optional<std::string> FindEntry(const std::string& directory, const QString& shown) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.empty() ? "." : directory.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (DecodeName(entry->d_name) != shown) continue;
    if (found) return std::nullopt;  // two names look alike: no way to tell which
    found = entry->d_name;
  }
  return found;
}

}  // namespace

std::string DisplayedPathToBytes(const QString& path) {
  constexpr QChar kReplacement(0xFFFD);
  if (!path.contains(kReplacement)) return EncodeName(path);
  std::string bytes;
  const QStringList parts = path.split(u'/');
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) bytes += '/';
    const QString& part = parts[i];
    if (!part.contains(kReplacement)) {
      bytes += EncodeName(part);
      continue;
    }
    // bytes now holds the parent directory with its trailing "/".
    const std::optional<std::string> entry = FindEntry(bytes, part);
    bytes += entry ? *entry : EncodeName(part);
  }
  return bytes;
}

QString ShowablePath(const std::string& bytes) {
  std::string path = bytes;
  for (;;) {
    const QString shown = DecodeName(path);
    if (EncodeName(shown) == path) return shown;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return QString();
    path.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace tallwick

#include "table/preview_row_maker.h"

namespace tallwick {
namespace {

// Where the last level of a directory path ("a/b/") begins.
std::size_t LastLevel(std::string_view path) {
  const std::size_t slash = path.size() < 2 ? std::string_view::npos : path.rfind('/', path.size() - 2);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

std::string_view PreviewRowMaker::Relative(std::string_view path) const {
  if (path.starts_with(start_)) path.remove_prefix(start_.size());
  return path;
}

const std::string& PreviewRowMaker::OnDisk(std::string_view folder) {
  if (lastValid_ && folder == lastFolder_) return lastOnDisk_;
  // The run has left the branches of the directories that do not hold this
  // folder, for good.
  while (!renamed_.empty() && !folder.starts_with(renamed_.back().now)) renamed_.pop_back();
  lastFolder_.assign(folder);
  if (renamed_.empty()) {
    lastOnDisk_.assign(folder);
  } else {
    lastOnDisk_.assign(renamed_.back().onDisk).append(folder.substr(renamed_.back().now.size()));
  }
  lastValid_ = true;
  return lastOnDisk_;
}

void PreviewRowMaker::Add(const Entry& entry, PreviewRows& rows) {
  const std::string_view oldPath = Relative(entry.oldPath);
  const std::string_view failed = Relative(entry.failedPath);
  if (entry.newPath.empty()) {
    // A directory the scan could not list: its path is as the scan found
    // it, on disk.
    const std::size_t level = LastLevel(oldPath);
    rows.Add(oldPath.substr(0, level), oldPath.substr(level), {}, entry.error, entry.cause, failed);
    return;
  }
  const std::string_view newPath = Relative(entry.newPath);
  // The folder: up to the last "/" before the first difference.
  std::size_t same = 0;
  const std::size_t limit = std::min(oldPath.size(), newPath.size());
  while (same < limit && oldPath[same] == newPath[same]) ++same;
  const std::size_t slash = oldPath.substr(0, same).rfind('/');
  const std::size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view oldName = oldPath.substr(cut);
  std::string_view newName = newPath.substr(cut);
  // A directory's entry names the whole path of the record that renamed
  // it: the levels below the renamed one, the same in both, say nothing.
  if (entry.IsDirectory()) {
    for (;;) {
      const std::size_t oldLevel = LastLevel(oldName);
      const std::size_t newLevel = LastLevel(newName);
      if (oldLevel == 0 || newLevel == 0 || oldName.substr(oldLevel) != newName.substr(newLevel)) break;
      oldName = oldName.substr(0, oldLevel);
      newName = newName.substr(0, newLevel);
    }
  }
  const std::string_view folder = oldPath.substr(0, cut);
  const std::string& onDisk = OnDisk(folder);
  if (entry.Failed()) {
    rows.Add(onDisk, oldName, newName, entry.error, entry.cause, failed);
    return;
  }
  rows.Add(onDisk, oldName, newName);
  if (entry.IsDirectory()) {
    // The entries that follow name it by its new name.
    renamed_.push_back(Renamed{std::string(folder).append(newName), std::string(onDisk).append(oldName)});
    lastValid_ = false;
  }
}

}  // namespace tallwick

#include "engine/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "common/file_descriptor.h"

namespace tallwick {
namespace {

constexpr std::size_t kListingBufferSize = 32 * 1024;

bool IsDirectory(int dirFd, const dirent64& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the listings straight from the kernel. Each level of the walk keeps
// its own buffer, since a subdirectory is walked in the middle of its
// parent's listing.
class Walker final {
 public:
  explicit Walker(ScanContext& context) : context_(context) {}

  // dir holds the path of the open directory, ending in "/"; it is extended
  // for each subdirectory and restored afterwards.
  void Walk(int fd, std::string& dir, std::size_t depth) {
    if (buffers_.size() <= depth) buffers_.push_back(std::make_unique<char[]>(kListingBufferSize));
    char* const buffer = buffers_[depth].get();
    for (;;) {
      // An error ends the listing as if it were complete.
      const ssize_t filled = getdents64(fd, buffer, kListingBufferSize);
      if (filled <= 0) return;
      for (ssize_t offset = 0; offset < filled;) {
        const auto& entry = *reinterpret_cast<const dirent64*>(buffer + offset);
        offset += entry.d_reclen;
        Report(fd, entry, dir, depth);
      }
    }
  }

 private:
  void Report(int fd, const dirent64& entry, std::string& dir, std::size_t depth) {
    if (!IsDirectory(fd, entry)) {
      if (context_.pfnCallback != nullptr) {
        context_.fileName = entry.d_name;
        context_.pfnCallback(dir, context_);
        context_.fileName = {};
      }
      return;
    }
    if (IsDotOrDotDot(entry.d_name) || !context_.bRecurse) return;
    const FileDescriptor sub(openat(fd, entry.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return;
    const std::size_t length = dir.size();
    dir.append(entry.d_name).push_back('/');
    Walk(sub.get(), dir, depth + 1);
    dir.resize(length);
  }

  ScanContext& context_;
  std::vector<std::unique_ptr<char[]>> buffers_;
};

}  // namespace

void ScanDirectory(std::string_view path, ScanContext& context) {
  std::string dir(path);
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  // The start directory itself may be reached through a link; below it,
  // links are never followed.
  const FileDescriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  Walker(context).Walk(fd.get(), dir, 0);
}

void OnFileFound(std::string_view dir, ScanContext& context) {
  DirEntries& owner = *context.pOwner;
  if (owner.m_records.empty() || owner.m_records.back().m_strPath != dir) {
    owner.m_records.push_back(CDirEntry{std::string(dir), {}, 0});
    const int next = owner.m_nProgressPos + 1;
    owner.m_nProgressPos = next > owner.m_nProgressUpper ? 0 : next;
    if (owner.m_progress != nullptr) owner.m_progress->SetProgressPos(owner.m_nProgressPos);
  }
  owner.m_records.back().m_names.push_back(context.fileName);
}

}  // namespace tallwick

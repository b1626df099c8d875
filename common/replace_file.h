#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/file_descriptor.h"

namespace tallwick {

// A new file that is to take the place of the file name in a folder once it
// is complete: created beside it exclusively (neither a file nor a link
// planted under its name is ever opened), named ".NAME.tallwick~PID~N", or
// ".NAME.tallwick-KIND~PID~N" for a kind of its own. Removed again unless
// put in place: a process killed meanwhile leaves the old file complete and,
// beside it, this one.
class FileReplacement final {
 public:
  // folder is a descriptor of the folder (not owned); flags are added to
  // the exclusive create.
  FileReplacement(int folder, std::string_view name, std::string_view kind, int flags, mode_t mode);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Invalid, with errno set, when it could not be made.
  FileDescriptor& File() { return file_; }
  const std::string& Name() const { return made_; }
  // Synced to disk, then renamed over the name: a crash of the system must
  // not leave the name naming a file whose text never got there. False
  // with errno set; the file is still there then.
  bool PutInPlace();
  // Left where it is, under its own name, when the object goes.
  void Keep() { made_.clear(); }

 private:
  int folder_;
  std::string name_;
  std::string made_;
  FileDescriptor file_;
};

// Removes from folder the files of the given kind that a process killed
// while it made them left beside name: those whose process is gone.
void RemoveLeftBeside(int folder, std::string_view name, std::string_view kind);

}  // namespace tallwick

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallwick {

// The files found directly in one directory, in the order the listing gave
// them. A directory whose listing is interrupted by a subdirectory with files
// gets a second record after that subdirectory's records.
struct CDirEntry {
  std::string m_strPath;  // the directory path as the walk built it, ending in one "/"
  std::vector<std::string> m_names;
  // How many leading levels below the start directory already carry their
  // final names in this run, so the rules are not applied to them again.
  int m_nFinalLevels = 0;
};

// Where the scan reports its progress: once per new record.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void SetProgressRange(int lower, int upper) = 0;
  virtual void SetProgressPos(int pos) = 0;
};

// The records of one run and the progress bar the scan moves.
struct DirEntries {
  std::vector<CDirEntry> m_records;
  ProgressBar* m_progress = nullptr;  // may be null
  int m_nProgressUpper = 100;
  int m_nProgressPos = 0;
};

struct ScanContext;
using FileFoundCallback = void (*)(std::string_view dir, ScanContext& context);

struct ScanContext {
  bool bRecurse = false;
  FileFoundCallback pfnCallback = nullptr;  // may be null
  DirEntries* pOwner = nullptr;
  std::string_view fileName;  // the file being reported; valid only during the callback
};

// Walks path depth-first in pre-order, in the order the listings yield the
// entries, and reports every entry that is not a directory to the callback.
// Symbolic links are reported as files and never followed. A directory that
// cannot be opened or listed contributes what was read of it; nothing is
// reported.
void ScanDirectory(std::string_view path, ScanContext& context);

// Files the reported name into the owner's records: appended to the last
// record when it is of the same directory, else into a new record, which
// moves the progress bar one step (cycling back to 0 past its upper end).
void OnFileFound(std::string_view dir, ScanContext& context);

}  // namespace tallwick

#include "engine/run_host.h"

#include "common/text.h"
#include "engine/file_error.h"
#include "res/strings.h"

namespace tallwick {

int CauseOf(int error) {
  switch (error) {
    case 0:
      return 0;
    case reason::kUnsafeName:
    case reason::kWrongKind:
      return cause::kBadPath;
    case reason::kProtocolFile:
      return cause::kSharingViolation;
    default:
      return CauseFromErrno(error);
  }
}

std::string ScanningText() { return std::string(LoadString(ids::kScanning)); }

std::string ScanCountsText(long long dirCount, long long fileCount) {
  return FormatNumbers(LoadString(ids::kScanCounts), {dirCount, fileCount});
}

std::string ResultText(const RunResult& result) {
  return result.errors != 0 ? FormatNumbers(LoadString(ids::kDoneWithErrors), {result.errors})
                            : std::string(LoadString(ids::kDoneWithoutErrors));
}

std::string ChangesText(const RunResult& result) {
  return FormatNumbers(LoadString(ids::kChangedCounts), {result.dirsRenamed, result.filesRenamed});
}

}  // namespace tallwick

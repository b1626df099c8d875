#pragma once

#include <string>
#include <string_view>

namespace tallwick {

// Why a change was not made, where the system gave no errno for it. Errors
// are errno values otherwise (positive), 0 where nothing failed.
namespace reason {
// The rules made a name that no entry may have ("", ".", "..", one holding
// a "/" or a NUL).
inline constexpr int kUnsafeName = -1;
// The name is the open protocol file, or a directory that holds it: renamed,
// it would take the protocol away from where the user looks for it.
inline constexpr int kProtocolFile = -2;
// Undo: what carries the name now is not of the kind the entry renamed (a
// file where a directory was, or the reverse), or the entry names a path no
// run could have renamed.
inline constexpr int kWrongKind = -3;
}  // namespace reason

// The cause code the protocol shows for an error (an errno or a reason).
int CauseOf(int error);

// One entry of a run or an undo, as the protocol holds it and as the front
// ends are told about it: a change that was made (or, in a test run, would
// be), one that failed, or a directory the scan could not list (newPath
// empty). The views are valid during the call that hands the entry over.
struct Entry {
  Entry() = default;
  // A change that was made.
  Entry(std::string_view from, std::string_view to) : oldPath(from), newPath(to) {}
  Entry(std::string_view from, std::string_view to, int causeCode, int errorCode, std::string_view failed)
      : oldPath(from), newPath(to), cause(causeCode), error(errorCode), failedPath(failed) {}

  std::string_view oldPath;
  std::string_view newPath;
  int cause = 0;                // 0: the change was made
  int error = 0;                // the errno or reason the cause came from
  std::string_view failedPath;  // the path the error line names

  bool Failed() const { return cause != 0; }
  // Directory entries name the whole directory path, ending in "/".
  bool IsDirectory() const { return oldPath.ends_with('/'); }
};

// Why a change was not made, as the engine keeps it until its entry is
// written: the errno or reason, and the path the error line names.
struct Failure {
  int error = 0;
  std::string path;

  bool Failed() const { return error != 0; }
};

}  // namespace tallwick

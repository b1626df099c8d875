#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tallwick {

// Cause codes of failed file operations, as the protocol shows them.
namespace cause {
inline constexpr int kGeneric = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kBadPath = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kHardIo = 10;
inline constexpr int kSharingViolation = 11;
inline constexpr int kDiskFull = 13;
}  // namespace cause

// A failed file operation: the cause code and the path it concerned.
struct FileError {
  int cause = cause::kGeneric;
  std::string path;

  // The German message for the cause, with the path put in.
  std::string Message() const;
};

// The cause code for an errno value of a failed rename or write.
int CauseFromErrno(int error);

// Thrown when the protocol file cannot be written; it ends the run.
class FileException final : public std::exception {
 public:
  explicit FileException(FileError error) : error_(std::move(error)), message_(error_.Message()) {}
  // Where the cause's text would not say what happened.
  FileException(FileError error, std::string message) : error_(std::move(error)), message_(std::move(message)) {}
  const FileError& error() const { return error_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  FileError error_;
  std::string message_;
};

}  // namespace tallwick

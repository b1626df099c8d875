#pragma once

// The protocol's format, in one place: every literal of it, how a path is
// escaped, how an entry and its error line are written, and how each kind
// of line is read back. The writer, the reader, the undo and whoever shows
// a protocol's lines use only this.
//
// A protocol is, each line ended by CR LF:
//   the banner "*****   Testlauf   *****" and a blank line (test runs only)
//   "Anzahl der getesteten Verzeichnisse = N"
//   "Anzahl der getesteten Dateien = N"
//   two blank lines
//   entries, each followed by a blank line:
//     "Alt: " old path, "Neu: " new path, and for a change not made
//     "*FEHLER: " message "   (" cause ")"; a directory that could not be
//     listed is an error line alone
//   a blank line, "Anzahl der Verzeichnisse die umbenannt wurden: N",
//   "Anzahl der Dateien die umbenannt wurden: N", a blank line,
//   "Anzahl Fehler: N".
// Directory paths end in "/". Paths are the bytes they are, a backslash
// written as two, CR as "\r" and LF as "\n", so that no name ends a line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/entry.h"

namespace tallwick::protocol {

inline constexpr std::string_view kEol = "\r\n";
inline constexpr std::string_view kOld = "Alt: ";
inline constexpr std::string_view kNew = "Neu: ";
inline constexpr std::string_view kError = "*FEHLER: ";
inline constexpr std::string_view kCauseOpen = "   (";
inline constexpr std::string_view kDirCount = "Anzahl der getesteten Verzeichnisse = ";
inline constexpr std::string_view kFileCount = "Anzahl der getesteten Dateien = ";
inline constexpr std::string_view kDirsRenamed = "Anzahl der Verzeichnisse die umbenannt wurden: ";
inline constexpr std::string_view kFilesRenamed = "Anzahl der Dateien die umbenannt wurden: ";
inline constexpr std::string_view kErrors = "Anzahl Fehler: ";

// The test run's banner line.
std::string_view Banner();
std::string Header(bool testRun, long long dirCount, long long fileCount);
std::string Summary(long long dirsRenamed, long long filesRenamed, long long errors);

// An error line's message for a cause and a path (escaped here).
std::string Message(int cause, std::string_view path);
// The error line, line end included.
std::string ErrorLine(std::string_view message, int cause);

// An error line read back: its message as it stands, its cause, and the
// path the message names, unescaped, where the message has the form of the
// cause's text.
struct ErrorLineRead {
  std::string_view message;
  int cause = 0;
  std::optional<std::string> path;
};
std::optional<ErrorLineRead> ReadErrorLine(std::string_view line);
// A count line "prefix N".
bool ReadCount(std::string_view line, std::string_view prefix, long long& value);

// Unescapes data[0, size) onto itself (the plain form is never longer) and
// returns the new length; nothing for a text the protocol never writes.
std::optional<std::size_t> UnescapeInPlace(char* data, std::size_t size);

}  // namespace tallwick::protocol

namespace tallwick {

// A path as the protocol shows it.
std::string EscapeProtocolPath(std::string_view path);
void AppendEscapedPath(std::string& out, std::string_view path);
// A path as the protocol shows it, read back byte for byte. Nothing when a
// backslash starts no pair the protocol writes, or the text holds a bare CR
// or LF.
std::optional<std::string> UnescapeProtocolPath(std::string_view escaped);

// The message of the error line of entry (its path escaped).
std::string ErrorMessage(const Entry& entry);
// Appends one entry as the protocol writes it: the escaped old and new path,
// the error line (none when the change was made) and a blank line; for a
// directory that could not be listed (no new path), the error line alone.
void AppendEntry(std::string& out, const Entry& entry);

}  // namespace tallwick

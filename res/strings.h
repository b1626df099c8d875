#pragma once

#include <string_view>

namespace tallwick {

// Numbers of the program's texts. The file-error texts follow
// kFileErrorBase + cause (cause 0..14).
namespace ids {
inline constexpr int kAboutMenuItem = 101;
inline constexpr int kYes = 200;
inline constexpr int kNo = 201;
inline constexpr int kAskDeleteRows = 202;
inline constexpr int kOldCharsEmpty = 203;
inline constexpr int kSpaceMarker = 204;
inline constexpr int kDirectoryEmpty = 205;
inline constexpr int kChooseDirectory = 206;
inline constexpr int kScanCounts = 207;
inline constexpr int kDoneWithErrors = 208;
inline constexpr int kDoneWithoutErrors = 209;
inline constexpr int kTestRunBanner = 210;
inline constexpr int kNothingToChange = 211;
inline constexpr int kForbiddenChars = 212;
inline constexpr int kScanning = 213;
inline constexpr int kChangedCounts = 214;
// Refusals of a start directory or protocol file that cannot be used: the
// first line names the path, the second (%2) the cause.
inline constexpr int kStartDirUnusable = 215;
inline constexpr int kLogFileUnusable = 216;
inline constexpr int kNotADirectory = 217;
inline constexpr int kNotARegularFile = 218;
inline constexpr int kIsADirectory = 219;
inline constexpr int kUnwrittenEntries = 220;
inline constexpr int kControlChars = 221;
inline constexpr int kSymbolicLink = 222;
inline constexpr int kSlashInOldChars = 223;
inline constexpr int kOutputClosed = 224;
// The result line of a run that a signal stopped.
inline constexpr int kStoppedWithErrors = 225;
inline constexpr int kStoppedWithoutErrors = 226;
// Undoing a run from its protocol.
inline constexpr int kUndoUnreadable = 230;
inline constexpr int kUndoNotAFile = 231;
inline constexpr int kUndoNotAProtocol = 232;
inline constexpr int kUndoIncomplete = 233;
inline constexpr int kUndoTestRun = 234;
inline constexpr int kUndoLogIsRenamed = 235;
inline constexpr int kUndoMenuItem = 236;
inline constexpr int kUndoAsk = 237;
inline constexpr int kUndoNoProtocolPath = 238;
inline constexpr int kUndoNothing = 239;
inline constexpr int kUndoCutShort = 240;
inline constexpr int kUndoForeignPath = 241;
inline constexpr int kUndoFolder = 242;
inline constexpr int kUndoAskCutShort = 243;
inline constexpr int kUndoAskTestRun = 244;
inline constexpr int kUnwrittenEntriesOnStderr = 250;
// The protocols kept beside a new one.
inline constexpr int kProtocolNotKept = 270;
inline constexpr int kNotAProtocolToDrop = 271;
// The window menu's list of protocols: date, counts, name.
inline constexpr int kUndoItem = 272;
inline constexpr int kUndoItemTestRun = 273;
inline constexpr int kUndoItemCutShort = 274;
inline constexpr int kUndoAskOlder = 275;
// A profile file named with --profile.
inline constexpr int kProfileUnreadable = 260;
inline constexpr int kProfileUnwritable = 261;
inline constexpr int kProfileNotSaved = 262;
inline constexpr int kNotAProfile = 263;
inline constexpr int kProtocolIsProfile = 264;
inline constexpr int kHelpText = 300;
inline constexpr int kColumnActive = 301;
inline constexpr int kColumnMatchCase = 302;
inline constexpr int kColumnOld = 303;
inline constexpr int kColumnNew = 304;
inline constexpr int kFileErrorBase = 61856;
inline constexpr int kFileErrorLast = 61870;
}  // namespace ids

// The UTF-8 text with the given number, or an empty view for an unknown one.
// The view refers to static storage.
std::string_view LoadString(int id);

}  // namespace tallwick

#pragma once

// Names that survive the trip to Windows, to an exFAT or FAT stick and to an
// SMB share. With the target "windows", every new name, after the table's
// rules, goes through MakePortable:
//
// - The characters Windows refuses in a name, \ : * ? " < > |, and the
//   control characters 0x00-0x1F become "_". So does 0x7F: the targets take
//   it, but it shows as nothing and cannot be typed there, and the rule
//   editor counts it as a control character too. ("/" never occurs in a
//   name.)
// - So does each byte that is not part of valid UTF-8 (a name from an old
//   system in Latin-1, say): the targets store names in UTF-16, and exFAT
//   refuses such a name outright.
// - Dots and blanks at the end of a name go: Windows drops them, so "a." and
//   "a" would be one name there. Blanks at the start stay.
// - A name that is left empty ("...", " . ") becomes "_".
// - A reserved device name gets "_" right after it: CON, PRN, AUX, NUL,
//   COM1-COM9 and LPT1-LPT9, and COM or LPT with the superscript digits
//   ¹ ² ³, which Windows takes for digits too. Windows finds them in any
//   letter case, alone or before an extension, with blanks between name
//   and extension: "CON", "con.txt", "Nul.tar.gz" and "aux .txt" are all
//   devices there, and become "CON_", "con_.txt", "Nul_.tar.gz" and
//   "aux_ .txt".
// - Nothing else changes: the name is not composed or decomposed (exFAT and
//   NTFS store either form as it comes).
//
// A number that resolves a conflict goes before the extension, " (2)",
// " (3)", ...; directories and names whose only dot is their first
// character get it at the end. The extension begins at the last dot.
//
// Names are compared ignoring letter case by FoldCase: each character is
// replaced by its simple upper-case partner, as the up-case tables of exFAT
// and NTFS do it. Those tables have one entry per UTF-16 unit, so letters
// beyond the first 65,536 code points keep their case. It is deliberately
// not Unicode's full case folding, which would make "Straße" and "STRASSE"
// one name: on the targets they are two. Where the targets' tables are older
// than Unicode's data, FoldCase may call two names equal that a target keeps
// apart (a rare letter, a title-case digraph); never the other way round for
// what the tables hold, so no file is lost on the copy.
//
// The longest name is 255 bytes on Linux and 255 UTF-16 units on the
// Windows side.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/name_target.h"

namespace tallwick {

inline constexpr std::size_t kMaxNameLength = 255;

// The name made acceptable on the Windows side, by the rules above. The
// result may be one byte longer than the name (a device name), so check it
// with FitsTarget.
std::string MakePortable(std::string_view name);

// The name with " (n)" before its extension or, for a directory, at its end.
std::string NumberedName(std::string_view name, int n, bool isDirectory);

// Whether the name is short enough for the target: at most 255 bytes for
// kLinux, at most 255 UTF-16 units for kWindows (a byte that is not part of
// a UTF-8 character counts as one unit). A name that must also be created
// on a Linux file system on its way there has to fit kLinux as well.
bool FitsTarget(std::string_view name, NameTarget target);

// Whether every byte of the name is part of a UTF-8 character: no stray
// byte, overlong form, surrogate or code point past U+10FFFF. Only such a
// name can be made on a file system that keeps names in UTF-16.
bool IsUtf8(std::string_view name);

// The key two names have in common when they differ only in letter case.
std::string FoldCase(std::string_view name);
// The same into key (emptied first), so that a caller folding many names
// reuses one buffer.
void FoldCase(std::string_view name, std::string& key);

}  // namespace tallwick

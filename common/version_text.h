#pragma once

#include <cstdint>
#include <string>

namespace tallwick {

// The build writes its version into every executable that links the
// version note (target tallwick_version_note) as an ELF note in the section
// ".note.tallwick.version": owner name "Tallwick", the type below, and two
// 32-bit words in the file's byte order laid out like a file version
// record: major << 16 | minor, then build << 16 | revision.
inline constexpr char kVersionNoteName[] = "Tallwick";
inline constexpr std::uint32_t kVersionNoteType = 1;
inline constexpr char kVersionNoteSection[] = ".note.tallwick.version";

// "major.minor.build.revision" from the version note of the running
// executable, or "" when it carries none: the form "--version" prints.
std::string GetVersionText();

// The same for the named ELF file; "" when the file cannot be read, is no
// ELF file, or carries no version note. Never reads outside the file, so a
// truncated or damaged file is harmless.
std::string GetVersionText(const std::string& fileName);

}  // namespace tallwick

#pragma once

#include <string_view>

namespace tallwick {

// Whether the file system the directory dirFd lies on takes two names that
// differ only in letter case for one: FAT, exFAT, NTFS, SMB and CIFS shares,
// HFS+, and the same kinds mounted through FUSE (exfat-fuse and ntfs-3g
// show as "fuseblk"), or a directory marked case-insensitive (ext4's and
// f2fs's casefold). Where that cannot be told, it is taken as telling
// letter case apart, as Linux file systems do.
bool IgnoresLetterCase(int dirFd);

// The rule behind it: the statfs type of the file system and its type as
// /proc/self/mountinfo names it ("fuseblk", "fuse.sshfs"; only consulted
// for FUSE).
bool TypeIgnoresLetterCase(unsigned long statfsType, std::string_view mountType);

}  // namespace tallwick

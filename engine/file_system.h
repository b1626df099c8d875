#pragma once

#include <string>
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

// Whether the file system the directory dirFd lies on keeps names in UTF-16
// and takes 255 of its units in a name, however many bytes they are here:
// FAT, exFAT, NTFS and HFS+, also through FUSE. Not shares: what they take
// is up to the server.
bool LimitsNamesInUtf16Units(int dirFd);

// The absolute path path, each name in it spelled as its directory lists
// it where that directory ignores letter case and lists the name only in
// another case: "/media/stick/FOTOS" for the folder listed as "Fotos".
// Some such file systems (exfat-fuse) give each spelling an inode number
// of its own, so that only by the listed spelling is a file known as what
// a walk of the tree meets. From a name that cannot be found on, the rest
// stays as it is.
std::string ListedSpelling(const std::string& path);

// Whether the file system the directory dirFd lies on counts a directory's
// subdirectories in its links, so that one with two links (its name and
// its ".") holds none: ext2 to ext4, XFS and tmpfs do. Others (btrfs shows
// one link for every directory, shares and FUSE file systems what they
// like) are taken as not counting.
bool LinksCountSubdirectories(int dirFd);

}  // namespace tallwick

#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/name_target.h"
#include "engine/scan.h"

namespace tallwick {

// The names in every directory of the tree, and the one place that decides
// whether a name is taken and what a taken name gets. A test run keeps the
// files and subdirectories its scan found, changed as each rename is
// simulated, so that it refuses what the real run would find taken; a real
// run that tells names apart as a target does (or numbers them) keeps the
// same and asks the same questions before each rename on disk, so that the
// test run, the preview and the real run decide alike:
//
// - Without folding, names are compared byte for byte, as the scan reports
//   them. With it (the target "windows", or a file system that ignores
//   letter case), two names are one where FoldCase makes them one.
// - A rename is refused (EEXIST) when another entry of the directory has
//   its new name. A name the rules keep (from = to) is taken when another
//   entry shares it that was not refused so itself: of names that share
//   one, each the run meets is refused or numbered but the last, which
//   keeps it; each pair is reported once.
// - With numbering, a taken name gets the lowest " (n)" from 2 on that no
//   entry has (NumberedName); a name the number makes too long for the
//   file system or the target is refused (ENAMETOOLONG), as is one that is
//   too long itself.
// - Where the file system keeps names in UTF-16 (utf16Names), a new name
//   whose bytes are not UTF-8 is refused (EILSEQ): it cannot be made there.
// - The disk has the last word: a name taken there between the decision and
//   the rename is refused by the no-replace rename, never replaced.
struct NamePolicy {
  bool foldCase = false;                   // names that differ only in letter case are one
  bool number = false;                     // a taken name gets a number
  NameTarget target = NameTarget::kLinux;  // how long a name may be there
  // The file system takes 255 UTF-16 units in a name, whatever its bytes
  // (exFAT, FAT, NTFS), rather than the bytes it reports.
  bool utf16Names = false;
};

class NamePrediction final {
 public:
  using Dir = std::uint32_t;
  static constexpr Dir kUnknown = 0xFFFFFFFFu;

  // startPath is the path the scan reports for the start directory, ending
  // in "/"; nameMax the longest name the file system takes.
  NamePrediction(std::string startPath, std::size_t nameMax, NamePolicy policy = {});

  // During the scan: a subdirectory name found in the listing of dir (a
  // path as the scan reports it, ending in "/").
  void AddDirectory(std::string_view dir, std::string_view name);
  // After the scan: the file names of every record. The names are not
  // copied: the records must keep them, in place, while this is used.
  void AddRecords(const std::vector<DirEntry>& records);
  // The same while the scan goes on, for a test run that works alongside
  // it, in the order the scan walks. Directories are named by what
  // AddDirectoryIn gave (0 is the start directory), so that a rename
  // simulated meanwhile cannot lead a later report astray.
  // Rename and Find read the records from here; AddRecordIn links them.
  void UseRecords(const std::vector<DirEntry>& records) { records_ = &records; }
  // A subdirectory name found in the listing of parent; gives the
  // directory it stands for.
  Dir AddDirectoryIn(Dir parent, std::string_view name);
  // Record index of the records lies in dir. Once dir's names are built,
  // its listing (AddListing) already holds the names of the records that
  // follow.
  void AddRecordIn(Dir dir, std::size_t index);
  // The names of dir not reported yet when its listing had been read whole,
  // kept until its names are built or the scan has left it.
  void AddListing(Dir dir, NameList names);
  void ForgetListing(Dir dir);
  // A name taken in dir that no record holds.
  void AddTakenName(Dir dir, std::string_view name);

  // A file that the run creates in the tree after the scan (its protocol),
  // given by any path: its name counts as taken where it lies in the tree.
  void AddCreatedFile(const std::string& startDirectory, const std::string& path);

  // The directory at a path below the start directory ("/a/b/", "a/b" or
  // "/" for the start itself), by the names it has now; kUnknown when the
  // scan did not see it.
  Dir Find(std::string_view relative);

  // What renaming from to to in dir meets, by the rules at the top: the
  // name it gets, or why it is refused. Changes nothing but for a name kept
  // and refused, which is final then.
  struct Decision {
    int error = 0;         // 0, EEXIST, ENAMETOOLONG or EILSEQ
    std::string numbered;  // the numbered name it gets instead of to (ENAMETOOLONG: the one too long)
    std::string sharedBy;  // EEXIST for a name kept: the entry that shares it
  };
  Decision Decide(Dir dir, std::string_view from, std::string_view to, bool isDirectory);
  // from in dir is now called to; a directory's names go along with it,
  // where from may be one.
  void Renamed(Dir dir, std::string_view from, std::string_view to, bool mayBeDirectory = true);

  // Decide and, where it is not refused, Renamed: 0 when the real rename
  // would succeed, else the errno it would fail with.
  int Rename(Dir dir, std::string_view from, std::string_view to);

 private:
  // The subdirectories of every directory, by (directory, name): all Find
  // needs, and few next to the files.
  struct Slot {
    const char* name = nullptr;
    std::uint32_t length = 0;
    Dir dir = kEmpty;
    std::uint32_t hash = 0;
    Dir child = kUnknown;  // the directory the name stands for
  };
  static constexpr Dir kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // The names one directory has now, built at the first rename simulated in
  // it: most directories never need one. A slot holds the name's hash and
  // a reference to it (plus one, 0 marking a free slot): below recordNames
  // a name of the directory's records, counted through them, else one of
  // extras.
  struct NameSet {
    std::vector<std::uint64_t> table;
    std::vector<std::string_view> extras;
    std::uint32_t recordNames = 0;
    std::size_t used = 0;
  };

  static std::uint32_t Hash(Dir dir, std::string_view name);
  // The hash of a name in a directory's set: of its folded form where names
  // are folded.
  std::uint32_t NameHash(std::string_view name);
  bool Fits(std::string_view name) const;
  // Whether an entry of dir other than except has name (ignoring case where
  // names are folded), names kept and refused left out where kept is set;
  // the first such entry's name into by.
  bool Taken(Dir dir, const NameSet& set, std::string_view name, std::string_view except, bool kept,
             std::string_view* by);
  // Where name lies in dir, or (when absent) the slot it would take.
  struct Probe {
    std::size_t index;
    bool found;
  };
  Probe Locate(Dir dir, std::string_view name, std::uint32_t hash) const;
  std::size_t Home(std::uint32_t hash) const {
    // The hash spread over any table size without a division.
    return static_cast<std::size_t>((std::uint64_t{hash} * slots_.size()) >> 32);
  }
  // Enters name, which must be absent, at the slot Locate gave.
  void Put(std::size_t index, Dir dir, std::string_view name, std::uint32_t hash, Dir child);
  // Empties a slot, moving back the names after it that would otherwise no
  // longer be found, so that no marker of a removed name is left behind.
  void Erase(std::size_t index);
  // Makes room for at least count subdirectories in all.
  void Reserve(std::size_t count);
  // A copy of name that stays where it is.
  std::string_view Keep(std::string_view name);

  NameSet& SetOf(Dir dir);
  std::string_view NameAt(Dir dir, const NameSet& set, std::uint32_t ref) const;
  Probe SetLocate(Dir dir, const NameSet& set, std::string_view name, std::uint32_t hash) const;
  void SetPut(NameSet& set, std::uint32_t hash, std::uint32_t ref);
  void SetErase(NameSet& set, std::size_t index);
  // Enters a name that is kept elsewhere, unless dir has it already.
  void SetInsert(Dir dir, NameSet& set, std::string_view name);
  // The directory at a path the scan built, by the names the scan saw.
  Dir DirAtScanPath(std::string_view path);

  std::string startPath_;
  std::size_t nameMax_;
  NamePolicy policy_;
  std::string key_;  // scratch for folding
  std::string otherKey_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;  // slots holding a name
  // By directory: its first record (the others linked from there), its
  // first subdirectory and next sibling, its name now, its names if built.
  std::vector<std::uint32_t> firstRecord_;
  std::vector<Dir> firstChild_;
  std::vector<Dir> nextSibling_;
  std::vector<std::string_view> dirName_;
  std::vector<NameSet*> sets_;
  // The sets built, many to an allocation: a tree has as many as it has
  // directories, and freeing each on its own would hold up the run's end.
  std::deque<NameSet> built_;
  const std::vector<DirEntry>* records_ = nullptr;
  std::vector<std::uint32_t> nextRecord_;  // by record: the next of its directory
  // By directory, until its names are built: what AddListing and
  // AddTakenName told.
  std::unordered_map<Dir, NameList> listings_;
  std::unordered_map<Dir, std::vector<std::string_view>> taken_;
  // Names kept and refused for sharing one, by directory and reference:
  // few, and only where names are folded.
  std::unordered_set<std::uint64_t> refused_;
  // Names that are not the records' own (directories, new names), in blocks
  // that never move.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockFree_ = 0;
  char* blockNext_ = nullptr;
  // The directory Find gave last, by its path; forgotten when a directory
  // is renamed.
  std::string lastRelative_;
  Dir lastDir_ = kUnknown;
};

}  // namespace tallwick

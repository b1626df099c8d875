// collision_tree DIR [FILES [SEED]]: creates in DIR a tree of FILES files
// (20,000 by default) whose names a copy to Windows, an exFAT or FAT stick
// or an SMB share cannot take as they are: pairs that differ only in letter
// case (files and directories), the characters Windows refuses, dots and
// blanks at the end, device names, and pairs the standard table makes
// collide. Each file holds its own path below DIR, so that a copy that
// wrote one file over another shows it. Where the file system refuses a
// name or takes it for one it has (on an exFAT, say), the name is left out
// and counted. Prints what it made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/name_gen.h"
#include "common/rule_row.h"
#include "common/standard_table.h"
#include "engine/portable_name.h"
#include "engine/rules.h"

namespace {

using tallwick::bench::MakeName;
using tallwick::bench::Rng;

struct Counts {
  long long files = 0;
  long long dirs = 0;
  long long refused = 0;  // by the file system: a name it cannot hold, or one it has in another case
};

std::string UpperAscii(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// The same name in other letter case: all upper case, or where it is so
// already, all lower case.
std::string OtherCase(const std::string& name) {
  std::string upper = UpperAscii(name);
  if (upper != name) return upper;
  for (char& c : upper) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return upper;
}

// The name with a character Windows refuses put in.
std::string WithRefused(Rng& rng, std::string name) {
  static const char kRefused[] = "\\:*?\"<>|";
  const std::size_t at = name.find(' ') != std::string::npos ? name.find(' ') : name.size() / 2;
  name.insert(at, 1, kRefused[rng.Below(sizeof kRefused - 1)]);
  return name;
}

bool MakeFile(int dirFd, const std::string& name, const std::string& path, Counts& counts) {
  const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    ++counts.refused;
    return false;
  }
  const bool written = write(fd, path.data(), path.size()) == static_cast<ssize_t>(path.size());
  close(fd);
  if (!written) {
    std::fprintf(stderr, "collision_tree: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ++counts.files;
  return true;
}

// Fills the directory at path (open as dirFd) with files and, above depth
// 0, subdirectories, until the tree holds target files.
void Fill(int dirFd, const std::string& path, int depth, Rng& rng, long long target, Counts& counts) {
  const std::uint32_t files = 4 + rng.Below(14);
  for (std::uint32_t i = 0; i < files && counts.files < target; ++i) {
    std::string name = MakeName(rng, i, false);
    const std::uint32_t kind = rng.Below(100);
    if (kind < 6) {
      name = WithRefused(rng, name);
    } else if (kind < 9) {
      name += rng.Below(2) == 0 ? "." : " ";
    } else if (kind < 10) {
      static const char* const kDevices[] = {"con.txt", "NUL", "Aux.log", "com1.dat", "lpt2", "PRN.pdf"};
      name = kDevices[rng.Below(6)];
    }
    MakeFile(dirFd, name, path + name, counts);
    // A twin in other letter case, or what the standard table and the
    // target make of the name ("a:b" beside "a_b", "Grüße" beside
    // "Gruesse"), or that in other letter case ("GRUESSE").
    std::string twin;
    if (kind >= 10 && kind < 18) {
      twin = OtherCase(name);
    } else if (kind < 3 || (kind >= 18 && kind < 26)) {
      static const std::vector<tallwick::RuleRow> kStandard = tallwick::StandardTable();
      twin = name;
      tallwick::ApplyRules(twin, tallwick::VectorRuleRows(kStandard), false);
      twin = tallwick::MakePortable(twin);
      if (kind >= 22 && twin != name) twin = OtherCase(twin);
    }
    if (!twin.empty() && twin != name) MakeFile(dirFd, twin, path + twin, counts);
  }
  if (depth >= 3) return;
  const std::uint32_t subdirs = depth == 0 ? 40 : rng.Below(depth == 1 ? 8 : 4);
  for (std::uint32_t i = 0; i < subdirs && counts.files < target; ++i) {
    std::string name = MakeName(rng, 1000 + i, true);
    const std::uint32_t kind = rng.Below(100);
    if (kind < 5) name = WithRefused(rng, name);
    std::vector<std::string> names{name};
    // A directory beside its twin in other letter case.
    if (kind >= 5 && kind < 15) names.push_back(OtherCase(name));
    for (const std::string& dir : names) {
      if (mkdirat(dirFd, dir.c_str(), 0755) != 0) {
        ++counts.refused;
        continue;
      }
      ++counts.dirs;
      const int sub = openat(dirFd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (sub < 0) {
        std::fprintf(stderr, "collision_tree: cannot open %s%s\n", path.c_str(), dir.c_str());
        std::exit(1);
      }
      Fill(sub, path + dir + "/", depth + 1, rng, target, counts);
      close(sub);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIR [FILES [SEED]]\n  DIR must not exist yet or be empty\n", argv[0]);
    return 2;
  }
  const long long target = argc > 2 ? std::atoll(argv[2]) : 20000;
  Rng rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20260126);
  mkdir(argv[1], 0755);
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  Counts counts;
  // Rounds of the top level until the tree holds enough files.
  for (int round = 0; counts.files < target; ++round) {
    const std::string dir = "Runde " + std::to_string(round);
    if (mkdirat(root, dir.c_str(), 0755) != 0) break;
    ++counts.dirs;
    const int sub = openat(root, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub < 0) break;
    Fill(sub, dir + "/", 0, rng, target, counts);
    close(sub);
  }
  close(root);
  std::printf("%lld files in %lld directories; %lld names the file system refused or had in another case\n",
              counts.files, counts.dirs, counts.refused);
  return counts.files >= target ? 0 : 1;
}

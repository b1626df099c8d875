// tree_gen [--decomposed] DIR [FILES [DIRS [SEED]]]: creates the benchmark
// tree in DIR; with --decomposed a tenth of the names are stored decomposed.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bench/tree_gen.h"

int main(int argc, char** argv) {
  tallwick::bench::TreeShape shape;
  const auto usage = [&](FILE* to) {
    std::fprintf(to,
                 "usage: %s [--decomposed] DIR [FILES [DIRS [SEED]]]\n  DIR must not exist yet or be empty\n"
                 "  --decomposed stores a tenth of the names decomposed (NFD)\n",
                 argv[0]);
  };
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--decomposed") == 0) {
    shape.decomposedPercent = 10;
    ++first;
  }
  const int count = argc - first;
  char** args = argv + first;
  if (count >= 1 && (std::strcmp(args[0], "--help") == 0 || std::strcmp(args[0], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  // An option it does not know is a mistake, not the name of a folder to
  // fill with a few hundred thousand files; "--" lets such a name through.
  if (count >= 1 && args[0][0] == '-' && std::strcmp(args[0], "--") != 0) {
    std::fprintf(stderr, "%s: unknown option %s\n", argv[0], args[0]);
    usage(stderr);
    return 2;
  }
  if (count >= 1 && std::strcmp(args[0], "--") == 0) ++args;
  const int rest = static_cast<int>(argv + argc - args);
  if (rest < 1 || rest > 4) {
    usage(stderr);
    return 2;
  }
  // Counts must be whole numbers: atoll would read "abc" as 0.
  const auto number = [&](const char* text, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
  };
  long long seed = 0;
  if ((rest > 1 && !number(args[1], shape.files)) || (rest > 2 && !number(args[2], shape.dirs)) ||
      (rest > 3 && !number(args[3], seed))) {
    std::fprintf(stderr, "%s: FILES, DIRS and SEED must be whole numbers\n", argv[0]);
    return 2;
  }
  if (rest > 3) shape.seed = static_cast<std::uint64_t>(seed);
  if (shape.files < 0 || shape.dirs < 0) {
    std::fprintf(stderr, "%s: FILES and DIRS must not be negative\n", argv[0]);
    return 2;
  }
  mkdir(args[0], 0755);
  try {
    const tallwick::bench::TreeStats stats = tallwick::bench::GenerateTree(args[0], shape);
    std::printf("%lld files in %lld directories (depth up to %d, %lld without files) in %s\n", stats.files, stats.dirs,
                stats.maxDepth, stats.dirsWithoutFiles, args[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}

// tree_gen [--decomposed] DIR [FILES [DIRS [SEED]]]: creates the benchmark
// tree in DIR; with --decomposed a tenth of the names are stored decomposed.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "bench/tree_gen.h"

int main(int argc, char** argv) {
  tallwick::bench::TreeShape shape;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--decomposed") == 0) {
    shape.decomposedPercent = 10;
    ++first;
  }
  const int count = argc - first;
  if (count < 1 || count > 4) {
    std::fprintf(stderr,
                 "usage: %s [--decomposed] DIR [FILES [DIRS [SEED]]]\n  DIR must not exist yet or be empty\n"
                 "  --decomposed stores a tenth of the names decomposed (NFD)\n",
                 argv[0]);
    return 2;
  }
  char** args = argv + first;
  if (count > 1) shape.files = std::atoll(args[1]);
  if (count > 2) shape.dirs = std::atoll(args[2]);
  if (count > 3) shape.seed = std::strtoull(args[3], nullptr, 10);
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

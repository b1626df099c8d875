// tree_gen DIR [FILES [DIRS [SEED]]]: creates the benchmark tree in DIR.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/tree_gen.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s DIR [FILES [DIRS [SEED]]]\n  DIR must not exist yet or be empty\n", argv[0]);
    return 2;
  }
  tallwick::bench::TreeShape shape;
  if (argc > 2) shape.files = std::atoll(argv[2]);
  if (argc > 3) shape.dirs = std::atoll(argv[3]);
  if (argc > 4) shape.seed = std::strtoull(argv[4], nullptr, 10);
  if (shape.files < 0 || shape.dirs < 0) {
    std::fprintf(stderr, "%s: FILES and DIRS must not be negative\n", argv[0]);
    return 2;
  }
  mkdir(argv[1], 0755);
  try {
    const tallwick::bench::TreeStats stats = tallwick::bench::GenerateTree(argv[1], shape);
    std::printf("%lld files in %lld directories (depth up to %d, %lld without files) in %s\n", stats.files,
                stats.dirs, stats.maxDepth, stats.dirsWithoutFiles, argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}

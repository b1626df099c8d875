// portable_bench [NAMES [PASSES]]: what FoldCase and MakePortable cost per name
// on the generated mix of names (a tenth decomposed), with a twentieth of them
// given a character Windows refuses, a trailing dot or a device name.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/name_gen.h"
#include "engine/portable_name.h"

namespace {

// The thread's CPU time, so that other work on a busy machine counts less.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<std::string> MakeNames(long count) {
  tallwick::bench::Rng rng(42);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (long n = 0; n < count; ++n) {
    std::string name =
        tallwick::bench::MakeMixedName(rng, static_cast<std::uint32_t>(n % 10000), rng.Below(10) == 0, 10);
    switch (rng.Below(100)) {
      case 0:
        name.insert(name.size() / 2, ":");
        break;
      case 1:
        name.insert(name.size() / 3, "?");
        break;
      case 2:
        name += ".";
        break;
      case 3:
        name = "con." + name;
        break;
      case 4:
        name.insert(0, "\"");
        name.insert(name.size() / 2, "\"");
        break;
      default:
        break;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// CPU seconds of the best and the median pass; sink keeps the results alive.
std::pair<double, double> Time(int passes, const std::function<std::size_t()>& pass) {
  std::size_t sink = pass();  // warm-up
  std::vector<double> seconds;
  for (int p = 0; p < passes; ++p) {
    const double start = CpuSeconds();
    sink += pass();
    seconds.push_back(CpuSeconds() - start);
  }
  std::sort(seconds.begin(), seconds.end());
  if (sink == 1) std::printf(" ");
  return {seconds.front(), seconds[seconds.size() / 2]};
}

void Report(const char* label, std::size_t count, std::pair<double, double> seconds) {
  const double n = static_cast<double>(count);
  std::printf("%-40s best %6.1f ns per name, median %6.1f ns per name (%.2f s per 1,000,000 names)\n", label,
              seconds.first / n * 1e9, seconds.second / n * 1e9, seconds.second / n * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 7;
  if (count <= 0 || passes <= 0) {
    std::fprintf(stderr, "usage: %s [NAMES [PASSES]]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> names = MakeNames(count);
  std::size_t bytes = 0;
  std::size_t ascii = 0;
  std::size_t changed = 0;
  for (const std::string& name : names) {
    bytes += name.size();
    ascii += std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    changed += tallwick::MakePortable(name) != name;
  }
  std::printf(
      "Portable names benchmark: %zu names (seed 42), mean length %.1f bytes, %.1f %% pure ASCII, "
      "%.1f %% changed by MakePortable; %d passes after one warm-up\n",
      names.size(), static_cast<double>(bytes) / static_cast<double>(names.size()),
      100.0 * static_cast<double>(ascii) / static_cast<double>(names.size()),
      100.0 * static_cast<double>(changed) / static_cast<double>(names.size()), passes);

  std::string key;
  Report("FoldCase into one reused buffer:", names.size(), Time(passes, [&] {
           std::size_t total = 0;
           for (const std::string& name : names) {
             tallwick::FoldCase(name, key);
             total += key.size();
           }
           return total;
         }));
  // The same apart: the names that take the fast path, and those that do not.
  std::vector<std::string> asciiNames;
  std::vector<std::string> wideNames;
  for (const std::string& name : names) {
    const bool isAscii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    (isAscii ? asciiNames : wideNames).push_back(name);
  }
  for (const auto& [label, part] : {std::pair{"FoldCase, ASCII names only:", &asciiNames},
                                    std::pair{"FoldCase, names beyond ASCII only:", &wideNames}}) {
    Report(label, part->size(), Time(passes, [&, part = part] {
             std::size_t total = 0;
             for (const std::string& name : *part) {
               tallwick::FoldCase(name, key);
               total += key.size();
             }
             return total;
           }));
  }
  Report("FoldCase returning a new string:", names.size(), Time(passes, [&] {
           std::size_t total = 0;
           for (const std::string& name : names) total += tallwick::FoldCase(name).size();
           return total;
         }));
  Report("MakePortable:", names.size(), Time(passes, [&] {
           std::size_t total = 0;
           for (const std::string& name : names) total += tallwick::MakePortable(name).size();
           return total;
         }));
  return 0;
}

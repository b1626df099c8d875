// rules_bench [NAMES [PASSES]]: names per second through the compiled rules with the
// standard table and lower-casing on, over a fixed set of generated names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/name_gen.h"
#include "common/standard_table.h"
#include "engine/rules.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pass {
  double seconds = 0;
  std::size_t changed = 0;
  std::size_t bytes = 0;  // of the results, so that nothing is optimised away
};

Pass RunPass(const std::vector<std::string>& names, const tallwick::RuleRows& rows) {
  Pass pass;
  std::string name;
  const Clock::time_point start = Clock::now();
  // As a run does: the table compiled once, then applied to a copy of each
  // scanned name.
  const tallwick::CompiledRules rules(rows, true);
  for (const std::string& original : names) {
    name = original;
    rules.Apply(name);
    pass.bytes += name.size();
    pass.changed += name != original ? 1 : 0;
  }
  pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return pass;
}

// One name in ten a directory name (no extension); percent of them stored
// decomposed.
std::vector<std::string> MakeNames(long count, int percent) {
  tallwick::bench::Rng rng(42);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (long n = 0; n < count; ++n) {
    const auto index = static_cast<std::uint32_t>(n % 10000);
    names.push_back(tallwick::bench::MakeMixedName(rng, index, rng.Below(10) == 0, percent));
  }
  return names;
}

void Measure(const char* label, const std::vector<std::string>& names, int passes, const tallwick::RuleRows& rows) {
  std::size_t totalLength = 0;
  for (const std::string& name : names) totalLength += name.size();
  RunPass(names, rows);  // warm-up
  std::vector<double> seconds;
  Pass last;
  for (int p = 0; p < passes; ++p) {
    last = RunPass(names, rows);
    seconds.push_back(last.seconds);
  }
  std::sort(seconds.begin(), seconds.end());
  const double best = seconds.front();
  const double median = seconds[seconds.size() / 2];
  const double n = static_cast<double>(names.size());

  std::printf("\n%s\n", label);
  std::printf("names:        %zu generated (seed 42), mean length %.1f bytes, %.1f %% changed by the rules\n",
              names.size(), static_cast<double>(totalLength) / n, 100.0 * static_cast<double>(last.changed) / n);
  std::printf("passes:       %d after one warm-up (checksum %zu)\n", passes, last.bytes);
  std::printf("best pass:    %.2f ms  ->  %.0f names/s  (%.0f ns per name)\n", best * 1e3, n / best, best / n * 1e9);
  std::printf("median pass:  %.2f ms  ->  %.0f names/s  (%.0f ns per name)\n", median * 1e3, n / median,
              median / n * 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 7;
  if (count <= 0 || passes <= 0) {
    std::fprintf(stderr, "usage: %s [NAMES [PASSES]]\n", argv[0]);
    return 2;
  }
  const std::vector<tallwick::RuleRow> table = tallwick::StandardTable();
  const tallwick::VectorRuleRows rows(table);
  std::printf("Rules benchmark: standard table (8 rows) compiled once, lower-casing on\n");
  Measure("ASCII, umlauts and blanks, all composed:", MakeNames(count, 0), passes, rows);
  Measure("the same mix with a tenth of the names decomposed (NFD):", MakeNames(count, 10), passes, rows);
  return 0;
}

#pragma once

#include <cstdint>
#include <string>

namespace tallwick::bench {

// A small deterministic generator (splitmix64), so that the generated names
// and trees are the same on every machine and standard library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound); bound must be > 0.
  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }

 private:
  std::uint64_t state_;
};

// A file or directory name as people write them: ASCII words, German words
// with umlauts and ß, blanks, "_" and "-", a number and (files only) a
// typical extension. About a third of the names are already all lower-case
// ASCII without blanks, so the standard table with lower-casing leaves them
// as they are.
//
// The number (index, at least four digits) is the only run of digits and
// stands directly before the extension, so names with different indexes
// stay different before and after the rules: give every entry of one
// directory its own index and no rename there can collide.
std::string MakeName(Rng& rng, std::uint32_t index, bool directory);

// As MakeName, but always a name with umlauts, stored in decomposed form
// (NFD) as some systems write names: "ü" as "u" followed by U+0308.
std::string MakeDecomposedName(Rng& rng, std::uint32_t index, bool directory);

// MakeName, or for about percent out of a hundred names MakeDecomposedName.
// With percent 0 this draws exactly what MakeName draws.
std::string MakeMixedName(Rng& rng, std::uint32_t index, bool directory, int percent);

}  // namespace tallwick::bench

#include "bench/name_gen.h"

#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace tallwick::bench {
namespace {

constexpr std::array<std::string_view, 30> kLowerAscii = {
    "bericht", "rechnung", "projekt", "daten",  "notizen", "entwurf", "kopie",  "backup", "fotos",  "urlaub",
    "vertrag", "angebot",  "liste",   "archiv", "scan",    "version", "final",  "alt",    "neu",    "musik",
    "video",   "export",   "import",  "test",   "log",     "config",  "readme", "kunde",  "termin", "src"};

constexpr std::array<std::string_view, 24> kCapitalAscii = {
    "Bericht", "Rechnung", "Projekt", "Daten",  "Notizen", "Entwurf", "Kopie", "Fotos",
    "Urlaub",  "Vertrag",  "Angebot", "Liste",  "Archiv",  "Januar",  "Mai",   "Juni",
    "Berlin",  "Hamburg",  "Kunde",   "Termin", "Steuer",  "Version", "Final", "Neu"};

constexpr std::array<std::string_view, 16> kLowerUmlaut = {
    "übersicht", "änderung", "größe",   "grüße",   "prüfung", "bücher", "möbel", "schlüssel",
    "gebäude",   "häuser",   "öffnung", "zubehör", "stück",   "straße", "maß",   "fuß"};

constexpr std::array<std::string_view, 21> kCapitalUmlaut = {
    "Übersicht",  "Änderung", "Größe",  "Grüße",   "Prüfung", "Bücher",  "Möbel",
    "Schlüssel",  "Gebäude",  "Häuser", "Öffnung", "Zubehör", "München", "Köln",
    "Düsseldorf", "März",     "Müller", "Straße",  "Weiß",    "Äpfel",   "Ölwechsel"};

constexpr std::array<std::string_view, 14> kLowerExtensions = {
    ".txt", ".pdf", ".jpg", ".png", ".docx", ".xlsx", ".odt", ".mp3", ".cpp", ".h", ".zip", ".csv", ".html", ".log"};

constexpr std::array<std::string_view, 4> kUpperExtensions = {".JPG", ".PDF", ".TXT", ".MP3"};

template <std::size_t N>
std::string_view Pick(Rng& rng, const std::array<std::string_view, N>& words) {
  return words[rng.Below(static_cast<std::uint32_t>(N))];
}

std::string Number(std::uint32_t index) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04u", index);
  return buffer;
}

// One to three words, each from the list the style picks, joined by sep.
template <typename PickWord>
std::string Words(Rng& rng, std::string_view sep, PickWord pick) {
  std::string text;
  const std::uint32_t count = 1 + rng.Below(3);
  for (std::uint32_t n = 0; n < count; ++n) {
    if (n != 0) text.append(sep);
    text.append(pick());
  }
  return text;
}

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

std::string Decompose(const std::string& name) {
  const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> nfd(
      utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str())));
  if (!nfd) throw std::runtime_error("cannot decompose " + name);
  return reinterpret_cast<const char*>(nfd.get());
}

std::string NameOfStyle(Rng& rng, std::uint32_t style, std::uint32_t index, bool directory) {
  std::string name;
  std::string_view extension = directory ? std::string_view() : Pick(rng, kLowerExtensions);
  if (style < 35) {
    // Unchanged by the table: lower-case ASCII, "_" or "-".
    const std::string_view sep = rng.Below(2) == 0 ? "_" : "-";
    name = Words(rng, sep, [&] { return Pick(rng, kLowerAscii); });
    name.append(sep).append(Number(index));
  } else if (style < 55) {
    // Capitalised words and blanks.
    name = Words(rng, " ", [&] { return Pick(rng, kCapitalAscii); });
    name.append(" ").append(Number(index));
  } else if (style < 70) {
    // Lower-case words with umlauts or ß.
    name = Words(rng, "_", [&] { return rng.Below(2) == 0 ? Pick(rng, kLowerUmlaut) : Pick(rng, kLowerAscii); });
    name.append("_").append(Number(index));
  } else if (style < 85) {
    // Capitalised words with umlauts, blanks.
    name = Words(rng, " ", [&] { return rng.Below(2) == 0 ? Pick(rng, kCapitalUmlaut) : Pick(rng, kCapitalAscii); });
    name.append(" - ").append(Number(index));
  } else if (style < 93) {
    // Camera names; half of them in capitals.
    const bool upper = rng.Below(2) == 0;
    name = upper ? "IMG_" : "dsc_";
    name.append(Number(index));
    if (!directory) extension = upper ? Pick(rng, kUpperExtensions) : std::string_view(".jpg");
  } else {
    // Lower-case words with blanks only.
    name = Words(rng, " ", [&] { return Pick(rng, kLowerAscii); });
    name.append(" ").append(Number(index));
  }
  name.append(extension);
  return name;
}

}  // namespace

std::string MakeName(Rng& rng, std::uint32_t index, bool directory) {
  return NameOfStyle(rng, rng.Below(100), index, directory);
}

std::string MakeDecomposedName(Rng& rng, std::uint32_t index, bool directory) {
  // The two styles that hold words with umlauts, until one has an umlaut (ß
  // alone has no decomposed form).
  for (;;) {
    std::string name = NameOfStyle(rng, 55 + rng.Below(30), index, directory);
    std::string decomposed = Decompose(name);
    if (decomposed != name) return decomposed;
  }
}

std::string MakeMixedName(Rng& rng, std::uint32_t index, bool directory, int percent) {
  if (percent > 0 && rng.Below(100) < static_cast<std::uint32_t>(percent)) {
    return MakeDecomposedName(rng, index, directory);
  }
  return MakeName(rng, index, directory);
}

}  // namespace tallwick::bench

#include "bench/name_gen.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace tallwick::bench {
namespace {

constexpr std::array<std::string_view, 30> kLowerAscii = {
    "bericht", "rechnung", "projekt", "daten",   "notizen", "entwurf", "kopie",  "backup",
    "fotos",   "urlaub",   "vertrag", "angebot", "liste",   "archiv",  "scan",   "version",
    "final",   "alt",      "neu",     "musik",   "video",   "export",  "import", "test",
    "log",     "config",   "readme",  "kunde",   "termin",  "src"};

constexpr std::array<std::string_view, 24> kCapitalAscii = {
    "Bericht", "Rechnung", "Projekt", "Daten",  "Notizen", "Entwurf", "Kopie",  "Fotos",
    "Urlaub",  "Vertrag",  "Angebot", "Liste",  "Archiv",  "Januar",  "Mai",    "Juni",
    "Berlin",  "Hamburg",  "Kunde",   "Termin", "Steuer",  "Version", "Final",  "Neu"};

constexpr std::array<std::string_view, 16> kLowerUmlaut = {
    "übersicht", "änderung", "größe",  "grüße",   "prüfung", "bücher", "möbel", "schlüssel",
    "gebäude",   "häuser",   "öffnung", "zubehör", "stück",  "straße", "maß",   "fuß"};

constexpr std::array<std::string_view, 21> kCapitalUmlaut = {
    "Übersicht", "Änderung", "Größe",  "Grüße",      "Prüfung", "Bücher", "Möbel",
    "Schlüssel", "Gebäude",  "Häuser", "Öffnung",    "Zubehör", "München", "Köln",
    "Düsseldorf", "März",    "Müller", "Straße",     "Weiß",    "Äpfel",  "Ölwechsel"};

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

}  // namespace

std::string MakeName(Rng& rng, std::uint32_t index, bool directory) {
  const std::uint32_t style = rng.Below(100);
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

}  // namespace tallwick::bench

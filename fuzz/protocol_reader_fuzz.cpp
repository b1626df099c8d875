// Feeds arbitrary bytes to the protocol reader. Whatever it accepts must
// read back the same when its entries are written out again, and every
// path must survive escaping and unescaping byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/protocol.h"
#include "engine/protocol_reader.h"

namespace {

using tallwick::EscapeProtocolPath;
using tallwick::ProtocolDocument;
using tallwick::ProtocolStatus;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Check(tallwick::UnescapeProtocolPath(EscapeProtocolPath(input)) == input);

  ProtocolDocument document;
  const ProtocolStatus status = document.Parse(input);
  if (status != ProtocolStatus::kOk && status != ProtocolStatus::kTestRun) {
    Check(document.entries().empty());
    return 0;
  }
  std::string text = status == ProtocolStatus::kTestRun ? "*****   Testlauf   *****\r\n\r\n" : "";
  text += "Anzahl der getesteten Verzeichnisse = 0\r\nAnzahl der getesteten Dateien = 0\r\n\r\n\r\n";
  for (std::size_t i = 0; i < document.entries().size(); ++i) {
    const auto& entry = document.entries()[i];
    text += "Alt: " + EscapeProtocolPath(entry.oldPath) + "\r\nNeu: " + EscapeProtocolPath(entry.newPath) + "\r\n";
    if (entry.failed) {
      text += "*FEHLER: " + std::string(document.ErrorMessage(i)) + "   (" + std::to_string(entry.errorCause) + ")\r\n";
    }
    text += "\r\n";
  }
  text +=
      "\r\nAnzahl der Verzeichnisse die umbenannt wurden: 0\r\nAnzahl der Dateien die umbenannt wurden: 0\r\n"
      "\r\nAnzahl Fehler: 0\r\n";
  ProtocolDocument again;
  Check(again.Parse(text) == status);
  Check(again.entries().size() == document.entries().size());
  for (std::size_t i = 0; i < document.entries().size(); ++i) {
    Check(again.entries()[i].oldPath == document.entries()[i].oldPath);
    Check(again.entries()[i].newPath == document.entries()[i].newPath);
    Check(again.entries()[i].failed == document.entries()[i].failed);
    Check(again.ErrorMessage(i) == document.ErrorMessage(i));
  }
  return 0;
}

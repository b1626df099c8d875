#include "table/entry_cause.h"

#include <cerrno>

#include "engine/entry.h"
#include "engine/run_paths.h"

namespace tallwick {
namespace {

// The words for an error that needs no name.
std::string_view Words(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "Keine Berechtigung";
    case EROFS:
      return "Schreibgeschützt";
    case ENOENT:
      return "Nicht mehr vorhanden";
    case ENAMETOOLONG:
      return "Name zu lang";
    case EINVAL:
    case EILSEQ:
      return "Name hier nicht erlaubt";
    case EBUSY:
      return "In Benutzung";
    case ENOSPC:
    case EDQUOT:
      return "Datenträger voll";
    case EIO:
      return "Ein-/Ausgabefehler";
    case EXDEV:
      return "Anderes Dateisystem";
    case ENOTDIR:
    case ELOOP:
      return "Ordner darüber ersetzt";
    case EMFILE:
    case ENFILE:
      return "Zu viele offene Dateien";
    case reason::kWrongKind:
      return "Andere Art als erwartet";
    default:
      return {};
  }
}

}  // namespace

std::string ShortCause(int error, std::string_view newName, bool unlisted) {
  if (error == 0) return {};
  if (unlisted) {
    const std::string_view words = Words(error);
    return words.empty() ? "Ordner nicht lesbar" : "Ordner nicht lesbar: " + std::string(words);
  }
  const bool directory = newName.ends_with('/');
  const std::string_view name = WithoutFinalSlash(newName);
  switch (error) {
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
      return "Name schon vergeben: " + std::string(name);
    case reason::kProtocolFile:
      return directory ? "Enthält die Protokolldatei" : "Protokolldatei";
    case reason::kUnsafeName:
      return name.empty() ? std::string("Name wäre leer") : "Name nicht erlaubt: " + std::string(name);
    default:
      break;
  }
  const std::string_view words = Words(error);
  return words.empty() ? "Fehler (" + std::to_string(error) + ")" : std::string(words);
}

}  // namespace tallwick

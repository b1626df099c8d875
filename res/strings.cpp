#include "res/strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tallwick {
namespace {

using Entry = std::pair<int, std::string_view>;

// Sorted by number so that LoadString can search it.
constexpr std::array kStrings{
    Entry{101, "Inf&o über Tallwick..."},
    Entry{200, "Ja"},
    Entry{201, "Nein"},
    Entry{202, "Sollen die markierten Zeilen (Anzahl=%d) entfernt werden ?"},
    Entry{203, "Das Feld \"alte Zeichen\" darf nicht leer sein."},
    Entry{204, "<LEERZEICHEN>"},
    Entry{205, "Verzeichnis ist leer"},
    Entry{206, "Bitte ein Verzeichnis auswählen"},
    Entry{207, "Verzeichnisse: %d, Dateien: %d"},
    Entry{208, "Fertig mit Fehler (Anzahl=%d)"},
    Entry{209, "Fertig ohne Fehler"},
    Entry{210, "*****   Testlauf   *****"},
    Entry{211,
          "Es gibt nichts zu ändern.\nVerzeichnisnamen oder/und Dateinamen ändern müssen angekreuzt "
          "werden.\n"},
    Entry{212, "Die folgenden Zeichen sind in einem Dateinamen nicht erlaubt:\n\\/:*?\"<>|"},
    Entry{213, "Bestimme Dateien ..."},
    Entry{214, "Geändert: Verzeichnisnamen: %d,  Dateinamen: %d"},
    Entry{215, "Das Verzeichnis %1 kann nicht verwendet werden:\n%2"},
    Entry{216, "Die Protokolldatei %1 kann nicht geöffnet werden:\n%2"},
    Entry{217, "%1 ist kein Verzeichnis."},
    Entry{218, "%1 ist keine gewöhnliche Datei."},
    Entry{219, "%1 ist ein Verzeichnis."},
    Entry{220, "Einträge, die nicht in die Protokolldatei geschrieben werden konnten (Anzahl=%d):"},
    Entry{221, "Zeilenumbrüche, Tabulatoren und andere Steuerzeichen sind in einem Dateinamen nicht erlaubt."},
    Entry{222, "%1 ist eine symbolische Verknüpfung; die Datei, auf die sie zeigt, wird nicht überschrieben."},
    Entry{223, "Das Zeichen / kann in keinem Dateinamen vorkommen und darum nicht ersetzt werden."},
    Entry{224, "Die Standardausgabe ist geschlossen."},
    Entry{225, "Abgebrochen mit Fehler (Anzahl=%d)"},
    Entry{226, "Abgebrochen ohne Fehler"},
    Entry{230, "Das Protokoll kann nicht gelesen werden: %1"},
    Entry{231, "%1 ist keine gewöhnliche Datei und kann kein Protokoll sein."},
    Entry{232, "%1 ist kein Protokoll eines Laufs: Zeile %d passt nicht zum Protokollformat."},
    Entry{233, "%1 ist kein vollständiges Protokoll eines Laufs: es endet schon in seinem Kopf."},
    Entry{234,
          "%1 ist das Protokoll eines Testlaufs. Ein Testlauf hat nichts umbenannt, es gibt nichts "
          "rückgängig zu machen."},
    Entry{235,
          "%1 kann nicht das Protokoll des Rückgängigmachens sein: die Datei soll selbst zurückbenannt "
          "werden."},
    Entry{236, "Lauf &rückgängig machen ..."},
    Entry{237,
          "Sollen die Umbenennungen aus dem Protokoll (Anzahl=%d) im Ordner %1 rückgängig gemacht werden ?\n"
          "Die Protokolldatei nimmt danach das Protokoll des Rückgängigmachens auf."},
    Entry{238, "Bitte als Protokolldatei das Protokoll des Laufs angeben, der rückgängig gemacht werden soll."},
    Entry{239, "Das Protokoll enthält keine Umbenennung, die rückgängig gemacht werden könnte."},
    Entry{240,
          "Das Protokoll %1 endet ohne seine Zusammenfassung: der Lauf wurde nicht zu Ende gebracht. "
          "Umbenennungen nach dem letzten vollständigen Eintrag können darin fehlen; sie werden nicht "
          "rückgängig gemacht."},
    Entry{241,
          "%1 ist kein Protokoll, wie Tallwick es schreibt: Zeile %d nennt einen relativen Pfad oder einen "
          "Pfad mit einem Nullbyte oder einer Ebene \".\" oder \"..\". Es wurde nichts umbenannt."},
    Entry{242, "Ordner: %1"},
    Entry{243,
          "Das Protokoll endet ohne seine Zusammenfassung: Umbenennungen nach dem letzten vollständigen "
          "Eintrag können darin fehlen und werden nicht rückgängig gemacht."},
    Entry{244,
          "Testlauf: Soll gezählt werden, welche Umbenennungen aus dem Protokoll (Anzahl=%d) im Ordner %1 "
          "rückgängig gemacht würden ?\n"
          "Es wird nichts umbenannt, und die Protokolldatei bleibt, wie sie ist."},
    Entry{250, "Sie wurden auf der Standardfehlerausgabe ausgegeben."},
    Entry{260, "Die Profildatei %1 kann nicht gelesen werden:\n%2"},
    Entry{261, "Die Profildatei %1 kann nicht gespeichert werden:\n%2"},
    Entry{262, "Die Profildatei %1 konnte nicht gespeichert werden, sie ist unverändert geblieben."},
    Entry{263, "%1 ist keine Profildatei: sie hat weder einen Abschnitt [Allg] noch einen Abschnitt [Grid]."},
    Entry{264,
          "Die Protokolldatei %1 ist die Profildatei, in der Tallwick seine Einstellungen speichert. Bitte eine "
          "andere Protokolldatei angeben."},
    Entry{270,
          "Sie hält die Umbenennungen eines Laufs fest und wird darum nicht überschrieben; sie kann aber nicht "
          "als %1 aufbewahrt werden: %2"},
    Entry{271, "%1 ist kein Protokoll und wird nicht entfernt, um Platz für ein neueres zu machen."},
    Entry{272, "%1: Verzeichnisnamen %d, Dateinamen %d, Fehler %d  (%2)"},
    Entry{273, "%1: Testlauf  (%2)"},
    Entry{274, "%1: abgebrochen, Verzeichnisnamen %d, Dateinamen %d, Fehler %d  (%2)"},
    Entry{275,
          "Nach diesem Lauf wurden noch Läufe gemacht, die umbenannt haben (Anzahl=%d); ihre Protokolle stehen "
          "in der Liste darüber. Sind sie nicht zuerst rückgängig gemacht, werden Namen, die sie geändert "
          "haben, nicht gefunden, und diese Umbenennungen scheitern."},
    Entry{300,
          "Umbenennen von Dateinamen und / oder Verzeichnisnamen\r\n\r\n"
          "Alle in der Spalte 'alte Zeichen' stehenden Zeichen werden durch die in der \r\n"
          "Spalte 'neue Zeichen' stehenden Zeichen ersetzt.\r\n"
          "Die Groß- und Kleinschreibung wird beim Testen der alten Zeichen verwendet.\r\n"
          "Es werden nur die aktiven Zeilen berücksichtigt.\r\n"
          "Der in Verzeichnis angegebene Verzeichnisname wird nicht geändert.\r\n"
          "Mit einem Doppelklick auf die Protokolldatei wird diese im Texteditor angezeigt.\r\n"},
    Entry{301, "aktiv"},
    Entry{302, "Groß- / Kleinschreibung"},
    Entry{303, "alte Zeichen"},
    Entry{304, "neue Zeichen"},
    Entry{61856, "Kein Fehler aufgetreten."},
    Entry{61857, "Unbekannter Fehler beim Zugriff auf %1."},
    Entry{61858, "%1 wurde nicht gefunden."},
    Entry{61859, "%1 enthält eine falsche Pfadangabe."},
    Entry{61860, "%1 konnte nicht geöffnet werden, da zu viele Dateien geöffnet sind."},
    Entry{61861, "Zugriff auf %1 wurde verweigert."},
    Entry{61862, "%1 wurde ein falsches Dateihandle zugeordnet."},
    Entry{61863, "Das Verzeichnis %1 konnte nicht entfernt werden, da es das aktuelle Verzeichnis ist. "},
    Entry{61864, "%1 konnte nicht erstellt werden, da das Verzeichnis voll ist."},
    Entry{61865, "Positionierungsfehler auf %1."},
    Entry{61866, "Hardware-E/A-Fehler beim Zugriff auf %1."},
    Entry{61867, "Freigabeverletzung beim Zugriff auf %1."},
    Entry{61868, "Sperrverletzung beim Zugriff auf %1."},
    Entry{61869, "Beim Zugriff auf %1 wurde ein voller Datenträger gemeldet."},
    Entry{61870, "Es wurde versucht, auf eine Stelle hinter dem Ende von %1 zuzugreifen."},
};

static_assert(std::ranges::is_sorted(kStrings, {}, &Entry::first));

}  // namespace

std::string_view LoadString(int id) {
  const auto it = std::ranges::lower_bound(kStrings, id, {}, &Entry::first);
  return it != kStrings.end() && it->first == id ? it->second : std::string_view{};
}

}  // namespace tallwick

// The options of the command line: one table that the parser, the help and
// the checks of which option goes with which action all read.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "common/rule_text.h"
#include "common/text.h"
#include "engine/parallel_scan.h"
#include "res/strings.h"
#include "table/rule_text_message.h"

namespace tallwick {
namespace {

// The actions an option goes with, as bits. kAlone: the option is the whole
// call (--help, --version).
enum Use : unsigned { kWindow = 1u, kRun = 2u, kUndo = 4u, kAlone = 8u };

// Takes an option's value (empty for a switch) into the command; returns
// what is wrong with it, if anything.
using Apply = std::optional<std::string> (*)(CommandLine& command, const std::string& value);

struct Option {
  std::string_view names;  // every spelling, blank-separated, as the help shows them
  std::string_view value;  // the value's name in the help; empty for a switch
  std::string_view needs;  // what a value left out should have been
  unsigned uses;
  bool repeatable;
  std::string_view help;  // lines parted by "\n"
  Apply apply;
};

// Stands for "=" in a rule's texts, where "=" itself would end the old
// characters.
constexpr std::string_view kEqualsPlaceholder = "<GLEICH>";

std::optional<std::string> SetAction(CommandLine& command, CommandLine::Action action) {
  if (command.action != CommandLine::Action::kWindow && command.action != action) {
    return std::string("--run und --undo schließen einander aus");
  }
  command.action = action;
  return std::nullopt;
}

// One row from "ALT=NEU". On the command line a blank is always meant as
// one, so it becomes the table's placeholder and survives the trimming that
// every row gets.
std::optional<std::string> AddRule(CommandLine& command, const std::string& value, bool matchCase) {
  const std::string_view option = matchCase ? "--rule-case" : "--rule";
  const std::size_t equals = value.find('=');
  if (equals == std::string::npos) {
    return std::string(option) + " braucht ALT=NEU, zum Beispiel " + std::string(option) + " ä=ae";
  }
  std::string oldChars = value.substr(0, equals);
  std::string newChars = value.substr(equals + 1);
  for (std::string* text : {&oldChars, &newChars}) {
    ReplaceAll(*text, " ", kSpacePlaceholder);
    ReplaceAll(*text, kEqualsPlaceholder, "=");
  }
  if (const int refusal = RuleTextMessage(CheckRuleTexts(oldChars, newChars)); refusal != 0) {
    std::string message(LoadString(refusal));
    ReplaceAll(message, "\n", " ");
    return std::string(option) + " " + value + ": " + message;
  }
  command.rules.push_back({std::string(LoadString(ids::kYes)),
                           std::string(LoadString(matchCase ? ids::kYes : ids::kNo)), std::string(TrimAscii(oldChars)),
                           std::string(TrimAscii(newChars))});
  return std::nullopt;
}

std::optional<std::string> SetJobs(CommandLine& command, const std::string& value) {
  int number = 0;
  if (!value.empty() && value.size() <= 2 && std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    number = std::stoi(value);
  }
  if (number < 1 || number > kMaxJobs) return std::string("--jobs braucht eine Zahl von 1 bis 64");
  command.jobs = number;
  return std::nullopt;
}

// In the order the help lists them; options of one use stand together.
constexpr Option kOptions[] = {
    {"--run", "", "", kRun, false, "umbenennen wie \"Start\" im Fenster, ohne Fenster",
     [](CommandLine& c, const std::string&) { return SetAction(c, CommandLine::Action::kRun); }},
    {"--dir", "VERZEICHNIS", "ein Verzeichnis", kRun, false, "Startverzeichnis (auch ohne --dir als letztes\nArgument)",
     [](CommandLine& c, const std::string& v) -> std::optional<std::string> {
       if (v.empty()) return std::string("--dir braucht ein Verzeichnis, der Name ist leer");
       c.directory = v;
       return std::nullopt;
     }},
    {"--rule", "ALT=NEU", "ALT=NEU", kRun, true,
     "eine Zeile der Ersetzungstabelle: ALT wird durch\n"
     "NEU ersetzt, ohne Beachtung der Groß- und\n"
     "Kleinschreibung; mehrmals erlaubt, die Zeilen gelten\n"
     "in ihrer Reihenfolge nach denen der Profildatei",
     [](CommandLine& c, const std::string& v) { return AddRule(c, v, false); }},
    {"--rule-case", "ALT=NEU", "ALT=NEU", kRun, true, "ebenso, mit Beachtung der Groß- und Kleinschreibung",
     [](CommandLine& c, const std::string& v) { return AddRule(c, v, true); }},
    {"--standard", "", "", kRun, false,
     "die Standardtabelle (Umlaute und ß in Umschreibung,\n"
     "Leerzeichen als _) statt der Tabelle der Profildatei",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.tableBase = CommandLine::TableBase::kStandard;
       return std::nullopt;
     }},
    {"--no-profile-table", "", "", kRun, false, "die Tabelle der Profildatei nicht verwenden",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.tableBase = CommandLine::TableBase::kEmpty;
       return std::nullopt;
     }},
    {"--lower", "", "", kRun, false, "alle Namen in Kleinbuchstaben ändern",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.lowerCase = true;
       return std::nullopt;
     }},
    {"--no-lower", "", "", kRun, false, "Namen nicht in Kleinbuchstaben ändern",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.lowerCase = false;
       return std::nullopt;
     }},
    {"--files-only", "", "", kRun, false, "nur Dateinamen ändern",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.changeFiles = true;
       c.changeDirs = false;
       return std::nullopt;
     }},
    {"--dirs-only", "", "", kRun, false, "nur Verzeichnisnamen ändern",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.changeFiles = false;
       c.changeDirs = true;
       return std::nullopt;
     }},
    {"--files-and-dirs", "", "", kRun, false, "Datei- und Verzeichnisnamen ändern",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.changeFiles = true;
       c.changeDirs = true;
       return std::nullopt;
     }},
    {"--target", "ZIEL", "linux oder windows", kRun, false,
     "linux: Namen wie bisher; windows: die Namen auch\n"
     "für Windows, exFAT, FAT und SMB passend machen und\n"
     "ohne Beachtung der Groß- und Kleinschreibung\n"
     "vergleichen",
     [](CommandLine& c, const std::string& v) -> std::optional<std::string> {
       c.target = ParseTarget(v);
       if (!c.target) return "--target braucht linux oder windows, nicht " + v;
       return std::nullopt;
     }},
    {"--on-conflict", "WAS", "skip oder number", kRun, false,
     "für einen neuen Namen, den es schon gibt: skip\n"
     "lässt den alten Namen und meldet es, number nimmt\n"
     "die kleinste freie Nummer \" (2)\", \" (3)\", ...",
     [](CommandLine& c, const std::string& v) -> std::optional<std::string> {
       c.onConflict = ParseConflict(v);
       if (!c.onConflict) return "--on-conflict braucht skip oder number, nicht " + v;
       return std::nullopt;
     }},
    {"--subdirs", "", "", kRun, false, "mit Unterverzeichnissen",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.subDirs = true;
       return std::nullopt;
     }},
    {"--no-subdirs", "", "", kRun, false, "nur die Namen direkt im Startverzeichnis ändern",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.subDirs = false;
       return std::nullopt;
     }},
    {"--jobs", "N", "eine Zahl von 1 bis 64", kRun | kUndo, false,
     "so viele Verzeichnisse zugleich bearbeiten (1 bis 64;\n"
     "ohne Angabe: 32 auf Netzlaufwerken, sonst 1)",
     SetJobs},
    {"--undo", "PROTOKOLL", "die Protokolldatei des Laufs", kUndo, false,
     "die Umbenennungen eines Laufs aus seinem Protokoll\n"
     "rückgängig machen, die neuesten zuerst",
     [](CommandLine& c, const std::string& v) -> std::optional<std::string> {
       if (v.empty()) return std::string("--undo braucht die Protokolldatei des Laufs");
       c.undoProtocol = v;
       return SetAction(c, CommandLine::Action::kUndo);
     }},
    {"-n --test-run --dry-run", "", "", kRun | kUndo, false, "Testlauf: es werden keine Dateien verändert",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.testRun = true;
       return std::nullopt;
     }},
    {"--no-test-run", "", "", kRun | kUndo, false, "kein Testlauf, auch wenn die Profildatei ihn verlangt",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.testRun = false;
       return std::nullopt;
     }},
    {"--log", "DATEI", "einen Dateinamen", kRun | kUndo, false,
     "Protokolldatei; \"-\" schreibt das Protokoll auf die\n"
     "Standardausgabe (die Ergebniszeilen dann auf die\n"
     "Standardfehlerausgabe); --log= und ein Gerät wie\n"
     "/dev/null: kein Protokoll",
     [](CommandLine& c, const std::string& v) -> std::optional<std::string> {
       c.logFile = v;
       return std::nullopt;
     }},
    {"--profile", "DATEI", "einen Dateinamen", kWindow | kRun | kUndo, false,
     "diese Profildatei statt der üblichen lesen und (im\n"
     "Fenster) speichern; mit --run und --undo muss es\n"
     "sie geben",
     [](CommandLine& c, const std::string& v) -> std::optional<std::string> {
       if (v.empty()) return std::string("--profile braucht einen Dateinamen");
       c.profile = v;
       return std::nullopt;
     }},
    {"-h --help", "", "", kAlone, false, "diese Hilfe",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.action = CommandLine::Action::kHelp;
       return std::nullopt;
     }},
    {"--version", "", "", kAlone, false, "Version ausgeben",
     [](CommandLine& c, const std::string&) -> std::optional<std::string> {
       c.action = CommandLine::Action::kVersion;
       return std::nullopt;
     }},
};

bool HasName(const Option& option, std::string_view name) {
  std::vector<std::string_view> names;
  SplitFields(option.names, ' ', names);
  return std::ranges::find(names, name) != names.end();
}

const Option* FindOption(std::string_view name) {
  const auto found = std::ranges::find_if(kOptions, [name](const Option& o) { return HasName(o, name); });
  return found == std::end(kOptions) ? nullptr : &*found;
}

// "--run", "--run oder --undo": the actions of uses, for a message.
std::string ActionNames(unsigned uses, std::string_view conjunction) {
  std::string text;
  for (const auto& [bit, name] : {std::pair{kRun, "--run"}, std::pair{kUndo, "--undo"}}) {
    if ((uses & bit) == 0) continue;
    if (!text.empty()) text.append(" ").append(conjunction).append(" ");
    text += name;
  }
  return text;
}

std::string GroupHeading(unsigned uses) {
  if (uses == kAlone) return "Allein:";
  if ((uses & kWindow) != 0) return "Auch für das Fenster:";
  return "Für " + ActionNames(uses, "und") + ":";
}

unsigned UseOf(CommandLine::Action action) {
  switch (action) {
    case CommandLine::Action::kRun:
      return kRun;
    case CommandLine::Action::kUndo:
      return kUndo;
    default:
      return kWindow;
  }
}

constexpr std::size_t kHelpColumn = 26;

}  // namespace

std::string HelpText() {
  std::string text =
      "Aufruf: tallwick [--profile DATEI]\n"
      "       tallwick --run [OPTION ...] [VERZEICHNIS]\n"
      "       tallwick --undo PROTOKOLL [OPTION ...]\n"
      "       tallwick --help | --version\n"
      "\n"
      "Ohne Argumente öffnet Tallwick das Hauptfenster. --run benennt ohne Fenster\n"
      "um, mit den Optionen und der Ersetzungstabelle der Profildatei; die Optionen\n"
      "unten gelten nur für den einen Aufruf, die Profildatei wird nie geschrieben.\n";
  std::vector<unsigned> groups;
  for (const Option& option : kOptions) {
    if (std::ranges::find(groups, option.uses) == groups.end()) groups.push_back(option.uses);
  }
  for (const unsigned uses : groups) {
    text.append("\n").append(GroupHeading(uses)).append("\n");
    for (const Option& option : kOptions) {
      if (option.uses != uses) continue;
      std::vector<std::string_view> lines;
      SplitFields(option.names, ' ', lines);
      std::string left = " ";
      for (const std::string_view name : lines) left.append(left.size() > 1 ? ", " : " ").append(name);
      if (!option.value.empty()) left.append(" ").append(option.value);
      SplitFields(option.help, '\n', lines);
      if (left.size() + 1 > kHelpColumn) {
        text.append(left).append("\n");
        left.clear();
      }
      for (const std::string_view line : lines) {
        left.resize(kHelpColumn, ' ');
        text.append(left).append(line).append("\n");
        left.clear();
      }
    }
  }
  text +=
      "\n"
      "In ALT und NEU steht <LEERZEICHEN> für ein Leerzeichen (ein Leerzeichen in\n"
      "Anführungszeichen geht auch) und <GLEICH> für \"=\"; ALT endet am ersten \"=\".\n"
      "ALT darf alles enthalten, was ein Name unter Linux enthalten kann, nur kein /\n"
      "und keine Steuerzeichen; NEU auch keines von \\ : * ? \" < > |, die Windows\n"
      "nicht erlaubt. Von Schaltern, die einander widersprechen, gilt der letzte.\n"
      "\n"
      "Beispiele:\n"
      "  tallwick --run --standard ~/Fotos\n"
      "  tallwick --run -n --rule ä=ae --rule-case Ä=Ae --log - ~/Fotos | less\n"
      "  tallwick --run --standard --target windows --on-conflict number ~/Stick\n"
      "  tallwick --undo ~/fotos.log\n"
      "\n"
      "Rückgabewert: 0 ohne Fehler, 1 bei Fehlern beim Umbenennen oder einem\n"
      "abgebrochenen Lauf, 2 wenn der Lauf abgelehnt wurde oder die Argumente\n"
      "nicht verwendbar sind, 129, 130 oder 143 wenn SIGHUP, SIGINT oder SIGTERM\n"
      "den Lauf angehalten hat (nach der laufenden Umbenennung, mit Protokoll).\n";
  return text;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  auto fail = [&command](std::string message) {
    command.action = CommandLine::Action::kError;
    command.error = std::move(message);
    return command;
  };
  // The options given, each with its spelling, in order.
  std::vector<std::pair<const Option*, std::string>> given;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Both "--dir X" and "--dir=X".
    std::string name = arg;
    std::optional<std::string> attached;
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      name = arg.substr(0, equals);
      attached = arg.substr(equals + 1);
    }
    const Option* option = FindOption(name);
    if (option == nullptr) return fail("unbekannte Option " + name);
    std::string value;
    if (option->value.empty()) {
      if (attached) return fail(name + " nimmt keinen Wert");
    } else if (attached) {
      value = *attached;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail(name + " braucht " + std::string(option->needs));
    }
    const bool again = std::ranges::any_of(given, [option](const auto& g) { return g.first == option; });
    if (again && !option->repeatable && !option->value.empty()) return fail(name + " ist mehrfach angegeben");
    if (std::optional<std::string> error = option->apply(command, value)) return fail(std::move(*error));
    if (option->uses == kAlone) return command;
    given.emplace_back(option, name);
  }

  const unsigned use = UseOf(command.action);
  for (const auto& [option, name] : given) {
    if ((option->uses & use) != 0) continue;
    if ((option->uses & (kRun | kUndo)) == 0) return fail(name + " gilt nicht zusammen mit " + ActionNames(use, "und"));
    return fail(name + " gilt nur zusammen mit " + ActionNames(option->uses, "oder"));
  }
  if (!positional.empty()) {
    if (command.action != CommandLine::Action::kRun) {
      return fail("unbekanntes Argument " + positional.front() + " (ein Startverzeichnis gilt nur zusammen mit --run)");
    }
    if (positional.size() > 1) return fail("mehr als ein Startverzeichnis: " + positional[1]);
    if (command.directory) return fail("zwei Startverzeichnisse: --dir und " + positional.front());
    if (positional.front().empty()) return fail("das Startverzeichnis ist ein leerer Name");
    command.directory = positional.front();
  }
  return command;
}

}  // namespace tallwick

#include "common/standard_table.h"

namespace tallwick {

std::vector<RuleRow> StandardTable() {
  // The umlaut rows match case so that each spells out only its own letter.
  return {{"Ja", "Ja", "Ä", "Ae"},   {"Ja", "Ja", "ä", "ae"},
          {"Ja", "Ja", "Ö", "Oe"},   {"Ja", "Ja", "ö", "oe"},
          {"Ja", "Ja", "Ü", "Ue"},   {"Ja", "Ja", "ü", "ue"},
          {"Ja", "Nein", "ß", "ss"}, {"Ja", "Nein", "<LEERZEICHEN>", "_"}};
}

}  // namespace tallwick

#pragma once

#include <QString>

#include <string>

#include "table/dialog_services.h"

class QWidget;

namespace tallwick {

// The command of the About item in the window menu.
inline constexpr int kAboutBoxCommand = 16;

// Shows the folder picker over `parent`, opened at `path` without one
// trailing "/" (the root stays "/"). `path` becomes the chosen folder's
// bytes; a cancelled picker leaves it exactly as it was.
void BrowseForFolder(DialogServices& services, QWidget* parent, const QString& title, std::string& path);

}  // namespace tallwick

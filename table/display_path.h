#pragma once

#include <QString>

#include <string>

namespace tallwick {

// The bytes of a path that a Qt dialog hands back as text. Qt decodes file
// names lossily: bytes that are not valid UTF-8 become U+FFFD and cannot be
// encoded back. Each such part of the path is looked up in its parent
// directory instead, and the one entry that shows the same text supplies its
// bytes. Parts that cannot be resolved that way are encoded as shown.
std::string DisplayedPathToBytes(const QString& path);

}  // namespace tallwick

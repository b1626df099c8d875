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

// The path as text for a dialog to open at. Where part of it cannot be
// shown without losing bytes, the nearest folder above that can is given
// instead, so the dialog opens beside the entry rather than somewhere else.
QString ShowablePath(const std::string& bytes);

}  // namespace tallwick

#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <string_view>

#include "res/strings.h"

namespace tallwick {

// The program keeps its texts as UTF-8 bytes; the widgets want QString.
inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The program's text with the given number, for a widget.
inline QString Text(int id) { return FromUtf8(LoadString(id)); }

// A file name's bytes shown as text, and text turned back into a file name,
// both through Qt's file-name encoding. Bytes that are not valid UTF-8 do
// not survive the way back, so a field keeps the bytes it was given until
// the user edits it.
inline QString DecodeName(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
inline std::string EncodeName(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace tallwick

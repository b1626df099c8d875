#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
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

// A name for a list that shows it on one line: a control character in it
// written as the protocol writes a line end, \n and \r (a tab as \t, any
// other as \x and two hex digits; one beyond ASCII, and the line and
// paragraph separators, as \u and four). Drawn as it is, a line break
// splits the row into lines cut off by its height, and a tab looks like a
// blank.
inline QString ShowControls(const QString& text) {
  const auto isControl = [](QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
  };
  if (std::none_of(text.begin(), text.end(), isControl)) return text;
  QString shown;
  shown.reserve(text.size() + 8);
  for (const QChar c : text) {
    if (!isControl(c)) {
      shown += c;
    } else if (c == u'\n') {
      shown += QStringLiteral("\\n");
    } else if (c == u'\r') {
      shown += QStringLiteral("\\r");
    } else if (c == u'\t') {
      shown += QStringLiteral("\\t");
    } else if (c.unicode() <= 0x7F) {
      shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
  }
  return shown;
}

}  // namespace tallwick

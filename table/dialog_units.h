#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace tallwick {

// Dialog layouts are given in dialog units, as the templates of the original
// dialogs fix them: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its height. Converting them
// from the application font keeps every form in proportion to the desktop's
// text size and scaling.
class DialogUnits final {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const { return (units * baseX_ + 2) / 4; }
  int Y(int units) const { return (units * baseY_ + 4) / 8; }
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }

 private:
  int baseX_;
  int baseY_;
};

}  // namespace tallwick

#include "table/preview_delegate.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <vector>

#include "table/preview_model.h"

namespace tallwick {
namespace {

struct Run {
  QString text;
  bool marked;
};

// text cut into runs of marked and unmarked units by spans (start, length,
// ...).
std::vector<Run> RunsOf(QStringView text, const QList<int>& spans) {
  std::vector<Run> runs;
  qsizetype at = 0;
  for (qsizetype i = 0; i + 1 < spans.size(); i += 2) {
    const qsizetype begin = std::clamp<qsizetype>(spans[i], at, text.size());
    const qsizetype end = std::clamp<qsizetype>(begin + spans[i + 1], begin, text.size());
    if (begin > at) runs.push_back(Run{text.mid(at, begin - at).toString(), false});
    if (end > begin) runs.push_back(Run{text.mid(begin, end - begin).toString(), true});
    at = end;
  }
  if (at < text.size()) runs.push_back(Run{text.mid(at).toString(), false});
  return runs;
}

bool AnyMarked(const QList<int>& spans, qsizetype begin, qsizetype end) {
  for (qsizetype i = 0; i + 1 < spans.size(); i += 2) {
    if (spans[i] < end && spans[i] + spans[i + 1] > begin) return true;
  }
  return false;
}

}  // namespace

void PreviewDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // A folder's end and a name's both matter; a cause begins with its gist.
  option->textElideMode = index.column() == PreviewModel::kResult ? Qt::ElideRight : Qt::ElideMiddle;
}

void PreviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QList<int> spans = index.data(PreviewModel::kChangedRole).value<QList<int>>();
  if (spans.isEmpty()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QString text = item.text;
  item.text.clear();
  const QWidget* widget = item.widget;
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  // The ground, the selection and the focus as for any cell, then the text.
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).adjusted(margin, 0, -margin, 0);

  QFont bold = item.font;
  bold.setBold(true);
  const QFontMetrics plainMetrics(item.font);
  const QFontMetrics boldMetrics(bold);
  const bool selected = (item.state & QStyle::State_Selected) != 0;
  const QPalette::ColorGroup group = (item.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
                                     : (item.state & QStyle::State_Active) != 0 ? QPalette::Active
                                                                                : QPalette::Inactive;
  const QColor ink =
      selected ? item.palette.color(group, QPalette::HighlightedText) : item.palette.color(group, QPalette::Text);
  const QVariant foreground = index.data(Qt::ForegroundRole);
  const QColor textColour = !selected && foreground.canConvert<QColor>() ? foreground.value<QColor>() : ink;
  const QColor tint = selected                               ? QColor(255, 255, 255, 80)
                      : index.column() == PreviewModel::kOld ? QColor(255, 215, 215)
                                                             : QColor(205, 240, 205);

  // Too wide: cut in the middle, measured in bold so that it fits; the cut
  // is marked when it hides a change.
  std::vector<Run> runs = RunsOf(text, spans);
  int width = 0;
  for (const Run& run : runs) width += (run.marked ? boldMetrics : plainMetrics).horizontalAdvance(run.text);
  if (width > area.width()) {
    const QString shown = boldMetrics.elidedText(text, Qt::ElideMiddle, area.width());
    const qsizetype cut = shown.indexOf(QChar(0x2026));
    if (cut < 0) {
      runs = RunsOf(shown, spans);
    } else {
      // The head keeps its places; the tail moves to stand behind the cut,
      // which is marked where it hides a change.
      const qsizetype tail = shown.size() - cut - 1;
      const qsizetype tailStart = text.size() - tail;
      QList<int> ordered;
      for (qsizetype i = 0; i + 1 < spans.size(); i += 2) {
        const qsizetype begin = spans[i];
        const qsizetype end = std::min(begin + spans[i + 1], cut);
        if (begin < end) ordered.append({static_cast<int>(begin), static_cast<int>(end - begin)});
      }
      if (AnyMarked(spans, cut, tailStart)) ordered.append({static_cast<int>(cut), 1});
      for (qsizetype i = 0; i + 1 < spans.size(); i += 2) {
        const qsizetype begin = std::max<qsizetype>(spans[i], tailStart);
        const qsizetype end = spans[i] + spans[i + 1];
        if (begin < end) ordered.append({static_cast<int>(begin - tailStart + cut + 1), static_cast<int>(end - begin)});
      }
      runs = RunsOf(shown, ordered);
    }
  }

  painter->save();
  painter->setClipRect(area);
  int x = area.left();
  for (const Run& run : runs) {
    const QFontMetrics& metrics = run.marked ? boldMetrics : plainMetrics;
    const int advance = metrics.horizontalAdvance(run.text);
    const QRect box(x, area.top(), advance, area.height());
    if (run.marked) {
      painter->fillRect(box.adjusted(0, 1, 0, -1), tint);
      painter->setFont(bold);
    } else {
      painter->setFont(item.font);
    }
    painter->setPen(textColour);
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, run.text);
    x += advance;
  }
  painter->restore();
}

}  // namespace tallwick

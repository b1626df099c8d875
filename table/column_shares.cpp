#include "table/column_shares.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <numeric>

namespace tallwick {

ColumnShares::ColumnShares(QTableView& view, std::vector<double> shares)
    : QObject(&view), view_(view), shares_(std::move(shares)) {
  QHeaderView& header = *view_.horizontalHeader();
  header.setStretchLastSection(false);
  header.setSectionResizeMode(QHeaderView::Interactive);
  view_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_.viewport()->installEventFilter(this);
  connect(&header, &QHeaderView::sectionResized, this, &ColumnShares::OnSectionResized);
  Apply();
}

bool ColumnShares::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_.viewport() && event->type() == QEvent::Resize) Apply();
  return QObject::eventFilter(watched, event);
}

void ColumnShares::Apply() {
  const int count = std::min(static_cast<int>(shares_.size()), view_.horizontalHeader()->count());
  if (count == 0) return;
  const int width = view_.viewport()->width();
  const double total = std::accumulate(shares_.begin(), shares_.begin() + count, 0.0);
  if (width <= 0 || total <= 0) return;
  const int least = view_.horizontalHeader()->minimumSectionSize();
  applying_ = true;
  int used = 0;
  for (int column = 0; column < count; ++column) {
    // The last column takes what rounding left, so the columns fill the
    // view exactly.
    const int share = column + 1 == count ? width - used
                                          : static_cast<int>(width * shares_[static_cast<std::size_t>(column)] / total);
    const int columnWidth = std::max(least, share);
    view_.setColumnWidth(column, columnWidth);
    used += columnWidth;
  }
  applying_ = false;
}

void ColumnShares::OnSectionResized(int column, int /*oldWidth*/, int newWidth) {
  if (applying_ || column < 0 || column >= static_cast<int>(shares_.size())) return;
  // The last column has nothing to its right to take from: it keeps what is
  // left.
  if (column + 1 == static_cast<int>(shares_.size())) {
    Apply();
    return;
  }
  const int width = view_.viewport()->width();
  if (width <= 0) return;
  // The columns to the right give up or take what this one gained, in
  // proportion to their shares.
  const double total = std::accumulate(shares_.begin(), shares_.end(), 0.0);
  const double after = std::clamp(total * newWidth / width, 0.0, total * 0.9);
  const double rest = std::accumulate(shares_.begin() + column + 1, shares_.end(), 0.0);
  const double left = total - std::accumulate(shares_.begin(), shares_.begin() + column, 0.0) - after;
  if (rest > 0 && left > 0) {
    for (std::size_t i = static_cast<std::size_t>(column) + 1; i < shares_.size(); ++i) shares_[i] *= left / rest;
    shares_[static_cast<std::size_t>(column)] = after;
  }
  Apply();
}

}  // namespace tallwick

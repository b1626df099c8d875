#pragma once

#include <QStyledItemDelegate>

namespace tallwick {

// Draws the preview's cells: the folder cut in the middle, the cause cut
// at its end, and in "Alt" and "Neu" the characters that go and that come
// in bold on a tinted ground (a blank that goes shows as a tinted gap), so
// that the change can be seen without telling colours apart.
class PreviewDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace tallwick

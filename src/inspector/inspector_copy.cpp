/*
 * Adds copy actions to the inspector's tree, list and hex view, and finds the deepest tree item
 * whose bytes cover an offset. Each action sits in its view's context menu. Three of the four also
 * answer Ctrl+C while focus is in that view. One update lambda enables each action only when its
 * view has something to copy, and it runs again when the tree's current item, the list's selection
 * or the hex view's bytes change.
 */
#include "inspector_copy.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QTreeWidget>

#include "hex_view.h"

namespace vorlane {

namespace {

// An item without an offset role ends the search on that branch, and children are searched only
// when their parent covers the offset. The range is half-open: offset 10 with length 4 covers 10
// to 13. The first child that matches wins.
QTreeWidgetItem* DeepestAt(QTreeWidgetItem* item, std::size_t offset) {
  const QVariant start = item->data(kFieldColumn, kFieldOffsetRole);
  const std::size_t length = item->data(kFieldColumn, kFieldLengthRole).toULongLong();
  // Comparing offset - start with length avoids the overflow that start + length could hit.
  if (!start.isValid() || offset < start.toULongLong() || offset - start.toULongLong() >= length) return nullptr;
  for (int i = 0; i < item->childCount(); ++i) {
    if (QTreeWidgetItem* child = DeepestAt(item->child(i), offset)) return child;
  }
  return item;
}

QAction* CopyAction(QWidget& owner, const QString& text, const char* name, bool onCtrlC) {
  auto* action = new QAction(text, &owner);
  action->setObjectName(QLatin1String(name));
  if (onCtrlC) {
    action->setShortcut(QKeySequence::Copy);
    // With this context only the focused view's Ctrl+C fires, so the three shortcuts do not clash.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
  owner.addAction(action);
  // The view's right-click menu lists the actions added to it.
  owner.setContextMenuPolicy(Qt::ActionsContextMenu);
  return action;
}

void ToClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

}  // namespace

QString FieldValueText(const QTreeWidgetItem& item) { return item.text(kValueColumn); }

QString FieldText(const QTreeWidgetItem& item) {
  const QString value = item.text(kValueColumn);
  QString text = value.isEmpty() ? item.text(kFieldColumn) : item.text(kFieldColumn) + QStringLiteral(": ") + value;
  const QString abbrev = item.data(kFieldColumn, kFieldAbbrevRole).toString();
  if (!abbrev.isEmpty()) text += QStringLiteral(" [") + abbrev + QLatin1Char(']');
  return text;
}

QString RowsText(const QAbstractItemModel& model, const QList<int>& rows) {
  QStringList lines;
  for (const int row : rows) {
    QStringList cells;
    // Every column of the model, read through its display role, so the text matches what is shown.
    for (int c = 0; c < model.columnCount(); ++c) cells << model.index(row, c).data().toString();
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n'));
}

QTreeWidgetItem* FieldAt(QTreeWidget& tree, std::size_t offset) {
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    if (QTreeWidgetItem* found = DeepestAt(tree.topLevelItem(i), offset)) return found;
  }
  return nullptr;
}

void AddCopyActions(QTreeWidget& tree, QTableView& list, HexView& hex) {
  QAction* value = CopyAction(tree, QStringLiteral("Copy value"), "actCopyValue", false);
  QAction* field = CopyAction(tree, QStringLiteral("Copy field"), "actCopyField", true);
  QAction* row = CopyAction(list, QStringLiteral("Copy row"), "actCopyRow", true);
  QAction* bytes = CopyAction(hex, QStringLiteral("Copy bytes as hex"), "actCopyBytes", true);
  // Reads the tree's current item each time an action fires, not when the actions are made.
  auto current = [&tree] { return tree.currentItem(); };
  QObject::connect(value, &QAction::triggered, &tree, [current] {
    if (const QTreeWidgetItem* item = current()) ToClipboard(FieldValueText(*item));
  });
  QObject::connect(field, &QAction::triggered, &tree, [current] {
    if (const QTreeWidgetItem* item = current()) ToClipboard(FieldText(*item));
  });
  QObject::connect(row, &QAction::triggered, &list, [&list] {
    QList<int> rows;
    for (const QModelIndex& index : list.selectionModel()->selectedRows()) rows << index.row();
    // selectedRows comes in selection order; sorting makes the copied lines follow the list's
    // order.
    std::sort(rows.begin(), rows.end());
    if (!rows.isEmpty()) ToClipboard(RowsText(*list.model(), rows));
  });
  QObject::connect(bytes, &QAction::triggered, &hex, [&hex] {
    if (!hex.bytes().empty()) ToClipboard(hex.SelectedHex());
  });
  // Each is offered only when it has something to copy.
  // The views go one by one when the window does.
  auto update = [tree = QPointer<QTreeWidget>(&tree), list = QPointer<QTableView>(&list),
                 hex = QPointer<HexView>(&hex), value, field, row, bytes] {
    // A view already gone makes the whole update a no-op.
    if (!tree || !list || !hex) return;
    value->setEnabled(tree->currentItem() != nullptr);
    field->setEnabled(tree->currentItem() != nullptr);
    row->setEnabled(list->selectionModel() != nullptr && list->selectionModel()->hasSelection());
    bytes->setEnabled(!hex->bytes().empty());
  };
  update();
  QObject::connect(&tree, &QTreeWidget::currentItemChanged, &tree, update);
  QObject::connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, &list, update);
  QObject::connect(&hex, &HexView::bytesChanged, &hex, update);
}

}  // namespace vorlane

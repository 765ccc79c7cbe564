// Copying out of the traffic inspector, and finding a byte's field: the
// context menus (and Ctrl+C) of the decoded tree, the list and the bytes.
#pragma once

#include <cstddef>

#include <QList>
#include <QString>

class QAbstractItemModel;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace vorlane {

class HexView;

// The decoded tree's items carry the bytes their field covers.
// The field tree's columns.
enum TreeColumn { kFieldColumn, kValueColumn, kOffsetColumn, kLengthColumn, kNoteColumn };
inline constexpr int kFieldOffsetRole = Qt::UserRole + 1;
inline constexpr int kFieldLengthRole = Qt::UserRole + 2;
// ... and the field's display-filter name (FieldNode::abbrev), when it has one.
inline constexpr int kFieldAbbrevRole = Qt::UserRole + 3;

// "Copy value": the value as the tree shows it. "Copy field": the name, the
// value and the filter name ("Transport index: 20 [vorlane.lookup.transport_index]";
// the name alone when it has no value, nothing in brackets without a filter name).
QString FieldValueText(const QTreeWidgetItem& item);
QString FieldText(const QTreeWidgetItem& item);
// "Copy row": each row's cells as shown, tab-separated, a line each.
QString RowsText(const QAbstractItemModel& model, const QList<int>& rows);
// The deepest field whose bytes hold this offset; nullptr when none does.
QTreeWidgetItem* FieldAt(QTreeWidget& tree, std::size_t offset);

// The copy actions, each in its view's context menu and on Ctrl+C there:
// "Copy value" and "Copy field" (the tree), "Copy row" (the list), "Copy
// bytes as hex" (the highlighted bytes, or the whole message when none are).
void AddCopyActions(QTreeWidget& tree, QTableView& list, HexView& hex);

}  // namespace vorlane

/*
 * Keeps the selection as a set of uuids, read from each row's key in the grid's model, so it does
 * not depend on row numbers. The window passes key and click events in; each becomes either a
 * toggle of one row or an extension from the anchor, which is the uuid last toggled or extended
 * to. Every change emits changed. selectShown and clearShown act only on the rows the grid shows,
 * while dropVanished and tableRows compare the set with the table's uuid field.
 */
#include "GridSelection.h"

#include "MemTable.h"
#include "StringGrid.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

GridSelection::GridSelection(TStringGrid *grid, TGridColumn *checkColumn, QObject *parent)
    : QObject(parent), m_grid(grid), m_checkColumn(checkColumn) {}

void GridSelection::selectShown() {
  for (int r = 0; r < m_grid->RowCount(); ++r) {
    const QString uuid = m_grid->gridModel()->rowKey(r);
    // Rows without a key are skipped, so an empty uuid never enters the set.
    if (!uuid.isEmpty())
      m_selected.insert(uuid);
  }
  emit changed();
}

void GridSelection::clearShown() {
  for (int r = 0; r < m_grid->RowCount(); ++r)
    m_selected.remove(m_grid->gridModel()->rowKey(r));
  m_anchor.clear();
  emit changed();
}

void GridSelection::toggleRow(int row) {
  const QString uuid = m_grid->gridModel()->rowKey(row);
  if (uuid.isEmpty())
    return;
  // remove returns false when the uuid was absent, so one lookup decides between unselecting and
  // selecting.
  if (!m_selected.remove(uuid))
    m_selected.insert(uuid);
  m_anchor = uuid;
  emit changed();
}

// Every row from the anchor to `row` takes the anchor's state; without an
// anchor shown, the row alone is selected.
void GridSelection::extendTo(int row) {
  const QString uuid = m_grid->gridModel()->rowKey(row);
  if (uuid.isEmpty())
    return;
  int from = -1;
  for (int r = 0; r < m_grid->RowCount() && !m_anchor.isEmpty(); ++r)
    if (m_grid->gridModel()->rowKey(r) == m_anchor) {
      from = r;
      break;
    }
  // Example: with the anchor shown at row 2 and selected, Shift on row 5 selects rows 2 to 5; had
  // row 2 been unselected, rows 2 to 5 would be unselected. An anchor the filter hides gives from
  // = row, so only that row is selected.
  const bool select = from < 0 || m_selected.contains(m_anchor);
  if (from < 0)
    from = row;
  for (int r = std::min(from, row); r <= std::max(from, row); ++r) {
    const QString key = m_grid->gridModel()->rowKey(r);
    if (select)
      m_selected.insert(key);
    else
      m_selected.remove(key);
  }
  m_anchor = uuid;
  emit changed();
}

bool GridSelection::key(QKeyEvent *event) {
  if (event->key() != Qt::Key_Space)
    return false;
  const QModelIndex current = m_grid->currentIndex();
  if (current.isValid()) {
    if (event->modifiers() & Qt::ShiftModifier)
      extendTo(current.row());
    else
      toggleRow(current.row());
  }
  // Space is consumed even when there is no current row, so the grid never acts on it itself.
  return true;
}

bool GridSelection::click(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return false;
  const QModelIndex index = m_grid->indexAt(event->position().toPoint());
  if (!index.isValid())
    return false;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool onCheck = index.column() == m_grid->columnIndex(m_checkColumn);
  if (!shift && !onCheck)
    return false; // a plain click on a row still opens the user
  // Press acts; release and double click are swallowed so that the row's
  // click does not open the user as well.
  if (event->type() == QEvent::MouseButtonPress) {
    m_grid->setCurrentIndex(index);
    if (shift)
      extendTo(index.row());
    else
      toggleRow(index.row());
  }
  return true;
}

void GridSelection::dropVanished(const TMemTable &table) {
  if (m_selected.isEmpty())
    return;
  QSet<QString> present;
  const int field = table.findField(QStringLiteral("uuid"));
  for (int r = 0; r < table.rowCount(); ++r)
    present.insert(table.value(r, field));
  m_selected.intersect(present);
  emit changed();
}

QVector<int> GridSelection::tableRows(const TMemTable &table) const {
  QVector<int> rows;
  if (m_selected.isEmpty())
    return rows;
  const int uuidField = table.findField(QStringLiteral("uuid"));
  if (uuidField < 0)
    return rows;
  QSet<int> taken;
  for (int row : table.visibleRows()) {
    if (m_selected.contains(table.value(row, uuidField))) {
      rows << row;
      taken.insert(row);
    }
  }
  // Example: visibleRows [3, 1] with selected uuids in rows 1, 3 and 4 gives [3, 1, 4]; taken
  // keeps rows 3 and 1 from being added twice.
  for (int row = 0; row < table.rowCount(); ++row)
    if (!taken.contains(row) && m_selected.contains(table.value(row, uuidField)))
      rows << row;
  return rows;
}

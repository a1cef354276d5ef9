#pragma once
// The users selected in the main window's grid, by uuid, and the gestures
// that change them: Space and a click on the check column toggle a row,
// Shift extends from the last row toggled. The window owns it, decides when
// the gestures apply (the selection toggle) and shows the count.

#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class QKeyEvent;
class QMouseEvent;
class TGridColumn;
class TMemTable;
class TStringGrid;

class GridSelection final : public QObject {
  Q_OBJECT
public:
  GridSelection(TStringGrid *grid, TGridColumn *checkColumn, QObject *parent = nullptr);

  // Kept across sort, filter and reload.
  const QSet<QString> &uuids() const { return m_selected; }

  // Gestures on the grid; true when the event was one.
  bool key(QKeyEvent *event);
  bool click(QMouseEvent *event);
  // Every row the grid shows, selected or unselected.
  void selectShown();
  void clearShown();
  // Drops the users no longer in the table.
  void dropVanished(const TMemTable &table);
  // Storage rows of the selected users: those the grid shows in its order,
  // then those the filter hides, in the table's order.
  QVector<int> tableRows(const TMemTable &table) const;

signals:
  void changed();

private:
  void toggleRow(int row);
  void extendTo(int row);

  TStringGrid *m_grid;
  TGridColumn *m_checkColumn;
  QSet<QString> m_selected;
  QString m_anchor; // uuid of the row a Shift gesture extends from
};

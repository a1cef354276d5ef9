// Main window: the users grid (columns, refill, widths, sort, row click).
#include "FLarkspan.h"

#include "ActivityIndicator.h"
#include "APIWazo.h"
#include "FUser.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <optional>

void TFMainLarkspan::buildGrid() {
  StringGrid = new TStringGrid(MainLayout1);
  StringGrid->setObjectName(QStringLiteral("StringGrid"));
  CheckColumn1 = new TGridColumn(QStringLiteral("CheckColumn1"), QStringLiteral("Check"), 40, StringGrid);
  StringGrid->AddColumn(CheckColumn1);
  StringGrid->setColumnHidden(StringGrid->columnIndex(CheckColumn1), true);
  buildNoMatchPanel();
}

// One column per table field that has no column of its name yet; running
// it again adds nothing.
void TFMainLarkspan::setupGridColumns() {
  QSet<QString> existing;
  for (const TGridColumn *column : StringGrid->Columns())
    existing.insert(column->objectName().toCaseFolded());
  for (int f = 0; f < UserTable->fieldCount(); ++f) {
    const TMemField &field = UserTable->field(f);
    if (existing.contains(field.name.toCaseFolded()))
      continue;
    StringGrid->AddColumn(new TGridColumn(field.name, field.displayLabel, field.size, StringGrid));
    existing.insert(field.name.toCaseFolded());
  }
}

void TFMainLarkspan::RefreshGrid() {
  if (!UserTable)
    return;
  StringGrid->setUpdatesEnabled(false);
  const auto resume = qScopeGuard([this] { StringGrid->setUpdatesEnabled(true); });

  // The rows in sort order through the filter: a shared copy, so a later
  // sort or filter of the table does not move the grid's rows.
  QVector<int> rows = UserTable->visibleRows();
  QVector<int> fieldOfColumn(StringGrid->ColumnCount(), -1);
  for (int c = 0; c < StringGrid->ColumnCount(); ++c) // tied by name, whatever the column's position
    fieldOfColumn[c] = UserTable->findField(StringGrid->Column(c)->objectName());
  StringGrid->selectionModel()->clear();
  StringGrid->gridModel()->replaceRows(UserTable, std::move(rows), std::move(fieldOfColumn));

  showRowCount();
  showFilterState();
  StringGridApplyStyleLookup(StringGrid);
  if (bForceAutoSizeCol)
    AutoSizeColumns(StringGrid);
}

namespace {
// The width that shows the header and every cell of a column whole; none
// when `filledOnly` and no cell holds text.
std::optional<int> fittedWidth(const TStringGrid &grid, int c, const QFontMetricsF &metrics, bool filledOnly) {
  int width = qRound(metrics.horizontalAdvance(grid.Column(c)->Header));
  bool filled = false;
  for (int r = 0; r < grid.RowCount(); ++r) {
    const QString &text = grid.Cells(c, r);
    filled = filled || !text.isEmpty();
    width = std::max(width, qRound(metrics.horizontalAdvance(text)));
  }
  if (filledOnly && !filled)
    return std::nullopt;
  return width + 15;
}
} // namespace

void TFMainLarkspan::AutoSizeColumns(TStringGrid *Grid) {
  const QFontMetricsF metrics(Grid->font());
  for (int c = 0; c < Grid->ColumnCount(); ++c) {
    const TGridColumn *column = Grid->Column(c);
    if (!Grid->isColumnVisible(column))
      continue; // hidden columns keep their width
    Grid->setColumnWidth(column, *fittedWidth(*Grid, c, metrics, false));
  }
}

void TFMainLarkspan::fitColumns(const QStringList &fields) {
  const QFontMetricsF metrics(StringGrid->font());
  for (int c = 0; c < StringGrid->ColumnCount(); ++c) {
    const TGridColumn *column = StringGrid->Column(c);
    if (!StringGrid->isColumnVisible(column) || !fields.contains(column->objectName(), Qt::CaseInsensitive))
      continue;
    // A column still empty keeps its width until its list comes.
    if (const std::optional<int> width = fittedWidth(*StringGrid, c, metrics, true))
      StringGrid->setColumnWidth(column, *width);
  }
}

// The header shows which column the list was last sorted by (not the
// direction).
void TFMainLarkspan::StringGridApplyStyleLookup(QObject *) {
  for (TGridColumn *column : StringGrid->Columns())
    column->HeaderBold = column->Tag == 1;
  StringGrid->gridModel()->headersRestyled(StringGrid->horizontalHeader()->font());
}

void TFMainLarkspan::StringGridHeaderClick(TGridColumn *Column) {
  if (!UserTable || !Column || UserTable->findField(Column->objectName()) < 0)
    return;
  const QString name = Column->objectName();
  // The toggle compares with the current specification only: ascending
  // unless this very field is sorted ascending now.
  if (UserTable->indexFieldNames() == name)
    UserTable->setIndexFieldNames(name + QStringLiteral(":D"));
  else
    UserTable->setIndexFieldNames(name);
  for (TGridColumn *column : StringGrid->Columns())
    column->Tag = 0;
  Column->Tag = 1;
  RefreshGrid();
}

void TFMainLarkspan::StringGridMouseMove(QObject *, Qt::KeyboardModifiers, qreal, qreal Y) {
  const int row = StringGrid->rowAt(int(Y));
  if (row < 0)
    return;
  QModelIndex current = StringGrid->currentIndex();
  if (current.isValid() && current.row() == row)
    return;
  int column = current.isValid() ? current.column() : StringGrid->horizontalHeader()->logicalIndexAt(0);
  if (column < 0)
    column = 0;
  // Following the pointer must not scroll the grid sideways to the current
  // column; keyboard moves still scroll.
  const bool autoScroll = StringGrid->hasAutoScroll();
  StringGrid->setAutoScroll(false);
  StringGrid->selectionModel()->setCurrentIndex(StringGrid->model()->index(row, column),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  StringGrid->setAutoScroll(autoScroll);
}

// The user is read from what the grid shows in the row, not from the table.
void TFMainLarkspan::StringGridCellClick(TGridColumn *, int Row) {
  if (m_released || !FFormUser || Row < 0 || Row >= StringGrid->RowCount())
    return;
  TUser user;
  for (int c = 0; c < StringGrid->ColumnCount(); ++c)
    if (QString *field = UserField(user, StringGrid->Column(c)->objectName()))
      *field = StringGrid->Cells(c, Row);
  if (user.uuid.isEmpty())
    return;
  // During a reload the row may still lack its permission and DID: the
  // dialog opens on the same user once the list is read.
  const QString uuid = user.uuid;
  if (waitForReload(QStringLiteral("%1 %2 opens once the list is read").arg(user.firstname, user.lastname).trimmed(),
                    [this, uuid] {
                      for (int r = 0; r < StringGrid->RowCount(); ++r)
                        if (StringGrid->gridModel()->rowKey(r) == uuid) {
                          StringGridCellClick(nullptr, r);
                          return;
                        }
                    }))
    return;
  TResExtract res;
  TUpdateReport report;
  {
    TBusyScope busy(*this);
    // The update's requests run once the dialog has closed: the indicator,
    // with its Cancel, shows from then on.
    const QMetaObject::Connection closed = connect(FFormUser, &QDialog::finished, this, [this] {
      ActivityCircle->show();
      centreActivityIndicator();
    });
    FFormUser->ShowAndGet(user, res, &report);
    disconnect(closed);
    if (m_released)
      return;
    if (!isReloading())
      ActivityCircle->hide();
    showOutcome(report.statusText());
    // After a cancel nothing more goes to the exchange, not even the reload.
    if (res.iRes != -1 || report.cancelled || busy.cancelled())
      return;
  }
  // The reload reads the edited user first, so its row shows the exchange's
  // state at once, and leaves the window usable while the lists come.
  m_outcomeBeforeReload = report.statusText();
  if (m_closedWhileBusy) // closed while the update ran
    return;
  TReloadOptions options;
  options.editedUserId = user.id;
  runReload(options);
}

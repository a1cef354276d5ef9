// Main window: selecting users (by uuid) and the commands that act on the
// selection, and the journal's window.
#include "FLarkspan.h"

#include "APIWazo.h"
#include "CancelInput.h"
#include "ErrorReport.h"
#include "FBatch.h"
#include "FHistory.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <optional>

namespace {
QToolButton *toolButton(QWidget *parent, const char *name, const QString &text, const QString &hint, int width) {
  auto *button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(text);
  button->setToolTip(hint);
  button->setFixedSize(width, 57);
  button->setAutoRaise(true);
  return button;
}
} // namespace

void TFMainLarkspan::buildSelection(QLayout *toolRow) {
  BtnSelect = toolButton(ToolBar1, "BtnSelect", QStringLiteral("Select"),
                         QStringLiteral("Show the selection column to change many users at once"), 70);
  BtnSelect->setCheckable(true);
  BtnSelectAll = toolButton(ToolBar1, "BtnSelectAll", QStringLiteral("Select all shown"),
                            QStringLiteral("Select every user the filter shows"), 120);
  BtnSelectClear = toolButton(ToolBar1, "BtnSelectClear", QStringLiteral("Clear"),
                              QStringLiteral("Unselect every user the filter shows"), 60);
  BtnChangeSelected = toolButton(ToolBar1, "BtnChangeSelected", QStringLiteral("Change selected…"),
                                 QStringLiteral("Change the call permission or the DID of the selected users"), 130);
  BtnHistory = toolButton(ToolBar1, "BtnHistory", QStringLiteral("History"),
                          QStringLiteral("Every change sent to the exchange, and undo of a batch"), 70);
  for (QWidget *w : {BtnSelect, BtnSelectAll, BtnSelectClear, BtnChangeSelected, BtnHistory})
    toolRow->addWidget(w);
  for (QWidget *w : {BtnSelectAll, BtnSelectClear, BtnChangeSelected})
    w->hide();

  QStatusBar *status = statusBar();
  if (status->objectName().isEmpty())
    status->setObjectName(QStringLiteral("StatusBar"));
  LblSelected = new QLabel(status);
  LblSelected->setObjectName(QStringLiteral("LblSelected"));
  status->addPermanentWidget(LblSelected);
  LblSelected->hide();

  FormBatch = new TFormBatch(this);
  FormHistory = new TFormHistory(this);
}

void TFMainLarkspan::connectSelection() {
  connect(BtnSelect, &QToolButton::toggled, this, guarded("BtnSelectClick", [this] { BtnSelectClick(BtnSelect); }));
  connect(BtnSelectAll, &QToolButton::clicked, this,
          guarded("BtnSelectAllClick", [this] { BtnSelectAllClick(BtnSelectAll); }));
  connect(BtnSelectClear, &QToolButton::clicked, this,
          guarded("BtnSelectClearClick", [this] { BtnSelectClearClick(BtnSelectClear); }));
  connect(BtnChangeSelected, &QToolButton::clicked, this,
          guarded("BtnChangeSelectedClick", [this] { BtnChangeSelectedClick(BtnChangeSelected); }));
  connect(BtnHistory, &QToolButton::clicked, this, guarded("BtnHistoryClick", [this] { BtnHistoryClick(BtnHistory); }));
}

bool TFMainLarkspan::selectMode() const {
  return BtnSelect->isChecked();
}

void TFMainLarkspan::BtnSelectClick(QObject *) {
  const bool on = selectMode();
  const int checkColumn = StringGrid->columnIndex(CheckColumn1);
  StringGrid->setColumnHidden(checkColumn, !on);
  // Wide enough for its header (the style's padding on either side).
  if (on)
    StringGrid->setColumnWidth(
        CheckColumn1,
        std::max(CheckColumn1->Width,
                 StringGrid->horizontalHeader()->fontMetrics().horizontalAdvance(CheckColumn1->Header) + 24));
  StringGrid->gridModel()->setChecksShown(on);
  for (QWidget *w : {BtnSelectAll, BtnSelectClear, BtnChangeSelected})
    w->setVisible(on);
  selectionChanged();
}

void TFMainLarkspan::BtnSelectAllClick(QObject *) {
  for (int r = 0; r < StringGrid->RowCount(); ++r) {
    const QString uuid = StringGrid->gridModel()->rowKey(r);
    if (!uuid.isEmpty())
      m_selected.insert(uuid);
  }
  selectionChanged();
}

void TFMainLarkspan::BtnSelectClearClick(QObject *) {
  for (int r = 0; r < StringGrid->RowCount(); ++r)
    m_selected.remove(StringGrid->gridModel()->rowKey(r));
  m_anchor.clear();
  selectionChanged();
}

QVector<int> TFMainLarkspan::selectedTableRows() const {
  QVector<int> rows;
  if (!UserTable || m_selected.isEmpty())
    return rows;
  const int uuidField = UserTable->findField(QStringLiteral("uuid"));
  if (uuidField < 0)
    return rows;
  QSet<int> taken;
  for (int row : UserTable->visibleRows()) {
    if (m_selected.contains(UserTable->value(row, uuidField))) {
      rows << row;
      taken.insert(row);
    }
  }
  for (int row = 0; row < UserTable->rowCount(); ++row)
    if (!taken.contains(row) && m_selected.contains(UserTable->value(row, uuidField)))
      rows << row;
  return rows;
}

void TFMainLarkspan::BtnChangeSelectedClick(QObject *) {
  if (m_released || !UserTable || m_selected.isEmpty())
    return;
  // The batch plans from every column: it waits for the whole list.
  if (waitForReload(QStringLiteral("Change selected opens once the list is read"),
                    [this] { BtnChangeSelectedClick(BtnChangeSelected); }))
    return;
  // The selected users in the order the grid shows them, then those the
  // filter hides, in the table's order.
  QList<TUser> users;
  for (int row : selectedTableRows())
    users << UserOfTableRow(row);
  TResExtract res;
  {
    TBusyScope busy(*this);
    FormBatch->ShowAndGet(users, res);
  }
  // Once the window has closed: the reload leaves the window usable.
  if (res.iRes == -1 && !m_closedWhileBusy)
    BtnReloadClick(nullptr);
}

void TFMainLarkspan::BtnHistoryClick(QObject *) {
  if (m_released)
    return;
  if (waitForReload(QStringLiteral("The history opens once the list is read"), [this] { BtnHistoryClick(BtnHistory); }))
    return;
  // The window is busy while the history is open, and usable again as soon
  // as it closes, even while the reload of an undo still reads the lists.
  std::optional<TBusyScope> busy(std::in_place, *this);
  const auto closed = connect(FormHistory, &QDialog::finished, this, [&busy] { busy.reset(); });
  TResExtract res;
  // The grid behind shows what an undo left as soon as it ran, so the
  // window's own "something was sent" needs no reload of its own. While
  // the lists are read the history takes input, its undo waits (an undo
  // plans from the list).
  const auto undone = connect(FormHistory, &TFormHistory::undoFinished, this, [this] {
    if (!FormHistory->lastUndoSent() || m_closedWhileBusy)
      return;
    FormHistory->setListLoading(true);
    SetLiveDuringWait(FormHistory, true);
    const auto live = qScopeGuard([this] {
      SetLiveDuringWait(FormHistory, false);
      FormHistory->setListLoading(false);
    });
    runReload(TReloadOptions(), true);
  });
  FormHistory->ShowAndGet(res);
  disconnect(undone);
  disconnect(closed);
}

void TFMainLarkspan::toggleRow(int row) {
  const QString uuid = StringGrid->gridModel()->rowKey(row);
  if (uuid.isEmpty())
    return;
  if (!m_selected.remove(uuid))
    m_selected.insert(uuid);
  m_anchor = uuid;
  selectionChanged();
}

// Every row from the anchor to `row` takes the anchor's state; without an
// anchor shown, the row alone is selected.
void TFMainLarkspan::extendTo(int row) {
  const QString uuid = StringGrid->gridModel()->rowKey(row);
  if (uuid.isEmpty())
    return;
  int from = -1;
  for (int r = 0; r < StringGrid->RowCount() && !m_anchor.isEmpty(); ++r)
    if (StringGrid->gridModel()->rowKey(r) == m_anchor) {
      from = r;
      break;
    }
  const bool select = from < 0 || m_selected.contains(m_anchor);
  if (from < 0)
    from = row;
  for (int r = std::min(from, row); r <= std::max(from, row); ++r) {
    const QString key = StringGrid->gridModel()->rowKey(r);
    if (select)
      m_selected.insert(key);
    else
      m_selected.remove(key);
  }
  m_anchor = uuid;
  selectionChanged();
}

bool TFMainLarkspan::selectionKey(QKeyEvent *event) {
  if (!selectMode() || event->key() != Qt::Key_Space)
    return false;
  const QModelIndex current = StringGrid->currentIndex();
  if (current.isValid()) {
    if (event->modifiers() & Qt::ShiftModifier)
      extendTo(current.row());
    else
      toggleRow(current.row());
  }
  return true;
}

bool TFMainLarkspan::selectionClick(QMouseEvent *event) {
  if (!selectMode() || event->button() != Qt::LeftButton)
    return false;
  const QModelIndex index = StringGrid->indexAt(event->position().toPoint());
  if (!index.isValid())
    return false;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool onCheck = index.column() == StringGrid->columnIndex(CheckColumn1);
  if (!shift && !onCheck)
    return false; // a plain click on a row still opens the user
  // Press acts; release and double click are swallowed so that the row's
  // click does not open the user as well.
  if (event->type() == QEvent::MouseButtonPress) {
    StringGrid->setCurrentIndex(index);
    if (shift)
      extendTo(index.row());
    else
      toggleRow(index.row());
  }
  return true;
}

void TFMainLarkspan::dropVanishedSelection() {
  if (m_selected.isEmpty() || !UserTable)
    return;
  QSet<QString> present;
  const int field = UserTable->findField(QStringLiteral("uuid"));
  for (int r = 0; r < UserTable->rowCount(); ++r)
    present.insert(UserTable->value(r, field));
  m_selected.intersect(present);
  selectionChanged();
}

void TFMainLarkspan::selectionChanged() {
  LblSelected->setText(QStringLiteral("%1 selected").arg(m_selected.size()));
  LblSelected->setVisible(selectMode());
  BtnChangeSelected->setEnabled(!m_selected.isEmpty());
  StringGrid->gridModel()->checksChanged();
}

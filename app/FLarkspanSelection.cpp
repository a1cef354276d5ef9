// Main window: the selection toggle and the commands that act on the
// selection (kept by GridSelection), and the journal's window.
#include "FLarkspan.h"

#include "APIWazo.h"
#include "CancelInput.h"
#include "ErrorReport.h"
#include "FBatch.h"
#include "FHistory.h"
#include "GridSelection.h"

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
  // Made here, not with its buttons: the grid is built after the toolbar.
  m_selection = new GridSelection(StringGrid, CheckColumn1, this);
  connect(BtnSelect, &QToolButton::toggled, this, guarded("BtnSelectClick", [this] { BtnSelectClick(BtnSelect); }));
  connect(BtnSelectAll, &QToolButton::clicked, this,
          guarded("BtnSelectAllClick", [this] { BtnSelectAllClick(BtnSelectAll); }));
  connect(BtnSelectClear, &QToolButton::clicked, this,
          guarded("BtnSelectClearClick", [this] { BtnSelectClearClick(BtnSelectClear); }));
  connect(BtnChangeSelected, &QToolButton::clicked, this,
          guarded("BtnChangeSelectedClick", [this] { BtnChangeSelectedClick(BtnChangeSelected); }));
  connect(BtnHistory, &QToolButton::clicked, this, guarded("BtnHistoryClick", [this] { BtnHistoryClick(BtnHistory); }));
  connect(m_selection, &GridSelection::changed, this, &TFMainLarkspan::selectionChanged);
}

const QSet<QString> &TFMainLarkspan::selectedUuids() const {
  return m_selection->uuids();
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
  m_selection->selectShown();
}

void TFMainLarkspan::BtnSelectClearClick(QObject *) {
  m_selection->clearShown();
}

void TFMainLarkspan::BtnChangeSelectedClick(QObject *) {
  if (m_released || !UserTable || selectedUuids().isEmpty())
    return;
  // The batch plans from every column: it waits for the whole list.
  if (waitForReload(QStringLiteral("Change selected opens once the list is read"),
                    [this] { BtnChangeSelectedClick(BtnChangeSelected); }))
    return;
  // The selected users in the order the grid shows them, then those the
  // filter hides, in the table's order.
  QList<TUser> users;
  for (int row : m_selection->tableRows(*UserTable))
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

bool TFMainLarkspan::selectionKey(QKeyEvent *event) {
  return selectMode() && m_selection->key(event);
}

bool TFMainLarkspan::selectionClick(QMouseEvent *event) {
  return selectMode() && m_selection->click(event);
}

void TFMainLarkspan::dropVanishedSelection() {
  if (UserTable)
    m_selection->dropVanished(*UserTable);
}

void TFMainLarkspan::selectionChanged() {
  LblSelected->setText(QStringLiteral("%1 selected").arg(selectedUuids().size()));
  LblSelected->setVisible(selectMode());
  BtnChangeSelected->setEnabled(!selectedUuids().isEmpty());
  StringGrid->gridModel()->checksChanged();
}

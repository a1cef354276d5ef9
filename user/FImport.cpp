/*
 * Reads a spreadsheet into an import plan against the list as last loaded and fills a grid: one
 * row per field change of each planned user, then the refused rows, then the ignored cells. On
 * Apply the plan runs through TUserBatch, and each user's result is written into that user's rows
 * as the run reports it. ShowRecord shows a past import from the journal in the same window; Apply
 * is hidden there, and "Undo import" closes the dialog with a flag. m_firstGridRow ties plan items
 * to grid rows, and m_resultOf holds each grid row's result text; both show paths clear them
 * before adding rows. File prompts go through replaceable askers, so tests can answer them.
 */
#include "FImport.h"

#include "CancelInput.h"
#include "ExportFile.h"
#include "OPortDesc.h"
#include "Secrets.h"
#include "SheetReader.h"
#include "SimpleMessDlg.h"
#include "TXLSExport.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <class T> T *named(T *object, const char *name) {
  object->setObjectName(QLatin1String(name));
  return object;
}

const QStringList Headers = {QStringLiteral("row"), QStringLiteral("user"), QStringLiteral("field"),
                             QStringLiteral("old"), QStringLiteral("new"),  QStringLiteral("result")};
// The order must match Headers, because addRow indexes its texts[] array by these values.
enum { ColRow, ColUser, ColField, ColOld, ColNew, ColResult };

// A function-local static, so the asker exists on first use; while it is empty, the real file
// dialog is used.
TFormImport::TFileAsker &fileAsker() {
  static TFormImport::TFileAsker asker;
  return asker;
}

TFormImport::TFileAsker &exportAsker() {
  static TFormImport::TFileAsker asker;
  return asker;
}

QString askOpen(QWidget *owner, const QStringList &filters) {
  if (fileAsker())
    return fileAsker()(owner, filters);
  return QFileDialog::getOpenFileName(owner, QStringLiteral("Update from file"), QString(),
                                      filters.join(QStringLiteral(";;")));
}

QString askSave(QWidget *owner, const QStringList &filters) {
  if (exportAsker())
    return exportAsker()(owner, filters);
  return QFileDialog::getSaveFileName(owner, QStringLiteral("Export the plan"), QString(),
                                      filters.join(QStringLiteral(";;")));
}

// A line break shows as a visible mark; the whole value is the tooltip.
QString cellText(const QString &value) {
  QString v = value;
  // Replaces each line break with U+21B5 (a return arrow) so a multi-line value stays on one grid
  // line; addRow puts the raw value in the tooltip.
  v.replace(u'\n', QChar(0x21B5));
  return v;
}

const QColor RefusedColour(0xA0, 0x10, 0x10);
const QColor IgnoredColour(0x70, 0x70, 0x70);

} // namespace

// The swap installs the new asker and leaves the previous one in the parameter, which is returned
// so a test can put it back.
TFormImport::TFileAsker TFormImport::setFileAsker(TFileAsker asker) {
  std::swap(fileAsker(), asker);
  return asker;
}

TFormImport::TFileAsker TFormImport::setExportAsker(TFileAsker asker) {
  std::swap(exportAsker(), asker);
  return asker;
}

TFormImport::TFormImport(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormImport"));
  setWindowTitle(QStringLiteral("Larkspan"));
  setModal(true);
  resize(980, 560);

  auto *column = new QVBoxLayout(this);
  LabelTitre = named(new QLabel(this), "LabelTitre");
  QFont titleFont = LabelTitre->font();
  titleFont.setPixelSize(14);
  LabelTitre->setFont(titleFont);
  LabelTitre->setAlignment(Qt::AlignCenter);
  LabelTitre->setMinimumHeight(36);
  column->addWidget(LabelTitre);

  LblImportCounts = named(new QLabel(this), "LblImportCounts");
  LblImportCounts->setWordWrap(true);
  LblImportCounts->setTextFormat(Qt::PlainText);
  QFont countsFont = LblImportCounts->font();
  countsFont.setBold(true);
  LblImportCounts->setFont(countsFont);
  column->addWidget(LblImportCounts);

  GridImportPlan = named(new QTableWidget(0, int(Headers.size()), this), "GridImportPlan");
  GridImportPlan->setHorizontalHeaderLabels(Headers);
  GridImportPlan->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridImportPlan->setSelectionBehavior(QAbstractItemView::SelectRows);
  GridImportPlan->setAlternatingRowColors(true);
  GridImportPlan->verticalHeader()->hide();
  GridImportPlan->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(GridImportPlan, 1);

  ProgressImport = named(new QProgressBar(this), "ProgressImport");
  ProgressImport->setRange(0, 1);
  ProgressImport->setValue(0);
  column->addWidget(ProgressImport);
  LblImportState = named(new QLabel(this), "LblImportState");
  LblImportState->setWordWrap(true);
  LblImportState->setTextFormat(Qt::PlainText);
  column->addWidget(LblImportState);

  auto *buttons = new QHBoxLayout;
  BtnExportPlan = named(new QPushButton(QStringLiteral("Export plan…"), this), "BtnExportPlan");
  buttons->addWidget(BtnExportPlan);
  buttons->addStretch(1);
  BtnApplyImport = named(new QPushButton(QStringLiteral("Apply"), this), "BtnApplyImport");
  BtnUndoImport = named(new QPushButton(QStringLiteral("Undo import…"), this), "BtnUndoImport");
  BtnUndoImport->setToolTip(QStringLiteral("Put back every user this import changed, after the plan of the undo"));
  BtnUndoImport->hide();
  BtnCancelImport = named(new QPushButton(QStringLiteral("Cancel"), this), "BtnCancelImport");
  // No button becomes the default when it takes focus, so Enter does not press Apply or Cancel.
  for (QPushButton *b : {BtnExportPlan, BtnApplyImport, BtnUndoImport, BtnCancelImport})
    b->setAutoDefault(false);
  // Reaches the run while a request waits; other input is held off then.
  MarkCancelControl(BtnCancelImport);
  buttons->addWidget(BtnApplyImport);
  buttons->addWidget(BtnUndoImport);
  buttons->addWidget(BtnCancelImport);
  column->addLayout(buttons);

  connect(BtnApplyImport, &QPushButton::clicked, this, &TFormImport::BtnApplyImportClick);
  connect(BtnCancelImport, &QPushButton::clicked, this, &TFormImport::BtnCancelImportClick);
  connect(BtnExportPlan, &QPushButton::clicked, this, &TFormImport::BtnExportPlanClick);
  // Nothing is undone here; ShowRecord reads the flag after exec() returns and passes it to its
  // caller.
  connect(BtnUndoImport, &QPushButton::clicked, this, [this] {
    m_undoAsked = true;
    accept();
  });
}

void TFormImport::ShowAndGet(TResExtract &res) {
  // Cleared first, so cancelling the file prompt returns 0 with an empty text.
  res.iRes = 0;
  res.sRes.clear();
  const QString fileName =
      askOpen(this, {QStringLiteral("Spreadsheets (*.xlsx *.ods *.csv *.txt)"), QStringLiteral("All files (*)")});
  if (fileName.isEmpty())
    return;
  ShowFileAndGet(fileName, res);
}

void TFormImport::ShowFileAndGet(const QString &fileName, TResExtract &res) {
  m_fileName = fileName;
  // A previous run's batch and results are dropped, and m_sent is reset, so res reflects only this
  // file.
  delete m_batch;
  m_batch = nullptr;
  m_results.clear();
  m_sent = false;
  // Without a loaded permission or DID map, the plan is made against an empty one.
  m_plan = PlanImport(ReadSheetFile(fileName), ImportUsersOfTable(), PermMap ? *PermMap : TPermMap(),
                      DidMap ? *DidMap : TDidMap());
  TraceLine(QStringLiteral("Update from ") + fileName + QStringLiteral(": ") + m_plan.countsText());
  showPlan(fileName);
  exec();
  // Set to -1 only when Apply sent at least one request (m_sent); closing without applying gives
  // 0.
  res.iRes = m_sent ? -1 : 0;
  res.sRes.clear();
}

void TFormImport::showPlan(const QString &fileName) {
  LabelTitre->setText(QStringLiteral("Update from ") + QFileInfo(fileName).fileName());
  LblImportCounts->setText(m_plan.countsText());
  m_firstGridRow.clear();
  m_resultOf.clear();
  GridImportPlan->setRowCount(0);
  for (const TImportItem &item : m_plan.items) {
    // The grid index where this item's change rows begin, which setResult uses; an item with no
    // changes gets the same index as the next one.
    m_firstGridRow << GridImportPlan->rowCount();
    for (const TBatchFieldChange &c : item.changes)
      addRow(item.row, item.label, BatchFieldTitle(c.field), c.old, c.new_, QStringLiteral("to send"), QColor(), true);
  }
  // Refused and ignored rows come after every change row. The export copies results only into rows
  // below fieldChangeCount(), which relies on the change rows coming first.
  for (const TImportRefusal &r : m_plan.refused)
    addRow(r.row, r.label, QString(), QString(), QString(), QStringLiteral("refused: ") + r.reason, RefusedColour,
           false);
  for (const TImportIgnored &i : m_plan.ignored)
    addRow(i.row, i.label, i.column, i.old, i.new_, QStringLiteral("ignored: read-only column"), IgnoredColour, false);
  fitColumns();

  // A minimum of 1 keeps an empty plan from getting a 0..0 range, which QProgressBar shows as a
  // busy indicator.
  ProgressImport->setRange(0, std::max<int>(1, int(m_plan.items.size())));
  ProgressImport->setValue(0);
  ProgressImport->show();
  BtnUndoImport->hide();
  LblImportState->setText(m_plan.items.isEmpty() ? QStringLiteral("Nothing to send.") : QString());
  BtnApplyImport->show();
  BtnApplyImport->setEnabled(!m_plan.items.isEmpty());
  // A plan that failed to read has nothing to export.
  BtnExportPlan->setEnabled(m_plan.error.isEmpty());
  BtnCancelImport->setText(QStringLiteral("Cancel"));
  BtnCancelImport->setEnabled(true);
  emit planShown();
}

int TFormImport::addRow(int row, const QString &who, const QString &field, const QString &old, const QString &new_,
                        const QString &result, const QColor &colour, bool change) {
  const int r = GridImportPlan->rowCount();
  GridImportPlan->insertRow(r);
  const QString texts[] = {QString::number(row), who, field, cellText(old), cellText(new_), result};
  for (int c = 0; c < int(Headers.size()); ++c) {
    auto *item = new QTableWidgetItem(texts[c]);
    if (c == ColOld || c == ColNew) {
      // The tooltip keeps the raw value, line breaks included, while the cell shows the marked
      // text.
      item->setToolTip(c == ColOld ? old : new_);
      // An emptied value reads as what it does.
      if (change && texts[c].isEmpty()) {
        item->setText(QStringLiteral("none"));
        QFont italic = item->font();
        italic.setItalic(true);
        item->setFont(italic);
        item->setForeground(QColor(0x70, 0x70, 0x70));
      }
    }
    if (c == ColResult)
      item->setToolTip(result);
    // A row colour is set after the grey of "none" and replaces it.
    if (colour.isValid())
      item->setForeground(colour);
    GridImportPlan->setItem(r, c, item);
  }
  // Grows in step with the grid, so m_resultOf[r] is grid row r's result text.
  m_resultOf << result;
  return r;
}

void TFormImport::fitColumns() {
  GridImportPlan->resizeColumnsToContents();
  // Caps the user through new columns at 240 px; the row and result columns keep their content
  // width, and the last section stretches.
  for (int c = ColUser; c <= ColNew; ++c)
    GridImportPlan->setColumnWidth(c, std::min(GridImportPlan->columnWidth(c), 240));
}

bool TFormImport::ShowRecord(const TImportRecord &record,
                             const std::function<QString(const QString &, const QString &)> &userLabel) {
  // Clearing m_batch matters: the export copies live results only while a batch exists and no
  // record is shown.
  delete m_batch;
  m_batch = nullptr;
  m_results.clear();
  m_plan = TImportPlan();
  m_recordShown = true;
  m_undoAsked = false;
  m_record = TExportSnapshot();
  for (const char *h : {"row", "user", "field", "old", "new", "plan"})
    m_record.columns << TExportColumn{QLatin1String(h), 30};
  m_record.columns[0].width = 6;

  LabelTitre->setText(QStringLiteral("Update from %1 of %2")
                          .arg(record.import.source.section(u'/', -1), HistoryLocalTime(record.import.time)));
  LabelTitre->setToolTip(record.import.source);
  LblImportCounts->setText(record.import.counts);
  m_firstGridRow.clear();
  m_resultOf.clear();
  GridImportPlan->setRowCount(0);
  for (const TImportRecordRow &r : record.rows) {
    // For example, a refused row has an empty field, so it counts as no change and is coloured as
    // refused. An ignored cell is also no change, but it keeps its column name and turns grey.
    const bool change = r.result != QLatin1String("ignored: read-only column") && !r.field.isEmpty();
    const QColor colour = r.result.startsWith(QLatin1String("refused")) ? RefusedColour
                          : change                                      ? QColor()
                                                                        : IgnoredColour;
    const QString who = userLabel(r.userId, r.userUuid);
    addRow(r.row, who, change ? BatchFieldTitle(r.field) : r.field, r.old, r.new_, r.result, colour, change);
    // The export keeps the raw field name, while the grid shows its BatchFieldTitle.
    m_record.rows << TExportRow{QString::number(r.row), who, r.field, r.old, r.new_, r.result};
  }
  fitColumns();

  ProgressImport->hide();
  QString state = record.summary();
  if (!record.undone.isEmpty())
    state += QStringLiteral("; ") + record.undone;
  LblImportState->setText(state);
  BtnApplyImport->hide();
  BtnUndoImport->show();
  BtnUndoImport->setEnabled(true);
  BtnExportPlan->setEnabled(true);
  BtnCancelImport->setText(QStringLiteral("Close"));
  BtnCancelImport->setEnabled(true);
  emit planShown();
  exec();
  // Reset after the dialog closes, so a later export uses the plan's snapshot again.
  m_recordShown = false;
  return m_undoAsked;
}

void TFormImport::setResult(int item, const QString &text) {
  // An item of -1 (a batch item that matched no plan item) is ignored.
  if (item < 0 || item >= m_firstGridRow.size())
    return;
  const int first = m_firstGridRow[item];
  // The same text goes to every change row of the item, from its first row on.
  const int count = int(m_plan.items[item].changes.size());
  for (int r = first; r < first + count; ++r) {
    GridImportPlan->item(r, ColResult)->setText(text);
    m_resultOf[r] = text;
  }
}

void TFormImport::BtnApplyImportClick() {
  // Blocks a second run while one is going, and does nothing without a port configuration or with
  // an empty plan.
  if ((m_batch && m_batch->running()) || !PortConfig || m_plan.items.isEmpty())
    return;
  BtnApplyImport->setEnabled(false);
  BtnExportPlan->setEnabled(false);
  TBatchPlan plan = PlanBatch(m_plan.batchChanges());
  // The import's file, counts, refused rows and ignored cells go to the
  // journal with its writes, for History.
  plan.record = m_plan.journalRecord(m_fileName);
  // Plan items by user: the engine's item i is the import's item for that
  // user.
  QList<int> itemOf;
  // Pairs each engine item with the import item of the same listed user id by a linear search; -1
  // when none matches.
  for (const TBatchPlanItem &b : plan.items) {
    int found = -1;
    for (int i = 0; i < m_plan.items.size() && found < 0; ++i)
      if (m_plan.items[i].listed.id == b.change.listed.id)
        found = i;
    itemOf << found;
  }
  delete m_batch;
  m_batch = new TUserBatch(*PortConfig, TJournal(), this);
  const int count = int(plan.items.size());
  ProgressImport->setRange(0, std::max(1, count));
  // The plan is captured by value, so its labels stay available to the handler after this method
  // returns.
  connect(m_batch, &TUserBatch::userStarted, this, [this, count, plan](int index) {
    LblImportState->setText(QStringLiteral("User %1 of %2: %3").arg(index + 1).arg(count).arg(plan.items[index].label));
  });
  connect(m_batch, &TUserBatch::userFinished, this, [this, itemOf](int index, const TBatchResult &r) {
    ProgressImport->setValue(index + 1);
    setResult(itemOf.value(index, -1), r.text());
  });
  emit importStarted(m_batch);
  // Returns the results once the run has ended. While it runs, the Cancel button (marked above),
  // Esc and the close command reach cancel().
  m_results = m_batch->run(plan);
  // Taken from the requests made rather than from the results: any request that went out means the
  // list must be reloaded.
  m_sent = m_batch->tokenRequests() > 0;

  const QString summary = ResultSummary(m_results, m_batch->stopReason());
  // The summary is passed through MaskSecrets before it is shown.
  LblImportState->setText(MaskSecrets(summary));
  BtnApplyImport->hide();
  BtnExportPlan->setEnabled(true);
  BtnCancelImport->setText(QStringLiteral("Close"));
  BtnCancelImport->setEnabled(true);
  emit importFinished();
}

void TFormImport::BtnCancelImportClick() {
  // While running, Cancel only asks the batch to stop and disables itself; the dialog stays open
  // until the run ends.
  if (m_batch && m_batch->running()) {
    BtnCancelImport->setEnabled(false);
    m_batch->cancel();
    return;
  }
  accept();
}

void TFormImport::BtnExportPlanClick() {
  const QString name = askSave(this, nameFiltersFromFilterText(exportSaveDialogFilter()));
  if (name.isEmpty())
    return;
  TExportSnapshot s = m_recordShown ? m_record : m_plan.snapshot();
  // Once applied, each change's result replaces "change".
  for (int r = 0; r < s.rows.size() && r < m_resultOf.size(); ++r)
    if (r < m_plan.fieldChangeCount() && m_batch && !m_recordShown)
      s.rows[r][5] = m_resultOf[r];
  const QString result = exportSnapshot(s, name);
  ShowMessageButtons(this, QStringLiteral("Plan export"), exportOutcomeMessage(result, name), exportMessageButtons());
}

void TFormImport::reject() {
  // Esc while the run goes cancels it; the dialog closes once it ended.
  if (m_batch && m_batch->running()) {
    BtnCancelImportClick();
    return;
  }
  QDialog::reject();
}

void TFormImport::closeEvent(QCloseEvent *event) {
  // Closing the window during a run cancels it and keeps the window open.
  if (m_batch && m_batch->running()) {
    m_batch->cancel();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

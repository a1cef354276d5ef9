/*
 * A modal dialog that lists journal entries newest first, filtered by user, with buttons that undo
 * one field, one change or one batch, and one that opens the record of an import. Refresh reads
 * the journal, notes which batch ids belong to imports and calls fill. fill turns the entries into
 * rows through HistoryRows and keeps m_shown in step with the grid, so the current row indexes the
 * entry behind it. Each undo builds a scope from that entry, has PlanUndo plan it from a fresh
 * journal read and the current users, and runs the plan in a TFormBatch. setListLoading disables
 * every action while the user list is read again.
 */
#include "FHistory.h"

#include "FBatch.h"
#include "FImport.h"
#include "HistoryRows.h"

#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Names the object and returns it, so widgets can be created and named in one expression.
template <class T> T *named(T *object, const char *name) {
  object->setObjectName(QLatin1String(name));
  return object;
}

// The cells in fill follow this order. The "change" column is looked up here by name to cap its
// width.
const QStringList Headers = {QStringLiteral("time"),   QStringLiteral("user"),   QStringLiteral("field"),
                             QStringLiteral("change"), QStringLiteral("undoes"), QStringLiteral("status"),
                             QStringLiteral("batch"),  QStringLiteral("login"),  QStringLiteral("request")};

// A journal field by the grid's name for it: the table field of that name,
// or of that name with an "s" (the journal writes one call permission).
QString gridFieldLabel(const QString &field) {
  if (UserTable) {
    for (const QString &name : {field, field + u's'}) {
      const int f = UserTable->findField(name);
      if (f >= 0)
        return UserTable->field(f).displayLabel;
    }
  }
  // Without a user table or a matching field, underscores become spaces, so "ring_time" reads
  // "ring time".
  return QString(field).replace(u'_', u' ');
}

// A user by the list as loaded now; else by the id or uuid recorded (an
// import's row may name a user the exchange does not have).
QString userLabel(const QHash<QString, TUser> &users, const QString &id, const QString &uuid) {
  const auto it = users.constFind(id);
  if (it == users.constEnd())
    return !id.isEmpty() ? QStringLiteral("user ") + id : uuid;
  return BatchUserLabel(*it);
}

QString userLabel(const QHash<QString, TUser> &users, const TJournalEntry &e) {
  return userLabel(users, e.user_id, e.user_uuid);
}

QHash<QString, TUser> usersById() {
  QHash<QString, TUser> users;
  // If two users share an id, the later one replaces the earlier.
  for (const TUser &u : UsersOfTable())
    users.insert(u.id, u);
  return users;
}

QString importTitle(const TJournalEntry &import) {
  // Only the last path segment of the source is kept, so "/tmp/a.csv" shows as "a.csv".
  return QStringLiteral("the update from %1 of %2").arg(import.source.section(u'/', -1), HistoryLocalTime(import.time));
}
} // namespace

TFormHistory::TFormHistory(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormHistory"));
  setWindowTitle(QStringLiteral("Larkspan"));
  setModal(true);
  resize(1180, 560);

  auto *column = new QVBoxLayout(this);
  auto *top = new QHBoxLayout;
  auto *caption = new QLabel(QStringLiteral("User: "), this);
  EdHistoryUser = named(new QLineEdit(this), "EdHistoryUser");
  EdHistoryUser->setPlaceholderText(QStringLiteral("name, extension, id or uuid"));
  EdHistoryUser->setClearButtonEnabled(true);
  top->addWidget(caption);
  top->addWidget(EdHistoryUser, 1);
  column->addLayout(top);

  // One column per entry of Headers.
  GridHistory = named(new QTableWidget(0, int(Headers.size()), this), "GridHistory");
  GridHistory->setHorizontalHeaderLabels(Headers);
  GridHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
  GridHistory->setSelectionMode(QAbstractItemView::SingleSelection);
  GridHistory->setAlternatingRowColors(true);
  GridHistory->verticalHeader()->hide();
  GridHistory->setWordWrap(false);
  GridHistory->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(GridHistory, 1);

  LblUnreadable = named(new QLabel(this), "LblUnreadable");
  LblUnreadable->setWordWrap(true);
  LblUnreadable->hide();
  column->addWidget(LblUnreadable);

  auto *buttons = new QHBoxLayout;
  LblListLoading =
      named(new QLabel(QStringLiteral("The list is being read again; undo once it is read"), this), "LblListLoading");
  LblListLoading->hide();
  buttons->addWidget(LblListLoading);
  buttons->addStretch(1);
  BtnUndoField = named(new QPushButton(QStringLiteral("Undo field"), this), "BtnUndoField");
  BtnUndoChange = named(new QPushButton(QStringLiteral("Undo change"), this), "BtnUndoChange");
  BtnUndoBatch = named(new QPushButton(QStringLiteral("Undo batch"), this), "BtnUndoBatch");
  BtnShowImport = named(new QPushButton(QStringLiteral("Show import…"), this), "BtnShowImport");
  BtnCloseHistory = named(new QPushButton(QStringLiteral("Close"), this), "BtnCloseHistory");
  BtnUndoField->setToolTip(QStringLiteral("Put back this field of this user as the change found it"));
  BtnUndoChange->setToolTip(QStringLiteral("Put back every field this change wrote for this user"));
  BtnUndoBatch->setToolTip(QStringLiteral("Put back every user of this batch"));
  BtnShowImport->setToolTip(QStringLiteral("The plan of this update from a file, with each row's result"));
  // No button becomes the default that Enter would press.
  for (QPushButton *b : {BtnShowImport, BtnUndoField, BtnUndoChange, BtnUndoBatch, BtnCloseHistory}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);

  // Both dialogs are made once and reused by every undo and every import view.
  m_undo = new TFormBatch(this);
  m_import = new TFormImport(this);

  connect(EdHistoryUser, &QLineEdit::textChanged, this, &TFormHistory::FilterChange);
  connect(BtnUndoField, &QPushButton::clicked, this, &TFormHistory::BtnUndoFieldClick);
  connect(BtnUndoChange, &QPushButton::clicked, this, &TFormHistory::BtnUndoChangeClick);
  connect(BtnUndoBatch, &QPushButton::clicked, this, &TFormHistory::BtnUndoBatchClick);
  connect(BtnShowImport, &QPushButton::clicked, this, &TFormHistory::BtnShowImportClick);
  // A double-click opens the import only on an import's own line, and not while the list is being
  // read again.
  connect(GridHistory, &QTableWidget::cellDoubleClicked, this, [this](int row) {
    if (row >= 0 && row < m_shown.size() && m_shown.at(row).kind == QLatin1String("import") && !m_listLoading)
      BtnShowImportClick();
  });
  connect(BtnCloseHistory, &QPushButton::clicked, this, &QDialog::accept);
  connect(GridHistory, &QTableWidget::itemSelectionChanged, this, &TFormHistory::selectionChange);
}

void TFormHistory::setListLoading(bool loading) {
  m_listLoading = loading;
  LblListLoading->setVisible(loading);
  // Rerun so the buttons follow the new loading state at once.
  selectionChange();
}

void TFormHistory::selectionChange() {
  const int row = GridHistory->currentRow();
  const bool line = row >= 0 && row < m_shown.size();
  // Nothing is undone or opened while the list behind is read again.
  const bool usable = line && !m_listLoading;
  // Only a write can be undone on its own; any line of a batch undoes it.
  const bool write = usable && m_shown.at(row).isWrite();
  // Undo field also needs a field that BatchFields knows.
  BtnUndoField->setEnabled(write && BatchFields().contains(m_shown.at(row).field));
  BtnUndoChange->setEnabled(write && !m_shown.at(row).change.isEmpty());
  BtnUndoBatch->setEnabled(usable && !m_shown.at(row).batch.isEmpty());
  // Any line of an import's batch can open the import, not only the import line itself.
  BtnShowImport->setEnabled(usable && m_importBatches.contains(m_shown.at(row).batch));
}

void TFormHistory::ShowAndGet(TResExtract &res) {
  // Reset on each opening; any undo that sends a request during this opening sets it.
  m_sent = false;
  Refresh();
  exec();
  res.iRes = m_sent ? -1 : 0;
  res.sRes.clear();
}

void TFormHistory::Refresh() {
  m_journal = ReadJournal();
  m_importBatches.clear();
  for (const TJournalEntry &e : m_journal.entries)
    if (e.kind == QLatin1String("import"))
      m_importBatches.insert(e.batch);
  if (m_journal.unreadable.isEmpty()) {
    LblUnreadable->hide();
  } else {
    QStringList numbers;
    for (const TJournalUnreadable &u : m_journal.unreadable)
      numbers << QString::number(u.line);
    LblUnreadable->setText(QStringLiteral("%1 unreadable line(s) of %2 skipped (not JSON): line %3")
                               .arg(m_journal.unreadable.size())
                               .arg(JournalFileName(), numbers.join(QStringLiteral(", "))));
    LblUnreadable->show();
  }
  fill();
}

void TFormHistory::FilterChange() {
  fill();
}

void TFormHistory::fill() {
  // Read anew on each fill, so labels follow the user list as loaded now.
  const QHash<QString, TUser> users = usersById();
  const QString filter = EdHistoryUser->text().trimmed();
  const QList<THistoryRow> rows = HistoryRows(m_journal.entries, gridFieldLabel);
  QList<const THistoryRow *> shownRows;
  m_shown.clear();
  // Walks the rows backwards, so the last row HistoryRows returns goes on top. m_shown gets the
  // entries in the same order.
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
    const TJournalEntry &e = it->entry();
    // A line stays when its user label contains the filter (any case), when its id equals the
    // filter, or when its uuid equals it ignoring case.
    if (!filter.isEmpty() && !userLabel(users, e).contains(filter, Qt::CaseInsensitive) && e.user_id != filter &&
        e.user_uuid.compare(filter, Qt::CaseInsensitive) != 0)
      continue;
    // These pointers point into rows, which lives until fill returns.
    shownRows << &*it;
    m_shown << e;
  }
  // Repainting is off while the grid is rebuilt and resized.
  GridHistory->setUpdatesEnabled(false);
  GridHistory->clearContents();
  GridHistory->setRowCount(int(shownRows.size()));
  for (int r = 0; r < shownRows.size(); ++r) {
    const THistoryRow &row = *shownRows.at(r);
    const TJournalEntry &e = row.entry();
    // An import line is about a file, not a user, so its user cell stays blank.
    const QString who = e.kind == QLatin1String("import") ? QString() : userLabel(users, e);
    const QStringList cells = {row.time,        who,     row.field,  row.change, row.undoes, row.status,
                               e.batch.left(8), e.login, row.request};
    for (int c = 0; c < cells.size(); ++c) {
      auto *item = new QTableWidgetItem(cells.at(c));
      // Every cell of a line shares one tooltip holding the full change and request.
      item->setToolTip(row.change + u'\n' + row.request);
      GridHistory->setItem(r, c, item);
    }
  }
  GridHistory->resizeColumnsToContents();
  // A very long value must not push the other columns out of sight: its
  // column takes at most a third of the window, the whole text in the tip.
  const int changeColumn = int(Headers.indexOf(QStringLiteral("change")));
  // The limit is a third of the window, but never below 320 pixels. At 1180 pixels wide the change
  // column is capped at 393; at 600 it is capped at 320.
  const int widest = std::max(320, width() / 3);
  if (GridHistory->columnWidth(changeColumn) > widest)
    GridHistory->setColumnWidth(changeColumn, widest);
  GridHistory->setUpdatesEnabled(true);
  // The rows were rebuilt, so the buttons are checked again against the current row.
  selectionChange();
}

namespace {
QString labelOf(const TJournalEntry &e) {
  // The hash holds only the entry's user, which is all userLabel looks up.
  QHash<QString, TUser> users;
  for (const TUser &u : UsersOfTable())
    if (u.id == e.user_id)
      users.insert(u.id, u);
  return userLabel(users, e);
}
} // namespace

void TFormHistory::undo(const TUndoScope &scope, const QString &title) {
  // The journal is read again here rather than reusing m_journal, and the users come from the list
  // as loaded now.
  const TBatchPlan plan = PlanUndo(ReadJournal(), scope, UsersOfTable());
  TResExtract res;
  m_undo->ShowPlanAndGet(plan, title, res);
  // m_lastUndoSent reflects this undo alone, while m_sent, once set, stays set until the next
  // opening.
  m_lastUndoSent = res.iRes == -1;
  if (res.iRes == -1)
    m_sent = true;
  // Reading the journal again shows the entries the undo just wrote before undoFinished is
  // emitted.
  Refresh();
  emit undoFinished();
}

void TFormHistory::BtnUndoFieldClick() {
  const int row = GridHistory->currentRow();
  if (row < 0 || row >= m_shown.size())
    return;
  const TJournalEntry chosen = m_shown.at(row);
  TUndoScope scope;
  scope.kind = TUndoScope::Field;
  // A field undo is scoped by the change id together with the field name.
  scope.id = chosen.change;
  scope.field = chosen.field;
  undo(scope, QStringLiteral("Undo %1 of %2 (%3)").arg(chosen.field, labelOf(chosen), chosen.time));
}

void TFormHistory::BtnUndoChangeClick() {
  const int row = GridHistory->currentRow();
  // Repeats the checks that enable the button, since the click handler can run on its own.
  if (row < 0 || row >= m_shown.size() || m_shown.at(row).change.isEmpty())
    return;
  const TJournalEntry chosen = m_shown.at(row);
  TUndoScope scope;
  scope.kind = TUndoScope::Change;
  scope.id = chosen.change;
  undo(scope, QStringLiteral("Undo the change of %1 (%2)").arg(labelOf(chosen), chosen.time));
}

void TFormHistory::BtnUndoBatchClick() {
  const int row = GridHistory->currentRow();
  if (row < 0 || row >= m_shown.size() || m_shown.at(row).batch.isEmpty())
    return;
  const TJournalEntry chosen = m_shown.at(row);
  TUndoScope scope;
  scope.kind = TUndoScope::Batch;
  scope.id = chosen.batch;
  const TImportRecord import = ImportRecordOf(m_journal.entries, chosen.batch);
  // An import's batch is titled by its file and time. Any other batch is titled by the line's time
  // and the first 8 characters of its id.
  undo(scope, import.found() ? QStringLiteral("Undo ") + importTitle(import.import)
                             : QStringLiteral("Undo the batch of %1 (%2)").arg(chosen.time, chosen.batch.left(8)));
}

void TFormHistory::BtnShowImportClick() {
  const int row = GridHistory->currentRow();
  if (row < 0 || row >= m_shown.size())
    return;
  const TImportRecord import = ImportRecordOf(m_journal.entries, m_shown.at(row).batch);
  if (!import.found())
    return;
  const QHash<QString, TUser> users = usersById();
  // users is captured by reference, so the label callback is only valid while ShowRecord runs.
  // ShowRecord returns whether an undo of the import was asked for.
  const bool undoAsked = m_import->ShowRecord(
      import, [&users](const QString &id, const QString &uuid) { return userLabel(users, id, uuid); });
  if (!undoAsked)
    return;
  TUndoScope scope;
  scope.kind = TUndoScope::Batch;
  // The scope takes the batch id from the import record it found.
  scope.id = import.import.batch;
  undo(scope, QStringLiteral("Undo ") + importTitle(import.import));
}

#include "FHistory.h"

#include "FBatch.h"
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
template <class T> T *named(T *object, const char *name) {
  object->setObjectName(QLatin1String(name));
  return object;
}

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
  return QString(field).replace(u'_', u' ');
}

QString userLabel(const QHash<QString, TUser> &users, const TJournalEntry &e) {
  const auto it = users.constFind(e.user_id);
  if (it == users.constEnd())
    return QStringLiteral("user ") + e.user_id;
  const QString name = (it->firstname + u' ' + it->lastname).trimmed();
  return it->extensions.isEmpty() ? name : name + QStringLiteral(" (") + it->extensions + u')';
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
  BtnCloseHistory = named(new QPushButton(QStringLiteral("Close"), this), "BtnCloseHistory");
  BtnUndoField->setToolTip(QStringLiteral("Put back this field of this user as the change found it"));
  BtnUndoChange->setToolTip(QStringLiteral("Put back every field this change wrote for this user"));
  BtnUndoBatch->setToolTip(QStringLiteral("Put back every user of this batch"));
  for (QPushButton *b : {BtnUndoField, BtnUndoChange, BtnUndoBatch, BtnCloseHistory}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);

  m_undo = new TFormBatch(this);

  connect(EdHistoryUser, &QLineEdit::textChanged, this, &TFormHistory::FilterChange);
  connect(BtnUndoField, &QPushButton::clicked, this, &TFormHistory::BtnUndoFieldClick);
  connect(BtnUndoChange, &QPushButton::clicked, this, &TFormHistory::BtnUndoChangeClick);
  connect(BtnUndoBatch, &QPushButton::clicked, this, &TFormHistory::BtnUndoBatchClick);
  connect(BtnCloseHistory, &QPushButton::clicked, this, &QDialog::accept);
  connect(GridHistory, &QTableWidget::itemSelectionChanged, this, &TFormHistory::selectionChange);
}

void TFormHistory::setListLoading(bool loading) {
  m_listLoading = loading;
  LblListLoading->setVisible(loading);
  selectionChange();
}

void TFormHistory::selectionChange() {
  const int row = GridHistory->currentRow();
  const bool line = !m_listLoading && row >= 0 && row < m_shown.size();
  BtnUndoField->setEnabled(line && BatchFields().contains(m_shown.at(row).field));
  BtnUndoChange->setEnabled(line && !m_shown.at(row).change.isEmpty());
  BtnUndoBatch->setEnabled(line && !m_shown.at(row).batch.isEmpty());
}

void TFormHistory::ShowAndGet(TResExtract &res) {
  m_sent = false;
  Refresh();
  exec();
  res.iRes = m_sent ? -1 : 0;
  res.sRes.clear();
}

void TFormHistory::Refresh() {
  m_journal = ReadJournal();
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
  QHash<QString, TUser> users;
  for (const TUser &u : UsersOfTable())
    users.insert(u.id, u);
  const QString filter = EdHistoryUser->text().trimmed();
  const QList<THistoryRow> rows = HistoryRows(m_journal.entries, gridFieldLabel);
  QList<const THistoryRow *> shownRows;
  m_shown.clear();
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
    const TJournalEntry &e = it->entry();
    if (!filter.isEmpty() && !userLabel(users, e).contains(filter, Qt::CaseInsensitive) && e.user_id != filter &&
        e.user_uuid.compare(filter, Qt::CaseInsensitive) != 0)
      continue;
    shownRows << &*it;
    m_shown << e;
  }
  GridHistory->setUpdatesEnabled(false);
  GridHistory->clearContents();
  GridHistory->setRowCount(int(shownRows.size()));
  for (int r = 0; r < shownRows.size(); ++r) {
    const THistoryRow &row = *shownRows.at(r);
    const TJournalEntry &e = row.entry();
    const QStringList cells = {row.time,   userLabel(users, e), row.field, row.change, row.undoes,
                               row.status, e.batch.left(8),     e.login,   row.request};
    for (int c = 0; c < cells.size(); ++c) {
      auto *item = new QTableWidgetItem(cells.at(c));
      item->setToolTip(row.change + u'\n' + row.request);
      GridHistory->setItem(r, c, item);
    }
  }
  GridHistory->resizeColumnsToContents();
  // A very long value must not push the other columns out of sight: its
  // column takes at most a third of the window, the whole text in the tip.
  const int changeColumn = int(Headers.indexOf(QStringLiteral("change")));
  const int widest = std::max(320, width() / 3);
  if (GridHistory->columnWidth(changeColumn) > widest)
    GridHistory->setColumnWidth(changeColumn, widest);
  GridHistory->setUpdatesEnabled(true);
  selectionChange();
}

namespace {
QString labelOf(const TJournalEntry &e) {
  QHash<QString, TUser> users;
  for (const TUser &u : UsersOfTable())
    if (u.id == e.user_id)
      users.insert(u.id, u);
  return userLabel(users, e);
}
} // namespace

void TFormHistory::undo(const TUndoScope &scope, const QString &title) {
  const TBatchPlan plan = PlanUndo(ReadJournal(), scope, UsersOfTable());
  TResExtract res;
  m_undo->ShowPlanAndGet(plan, title, res);
  m_lastUndoSent = res.iRes == -1;
  if (res.iRes == -1)
    m_sent = true;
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
  scope.id = chosen.change;
  scope.field = chosen.field;
  undo(scope, QStringLiteral("Undo %1 of %2 (%3)").arg(chosen.field, labelOf(chosen), chosen.time));
}

void TFormHistory::BtnUndoChangeClick() {
  const int row = GridHistory->currentRow();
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
  undo(scope, QStringLiteral("Undo the batch of %1 (%2)").arg(chosen.time, chosen.batch.left(8)));
}

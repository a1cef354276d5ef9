#include "FHistory.h"

#include "FBatch.h"

#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
template <class T> T *named(T *object, const char *name) {
  object->setObjectName(QLatin1String(name));
  return object;
}

const QStringList Headers = {QStringLiteral("time"),  QStringLiteral("user"),  QStringLiteral("field"),
                             QStringLiteral("old"),   QStringLiteral("new"),   QStringLiteral("status"),
                             QStringLiteral("batch"), QStringLiteral("login"), QStringLiteral("method"),
                             QStringLiteral("path")};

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
  resize(980, 540);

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
  GridHistory->horizontalHeader()->setStretchLastSection(true);
  column->addWidget(GridHistory, 1);

  LblUnreadable = named(new QLabel(this), "LblUnreadable");
  LblUnreadable->setWordWrap(true);
  LblUnreadable->hide();
  column->addWidget(LblUnreadable);

  auto *buttons = new QHBoxLayout;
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

void TFormHistory::selectionChange() {
  const int row = GridHistory->currentRow();
  const bool line = row >= 0 && row < m_shown.size();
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
  m_shown.clear();
  for (auto it = m_journal.entries.crbegin(); it != m_journal.entries.crend(); ++it) {
    if (!filter.isEmpty() && !userLabel(users, *it).contains(filter, Qt::CaseInsensitive) && it->user_id != filter &&
        it->user_uuid.compare(filter, Qt::CaseInsensitive) != 0)
      continue;
    m_shown << *it;
  }
  GridHistory->setUpdatesEnabled(false);
  GridHistory->clearContents();
  GridHistory->setRowCount(int(m_shown.size()));
  for (int r = 0; r < m_shown.size(); ++r) {
    const TJournalEntry &e = m_shown.at(r);
    const QStringList cells = {e.time,          userLabel(users, e),
                               e.field,         e.old,
                               e.new_,          QString::number(e.status),
                               e.batch.left(8), e.login,
                               e.method,        e.path};
    for (int c = 0; c < cells.size(); ++c)
      GridHistory->setItem(r, c, new QTableWidgetItem(cells.at(c)));
  }
  GridHistory->resizeColumnsToContents();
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

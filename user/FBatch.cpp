/*
 * A modal dialog that either builds a batch plan from a permission choice and a DID checkbox for a
 * list of users, or shows a plan the caller made, and then runs that plan. ShowAndGet and
 * ShowPlanAndGet both reset the dialog through prepare, display the plan with showPlan and block
 * in exec. Each change of choice rebuilds the plan through PlanBatch. Apply makes a TUserBatch
 * over PortConfig, routes its per-user signals into the label, the progress bar and the text area,
 * and runs the plan. Cancel, Esc and the close box cancel a running batch instead of closing the
 * dialog.
 */
#include "FBatch.h"

#include "CancelInput.h"
#include "FormWidgets.h"
#include "OPortDesc.h"
#include "Secrets.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Sets the object name and hands back the same pointer, so each widget is created and named in one
// expression and can later be found by that name.
template <class T> T *named(T *object, const char *name) {
  object->setObjectName(QLatin1String(name));
  return object;
}
} // namespace

TFormBatch::TFormBatch(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormBatch"));
  setWindowTitle(QStringLiteral("Larkspan"));
  setModal(true);
  resize(760, 520);

  auto *column = new QVBoxLayout(this);
  LabelTitre = named(new QLabel(this), "LabelTitre");
  QFont titleFont = LabelTitre->font();
  titleFont.setPixelSize(14);
  LabelTitre->setFont(titleFont);
  LabelTitre->setAlignment(Qt::AlignCenter);
  LabelTitre->setMinimumHeight(36);
  column->addWidget(LabelTitre);

  auto *choice = new QHBoxLayout;
  lblPermission = named(new QLabel(QStringLiteral("Permission: "), this), "lblPermission");
  CBBBatchPermission = named(new QComboBox(this), "CBBBatchPermission");
  CBBBatchPermission->setMinimumWidth(260);
  ChkReleaseDid = named(new QCheckBox(QStringLiteral("Release the DID"), this), "ChkReleaseDid");
  choice->addWidget(lblPermission);
  choice->addWidget(CBBBatchPermission);
  choice->addSpacing(24);
  choice->addWidget(ChkReleaseDid);
  choice->addStretch(1);
  column->addLayout(choice);

  MemoPlan = named(new QPlainTextEdit(this), "MemoPlan");
  MemoPlan->setReadOnly(true);
  MemoPlan->setLineWrapMode(QPlainTextEdit::NoWrap);
  column->addWidget(MemoPlan, 1);

  ProgressBatch = named(new QProgressBar(this), "ProgressBatch");
  // A placeholder range; showPlan sets the real one from the number of plan items.
  ProgressBatch->setRange(0, 1);
  ProgressBatch->setValue(0);
  column->addWidget(ProgressBatch);
  LblBatchState = named(new QLabel(this), "LblBatchState");
  LblBatchState->setWordWrap(true);
  column->addWidget(LblBatchState);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnApply = named(new QPushButton(QStringLiteral("Apply"), this), "BtnApply");
  BtnCancelBatch = named(new QPushButton(QStringLiteral("Cancel"), this), "BtnCancelBatch");
  // Neither button may become the default one that Enter presses.
  BtnApply->setAutoDefault(false);
  BtnCancelBatch->setAutoDefault(false);
  // Reaches the batch while a request waits; other input is held off then.
  MarkCancelControl(BtnCancelBatch);
  buttons->addWidget(BtnApply);
  buttons->addWidget(BtnCancelBatch);
  column->addLayout(buttons);

  // Any change to either control rebuilds and redisplays the whole plan.
  connect(CBBBatchPermission, &QComboBox::currentIndexChanged, this, &TFormBatch::choiceChanged);
  connect(ChkReleaseDid, &QCheckBox::toggled, this, &TFormBatch::choiceChanged);
  connect(BtnApply, &QPushButton::clicked, this, &TFormBatch::BtnApplyClick);
  connect(BtnCancelBatch, &QPushButton::clicked, this, &TFormBatch::BtnCancelBatchClick);
}

// Drops the previous batch and its results and re-enables the choice controls that Apply disabled.
// Apply is shown again and Close turns back into Cancel, so a second opening starts from the same
// state as the first.
void TFormBatch::prepare(const QString &title, bool choosing) {
  delete m_batch;
  m_batch = nullptr;
  m_results.clear();
  m_sent = false;
  LabelTitre->setText(title);
  for (QWidget *w : {static_cast<QWidget *>(lblPermission), static_cast<QWidget *>(CBBBatchPermission),
                     static_cast<QWidget *>(ChkReleaseDid)}) {
    w->setVisible(choosing);
    w->setEnabled(true);
  }
  BtnApply->show();
  BtnCancelBatch->setText(QStringLiteral("Cancel"));
  BtnCancelBatch->setEnabled(true);
  ProgressBatch->setValue(0);
  LblBatchState->clear();
}

void TFormBatch::ShowAndGet(const QList<TUser> &users, TResExtract &res) {
  m_users = users;
  // The title counts the users; with 3 users it reads "Change 3 selected users".
  prepare(QStringLiteral("Change %1 selected users").arg(users.size()), true);
  {
    const QSignalBlocker quiet(CBBBatchPermission);
    const QSignalBlocker quiet2(ChkReleaseDid);
    // Each permission item carries its exact name; names that differ only
    // in case are told apart on screen.
    fillPermissionCombo(CBBBatchPermission, {keepText(), removeText()});
    // The blockers stop the fill and these two settings from rebuilding the plan once per step;
    // the single call below builds it once.
    CBBBatchPermission->setCurrentIndex(0);
    ChkReleaseDid->setChecked(false);
  }
  choiceChanged();
  exec();
  // Stays 0 when Apply never ran, or ran without sending a token request.
  res.iRes = m_sent ? -1 : 0;
  res.sRes.clear();
}

void TFormBatch::ShowPlanAndGet(const TBatchPlan &plan, const QString &title, TResExtract &res) {
  // With no users, choiceChanged would plan nothing; the choice controls are hidden anyway, so
  // only the given plan is used.
  m_users.clear();
  prepare(title, false);
  m_plan = plan;
  showPlan();
  exec();
  res.iRes = m_sent ? -1 : 0;
  res.sRes.clear();
}

void TFormBatch::choiceChanged() {
  const int index = CBBBatchPermission->currentIndex();
  QList<TBatchChange> changes;
  for (const TUser &u : m_users) {
    TBatchChange c;
    c.listed = u;
    // Index 0 (keep) sets no permission. Index 1 (remove) sets an empty permission. From index 2
    // on, the permission comes from the item's data; for example, index 3 sets the name stored on
    // that item.
    c.setPermission = index > 0;
    c.permission = index > 1 ? ComboSelectedData(CBBBatchPermission) : QString();
    c.setDid = ChkReleaseDid->isChecked();
    changes << c;
  }
  m_plan = PlanBatch(changes);
  showPlan();
}

void TFormBatch::showPlan() {
  MemoPlan->setPlainText(m_plan.text());
  // A 0..0 range would make QProgressBar show a busy indicator, so an empty plan still gets the
  // range 0..1.
  ProgressBatch->setRange(0, std::max<int>(1, int(m_plan.items.size())));
  ProgressBatch->setValue(0);
  BtnApply->setEnabled(!m_plan.items.isEmpty());
  emit planShown();
}

void TFormBatch::BtnApplyClick() {
  // Guards against a second click arriving while run is still working.
  if (m_batch && m_batch->running())
    return;
  if (!PortConfig || m_plan.items.isEmpty())
    return;
  BtnApply->setEnabled(false);
  CBBBatchPermission->setEnabled(false);
  ChkReleaseDid->setEnabled(false);
  delete m_batch;
  // The new batch is owned by the dialog. The one from the previous run is deleted first.
  m_batch = new TUserBatch(*PortConfig, TJournal(), this);
  MemoPlan->clear();
  // Captured for the state label: index 0 of 5 items reads "User 1 of 5: <label>".
  const int count = int(m_plan.items.size());
  connect(m_batch, &TUserBatch::userStarted, this, [this, count](int index) {
    LblBatchState->setText(
        QStringLiteral("User %1 of %2: %3").arg(index + 1).arg(count).arg(m_plan.items.at(index).label));
  });
  connect(m_batch, &TUserBatch::userFinished, this, [this](int index, const TBatchResult &r) {
    // index + 1 makes the bar reach its maximum after the last item; for 5 items, index 4 sets it
    // to 5.
    ProgressBatch->setValue(index + 1);
    MemoPlan->appendPlainText(MaskSecrets(r.label + QStringLiteral(": ") + r.text()));
  });
  emit batchStarted(m_batch);
  m_results = m_batch->run(m_plan);
  // Counts as sent even when the batch was cancelled, provided at least one token request went
  // out.
  m_sent = m_batch->tokenRequests() > 0;

  const QString summary = ResultSummary(m_results, m_batch->stopReason());
  LblBatchState->setText(MaskSecrets(summary));
  // After a run the Cancel button becomes Close; it then accepts the dialog, because the batch no
  // longer runs.
  BtnApply->hide();
  BtnCancelBatch->setText(QStringLiteral("Close"));
  emit batchFinished();
}

void TFormBatch::BtnCancelBatchClick() {
  if (m_batch && m_batch->running()) {
    // Disabled so the cancel is asked once; the dialog stays open until run returns.
    BtnCancelBatch->setEnabled(false);
    m_batch->cancel();
    return;
  }
  accept();
}

void TFormBatch::reject() {
  // Esc while the batch runs cancels it; the dialog closes once it ended.
  if (m_batch && m_batch->running()) {
    BtnCancelBatchClick();
    return;
  }
  QDialog::reject();
}

void TFormBatch::closeEvent(QCloseEvent *event) {
  if (m_batch && m_batch->running()) {
    // Ignoring the event keeps the dialog open while the batch finishes its current step.
    m_batch->cancel();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

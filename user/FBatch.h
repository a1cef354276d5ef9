#pragma once
// The dialog that changes many users at once. It shows the plan (one line
// per user, old -> new, and the number of requests) before anything is
// sent; Apply runs the batch with a progress bar and a Cancel that ends it
// before its next request, then lists the result of each user. The same
// dialog shows and runs a plan made elsewhere (the undo of a batch).

#include "UserBatch.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TFormBatch final : public QDialog {
  Q_OBJECT
public:
  explicit TFormBatch(QWidget *parent = nullptr);

  // Lets the administrator choose the change for `users`, shows its plan and
  // runs it on Apply. res.iRes is -1 when any request went out (the list
  // must be reloaded), 0 otherwise.
  void ShowAndGet(const QList<TUser> &users, TResExtract &res);
  // Shows a ready plan under `title` and runs it on Apply; res as above.
  void ShowPlanAndGet(const TBatchPlan &plan, const QString &title, TResExtract &res);

  QLabel *LabelTitre = nullptr;
  QLabel *lblPermission = nullptr;
  QComboBox *CBBBatchPermission = nullptr;
  QCheckBox *ChkReleaseDid = nullptr;
  QPlainTextEdit *MemoPlan = nullptr;
  QProgressBar *ProgressBatch = nullptr;
  QLabel *LblBatchState = nullptr;
  QPushButton *BtnApply = nullptr;
  QPushButton *BtnCancelBatch = nullptr;

  // The batch of the last run, for tests and the history.
  TUserBatch *batch() const { return m_batch; }
  const QList<TBatchResult> &results() const { return m_results; }

  // The texts of the permission choice that are not permission names.
  static QString keepText() { return QStringLiteral("(keep as is)"); }
  static QString removeText() { return QStringLiteral("(none: remove)"); }

signals:
  // The plan shown changed (after a choice, or when the dialog opened).
  void planShown();
  // Apply made the batch and is about to run it.
  void batchStarted(TUserBatch *batch);
  void batchFinished();

protected:
  void reject() override;
  void closeEvent(QCloseEvent *event) override;

private:
  void choiceChanged();
  void BtnApplyClick();
  void BtnCancelBatchClick();
  void showPlan();
  void prepare(const QString &title, bool choosing);

  QList<TUser> m_users;
  TBatchPlan m_plan;
  TUserBatch *m_batch = nullptr;
  QList<TBatchResult> m_results;
  bool m_sent = false;
};

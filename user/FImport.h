#pragma once
// "Update from file…": reads a spreadsheet, shows its plan (counts on top,
// then per user and field old -> new, the refused rows with their reason
// and the read-only cells left alone) before anything is sent; Apply sends
// the plan through the write engine with a progress bar and a Cancel, and
// fills in each user's result. The plan, with its results once applied,
// can be exported. History shows a past import in the same window, read
// back from the journal, with "Undo import".

#include "HistoryRows.h"
#include "ImportPlan.h"
#include "traces.h"

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class TFormImport final : public QDialog {
  Q_OBJECT
public:
  explicit TFormImport(QWidget *parent = nullptr);

  // Asks for the file, plans it against the list as last loaded, shows the
  // plan and runs it on Apply. res.iRes is -1 when any request went out
  // (the list must be reloaded), 0 otherwise.
  void ShowAndGet(TResExtract &res);
  // The same for a file already chosen.
  void ShowFileAndGet(const QString &fileName, TResExtract &res);
  // A past import as the journal tells it: its plan with each row's result,
  // exportable; nothing is sent. True when "Undo import" was chosen.
  // `userLabel` names a user by id and uuid.
  bool ShowRecord(const TImportRecord &record,
                  const std::function<QString(const QString &, const QString &)> &userLabel);

  QLabel *LabelTitre = nullptr;
  QLabel *LblImportCounts = nullptr;
  QTableWidget *GridImportPlan = nullptr;
  QProgressBar *ProgressImport = nullptr;
  QLabel *LblImportState = nullptr;
  QPushButton *BtnExportPlan = nullptr;
  QPushButton *BtnApplyImport = nullptr;
  QPushButton *BtnUndoImport = nullptr;
  QPushButton *BtnCancelImport = nullptr;

  const TImportPlan &plan() const { return m_plan; }
  TUserBatch *batch() const { return m_batch; }
  const QList<TBatchResult> &results() const { return m_results; }

  // Asks for a file to read (owner, name filters); returns the path, empty
  // for cancel. Tests answer through their own; an empty function restores
  // the file dialog. Returns the previous one.
  using TFileAsker = std::function<QString(QWidget *owner, const QStringList &nameFilters)>;
  static TFileAsker setFileAsker(TFileAsker asker);
  // Asks for the name of the plan's export, as above.
  static TFileAsker setExportAsker(TFileAsker asker);

signals:
  void planShown();
  void importStarted(TUserBatch *batch);
  void importFinished();

protected:
  void reject() override;
  void closeEvent(QCloseEvent *event) override;

private:
  void showPlan(const QString &fileName);
  void setResult(int item, const QString &text);
  void BtnApplyImportClick();
  void BtnCancelImportClick();
  void BtnExportPlanClick();
  int addRow(int row, const QString &who, const QString &field, const QString &old, const QString &new_,
             const QString &result, const QColor &colour, bool change);
  void fitColumns();

  TImportPlan m_plan;
  QString m_fileName;
  // A past import shown: the export's rows, as the grid shows them.
  bool m_recordShown = false;
  TExportSnapshot m_record;
  bool m_undoAsked = false;
  QList<int> m_firstGridRow; // per plan item: its first row in the grid
  QList<QString> m_resultOf; // per grid row: the result column's text
  TUserBatch *m_batch = nullptr;
  QList<TBatchResult> m_results;
  bool m_sent = false;
};

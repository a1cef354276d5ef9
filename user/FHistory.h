#pragma once
// The journal as a window: one row per change of one field of one user
// (HistoryRows.h), newest first, narrowed by user. The selected line's
// field, its change (the whole edit of one user) or its batch can be undone,
// each after its plan, with fresh reads. An update from a spreadsheet shows
// as a row of its own; "Show import…" opens its plan with each row's result
// (TFormImport), from where the whole import can be undone.

#include "Journal.h"
#include "traces.h"
#include "UserBatch.h"

#include <QDialog>
#include <QSet>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TFormBatch;
class TFormImport;

class TFormHistory final : public QDialog {
  Q_OBJECT
public:
  explicit TFormHistory(QWidget *parent = nullptr);

  // Reads the journal again and shows it. Users' names come from the list
  // as last loaded.
  void Refresh();
  // Shows the window modally; res.iRes is -1 when an undo sent requests
  // (the list must be reloaded).
  void ShowAndGet(TResExtract &res);

  QLineEdit *EdHistoryUser = nullptr;
  QTableWidget *GridHistory = nullptr;
  QLabel *LblUnreadable = nullptr;
  QLabel *LblListLoading = nullptr;
  QPushButton *BtnUndoField = nullptr;
  QPushButton *BtnUndoChange = nullptr;
  QPushButton *BtnUndoBatch = nullptr;
  QPushButton *BtnShowImport = nullptr;
  QPushButton *BtnCloseHistory = nullptr;

  // The journal lines shown, in the order shown.
  const QList<TJournalEntry> &shownEntries() const { return m_shown; }
  TFormBatch *undoDialog() const { return m_undo; }
  TFormImport *importDialog() const { return m_import; }
  // The last undo sent requests: the list behind is read again at once.
  bool lastUndoSent() const { return m_lastUndoSent; }
  // While the list behind is read again nothing can be undone (an undo
  // plans from the list); a line says so.
  void setListLoading(bool loading);

signals:
  // Emitted after an undo ran (and the window refreshed).
  void undoFinished();

private:
  void FilterChange();
  void BtnUndoFieldClick();
  void BtnUndoChangeClick();
  void BtnUndoBatchClick();
  void BtnShowImportClick();
  void undo(const TUndoScope &scope, const QString &title);
  void selectionChange();
  void fill();

  TJournalContents m_journal;
  QList<TJournalEntry> m_shown;
  TFormBatch *m_undo = nullptr;
  TFormImport *m_import = nullptr;
  QSet<QString> m_importBatches; // the batches that are imports
  bool m_sent = false;
  bool m_lastUndoSent = false;
  bool m_listLoading = false;
};

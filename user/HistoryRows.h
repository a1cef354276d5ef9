#pragma once
// The journal as a person reads it: one row per change of one field of one
// user, the time local to the second, the field named as the grid names it.
// A change that took two writes (a permission or a DID taken away, then
// another given) is one row, "Internal → National"; the writes stay in the
// row for their method, status and path. An update from a spreadsheet is
// one row of its own (the file and its counts); its changes that were not
// sent and the read-only cells it left alone are rows with their reason.
// ImportRecordOf reads one import back whole: its plan with each row's
// result.

#include "Journal.h"
#include "UserBatch.h"

#include <functional>
#include <QList>
#include <QString>

struct THistoryRow {
  QList<TJournalEntry> writes; // the journal lines of this row, in file order
  QString time;                // local, "yyyy-MM-dd HH:mm:ss"
  QString field;               // as the grid's header says it
  QString change;              // "old → new"
  QString undoes;              // for an undo: what it undid; empty otherwise
  QString status;              // the answers' statuses, "204" or "204, 400"
  QString request;             // "DELETE …/callpermissions/3 → 204; PUT …"

  // The line that stands for the row (its last write).
  const TJournalEntry &entry() const { return writes.back(); }
};

// The rows of a journal read in file order, in that order. `fieldLabel`
// names a journal field as the grid shows it.
QList<THistoryRow> HistoryRows(const QList<TJournalEntry> &entries,
                               const std::function<QString(const QString &)> &fieldLabel);

// A journal time stamp (UTC, ISO 8601) in local time to the second; the text
// as it stands when it is no time stamp.
QString HistoryLocalTime(const QString &journalTime);

// One row of an import's plan as the journal tells it.
struct TImportRecordRow {
  int row = 0; // in the file
  QString userId;
  QString userUuid;
  QString field; // the journal's field name or the read-only column's header; empty for a row refused whole
  QString old;
  QString new_;
  QString result; // "done", "refused: …", "skipped as stale: …", "not sent: …", "ignored: read-only column"
};

// An update from a spreadsheet read back from the journal.
struct TImportRecord {
  TJournalEntry import; // the import's own line (kind "import"; empty when the batch has none)
  // The changes per user and field in the file's order, then the rows
  // refused before sending, then the read-only cells left alone.
  QList<TImportRecordRow> rows;
  QList<TBatchResult> users; // one per user it sent to, with its outcome
  QString undone;            // "undone 2026-12-13 14:05:02" once an undo of it wrote; empty otherwise

  bool found() const { return import.kind == QLatin1String("import"); }
  // "2 done, 1 skipped as stale, 0 refused, 0 not sent"
  QString summary() const;
};

// The import of batch `batch` in a journal read in file order.
TImportRecord ImportRecordOf(const QList<TJournalEntry> &entries, const QString &batch);

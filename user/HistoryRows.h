#pragma once
// The journal as a person reads it: one row per change of one field of one
// user, the time local to the second, the field named as the grid names it.
// A change that took two writes (a permission or a DID taken away, then
// another given) is one row, "Internal → National"; the writes stay in the
// row for their method, status and path.

#include "Journal.h"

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

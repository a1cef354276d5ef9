#pragma once
// The plan of an update from a spreadsheet: the sheet's rows matched to the
// users as the grid last showed them (by uuid, else by id), and per user,
// per field, what goes from old to new. Nothing here talks to the exchange;
// the plan is what the administrator reads before anything is sent.
//
// Headers are the export's column names ("firstname", "call permissions",
// ...; the field names with underscores are taken too) in any order and
// letter case; other columns are named and ignored. A cell equal to what
// the grid shows is no change; an emptied e-mail clears it, an emptied
// permission removes it, an emptied DID releases it. A row with any fault
// is refused whole, and nothing is sent for it.

#include "APIWazoData.h"
#include "ExportWriter.h"
#include "SheetReader.h"
#include "UserBatch.h"

#include <QList>
#include <QString>
#include <QStringList>

// One user as the grid shows it, with the read-only columns the sheet may
// carry.
struct TImportUser {
  TUser user;
  QString callerId;
  QString outgoingCallerId;
};

// The users of UserTable, in storage order.
QList<TImportUser> ImportUsersOfTable();

// A user the sheet changes.
struct TImportItem {
  int row = 0; // in the file
  TUser listed;
  QString label;                    // "Alice Martin (1001)"
  QList<TBatchFieldChange> changes; // in the engine's field order
};

// A row nothing is sent for, and why.
struct TImportRefusal {
  int row = 0;
  QString label; // the user when the row was matched, else the row's own uuid or id
  QString reason;
  QString userId; // the user's when matched, else the row's own (either may be empty)
  QString userUuid;
};

// A read-only column whose cell differs from the grid: left as it is.
struct TImportIgnored {
  int row = 0;
  QString label;
  TUser listed;
  QString column; // as the header names it
  QString old;
  QString new_;
};

struct TImportPlan {
  QString error;            // the sheet cannot be used at all (no header, no uuid or id column)
  int rowsRead = 0;         // data rows, the header not counted
  QStringList extraColumns; // headers that are no column of the list
  QStringList columns;      // the list's columns the sheet carries, as its headers name them
  QList<TImportItem> items; // in the sheet's order
  QList<TImportRefusal> refused;
  QList<TImportIgnored> ignored;
  int unchanged = 0; // matched rows that change nothing

  int fieldChangeCount() const;
  // "120 rows: 3 users to change (5 fields), 115 unchanged, 2 refused,
  // 1 read-only cell ignored"
  QString countsText() const;
  // The plan as a table for the export writers: row, user, field, old,
  // new, and what becomes of it.
  TExportSnapshot snapshot() const;
  // The changes for the write engine, one per user, in the sheet's order.
  QList<TBatchChange> batchChanges() const;
  // The import's own journal lines, for TBatchPlan::record: the import
  // (the file `source`, the counts), each row refused and each read-only
  // cell left alone, with the text the plan shows for it.
  QList<TJournalEntry> journalRecord(const QString &source) const;
};

// Plans against `users` and the maps as the last reload left them.
TImportPlan PlanImport(const TSheetRead &sheet, const QList<TImportUser> &users, const TPermMap &permissions,
                       const TDidMap &dids);

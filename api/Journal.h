#pragma once
// The journal of every write the program makes to the exchange: one JSON
// object per line, appended to a file named after the program file with
// ".journal" in the working directory, created readable by its owner only.
//
// A line is written and flushed once its request has been answered, before
// the next request goes out; a write that cannot be recorded stops what is
// running. Lines are never rewritten: a hand-edited line that is not JSON is
// reported as unreadable when the journal is read, and skipped.
//
// An update from a spreadsheet also records what it did not send, so that
// its plan and results can be read back: one line for the import itself
// (kind "import": the file, the plan's counts), then, under the same batch
// id, one line per row refused before sending, per read-only cell left
// alone and per planned change no request carried (kind "not_sent" and
// "ignored", status 0, no method, with the reason). Write lines have no
// kind, as before; a reader that knows no kinds sees lines with no answer.

#include <QList>
#include <QString>

class TOProtoTypePBX;

// One change of one field of one user, as sent in one request; or a line
// of another kind of an import (see above).
struct TJournalEntry {
  QString time; // UTC, ISO 8601
  QString login;
  QString tenant;
  QString batch;  // shared by the lines of one batch; empty for a single edit
  QString change; // shared by the lines of one user's edit (one change); every line has one
  QString undoes; // the change or batch id this line's write undoes; empty otherwise
  QString user_id;
  QString user_uuid;
  QString field; // "firstname", "lastname", "email", "call_permission", "did"
  QString old;
  QString new_; // member "new"
  QString method;
  QString path;
  int status = 0; // HTTP status of the answer; 0 when none came
  QString kind;   // empty for a write; "import", "not_sent" or "ignored"
  int row = 0;    // an import's line: the row of the file (from 1, the header included); 0 otherwise
  QString reason; // a refused write: the exchange's refusal; "not_sent", "ignored": the result as shown
  QString source; // "import": the file read
  QString counts; // "import": the plan's counts

  bool isWrite() const { return kind.isEmpty(); }
};

// A line that could not be read: its number (from 1) and its text.
struct TJournalUnreadable {
  int line = 0;
  QString text;
};

struct TJournalContents {
  QList<TJournalEntry> entries; // in file order
  QList<TJournalUnreadable> unreadable;
};

// "Larkspan.journal" for a program file named Larkspan.
QString JournalFileName();

// Appends to one journal file. Each append opens, writes the whole line and
// closes, so a file removed or made read-only meanwhile is noticed.
class TJournal {
public:
  explicit TJournal(QString fileName = JournalFileName()) : m_fileName(std::move(fileName)) {}

  const QString &fileName() const { return m_fileName; }
  // The file can be opened for appending (created 0600 when missing).
  bool writable(QString *why) const;
  // The entry as one line; false with the reason when it was not written
  // whole.
  bool append(const TJournalEntry &entry, QString *why) const;
  // Several lines in one write (an import's lines that go before it runs).
  bool append(const QList<TJournalEntry> &entries, QString *why) const;

private:
  QString m_fileName;
};

// The line of an entry, without its line end; members in a fixed order.
QString JournalLine(const TJournalEntry &entry);
// Reads the whole file; a missing file reads as empty. Lines written before
// change ids were recorded get one: a batch's lines by batch and user, a
// single edit's consecutive lines of one user by their first line.
TJournalContents ReadJournal(const QString &fileName = JournalFileName());

// The entry of one write answered now, with the connection's login and
// tenant. Every write of the program is recorded through this.
TJournalEntry JournalEntryFor(const TOProtoTypePBX &port, const QString &batch, const QString &change,
                              const QString &undoes, const QString &userId, const QString &userUuid,
                              const QString &field, const QString &old, const QString &new_, const QString &method,
                              const QString &path, int status);

// The time stamp of a line written now.
QString JournalTimeNow();
// A fresh batch or change id.
QString NewJournalBatchId();
// Login and tenant of the connection, as the journal records them.
QString JournalLogin(const TOProtoTypePBX &port);
QString JournalTenant(const TOProtoTypePBX &port);

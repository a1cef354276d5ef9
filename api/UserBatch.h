#pragma once
// The one engine that writes to the exchange. A plan says, before anything
// is sent, what each user goes from and to, field by field (first name,
// last name, e-mail, call permission, DID), and which requests that takes;
// the run sends them user by user with one token (renewed before a request
// once it is old, and once when it is refused as expired), reads each item fresh before writing it, records every write in
// the journal under its change id, and gives one result per user. Each user
// stands alone: a refusal or a stale user does not stop the others. Only a
// journal that cannot be written, a token that cannot be renewed or a
// cancel end the run early.
//
// Every writer builds its plan here: the user dialog (a plan of one user,
// `singleEdit`), the batch dialog, the undo of History, the import of a
// spreadsheet. Fill TBatchChange (or take ChangeOf) and call PlanBatch.

#include "APIWazoData.h"
#include "APIWazoFresh.h"
#include "HeldToken.h"
#include "Journal.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class TOProtoTypePBX;
class TRestSession;

// What to do to one user: `listed` holds the old values (the user as the
// grid showed it), each set field its new value. A field not set, or set to
// its old value, is no change.
struct TBatchChange {
  TUser listed;
  bool setFirstname = false;
  QString firstname;
  bool setLastname = false; // the caller id follows the names, keeping its number
  QString lastname;
  bool setEmail = false;
  QString email; // empty: clear it
  bool setPermission = false;
  QString permission; // empty: remove the shown one
  bool setDid = false;
  QString did; // empty: release the shown one
  int row = 0; // an import's row in its file, recorded on the journal lines; 0 otherwise
};

// The change that takes `listed` to `edited`: every editable field that
// differs, compared exactly (letter case counts).
TBatchChange ChangeOf(const TUser &listed, const TUser &edited);

// The journal's names of the editable fields, in the order a plan lists
// them: "firstname", "lastname", "email", "call_permission", "did".
QStringList BatchFields();

// A field of BatchFields() as the plan says it: "first name", "last name",
// "e-mail", "call permission", "DID".
QString BatchFieldTitle(const QString &field);
// A user as plans and results name it: "Alice Martin (1001)", "user 12"
// when it has no name.
QString BatchUserLabel(const TUser &user);
// The id goes unquoted into JSON bodies and into paths: only a plain
// decimal number may go there.
bool IsDecimalId(const QString &id);

// One field of one user as a plan changes it: the plan's "old -> new".
struct TBatchFieldChange {
  QString field; // one of BatchFields()
  QString old;
  QString new_;
};

// One request of the plan.
struct TBatchRequest {
  // A read says what must still hold for the user's writes to go.
  enum Kind { Write, ReadUser, ReadIncallOfUser, ReadIncallFree };
  Kind kind = Write;
  // ReadUser: the id of the permission shown (empty: none); incall reads:
  // the DID number; permission writes: the id of the permission written.
  QString expect;
  QString method;
  QString path;
  QString body;
  // For a write: what the journal records, one line per field.
  QString field;
  QString old;
  QString new_;
  QList<TBatchFieldChange> also; // further fields of the same request (names and e-mail share one)
  int guard = -1;                // the read (index in the item's reads) that must hold before it goes
};

struct TBatchPlanItem {
  TBatchChange change;
  QString label;                   // "Alice Martin (1001)"
  QString line;                    // label, then old -> new of each field
  QList<TBatchFieldChange> fields; // the changes, in BatchFields() order
  QList<TBatchRequest> reads;      // fresh reads, before the writes they guard
  QList<TBatchRequest> writes;     // in the order they go out
  QStringList notes;               // what the plan leaves alone and why (a permission not on the exchange)
};

struct TBatchPlan {
  QList<TBatchPlanItem> items;
  QStringList unchanged; // labels of the users that need nothing
  // Users the plan cannot write, with why ("user 12a: the id is not a
  // decimal number"); nothing is sent for them.
  QStringList refused;
  // The user dialog's edit: each group of fields (names and e-mail, the
  // permission, the DID) goes on its own after its read, a token is asked
  // for when the first group needs one, and an item that moved leaves its
  // group alone while the others go on. Otherwise every read of a user
  // comes first and a user that moved gets no write at all.
  bool singleEdit = false;
  // The change or batch id this plan undoes: its journal lines say so.
  QString undoes;
  // An import's own journal lines (the import, its rows refused, its
  // read-only cells left alone), written under the run's batch id before
  // anything is sent. A plan with a record also journals, per user, each
  // planned change no request carried, with the user's result.
  QList<TJournalEntry> record;
  int readCount() const;
  int writeCount() const;
  // Token request included.
  int requestCount() const;
  // One line per user, then the count of requests.
  QString text() const;
};

// Plans with PermMap and DidMap as the last reload left them. A user whose
// change ends where it starts is listed as unchanged (a single edit keeps
// its one user: its groups ask for a token even when nothing is left to
// send).
TBatchPlan PlanBatch(const QList<TBatchChange> &changes, bool singleEdit = false);

// What to undo: one field of one change, one change (one user's edit: a
// single edit, or one user's part of a batch), or a whole batch.
struct TUndoScope {
  enum Kind { Field, Change, Batch };
  Kind kind = Batch;
  QString id;    // the change id (Field, Change) or the batch id
  QString field; // Field: one of BatchFields()
};
// The inverse of recorded changes that the exchange accepted, from the
// journal: per user and field, from what the changes left to what they
// found; the run reads every item fresh and skips a user whose items moved
// since. Users are taken from `users` (the list as loaded now) for their
// names and extension.
TBatchPlan PlanUndo(const TJournalContents &journal, const TUndoScope &scope, const QList<TUser> &users);
// The undo of a whole batch.
TBatchPlan PlanUndo(const TJournalContents &journal, const QString &batch, const QList<TUser> &users);

struct TBatchResult {
  enum Outcome { NotSent, Done, Stale, Refused };
  Outcome outcome = NotSent;
  QString label;
  QString reason;   // why stale, refused or not sent
  QString changeId; // the journal's id of the user's change
  // A token was in hand for the user's changes: the list must be reloaded.
  bool started = false;
  // Group by group, what became of the user's changes (the status line of
  // a single edit is made from it).
  TUpdateReport report;
  // "done", "skipped as stale: ...", "refused: ...", "not sent: ..."
  QString text() const;
};

// "N done, N skipped as stale, N refused, N not sent", and why the run
// stopped when it did: the line a batch, an undo or an import ends on.
QString ResultSummary(const QList<TBatchResult> &results, const QString &stopReason);

class TUserBatch final : public QObject {
  Q_OBJECT
public:
  TUserBatch(const TOProtoTypePBX &port, TJournal journal = TJournal(), QObject *parent = nullptr);
  ~TUserBatch() override;

  // Sends the plan; returns when every user has a result. Not re-entrant.
  // Each user's writes carry a fresh change id; a batch's also a fresh
  // batch id (a single edit has none).
  QList<TBatchResult> run(const TBatchPlan &plan);
  // Ends the run before its next request (a running read is aborted).
  void cancel();
  bool running() const { return m_running; }

  // Empty for a single edit.
  const QString &batchId() const { return m_batchId; }
  // Why the run ended early; empty when it ran to its end.
  const QString &stopReason() const { return m_stopReason; }
  int tokenRequests() const { return m_tokenRequests; }
  // The result of the last token request (a single edit's result when
  // nothing went out).
  const TResExtract &tokenResult() const { return m_tokenResult; }
  // An error that ended the run (a token answer that is not JSON); empty
  // when none.
  const QString &error() const { return m_error; }

signals:
  void userStarted(int index, int count);
  void userFinished(int index, const TBatchResult &result);

private:
  struct Sent;
  struct UserRun;
  bool obtainToken();
  bool renewed(int status);
  void renewIfOld();
  bool cancelled() const;
  Sent request(const QString &method, const QString &path, const QString &body);
  TFreshUser readUser(const QString &id);
  TFreshIncall readIncall(const QString &path);
  const TFreshUser &userRead(UserRun &run, int index);
  const TFreshIncall &incallRead(UserRun &run, int index);
  bool allows(const UserRun &run, const TBatchRequest &w, const TFreshUser *user, const TFreshIncall *incall) const;
  bool journal(UserRun &run, const TBatchFieldChange &f, const TBatchRequest &r, int status, const QString &refusal);
  bool recordPlan(const QList<TJournalEntry> &record);
  QList<TJournalEntry> unsentLines(const TBatchPlanItem &item, const TBatchResult &result,
                                   const QStringList &journaled) const;
  void send(UserRun &run, const TBatchRequest &r, const QString &body, const QList<TBatchFieldChange> &fields);
  TBatchResult runOne(const TBatchPlanItem &item);
  void runWholeUser(UserRun &run);
  void runByGroup(UserRun &run);

  const TOProtoTypePBX &m_port;
  TJournal m_journal;
  TRestSession *m_session = nullptr;
  THeldToken m_token;
  bool m_tokenProved = false; // the token has been accepted at least once
  TResExtract m_tokenResult;
  QString m_tokenFailure;
  QString m_error;
  QString m_batchId;
  QString m_undoes;
  bool m_single = false;
  bool m_recordUnsent = false;
  QString m_stopReason;
  int m_tokenRequests = 0;
  bool m_running = false;
  bool m_cancelled = false;
};

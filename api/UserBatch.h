#pragma once
// One change applied to many users: set or remove the call permission,
// release or route a DID. The plan says, before anything is sent, what
// each user goes from and to and which requests that takes; the run sends
// them user by user with one token, reads each item fresh before writing
// it, records every write in the journal, and gives one result per user.
// Each user stands alone: a refusal or a stale user does not stop the
// others. Only a journal that cannot be written, a token that cannot be
// renewed or a cancel end the run early.

#include "APIWazoData.h"
#include "Journal.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class TOProtoTypePBX;
class TRestSession;

// What to do to one user, starting from what the grid showed.
struct TBatchChange {
  TUser listed;
  bool setPermission = false;
  QString permission; // empty: remove the shown one
  bool setDid = false;
  QString did; // empty: release the shown one
};

// One request of the plan.
struct TBatchRequest {
  // A read says what must still hold for the user's writes to go.
  enum Kind { Write, ReadUser, ReadIncallOfUser, ReadIncallFree };
  Kind kind = Write;
  QString expect; // ReadUser: the permission shown; incalls: the DID number
  QString method;
  QString path;
  QString body;
  // For a write: what the journal records.
  QString field;
  QString old;
  QString new_;
};

struct TBatchPlanItem {
  TBatchChange change;
  QString label;               // "Alice Martin (1001)"
  QString line;                // label, then old -> new of each field
  QList<TBatchRequest> reads;  // fresh reads, before any write of the user
  QList<TBatchRequest> writes; // in the order they go out
};

struct TBatchPlan {
  QList<TBatchPlanItem> items;
  QStringList unchanged; // labels of the users that need nothing
  int readCount() const;
  int writeCount() const;
  // Token request included.
  int requestCount() const;
  // One line per user, then the count of requests.
  QString text() const;
};

// Plans with PermMap and DidMap as the last reload left them. A user whose
// change ends where it starts is listed as unchanged.
TBatchPlan PlanBatch(const QList<TBatchChange> &changes);

// The inverse of one batch's successful changes, from the journal: per user
// and field, from what the batch left to what it found. Users are taken
// from `users` (the list as loaded now) for their names and extension.
TBatchPlan PlanUndo(const TJournalContents &journal, const QString &batch, const QList<TUser> &users);

struct TBatchResult {
  enum Outcome { NotSent, Done, Stale, Refused };
  Outcome outcome = NotSent;
  QString label;
  QString reason; // why stale, refused or not sent
  // "done", "skipped as stale: ...", "refused: ...", "not sent: ..."
  QString text() const;
};

class TUserBatch final : public QObject {
  Q_OBJECT
public:
  TUserBatch(const TOProtoTypePBX &port, TJournal journal = TJournal(), QObject *parent = nullptr);
  ~TUserBatch() override;

  // Sends the plan; returns when every user has a result. Not re-entrant.
  QList<TBatchResult> run(const TBatchPlan &plan);
  // Ends the run before its next request (a running read is aborted).
  void cancel();
  bool running() const { return m_running; }

  const QString &batchId() const { return m_batchId; }
  // Why the run ended early; empty when it ran to its end.
  const QString &stopReason() const { return m_stopReason; }
  int tokenRequests() const { return m_tokenRequests; }

signals:
  void userStarted(int index, int count);
  void userFinished(int index, const TBatchResult &result);

private:
  struct Sent;
  bool obtainToken();
  Sent request(const TBatchRequest &r);
  bool journal(const TBatchPlanItem &item, const TBatchRequest &r, int status);
  TBatchResult runOne(const TBatchPlanItem &item);

  const TOProtoTypePBX &m_port;
  TJournal m_journal;
  TRestSession *m_session = nullptr;
  QString m_token;
  bool m_tokenProved = false; // the token has been accepted at least once
  QString m_batchId;
  QString m_stopReason;
  int m_tokenRequests = 0;
  bool m_running = false;
  bool m_cancelled = false;
};

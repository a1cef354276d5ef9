#include "UserBatch.h"

#include "APIWazoHttp.h"
#include "OPortDesc.h"
#include "WazoPaths.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Get = QStringLiteral("GET");
const QString Put = QStringLiteral("PUT");
const QString Delete = QStringLiteral("DELETE");
const QString FieldPermission = QStringLiteral("call_permission");
const QString FieldDid = QStringLiteral("did");
const QChar Arrow(0x2192);

QString shown(const QString &value) {
  return value.isEmpty() ? QStringLiteral("none") : value;
}

QString labelOf(const TUser &user) {
  QString name = (user.firstname + u' ' + user.lastname).trimmed();
  if (name.isEmpty())
    name = QStringLiteral("user ") + user.id;
  return user.extensions.isEmpty() ? name : name + QStringLiteral(" (") + user.extensions + u')';
}

QString permissionId(const QString &name) {
  if (name.isEmpty() || !PermMap)
    return {};
  const auto it = PermMap->constFind(name);
  return it == PermMap->constEnd() ? QString() : it->id;
}

QString incallId(const QString &did) {
  if (did.isEmpty() || !DidMap)
    return {};
  const auto it = DidMap->constFind(did);
  return it == DidMap->constEnd() ? QString() : it->id;
}

TBatchRequest read(TBatchRequest::Kind kind, const QString &path, const QString &expect) {
  TBatchRequest r;
  r.kind = kind;
  r.method = Get;
  r.path = path;
  r.expect = expect;
  return r;
}

TBatchRequest write(const QString &method, const QString &path, const QString &body, const QString &field,
                    const QString &old, const QString &new_) {
  TBatchRequest r;
  r.method = method;
  r.path = path;
  r.body = body;
  r.field = field;
  r.old = old;
  r.new_ = new_;
  return r;
}

QJsonObject objectOf(const QByteArray &body) {
  return QJsonDocument::fromJson(body).object();
}

QString describe(const TBatchRequest &r) {
  if (r.field == FieldPermission)
    return r.new_.isEmpty() ? QStringLiteral("removing call permission ") + r.old
                            : QStringLiteral("adding call permission ") + r.new_;
  return r.new_.isEmpty() ? QStringLiteral("releasing DID ") + r.old : QStringLiteral("routing DID ") + r.new_;
}

} // namespace

int TBatchPlan::readCount() const {
  int n = 0;
  for (const TBatchPlanItem &item : items)
    n += int(item.reads.size());
  return n;
}

int TBatchPlan::writeCount() const {
  int n = 0;
  for (const TBatchPlanItem &item : items)
    n += int(item.writes.size());
  return n;
}

int TBatchPlan::requestCount() const {
  return items.isEmpty() ? 0 : 1 + readCount() + writeCount();
}

QString TBatchPlan::text() const {
  QString out;
  for (const TBatchPlanItem &item : items)
    out += item.line + u'\n';
  if (!unchanged.isEmpty())
    out += QStringLiteral("%1 user(s) already as asked, nothing sent: %2\n")
               .arg(unchanged.size())
               .arg(unchanged.join(QStringLiteral(", ")));
  out += QStringLiteral("%1 users, %2 requests: 1 token, %3 fresh reads, %4 changes")
             .arg(items.size())
             .arg(requestCount())
             .arg(readCount())
             .arg(writeCount());
  if (items.isEmpty())
    out = unchanged.isEmpty() ? QStringLiteral("Nothing to change.")
                              : out.section(u'\n', 0, 0) + QStringLiteral("\nNothing to change.");
  return out;
}

TBatchPlan PlanBatch(const QList<TBatchChange> &changes) {
  TBatchPlan plan;
  for (const TBatchChange &change : changes) {
    const TUser &u = change.listed;
    TBatchPlanItem item;
    item.change = change;
    item.label = labelOf(u);
    QStringList parts;
    if (change.setPermission && change.permission != u.call_permissions) {
      const QString from = permissionId(u.call_permissions);
      const QString to = permissionId(change.permission);
      if (!from.isEmpty() || !to.isEmpty()) {
        item.reads << read(TBatchRequest::ReadUser, wazopaths::user(u.id), u.call_permissions);
        if (!from.isEmpty())
          item.writes << write(Delete, wazopaths::userCallPermission(u.id, from), QString(), FieldPermission,
                               u.call_permissions, QString());
        if (!to.isEmpty())
          item.writes << write(Put, wazopaths::userCallPermission(u.id, to), QString(), FieldPermission, QString(),
                               change.permission);
        parts << QStringLiteral("call permission %1 %2 %3")
                     .arg(shown(u.call_permissions), Arrow, shown(change.permission));
      }
    }
    if (change.setDid && change.did != u.did) {
      const QString from = incallId(u.did);
      const QString to = incallId(change.did);
      if (!from.isEmpty()) {
        item.reads << read(TBatchRequest::ReadIncallOfUser, wazopaths::incall(from), u.did);
        item.writes << write(Put, wazopaths::incall(from), QStringLiteral("{\"destination\": {\"type\": \"none\"}}"),
                             FieldDid, u.did, QString());
      }
      if (!to.isEmpty()) {
        item.reads << read(TBatchRequest::ReadIncallFree, wazopaths::incall(to), change.did);
        item.writes << write(Put, wazopaths::incall(to),
                             QLatin1String("{\"destination\": {\"type\": \"user\", \"user_id\": ") + u.id +
                                 QLatin1String("}}"),
                             FieldDid, QString(), change.did);
      }
      if (!from.isEmpty() || !to.isEmpty())
        parts << QStringLiteral("DID %1 %2 %3").arg(shown(u.did), Arrow, shown(change.did));
    }
    if (item.writes.isEmpty()) {
      if (change.setPermission || change.setDid)
        plan.unchanged << item.label;
      continue;
    }
    item.line = item.label + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    plan.items << item;
  }
  return plan;
}

TBatchPlan PlanUndo(const TJournalContents &journal, const QString &batch, const QList<TUser> &users) {
  // Per user and field: what the first successful change found and what the
  // last one left, in the batch's order.
  struct Span {
    QString before;
    QString after;
  };
  QList<QString> order;
  QHash<QString, TUser> listed;
  QHash<QString, Span> permission, did;
  for (const TJournalEntry &e : journal.entries) {
    if (e.batch != batch || batch.isEmpty() || e.status / 100 != 2)
      continue;
    if (e.field != FieldPermission && e.field != FieldDid)
      continue;
    if (!listed.contains(e.user_id)) {
      order << e.user_id;
      TUser u;
      u.id = e.user_id;
      u.uuid = e.user_uuid;
      for (const TUser &known : users)
        if (known.id == e.user_id) {
          u = known;
          break;
        }
      listed.insert(e.user_id, u);
    }
    QHash<QString, Span> &spans = e.field == FieldPermission ? permission : did;
    auto it = spans.find(e.user_id);
    if (it == spans.end())
      spans.insert(e.user_id, Span{e.old, e.new_});
    else
      it->after = e.new_;
  }
  QList<TBatchChange> changes;
  for (const QString &id : order) {
    TBatchChange change;
    change.listed = listed.value(id);
    if (permission.contains(id)) {
      change.listed.call_permissions = permission.value(id).after;
      change.setPermission = true;
      change.permission = permission.value(id).before;
    }
    if (did.contains(id)) {
      change.listed.did = did.value(id).after;
      change.setDid = true;
      change.did = did.value(id).before;
    }
    changes << change;
  }
  return PlanBatch(changes);
}

QString TBatchResult::text() const {
  switch (outcome) {
  case Done:
    return reason.isEmpty() ? QStringLiteral("done") : QStringLiteral("done (") + reason + u')';
  case Stale:
    return QStringLiteral("skipped as stale: ") + reason;
  case Refused:
    return QStringLiteral("refused: ") + reason;
  case NotSent:
    break;
  }
  return QStringLiteral("not sent: ") + reason;
}

struct TUserBatch::Sent {
  bool sent = false;
  TRestAnswer answer;
};

TUserBatch::TUserBatch(const TOProtoTypePBX &port, TJournal journal, QObject *parent)
    : QObject(parent), m_port(port), m_journal(std::move(journal)) {}

TUserBatch::~TUserBatch() {
  delete m_session;
}

void TUserBatch::cancel() {
  if (!m_running || m_cancelled)
    return;
  m_cancelled = true;
  if (m_stopReason.isEmpty())
    m_stopReason = QStringLiteral("cancelled");
  TraceLine(QStringLiteral("Batch ") + m_batchId + QStringLiteral(": cancelled by the user"));
  if (m_session)
    m_session->cancel();
}

bool TUserBatch::obtainToken() {
  TResExtract res;
  QString token;
  ++m_tokenRequests;
  GetToken(m_port, token, res);
  if (res.iRes != 0) {
    m_stopReason = QStringLiteral("no token: ") + ResultText(res);
    return false;
  }
  m_token = token;
  m_tokenProved = false;
  return true;
}

TUserBatch::Sent TUserBatch::request(const TBatchRequest &r) {
  Sent s;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TResExtract res;
    if (r.method == Get) {
      QString content;
      RestGet(m_port, m_token, r.path, content, res, m_session, &s.answer);
    } else {
      RestSend(m_port, m_token, r.path, r.body, r.method, res, m_session, &s.answer);
    }
    s.sent = true;
    if (s.answer.status / 100 == 2)
      m_tokenProved = true;
    // A token that worked before and is refused now has expired: one new
    // token, and the request once more. A fresh token refused is an answer.
    if (s.answer.status != 401 || !m_tokenProved || attempt > 0)
      break;
    if (!obtainToken())
      break;
  }
  return s;
}

bool TUserBatch::journal(const TBatchPlanItem &item, const TBatchRequest &r, int status) {
  const TJournalEntry e = JournalEntryFor(m_port, m_batchId, item.change.listed.id, item.change.listed.uuid, r.field,
                                          r.old, r.new_, r.method, r.path, status);
  QString why;
  if (m_journal.append(e, &why))
    return true;
  m_stopReason = QStringLiteral("the journal cannot be written (") + why + QStringLiteral("); stopped");
  TraceLine(QStringLiteral("Batch ") + m_batchId + QStringLiteral(": ") + m_stopReason);
  return false;
}

TBatchResult TUserBatch::runOne(const TBatchPlanItem &item) {
  TBatchResult result;
  result.label = item.label;
  const QString userId = item.change.listed.id;

  // Every read first: a user whose state moved since the list was loaded
  // gets no write at all.
  bool skipAdd = false;
  for (const TBatchRequest &r : item.reads) {
    if (m_cancelled || !m_stopReason.isEmpty()) {
      result.reason = m_stopReason;
      return result;
    }
    const Sent s = request(r);
    if (m_cancelled) {
      result.reason = m_stopReason;
      return result;
    }
    if (s.answer.status != 200) {
      result.outcome = TBatchResult::Refused;
      result.reason =
          QStringLiteral("fresh read of ") + r.path + QStringLiteral(" failed: ") + ExchangeReason(s.answer);
      return result;
    }
    const QJsonObject o = objectOf(s.answer.body);
    if (r.kind == TBatchRequest::ReadUser) {
      QStringList held;
      for (const QJsonValue &p : o.value(QStringLiteral("call_permissions")).toArray())
        held << p.toObject().value(QStringLiteral("name")).toString();
      const bool asShown = r.expect.isEmpty() ? held.isEmpty() : held.contains(r.expect);
      if (!asShown) {
        result.outcome = TBatchResult::Stale;
        result.reason = QStringLiteral("call permission is now ") +
                        (held.isEmpty() ? QStringLiteral("none") : held.join(QStringLiteral(", ")));
        return result;
      }
      skipAdd = item.change.setPermission && !item.change.permission.isEmpty() && held.contains(item.change.permission);
    } else {
      const QJsonObject destination = o.value(QStringLiteral("destination")).toObject();
      const QString type = destination.value(QStringLiteral("type")).toString();
      const bool asShown = r.kind == TBatchRequest::ReadIncallOfUser
                               ? type == QLatin1String("user") &&
                                     QString::number(destination.value(QStringLiteral("user_id")).toInteger()) == userId
                               : type == QLatin1String("none");
      if (!asShown) {
        result.outcome = TBatchResult::Stale;
        result.reason = QStringLiteral("DID ") + r.expect + QStringLiteral(" is now routed elsewhere");
        return result;
      }
    }
  }

  // Once writing, the user's writes all go, even after a cancel, so that
  // no user is left half changed.
  QStringList refusals;
  QStringList notes;
  for (const TBatchRequest &r : item.writes) {
    if (skipAdd && r.method == Put && r.field == FieldPermission) {
      notes << QStringLiteral("already held ") + r.new_;
      continue;
    }
    if (m_token.isEmpty() || (!m_stopReason.isEmpty() && !m_cancelled)) {
      refusals << describe(r) + QStringLiteral(": not sent, ") + m_stopReason;
      break;
    }
    const Sent s = request(r);
    if (!journal(item, r, s.answer.status)) {
      refusals << m_stopReason;
      break;
    }
    if (s.answer.status / 100 != 2)
      refusals << describe(r) + QStringLiteral(": ") + ExchangeReason(s.answer);
  }
  result.outcome = refusals.isEmpty() ? TBatchResult::Done : TBatchResult::Refused;
  result.reason = refusals.isEmpty() ? notes.join(QStringLiteral("; ")) : refusals.join(QStringLiteral("; "));
  return result;
}

QList<TBatchResult> TUserBatch::run(const TBatchPlan &plan) {
  QList<TBatchResult> results;
  for (const TBatchPlanItem &item : plan.items) {
    TBatchResult r;
    r.label = item.label;
    results << r;
  }
  if (m_running || plan.items.isEmpty())
    return results;
  m_running = true;
  m_cancelled = false;
  m_stopReason.clear();
  m_tokenRequests = 0;
  m_token.clear();
  m_batchId = NewJournalBatchId();
  delete m_session;
  m_session = new TRestSession;

  QString why;
  if (!m_journal.writable(&why)) {
    // No change without its record: nothing goes out.
    m_stopReason = QStringLiteral("the journal cannot be written (") + why + u')';
    TraceLine(QStringLiteral("Batch ") + m_batchId + QStringLiteral(": ") + m_stopReason);
  } else {
    TraceLine(QStringLiteral("Batch ") + m_batchId +
              QStringLiteral(": %1 users, %2 requests").arg(plan.items.size()).arg(plan.requestCount()));
    obtainToken();
  }

  const int count = int(plan.items.size());
  for (int i = 0; i < count; ++i) {
    emit userStarted(i, count);
    TBatchResult &r = results[i];
    if (!m_stopReason.isEmpty()) {
      r.reason = m_stopReason;
    } else {
      r = runOne(plan.items.at(i));
    }
    emit userFinished(i, r);
  }
  delete m_session;
  m_session = nullptr;
  m_token.clear();
  m_running = false;
  return results;
}

/*
 * Plans and runs edits of exchange users made in a grid. PlanBatch turns each pair of listed and
 * edited user into a plan item: the fields that change, the fresh reads to make first, and the
 * writes, each write pointing by index at the read that must still show its item as the grid
 * showed it. PlanUndo rebuilds such changes from journal lines and plans them the same way.
 * TUserBatch::run walks the items in order over one REST session and one token. A batch goes
 * through runWholeUser (every read, then every write), a single edit through runByGroup (names and
 * e-mail, permission and DID each on their own). The members m_stopReason, m_token, m_error and
 * m_cancelled carry over from one user to the next, and each write is journalled as it is
 * answered.
 */
#include "UserBatch.h"

#include "APIWazoHttp.h"
#include "LarkspanError.h"
#include "OPortDesc.h"
#include "WazoPaths.h"

#include <QHash>

#include <optional>

namespace {

const QString Get = QStringLiteral("GET");
const QString Put = QStringLiteral("PUT");
const QString Delete = QStringLiteral("DELETE");
const QString FieldFirstname = QStringLiteral("firstname");
const QString FieldLastname = QStringLiteral("lastname");
const QString FieldEmail = QStringLiteral("email");
const QString FieldPermission = QStringLiteral("call_permission");
const QString FieldDid = QStringLiteral("did");
// Sent to an incoming call to release it: its destination becomes none.
const QString ReleaseBody = QStringLiteral("{\"destination\": {\"type\": \"none\"}}");
// The character placed between the old and the new value in each plan line.
const QChar Arrow(0x2192);

// Used in plan lines and stale notes, so that a cleared value reads as "none" and not as nothing.
QString shown(const QString &value) {
  return value.isEmpty() ? QStringLiteral("none") : value;
}

// An empty name or a missing map gives no permission. PlanBatch then makes no DELETE or PUT for
// that side, so removing an empty permission sends nothing.
std::optional<TPerm> permissionOf(const QString &name) {
  if (name.isEmpty() || !PermMap)
    return std::nullopt;
  const auto it = PermMap->constFind(name);
  return it == PermMap->constEnd() ? std::nullopt : std::optional<TPerm>(*it);
}

// An empty DID stands for "no DID": it is never looked up, so an incoming
// call stored under the empty number is left alone.
QString incallId(const QString &did) {
  if (did.isEmpty() || !DidMap)
    return {};
  const auto it = DidMap->constFind(did);
  // An unknown DID also gives the empty id, so PlanBatch plans no release or route for that side.
  return it == DidMap->constEnd() ? QString() : it->id;
}

// A fresh read before writing. `expect` holds what the read must show: for a user read, the id of
// the permission the grid showed (empty when it showed none); for an incoming call, the DID
// number, which is used in messages.
TBatchRequest read(TBatchRequest::Kind kind, const QString &path, const QString &expect) {
  TBatchRequest r;
  r.kind = kind;
  r.method = Get;
  r.path = path;
  r.expect = expect;
  return r;
}

// `guard` is the index in the item's reads of the read that must allow this write, or -1 for none.
// For permission writes `expect` is the permission id that allows() looks for.
TBatchRequest write(const QString &method, const QString &path, const QString &body, const QString &field,
                    const QString &old, const QString &new_, int guard, const QString &expect = QString()) {
  TBatchRequest r;
  r.method = method;
  r.path = path;
  r.body = body;
  r.field = field;
  r.old = old;
  r.new_ = new_;
  r.guard = guard;
  r.expect = expect;
  return r;
}

// The user id goes in as a bare JSON number. PlanBatch only plans writes for ids that pass
// IsDecimalId.
QString routeBody(const QString &userId) {
  return QLatin1String("{\"destination\": {\"type\": \"user\", \"user_id\": ") + userId + QLatin1String("}}");
}

// Names the write in a refusal line. For permission and DID writes an empty new value means a
// removal or release: a DID write with old "5551" and new "" reads "releasing DID 5551".
QString describe(const TBatchRequest &r) {
  if (r.field == FieldPermission)
    return r.new_.isEmpty() ? QStringLiteral("removing call permission ") + r.old
                            : QStringLiteral("adding call permission ") + r.new_;
  if (r.field == FieldDid)
    return r.new_.isEmpty() ? QStringLiteral("releasing DID ") + r.old : QStringLiteral("routing DID ") + r.new_;
  QStringList names{BatchFieldTitle(r.field)};
  for (const TBatchFieldChange &f : r.also)
    names << BatchFieldTitle(f.field);
  return QStringLiteral("writing ") + names.join(QStringLiteral(", "));
}

// The fields a write changes: its own and those it shares the request with.
QList<TBatchFieldChange> fieldsOf(const TBatchRequest &r) {
  QList<TBatchFieldChange> out{TBatchFieldChange{r.field, r.old, r.new_}};
  out += r.also;
  return out;
}

// Why a DID was left as it is, from the fresh read of its incoming call.
QString staleDidNote(const QString &did, const TFreshIncall &fresh, const QString &userId) {
  // A read that found nothing or failed is reported before the routing is looked at, because
  // routedTo and isFree only mean something for a found call.
  switch (fresh.state) {
  case TFreshState::Missing:
    return QStringLiteral("DID %1 no longer exists; not changed").arg(did);
  case TFreshState::Failed:
    return QStringLiteral("DID %1 not changed: could not read it (%2)").arg(did, fresh.reason);
  case TFreshState::Found:
    break;
  }
  // "Already routed to this user" is checked before "free", so a route that some other edit has
  // already made reads as such.
  if (fresh.routedTo(userId))
    return QStringLiteral("DID %1 is already routed to this user; not changed").arg(did);
  if (fresh.isFree())
    return QStringLiteral("DID %1 is already free; not changed").arg(did);
  return QStringLiteral("DID %1 is now routed elsewhere; not changed").arg(did);
}

// The numbers that move with a DID: the incoming call's others.
QStringList otherNumbers(const TFreshIncall &fresh, const QString &did) {
  QStringList others = fresh.numbers;
  others.removeAll(did);
  return others;
}

// Any field other than the names, e-mail and permission falls into the DID group.
TUpdateGroup *groupOf(TUpdateReport &report, const QString &field) {
  if (field == FieldFirstname || field == FieldLastname)
    return &report.names;
  if (field == FieldEmail)
    return &report.email;
  if (field == FieldPermission)
    return &report.permission;
  return &report.did;
}

// The body of the user's own members: {"id", names, caller id, e-mail}.
// The caller id follows the new names and keeps the number of the one the
// exchange holds now; it is left out, and `tooLong` set, when it would be
// longer than the exchange accepts.
// Only the names that change are sent: the other may have been changed on
// the exchange since the list was read. The caller id is built from the
// names as they will be, the unchanged one as the exchange holds it now.
QString userBody(const TBatchChange &c, bool names, bool email, const TFreshUser *fresh, bool *tooLong) {
  // The id goes in unquoted. The exchange matches the body against the path's user by it.
  QString body = QLatin1String("{\"id\": ") + c.listed.id;
  if (names) {
    if (c.setFirstname)
      body += QLatin1String(", \"firstname\": \"") + JsonEscape(c.firstname) + u'"';
    if (c.setLastname)
      body += QLatin1String(", \"lastname\": \"") + JsonEscape(c.lastname) + u'"';
    // Example: only the first name changes to "Ann". Then last is the fresh read's last name when
    // there is one, else the listed one, and the caller id is built from "Ann" and that last name.
    const QString first = c.setFirstname ? c.firstname : fresh ? fresh->firstname : c.listed.firstname;
    const QString last = c.setLastname ? c.lastname : fresh ? fresh->lastname : c.listed.lastname;
    const QString callerId = CallerIdFor(first, last, fresh ? fresh->callerId : QString());
    // Too long: the names still go, without a caller_id member, so the exchange keeps its current
    // caller id.
    if (callerId.size() > MaxCallerIdLength) {
      if (tooLong)
        *tooLong = true;
    } else {
      body += QLatin1String(", \"caller_id\": \"") + JsonEscape(callerId) + u'"';
    }
  }
  // The e-mail goes only when asked, so a names-only write cannot clear an address changed on the
  // exchange meanwhile.
  if (email) {
    // The exchange refuses "" as an address; null is how it is cleared.
    if (c.email.isEmpty())
      body += QLatin1String(", \"email\": null");
    else
      body += QLatin1String(", \"email\": \"") + JsonEscape(c.email) + u'"';
  }
  return body + u'}';
}

} // namespace

// Titles for plan lines and refusals. An unknown field name is shown as it stands.
QString BatchFieldTitle(const QString &field) {
  if (field == FieldFirstname)
    return QStringLiteral("first name");
  if (field == FieldLastname)
    return QStringLiteral("last name");
  if (field == FieldEmail)
    return QStringLiteral("e-mail");
  if (field == FieldPermission)
    return QStringLiteral("call permission");
  if (field == FieldDid)
    return QStringLiteral("DID");
  return field;
}

// Example: empty names, id "42" and no extensions give "user 42". Names "Ann" and "Lee" with
// extensions "1001" give "Ann Lee (1001)".
QString BatchUserLabel(const TUser &user) {
  QString name = (user.firstname + u' ' + user.lastname).trimmed();
  if (name.isEmpty())
    name = QStringLiteral("user ") + user.id;
  return user.extensions.isEmpty() ? name : name + QStringLiteral(" (") + user.extensions + u')';
}

// Only ASCII digits count, and the empty id does not. "12a" and "١٢" both fail, so PlanBatch
// refuses such users before any request.
bool IsDecimalId(const QString &id) {
  if (id.isEmpty())
    return false;
  for (QChar c : id)
    if (c < u'0' || c > u'9')
      return false;
  return true;
}

QStringList BatchFields() {
  return {FieldFirstname, FieldLastname, FieldEmail, FieldPermission, FieldDid};
}

// A value is marked as asked only when the edit differs from the listed user. The edited values
// are copied even when not asked.
TBatchChange ChangeOf(const TUser &listed, const TUser &edited) {
  TBatchChange c;
  c.listed = listed;
  c.setFirstname = edited.firstname != listed.firstname;
  c.firstname = edited.firstname;
  c.setLastname = edited.lastname != listed.lastname;
  c.lastname = edited.lastname;
  c.setEmail = edited.email != listed.email;
  c.email = edited.email;
  c.setPermission = edited.call_permissions != listed.call_permissions;
  c.permission = edited.call_permissions;
  c.setDid = edited.did != listed.did;
  c.did = edited.did;
  return c;
}

// One read per entry of each item's reads. A fresh read that is served from the cache during the
// run is still counted once here.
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

// One token request plus every read and write. Example: two items with one read and two writes
// each give 1 + 2 + 4 = 7; an empty plan gives 0, since no token is asked.
int TBatchPlan::requestCount() const {
  return items.isEmpty() ? 0 : 1 + readCount() + writeCount();
}

// Plan lines first, then refused users, then the users already as asked, then the count line.
QString TBatchPlan::text() const {
  QString out;
  for (const TBatchPlanItem &item : items)
    out += item.line + u'\n';
  for (const QString &r : refused)
    out += QStringLiteral("not sent: ") + r + u'\n';
  if (!unchanged.isEmpty())
    out += QStringLiteral("%1 user(s) already as asked, nothing sent: %2\n")
               .arg(unchanged.size())
               .arg(unchanged.join(QStringLiteral(", ")));
  out += QStringLiteral("%1 users, %2 requests: 1 token, %3 fresh reads, %4 changes")
             .arg(items.size())
             .arg(requestCount())
             .arg(readCount())
             .arg(writeCount());
  if (items.isEmpty()) {
    const int lines = int(refused.size()) + (unchanged.isEmpty() ? 0 : 1);
    out = lines == 0 ? QStringLiteral("Nothing to change.")
                     : out.section(u'\n', 0, lines - 1) + QStringLiteral("\nNothing to change.");
  }
  return out;
}

// `singleEdit` keeps a field in the plan even when the exchange lacks the permission or DID, so
// the single-edit report can still name that group.
TBatchPlan PlanBatch(const QList<TBatchChange> &changes, bool singleEdit) {
  TBatchPlan plan;
  plan.singleEdit = singleEdit;
  for (const TBatchChange &change : changes) {
    const TUser &u = change.listed;
    TBatchPlanItem item;
    item.change = change;
    item.label = BatchUserLabel(u);
    // A non-decimal id could not go into a path or a JSON number, so the user is refused here and
    // nothing is planned for it.
    if (!IsDecimalId(u.id)) {
      plan.refused << item.label + QStringLiteral(": the id is not a decimal number");
      continue;
    }
    // A name asked equal to the listed one counts as unchanged. It is neither sent nor compared
    // for staleness.
    const QString first = change.setFirstname ? change.firstname : u.firstname;
    const QString last = change.setLastname ? change.lastname : u.lastname;
    const bool firstChanged = first != u.firstname;
    const bool lastChanged = last != u.lastname;
    const bool emailChanged = change.setEmail && change.email != u.email;
    const bool permChanged = change.setPermission && change.permission != u.call_permissions;
    const bool didChanged = change.setDid && change.did != u.did;
    if (firstChanged)
      item.fields << TBatchFieldChange{FieldFirstname, u.firstname, first};
    if (lastChanged)
      item.fields << TBatchFieldChange{FieldLastname, u.lastname, last};
    if (emailChanged)
      item.fields << TBatchFieldChange{FieldEmail, u.email, change.email};

    // Looked up only when the permission changes. `from` is the permission shown now, `to` the one
    // asked, and each is empty when the exchange does not know it.
    const std::optional<TPerm> from = permChanged ? permissionOf(u.call_permissions) : std::nullopt;
    const std::optional<TPerm> to = permChanged ? permissionOf(change.permission) : std::nullopt;
    // Asking for a permission the exchange lacks leaves only a note. Asking for none, the empty
    // name, is a removal and gets no note.
    if (permChanged && !change.permission.isEmpty() && !to)
      item.notes << QStringLiteral("permission \"%1\" is not on the exchange; not changed").arg(change.permission);
    // In a batch the field is kept only when at least one side can be written. A single edit keeps
    // it so that its report shows the permission group as asked.
    if (permChanged && (from || to || singleEdit))
      item.fields << TBatchFieldChange{FieldPermission, u.call_permissions, change.permission};
    const QString didFrom = didChanged ? incallId(u.did) : QString();
    const QString didTo = didChanged ? incallId(change.did) : QString();
    if (didChanged && (!didFrom.isEmpty() || !didTo.isEmpty() || singleEdit))
      item.fields << TBatchFieldChange{FieldDid, u.did, change.did};

    // One fresh read of the user serves the names (the caller id keeps the
    // number the exchange holds now) and the permission; a batch also
    // compares the e-mail with it.
    const bool namesChanged = firstChanged || lastChanged;
    // Index of the user read in item.reads, or -1 when no user read is planned. The writes that
    // need it take it as their guard.
    int userRead = -1;
    // Only a batch reads before an e-mail-only change, to catch an address changed on the
    // exchange. A single edit sends that change unread.
    if (namesChanged || from || to || (emailChanged && !singleEdit)) {
      userRead = int(item.reads.size());
      item.reads << read(TBatchRequest::ReadUser, wazopaths::user(u.id), from ? from->id : QString());
    }
    if (namesChanged || emailChanged) {
      QList<TBatchFieldChange> userFields;
      for (const TBatchFieldChange &f : item.fields)
        if (f.field == FieldFirstname || f.field == FieldLastname || f.field == FieldEmail)
          userFields << f;
      // The first user field becomes the write's own field, and the others ride along in `also`. A
      // single edit that changes only the e-mail gets no guard.
      TBatchRequest w = write(Put, wazopaths::user(u.id), QString(), userFields.first().field, userFields.first().old,
                              userFields.first().new_, namesChanged || !singleEdit ? userRead : -1);
      w.also = userFields.mid(1);
      item.writes << w;
    }
    // Guarded by the same user read. `expect` carries the permission id, so allows() can check it
    // is still held (DELETE) or still absent (PUT).
    if (from)
      item.writes << write(Delete, wazopaths::userCallPermission(u.id, from->id), QString(), FieldPermission,
                           u.call_permissions, QString(), userRead, from->id);
    if (to)
      item.writes << write(Put, wazopaths::userCallPermission(u.id, to->id), QString(), FieldPermission, QString(),
                           change.permission, userRead, to->id);
    // The guard is taken as the index the read is about to get. Example: with one user read
    // already planned, the guard is 1 and the incoming-call read is stored at index 1.
    if (!didFrom.isEmpty()) {
      item.writes << write(Put, wazopaths::incall(didFrom), ReleaseBody, FieldDid, u.did, QString(),
                           int(item.reads.size()));
      item.reads << read(TBatchRequest::ReadIncallOfUser, wazopaths::incall(didFrom), u.did);
    }
    if (!didTo.isEmpty()) {
      item.writes << write(Put, wazopaths::incall(didTo), routeBody(u.id), FieldDid, QString(), change.did,
                           int(item.reads.size()));
      item.reads << read(TBatchRequest::ReadIncallFree, wazopaths::incall(didTo), change.did);
    }
    // The user's body as it goes when the caller id holds no number; the
    // run makes it again from the fresh read.
    if (!item.writes.isEmpty() && item.writes.first().field != FieldPermission && item.writes.first().field != FieldDid)
      item.writes.first().body = userBody(change, namesChanged, emailChanged, nullptr, nullptr);

    QStringList parts;
    for (const TBatchFieldChange &f : item.fields)
      parts << QStringLiteral("%1 %2 %3 %4").arg(BatchFieldTitle(f.field), shown(f.old), Arrow, shown(f.new_));
    // A user joins the plan only when something goes out, or, for a single edit, when some field
    // is asked. Asked values that change nothing put the user on the "already as asked" list.
    if (item.fields.isEmpty() || (item.writes.isEmpty() && !singleEdit)) {
      if (change.setFirstname || change.setLastname || change.setEmail || change.setPermission || change.setDid)
        plan.unchanged << item.label;
      continue;
    }
    item.line = item.label + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    plan.items << item;
  }
  return plan;
}

namespace {

// Returns null for a field outside BatchFields. PlanUndo only passes fields it has checked against
// that list.
QString *fieldOf(TUser &user, const QString &field) {
  if (field == FieldFirstname)
    return &user.firstname;
  if (field == FieldLastname)
    return &user.lastname;
  if (field == FieldEmail)
    return &user.email;
  if (field == FieldPermission)
    return &user.call_permissions;
  if (field == FieldDid)
    return &user.did;
  return nullptr;
}

// A field outside BatchFields is ignored, and the change stays without it.
void ask(TBatchChange &c, const QString &field, const QString &value) {
  if (field == FieldFirstname) {
    c.setFirstname = true;
    c.firstname = value;
  } else if (field == FieldLastname) {
    c.setLastname = true;
    c.lastname = value;
  } else if (field == FieldEmail) {
    c.setEmail = true;
    c.email = value;
  } else if (field == FieldPermission) {
    c.setPermission = true;
    c.permission = value;
  } else if (field == FieldDid) {
    c.setDid = true;
    c.did = value;
  }
}

// An empty scope id matches no entry, so an undo with no id plans nothing.
bool inScope(const TJournalEntry &e, const TUndoScope &scope) {
  if (scope.id.isEmpty())
    return false;
  switch (scope.kind) {
  case TUndoScope::Batch:
    return e.batch == scope.id;
  case TUndoScope::Change:
    return e.change == scope.id;
  case TUndoScope::Field:
    return e.change == scope.id && e.field == scope.field;
  }
  return false;
}

} // namespace

// The undo is planned as a batch of changes, so it gets the same fresh reads and stale checks as
// any batch.
TBatchPlan PlanUndo(const TJournalContents &journal, const TUndoScope &scope, const QList<TUser> &users) {
  // Per user and field: what the first accepted change found and what the
  // last one left, in the journal's order.
  struct Span {
    QString before;
    QString after;
  };
  QList<QString> order;
  QHash<QString, TUser> listed;
  QHash<QString, QList<QPair<QString, Span>>> spans; // by user id, fields in order
  const QStringList fields = BatchFields();
  for (const TJournalEntry &e : journal.entries) {
    // Only writes the exchange accepted (2xx), on known fields, within the scope count. Refused
    // and unsent lines changed nothing to undo.
    if (!e.isWrite() || e.status / 100 != 2 || !fields.contains(e.field) || !inScope(e, scope))
      continue;
    if (!listed.contains(e.user_id)) {
      order << e.user_id;
      TUser u;
      u.id = e.user_id;
      u.uuid = e.user_uuid;
      // The user's grid row is used when it is known. Otherwise a user with only the id and uuid
      // stands in, and the fields the spans set are all it needs.
      for (const TUser &known : users)
        if (known.id == e.user_id) {
          u = known;
          break;
        }
      listed.insert(e.user_id, u);
    }
    auto &list = spans[e.user_id];
    // The first entry of a field fixes `before`, and later ones only move `after`. Example:
    // "A"→"B" then "B"→"C" give before A and after C, so the undo asks for A from a listed C.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto &p) { return p.first == e.field; });
    if (it == list.end())
      list.append({e.field, Span{e.old, e.new_}});
    else
      it->second.after = e.new_;
  }
  QList<TBatchChange> changes;
  for (const QString &id : order) {
    TBatchChange change;
    TUser u = listed.value(id);
    const auto list = spans.value(id);
    // The user as the changes left it; the undo asks for what they found.
    for (const auto &p : list)
      *fieldOf(u, p.first) = p.second.after;
    change.listed = u;
    for (const auto &p : list)
      ask(change, p.first, p.second.before);
    changes << change;
  }
  // `undoes` goes into each journal line of the run, tying the undo to the scope it reverses.
  TBatchPlan plan = PlanBatch(changes);
  plan.undoes = scope.id;
  return plan;
}

TBatchPlan PlanUndo(const TJournalContents &journal, const QString &batch, const QList<TUser> &users) {
  TUndoScope scope;
  scope.kind = TUndoScope::Batch;
  scope.id = batch;
  return PlanUndo(journal, scope, users);
}

// A cancelled or stopped run leaves results with the NotSent outcome, read here as "not sent: "
// with the stop reason.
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
  TResExtract result;
  TRestAnswer answer;
};

// One user being sent: the fresh reads made so far (one read serves every
// write it guards) and what became of the changes.
struct TUserBatch::UserRun {
  // Holds a reference to the plan item, so the run must end before the plan does.
  explicit UserRun(const TBatchPlanItem &planItem) : item(planItem) {}
  const TBatchPlanItem &item;
  TBatchResult result;
  // Fresh reads keyed by their index in item.reads. A read that several writes name as guard is
  // made only once.
  QHash<int, TFreshUser> users;
  QHash<int, TFreshIncall> incalls;
  QStringList refusals;
  QStringList notes;
  QStringList journaled; // the fields that have a journal line
  bool journalFailed = false;
  bool userGone = false;

  // A note on what the run left alone: traced when made; `leftAlone` when
  // the group it belongs to is not saved because of it.
  void note(QStringList &group, const QString &text, bool leftAlone = true) {
    TraceLine(text);
    group << text;
    TUpdateReport &report = result.report;
    // Only the names, permission and DID groups can be marked skipped. A note in the e-mail group
    // or the user group is listed but never marks it.
    for (TUpdateGroup *g : {&report.names, &report.permission, &report.did})
      if (&g->notes == &group && leftAlone)
        g->skipped = true;
  }
};

TUserBatch::TUserBatch(const TOProtoTypePBX &port, TJournal journal, QObject *parent)
    : QObject(parent), m_port(port), m_journal(std::move(journal)) {}

TUserBatch::~TUserBatch() {
  delete m_session;
}

// Works only while running and only once. An earlier stop reason is kept. The session aborts the
// running request only when it is a GET, so a write already sent is still answered.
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

// Also true when the program's wider operation has been cancelled, which m_cancelled alone would
// not show.
bool TUserBatch::cancelled() const {
  return m_cancelled || OperationCancelled();
}

// Every attempt is counted, and the token counts as unproved until a 2xx answer. An exception sets
// m_error, which stops every later group and user. A failed status only sets m_tokenFailure.
bool TUserBatch::obtainToken() {
  TResExtract res;
  TRestAnswer answer;
  QString token;
  ++m_tokenRequests;
  m_tokenProved = false;
  try {
    GetToken(m_port, token, res, &answer);
  } catch (const std::exception &e) {
    // A token answer that is not JSON: nothing more goes out.
    m_tokenResult = res;
    auto *le = dynamic_cast<const LarkspanError *>(&e);
    m_error = le ? le->message() : QString::fromUtf8(e.what());
    m_tokenFailure = m_error;
    if (m_stopReason.isEmpty())
      m_stopReason = QStringLiteral("no token: ") + m_error;
    return false;
  }
  m_tokenResult = res;
  if (res.iRes != 0) {
    m_tokenFailure = FailureReason(res, answer);
    return false;
  }
  m_token.take(token);
  m_tokenFailure.clear();
  return true;
}

// Renews only a held token that is due. A cancelled run keeps the one it has, since no more than
// its remaining writes go out.
void TUserBatch::renewIfOld() {
  if (m_token.isEmpty() || !m_token.due() || cancelled())
    return;
  TraceLine(m_token.renewalLine());
  // A renewal that fails leaves the held token in use: it is still good
  // for the margin, and a refusal of it renews again or stops the run.
  const bool proved = m_tokenProved;
  const TResExtract result = m_tokenResult;
  const QString failure = m_tokenFailure;
  if (obtainToken())
    return;
  m_tokenProved = proved;
  // An exception is kept as it stands, because m_error must stop the run. A status failure is
  // forgotten, since the held token still serves.
  if (m_error.isEmpty()) {
    m_tokenResult = result;
    m_tokenFailure = failure;
  }
}

// Only a 401 to a token that has already had a 2xx answer is taken as expiry. A 401 to a fresh
// token is the exchange's answer and is reported as one.
bool TUserBatch::renewed(int status) {
  // A token that worked before and is refused now has expired: one new
  // token. A fresh token refused is an answer.
  if (status != 401 || !m_tokenProved)
    return false;
  if (obtainToken())
    return true;
  // In a batch a failed renewal sets the stop reason, so the later users are marked not sent
  // instead of each asking again.
  if (!m_single && m_stopReason.isEmpty())
    m_stopReason = QStringLiteral("no token: ") + m_tokenFailure;
  return false;
}

// Renewal is checked before each request, so a long run does not send a token past its time.
TUserBatch::Sent TUserBatch::request(const QString &method, const QString &path, const QString &body) {
  Sent s;
  renewIfOld();
  RestSend(m_port, m_token.use(), path, body, method, s.result, m_session, &s.answer);
  if (s.answer.status / 100 == 2)
    m_tokenProved = true;
  return s;
}

// One retry after a renewal. A second 401 is returned as the read's result.
TFreshUser TUserBatch::readUser(const QString &id) {
  renewIfOld();
  TFreshUser fresh = ReadUserFresh(m_port, m_token.use(), id, m_session);
  if (fresh.status / 100 == 2)
    m_tokenProved = true;
  else if (renewed(fresh.status))
    fresh = ReadUserFresh(m_port, m_token.use(), id, m_session);
  return fresh;
}

TFreshIncall TUserBatch::readIncall(const QString &path) {
  // The incoming call's id is the path's last segment, e.g. "a/b/17" gives "17".
  const QString id = path.section(u'/', -1);
  renewIfOld();
  TFreshIncall fresh = ReadIncallFresh(m_port, m_token.use(), id, m_session);
  if (fresh.status / 100 == 2)
    m_tokenProved = true;
  else if (renewed(fresh.status))
    fresh = ReadIncallFresh(m_port, m_token.use(), id, m_session);
  return fresh;
}

// The first use of a read index makes the read, and later writes guarded by it reuse the result.
// In a single edit, a user that no longer exists is noted once, and every later group is skipped.
const TFreshUser &TUserBatch::userRead(UserRun &run, int index) {
  auto it = run.users.find(index);
  if (it == run.users.end()) {
    it = run.users.insert(index, readUser(run.item.change.listed.id));
    run.result.started = true;
    if (m_single && it->state == TFreshState::Missing && !run.userGone) {
      run.userGone = true;
      run.note(run.result.report.user,
               QStringLiteral("User %1 no longer exists; nothing changed").arg(run.item.change.listed.id));
    }
  }
  return *it;
}

const TFreshIncall &TUserBatch::incallRead(UserRun &run, int index) {
  auto it = run.incalls.find(index);
  if (it == run.incalls.end()) {
    it = run.incalls.insert(index, readIncall(run.item.reads.at(index).path));
    run.result.started = true;
  }
  return *it;
}

// Exactly one of `user` and `incall` is expected. A read that did not find its item never allows
// the write.
bool TUserBatch::allows(const UserRun &run, const TBatchRequest &w, const TFreshUser *user,
                        const TFreshIncall *incall) const {
  if (user) {
    if (user->state != TFreshState::Found)
      return false;
    if (w.field == FieldPermission)
      return w.method == Delete ? user->holdsPermission(w.expect) : !user->holdsPermission(w.expect);
    return true;
  }
  if (!incall || incall->state != TFreshState::Found)
    return false;
  // A release needs the call still routed to this user, and a route needs it still free.
  return w.new_.isEmpty() ? incall->routedTo(run.item.change.listed.id) : incall->isFree();
}

// The field is listed as journalled before the append is tried. A failed line is then not written
// again as "not sent" by unsentLines.
bool TUserBatch::journal(UserRun &run, const TBatchFieldChange &f, const TBatchRequest &r, int status,
                         const QString &refusal) {
  const TBatchChange &c = run.item.change;
  TJournalEntry e = JournalEntryFor(m_port, m_batchId, run.result.changeId, m_undoes, c.listed.id, c.listed.uuid,
                                    f.field, f.old, f.new_, r.method, r.path, status);
  e.row = c.row;
  e.reason = refusal;
  run.journaled << f.field;
  QString why;
  if (m_journal.append(e, &why))
    return true;
  // A single edit only traces the failure, while a batch also stops. journalFailed ends this
  // user's sending in both cases.
  if (m_single) {
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:the journal cannot be written (") + why +
              QStringLiteral("); nothing more sent"));
  } else {
    m_stopReason = QStringLiteral("the journal cannot be written (") + why + QStringLiteral("); stopped");
    TraceLine(QStringLiteral("Batch ") + m_batchId + QStringLiteral(": ") + m_stopReason);
  }
  run.journalFailed = true;
  return false;
}

// Sends one write, with one retry after an expired token, and journals each field it carries with
// the answer's status.
void TUserBatch::send(UserRun &run, const TBatchRequest &w, const QString &body,
                      const QList<TBatchFieldChange> &fields) {
  TUpdateReport &report = run.result.report;
  if (run.journalFailed)
    return;
  // Nothing more of a single edit goes out once the user has cancelled.
  if (m_single && cancelled()) {
    report.cancelled = true;
    return;
  }
  run.result.started = true;
  Sent s = request(w.method, w.path, body);
  // The first attempt's 401 counts as expiry only after a renewal that succeeded. Otherwise that
  // answer stands.
  if (renewed(s.answer.status)) {
    // A write refused for an expired token goes again only when a read
    // with the new token still shows its item as the grid showed it.
    bool again = true;
    // A write with no guard (-1) goes again unchecked. A guarded one is re-read with the new token
    // first, and is dropped when the item has moved.
    if (w.guard >= 0) {
      const TBatchRequest &r = run.item.reads.at(w.guard);
      if (r.kind == TBatchRequest::ReadUser) {
        const TFreshUser fresh = readUser(run.item.change.listed.id);
        again = allows(run, w, &fresh, nullptr);
      } else {
        const TFreshIncall fresh = readIncall(r.path);
        again = allows(run, w, nullptr, &fresh);
      }
    }
    if (again)
      s = request(w.method, w.path, body);
  }
  // A request cancelled while it waited went out: the exchange may have
  // applied it.
  if (s.result.iRes == catalogue::Cancelled)
    report.cancelled = true;
  // Each group is counted once per request, even when the names and the e-mail share it.
  QList<TUpdateGroup *> groups;
  for (const TBatchFieldChange &f : fields)
    if (!groups.contains(groupOf(report, f.field)))
      groups << groupOf(report, f.field);
  const bool refused = s.result.iRes != 0 && s.result.iRes != catalogue::Cancelled;
  for (TUpdateGroup *g : groups) {
    ++g->sent;
    if (refused)
      g->noteRefusal(s.result, s.answer);
  }
  QString refusal;
  // A cancelled request that got no 2xx status still gets a failure reason in its journal line.
  if (refused || s.answer.status / 100 != 2) {
    refusal = FailureReason(s.result, s.answer);
    run.refusals << describe(w) + QStringLiteral(": ") + refusal;
  }
  // Stops at the first journal line that cannot be written, and later fields stay unjournalled.
  for (const TBatchFieldChange &f : fields)
    if (!journal(run, f, w, s.answer.status, refusal))
      return;
}

// Single edit: each group is done on its own, so a stale permission or DID does not hold back the
// names. An exception (m_error) ends the edit between groups.
void TUserBatch::runByGroup(UserRun &run) {
  const TBatchPlanItem &item = run.item;
  const TUser &listed = item.change.listed;
  TUpdateReport &report = run.result.report;

  // The first group that needs a token asks for it; while none was
  // obtained, each later group asks again.
  auto token = [&](TUpdateGroup *group) {
    if (!m_token.isEmpty())
      return true;
    if (obtainToken()) {
      report.tokenFailure.clear();
      return true;
    }
    if (m_tokenResult.iRes == catalogue::Cancelled)
      report.cancelled = true;
    else if (m_error.isEmpty())
      report.tokenFailure = m_tokenFailure;
    if (group && !report.cancelled && m_error.isEmpty()) {
      group->refused = true;
      group->reason = report.tokenFailure;
    }
    return false;
  };
  // PlanBatch makes at most one write of each kind, so each pointer names that write or stays
  // null.
  const TBatchRequest *userWrite = nullptr, *removal = nullptr, *addition = nullptr, *release = nullptr,
                      *route = nullptr;
  for (const TBatchRequest &w : item.writes) {
    if (w.field == FieldPermission)
      (w.method == Delete ? removal : addition) = &w;
    else if (w.field == FieldDid)
      (w.new_.isEmpty() ? release : route) = &w;
    else
      userWrite = &w;
  }

  // The user's own write needs no group refusal: without a token the whole edit stops here.
  if (report.names.changed || report.email.changed) {
    // The token failure of the user's own members ends the edit.
    if (!token(nullptr))
      return;
    QList<TBatchFieldChange> fields;
    bool withNames = false;
    bool tooLong = false;
    const TFreshUser *freshNow = nullptr;
    if (report.names.changed) {
      // PlanBatch guards the user write by the user read whenever a name changes, so this index is
      // valid.
      const TFreshUser &fresh = userRead(run, userWrite->guard);
      if (fresh.state == TFreshState::Failed) {
        run.note(report.names.notes,
                 QStringLiteral("Names not changed: could not read user %1 (%2)").arg(listed.id, fresh.reason));
      } else if (fresh.state == TFreshState::Found) {
        withNames = true;
        freshNow = &fresh;
      }
    }
    // The e-mail goes even when the read for the names failed, but not when the user is gone.
    const bool withEmail = report.email.changed && !run.userGone;
    // A name whose read failed is left out, and the names are sent only when both the read found
    // the user and it was read.
    for (const TBatchFieldChange &f : fieldsOf(*userWrite))
      if (f.field == FieldEmail ? withEmail : withNames)
        fields << f;
    if (!fields.isEmpty()) {
      const QString body = userBody(item.change, withNames, withEmail, freshNow, &tooLong);
      if (tooLong)
        run.note(report.names.notes,
                 QStringLiteral("Caller id not changed: it would be longer than %1 characters").arg(MaxCallerIdLength),
                 false);
      send(run, *userWrite, body, fields);
    }
  }

  // Only the permission the grid showed is ever removed; the user may hold
  // others.
  if (cancelled())
    report.cancelled = true;
  if (!m_error.isEmpty())
    return;
  // Item notes (an unknown permission) are shown only when the permission group is worked on.
  if (!run.userGone && !report.cancelled && report.permission.changed && token(&report.permission)) {
    run.result.started = true;
    for (const QString &n : item.notes)
      run.note(report.permission.notes, n);
    if (removal || addition) {
      // One read serves both the removal and the addition, whichever exists.
      const TFreshUser &fresh = userRead(run, (removal ? removal : addition)->guard);
      if (fresh.state == TFreshState::Failed) {
        run.note(report.permission.notes,
                 QStringLiteral("Permission not changed: could not read user %1 (%2)").arg(listed.id, fresh.reason));
      } else if (fresh.state == TFreshState::Found) {
        if (removal && !allows(run, *removal, &fresh, nullptr))
          run.note(report.permission.notes,
                   QStringLiteral("Permission %1 is no longer held; not removed").arg(removal->old), false);
        else if (removal)
          send(run, *removal, removal->body, fieldsOf(*removal));
        if (addition && !allows(run, *addition, &fresh, nullptr))
          run.note(report.permission.notes,
                   QStringLiteral("Permission %1 is already held; not added").arg(addition->new_), false);
        else if (addition)
          send(run, *addition, addition->body, fieldsOf(*addition));
      }
    }
  }

  // Each incoming call is read fresh and changed only while it is as the
  // grid showed it: still routed to this user, or still free.
  if (cancelled())
    report.cancelled = true;
  if (!m_error.isEmpty())
    return;
  // Each incoming call is read and checked on its own, so a stale release does not stop a route.
  if (!run.userGone && !report.cancelled && report.did.changed && token(&report.did)) {
    run.result.started = true;
    if (release) {
      const TFreshIncall &fresh = incallRead(run, release->guard);
      if (!allows(run, *release, nullptr, &fresh)) {
        run.note(report.did.notes, staleDidNote(release->old, fresh, listed.id));
      } else {
        send(run, *release, release->body, fieldsOf(*release));
        const QStringList others = otherNumbers(fresh, release->old);
        if (!others.isEmpty())
          run.note(report.did.notes,
                   QStringLiteral("DID %1 released with its other numbers %2")
                       .arg(release->old, others.join(QStringLiteral(", "))),
                   false);
      }
    }
    // Once cancelled, the route is not tried, even after a release that went out.
    if (route && !cancelled()) {
      const TFreshIncall &fresh = incallRead(run, route->guard);
      if (!allows(run, *route, nullptr, &fresh)) {
        run.note(report.did.notes, staleDidNote(route->new_, fresh, listed.id));
      } else {
        send(run, *route, route->body, fieldsOf(*route));
        const QStringList others = otherNumbers(fresh, route->new_);
        if (!others.isEmpty())
          run.note(report.did.notes,
                   QStringLiteral("DID %1 routed to this user with its other numbers %2")
                       .arg(route->new_, others.join(QStringLiteral(", "))),
                   false);
      }
    }
  }
}

// Batch: every read comes first, and one failed or stale read leaves the user wholly unchanged.
void TUserBatch::runWholeUser(UserRun &run) {
  const TBatchPlanItem &item = run.item;
  const TBatchChange &c = item.change;
  TBatchResult &result = run.result;

  // Every read first: a user whose state moved since the list was loaded
  // gets no write at all.
  bool hasPermissionWrite = false;
  for (const TBatchRequest &w : item.writes)
    hasPermissionWrite = hasPermissionWrite || w.field == FieldPermission;
  for (int i = 0; i < item.reads.size(); ++i) {
    // Checked before each read, so a cancel or stop between reads leaves the user unsent.
    if (m_cancelled || !m_stopReason.isEmpty()) {
      result.reason = m_stopReason;
      return;
    }
    const TBatchRequest &r = item.reads.at(i);
    QString failure, stale;
    if (r.kind == TBatchRequest::ReadUser) {
      const TFreshUser &fresh = userRead(run, i);
      if (fresh.state != TFreshState::Found) {
        failure = fresh.reason;
      } else {
        // An empty expect means the grid showed no permission, so the exchange must hold none
        // either.
        const bool permissionAsShown =
            r.expect.isEmpty() ? fresh.permissionIds.isEmpty() : fresh.holdsPermission(r.expect);
        if (hasPermissionWrite && !permissionAsShown)
          stale = QStringLiteral("call permission is now ") + (fresh.permissionNames.isEmpty()
                                                                   ? QStringLiteral("none")
                                                                   : fresh.permissionNames.join(QStringLiteral(", ")));
        else if (c.setFirstname && c.firstname != c.listed.firstname && fresh.firstname != c.listed.firstname)
          stale = QStringLiteral("first name is now ") + shown(fresh.firstname);
        else if (c.setLastname && c.lastname != c.listed.lastname && fresh.lastname != c.listed.lastname)
          stale = QStringLiteral("last name is now ") + shown(fresh.lastname);
        else if (c.setEmail && c.email != c.listed.email && fresh.email != c.listed.email)
          stale = QStringLiteral("e-mail is now ") + shown(fresh.email);
      }
    } else {
      const TFreshIncall &fresh = incallRead(run, i);
      // A release expects the call routed to this user, and a route expects it free.
      const bool asShown = r.kind == TBatchRequest::ReadIncallOfUser ? fresh.routedTo(c.listed.id) : fresh.isFree();
      if (fresh.state != TFreshState::Found)
        failure = fresh.reason;
      else if (!asShown)
        stale = QStringLiteral("DID ") + r.expect + QStringLiteral(" is now routed elsewhere");
    }
    // A cancel that came during the read leaves the user unsent rather than refused.
    if (m_cancelled) {
      result.reason = m_stopReason;
      return;
    }
    if (!failure.isEmpty()) {
      result.outcome = TBatchResult::Refused;
      result.reason = QStringLiteral("fresh read of ") + r.path + QStringLiteral(" failed: ") + failure;
      return;
    }
    if (!stale.isEmpty()) {
      result.outcome = TBatchResult::Stale;
      result.reason = stale;
      return;
    }
  }

  // Once writing, the user's writes all go, even after a cancel, so that
  // no user is left half changed.
  for (const TBatchRequest &w : item.writes) {
    // Only cached user reads serve here. A write guarded by an incoming-call read gets no user,
    // and its checks were made in the read loop.
    const TFreshUser *fresh = w.guard >= 0 && run.users.contains(w.guard) ? &run.users[w.guard] : nullptr;
    // A permission that the user gained meanwhile is skipped with a note, and the rest of the
    // writes still go.
    if (w.field == FieldPermission && w.method == Put && fresh && !allows(run, w, fresh, nullptr)) {
      run.notes << QStringLiteral("already held ") + w.new_;
      continue;
    }
    // A cancel alone does not stop the writes. Having no token, or any other stop reason, ends
    // this user's writes.
    if (m_token.isEmpty() || (!m_stopReason.isEmpty() && !m_cancelled)) {
      run.refusals << describe(w) + QStringLiteral(": not sent, ") + m_stopReason;
      break;
    }
    QString body = w.body;
    if (w.field != FieldPermission && w.field != FieldDid) {
      bool names = false, email = false, tooLong = false;
      for (const TBatchFieldChange &f : fieldsOf(w))
        (f.field == FieldEmail ? email : names) = true;
      // Rebuilt from the fresh read, so the caller id keeps the number the exchange holds now.
      body = userBody(c, names, email, fresh, &tooLong);
      if (tooLong)
        run.notes
            << QStringLiteral("Caller id not changed: it would be longer than %1 characters").arg(MaxCallerIdLength);
    }
    send(run, w, body, fieldsOf(w));
    // After a journal failure nothing more of this user goes out, and the stop reason is its
    // refusal.
    if (run.journalFailed) {
      run.refusals << m_stopReason;
      break;
    }
  }
  // Without refusals the notes (already held, caller id too long) become the reason of a Done.
  result.outcome = run.refusals.isEmpty() ? TBatchResult::Done : TBatchResult::Refused;
  result.reason =
      run.refusals.isEmpty() ? run.notes.join(QStringLiteral("; ")) : run.refusals.join(QStringLiteral("; "));
}

// Batch only: the plan's lines go to the journal before anything is sent. m_recordUnsent is set
// only while they could be written, so unsent fields are closed later.
bool TUserBatch::recordPlan(const QList<TJournalEntry> &record) {
  m_recordUnsent = !record.isEmpty();
  if (record.isEmpty())
    return true;
  QList<TJournalEntry> lines = record;
  const QString now = JournalTimeNow();
  for (TJournalEntry &e : lines) {
    e.time = now;
    e.login = JournalLogin(m_port);
    e.tenant = JournalTenant(m_port);
    e.batch = m_batchId;
  }
  QString why;
  if (m_journal.append(lines, &why))
    return true;
  m_recordUnsent = false;
  m_stopReason = QStringLiteral("the journal cannot be written (") + why + u')';
  TraceLine(QStringLiteral("Batch ") + m_batchId + QStringLiteral(": ") + m_stopReason);
  return false;
}

// One "not_sent" line per planned field with no journal line yet. Its reason is the result's text.
QList<TJournalEntry> TUserBatch::unsentLines(const TBatchPlanItem &item, const TBatchResult &result,
                                             const QStringList &journaled) const {
  QList<TJournalEntry> lines;
  const TBatchChange &c = item.change;
  for (const TBatchFieldChange &f : item.fields) {
    if (journaled.contains(f.field))
      continue;
    TJournalEntry e = JournalEntryFor(m_port, m_batchId, result.changeId, m_undoes, c.listed.id, c.listed.uuid, f.field,
                                      f.old, f.new_, QString(), QString(), 0);
    e.kind = QStringLiteral("not_sent");
    e.row = c.row;
    e.reason = result.text();
    lines << e;
  }
  return lines;
}

// Each user gets a change id of its own. The groups marked changed here decide which parts
// runByGroup works on.
TBatchResult TUserBatch::runOne(const TBatchPlanItem &item) {
  UserRun run(item);
  run.result.label = item.label;
  run.result.changeId = NewJournalBatchId();
  TUpdateReport &report = run.result.report;
  for (const TBatchFieldChange &f : item.fields)
    groupOf(report, f.field)->changed = true;
  // A batch closes the fields it did not send, but not after a journal failure, which has already
  // stopped the run.
  if (!m_single) {
    runWholeUser(run);
    if (m_recordUnsent && !run.journalFailed) {
      QString why;
      if (!m_journal.append(unsentLines(item, run.result, run.journaled), &why) && m_stopReason.isEmpty()) {
        m_stopReason = QStringLiteral("the journal cannot be written (") + why + QStringLiteral("); stopped");
        TraceLine(QStringLiteral("Batch ") + m_batchId + QStringLiteral(": ") + m_stopReason);
      }
    }
    return run.result;
  }
  runByGroup(run);
  bool refused = false, skipped = run.userGone;
  for (const TUpdateGroup *g : report.groups()) {
    refused = refused || g->refused;
    skipped = skipped || g->skipped;
  }
  // Refused wins over stale, and stale over done. A single edit that sent and read nothing is
  // NotSent.
  run.result.outcome = refused              ? TBatchResult::Refused
                       : skipped            ? TBatchResult::Stale
                       : run.result.started ? TBatchResult::Done
                                            : TBatchResult::NotSent;
  run.result.reason = report.statusText();
  return run.result;
}

// A result per item is made first, so a refused or empty run still returns one per user, each
// NotSent.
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
  m_single = plan.singleEdit;
  m_undoes = plan.undoes;
  m_recordUnsent = false;
  m_stopReason.clear();
  m_error.clear();
  m_tokenFailure.clear();
  m_tokenResult = TResExtract();
  m_tokenRequests = 0;
  m_token.clear();
  m_tokenProved = false;
  // A single edit has no batch id. Its lines are grouped by each user's change id.
  m_batchId = m_single ? QString() : NewJournalBatchId();
  // A new session per run. Its cancel then reaches only this run's requests.
  delete m_session;
  m_session = new TRestSession;

  QString why;
  // With no writable journal, the stop reason is set before the loop, so every user is marked not
  // sent.
  if (!m_journal.writable(&why)) {
    // No change without its record: nothing goes out.
    m_stopReason = QStringLiteral("the journal cannot be written (") + why + u')';
    TraceLine(m_single ? QStringLiteral("Erreur Modif user:  , N°:") + m_stopReason + QStringLiteral("; nothing sent")
                       : QStringLiteral("Batch ") + m_batchId + QStringLiteral(": ") + m_stopReason);
  } else if (!m_single) {
    TraceLine(QStringLiteral("Batch ") + m_batchId +
              QStringLiteral(": %1 users, %2 requests").arg(plan.items.size()).arg(plan.requestCount()));
    // A batch asks the token once before the first user. A single edit asks it lazily, in
    // runByGroup.
    if (recordPlan(plan.record) && !obtainToken() && m_stopReason.isEmpty())
      m_stopReason = QStringLiteral("no token: ") + m_tokenFailure;
  }

  const int count = int(plan.items.size());
  QList<TJournalEntry> unsent; // of the users the run did not reach
  for (int i = 0; i < count; ++i) {
    emit userStarted(i, count);
    TBatchResult &r = results[i];
    // Users after a stop are not tried. With a recorded plan, their fields are closed as not sent.
    if (!m_stopReason.isEmpty()) {
      r.reason = m_stopReason;
      if (m_recordUnsent)
        unsent += unsentLines(plan.items.at(i), r, {});
    } else {
      r = runOne(plan.items.at(i));
    }
    emit userFinished(i, r);
  }
  // Best effort: the run has ended either way.
  m_journal.append(unsent, nullptr);
  m_recordUnsent = false;
  delete m_session;
  m_session = nullptr;
  m_token.clear();
  m_running = false;
  return results;
}

// Counts each outcome. The stop reason, when given, is added in brackets.
QString ResultSummary(const QList<TBatchResult> &results, const QString &stopReason) {
  int done = 0, stale = 0, refused = 0, notSent = 0;
  for (const TBatchResult &r : results) {
    done += r.outcome == TBatchResult::Done;
    stale += r.outcome == TBatchResult::Stale;
    refused += r.outcome == TBatchResult::Refused;
    notSent += r.outcome == TBatchResult::NotSent;
  }
  QString summary = QStringLiteral("%1 done, %2 skipped as stale, %3 refused, %4 not sent")
                        .arg(done)
                        .arg(stale)
                        .arg(refused)
                        .arg(notSent);
  if (!stopReason.isEmpty())
    summary += QStringLiteral(" (") + stopReason + u')';
  return summary;
}

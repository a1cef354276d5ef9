/*
 * Runs user batches end to end against a fake exchange server. Each test loads the user table
 * through the same reload the program uses, plans changes with PlanBatch or PlanUndo, runs them
 * through TUserBatch or UpdateUser, and then checks three things: the requests the fake recorded,
 * the journal file and the state the fake holds. init reloads sixty users into the fake, clears
 * injected faults, makes a fresh working directory with its trace log and port configuration,
 * reloads the table and then clears the request log, so every test starts from the same exchange
 * and sees only its own traffic. cleanup releases that global state again, and the helpers turn
 * the fake's records into strings that compare line by line.
 */
#include "APIWazo.h"
#include "FakeExchange.h"
#include "FileSizeLimit.h"
#include "HeldToken.h"
#include "Journal.h"
#include "TempWorkDir.h"
#include "UserBatch.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

// Batches against the fake exchange, with the lists loaded the way the
// reload loads them.
class TestUserBatch : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  // Each slot below is one test case; a slot ending in _data supplies rows that the slot of the
  // same name reads with QFETCH, and it runs once per row.
  void planMatchesTheWire();
  void journalLinesAndMode();
  void staleUsersSkipped_data();
  void staleUsersSkipped();
  void refusedUserReportedOthersGoOn();
  void oneTokenForFifty();
  void expiredTokenMidBatch();
  void oldTokenRenewedBeforeRequest();
  void cancelMidBatch();
  void undoRestoresTheExchange();
  void undoSkipsWhatChangedSince();
  void unwritableJournal_data();
  void unwritableJournal();
  void singleEditIsJournaled();
  void namesAndEmailThroughTheBatch();
  void staleNamesOrEmail_data();
  void staleNamesOrEmail();
  void answerThatIsNotAUser();
  void singleEditRenewsAnExpiredToken();
  void undoScopes_data();
  void undoScopes();
  void singleEditUndone();
  void oldJournalRead();
  void idThatIsNotANumberNeverSent();

private:
  // Reloads the table the way the program does; tests call it again after a batch so that PlanUndo
  // sees the users as they are now.
  void load();
  // Returns matching users in table order, capped at count when count is not negative.
  QList<TUser> pick(const std::function<bool(const TUser &)> &which, int count = -1) const;
  // Requests numbered at or below fromSeq are left out, and so is every token request.
  QStringList wire(int fromSeq = 0) const; // configuration requests "METHOD path body"
  // Counts only token requests that carried an Authorization header, so an attempt without one is
  // not counted.
  int tokensIssued() const;
  // Another administrator's write, with its own token.
  void otherAdmin(const QString &method, const QString &path, const QString &body = {});
  // Per user id: permission ids; per incall id: destination, as the fake holds them.
  QString exchangeState();
  // One user as the fake holds it now.
  QJsonObject userOnExchange(const QString &id);
  // Names, caller id, e-mail, permissions and DID routing of every user.
  QString fullState();

  // One fake for the whole run: it is started once in initTestCase, and its sixty users are
  // reloaded and its faults cleared before every test.
  FakeExchange m_fake;
  // Replaced in each init and dropped in cleanup; the journal and trace.log of a test live inside
  // it.
  std::unique_ptr<TempWorkDir> m_dir;
};

namespace {

// Requests to this path are the token's: wire leaves them out and tokensIssued looks only at them.
const QByteArray TokenPath = "/api/auth/0.1/token";

// Makes one change per user that sets the call permission. With releaseDid the change also sets
// the DID but leaves the new value at its default, so the plan releases the DID, which
// planMatchesTheWire sees as "DID x → none".
QList<TBatchChange> toPermission(const QList<TUser> &users, const QString &permission, bool releaseDid = false) {
  QList<TBatchChange> changes;
  for (const TUser &u : users) {
    TBatchChange c;
    c.listed = u;
    c.setPermission = true;
    c.permission = permission;
    c.setDid = releaseDid;
    changes << c;
  }
  return changes;
}

// Flattens a plan into the same "METHOD path body" strings that wire builds, each item's reads
// before its writes. This lets a run be compared with its plan request for request, and tokens are
// absent from both sides.
QStringList planned(const TBatchPlan &plan) {
  QStringList out;
  for (const TBatchPlanItem &item : plan.items)
    for (const QList<TBatchRequest> *list : {&item.reads, &item.writes})
      for (const TBatchRequest &r : *list)
        out << (r.method + u' ' + r.path + (r.body.isEmpty() ? QString() : u' ' + r.body));
  return out;
}

// Keeps only each result's outcome, in the plan's order, so a whole run compares in one QCOMPARE.
QList<TBatchResult::Outcome> outcomes(const QList<TBatchResult> &results) {
  QList<TBatchResult::Outcome> out;
  for (const TBatchResult &r : results)
    out << r.outcome;
  return out;
}

} // namespace

void TestUserBatch::initTestCase() {
  // Sixty users, so that oneTokenForFifty can find fifty that are not at the target permission.
  QVERIFY2(m_fake.startWithUsers(60), qPrintable(m_fake.errorString()));
}

void TestUserBatch::init() {
  QVERIFY(m_fake.loadUsers(60));
  QVERIFY(m_fake.clearFaults());
  m_dir.reset(); // a failed init is not followed by cleanup
  m_dir = std::make_unique<TempWorkDir>();
  // The trace goes into the per-test directory, where unwritableJournal reads trace.log back.
  traceOpenFile(m_dir->filePath("trace.log"));
  createPortConfig();
  // The fake takes its settings from the global PortConfig, so it must follow createPortConfig.
  m_fake.configure(*PortConfig);
  CreateUserTable();
  load();
  // The reload's own requests are cleared here, so wire() and tokensIssued() in each test count
  // only what the test itself caused.
  QVERIFY(m_fake.clearRequests());
}

void TestUserBatch::cleanup() {
  // Puts back the renewal age that oldTokenRenewedBeforeRequest sets to 0, before any later test
  // runs a batch.
  SetTokenRenewalAge(-1);
  FreeDirectory();
  releasePortConfig();
  // The trace is closed before its directory is dropped on the next line.
  TraceClose();
  m_dir.reset();
}

void TestUserBatch::cleanupTestCase() {
  m_fake.stop();
}

void TestUserBatch::load() {
  TReloadResult reload;
  // A failed reload fails the test, but QVERIFY only returns from load, so the calling test goes
  // on from there.
  ReloadFromExchange(*PortConfig, reload);
  QVERIFY(reload.UsersLoaded);
}

QList<TUser> TestUserBatch::pick(const std::function<bool(const TUser &)> &which, int count) const {
  QList<TUser> out;
  // With a cap, fewer than count users come back when the table has fewer matches, which is why
  // tests check users.size() where the number matters.
  for (const TUser &u : UsersOfTable())
    if (which(u) && (count < 0 || out.size() < count))
      out << u;
  return out;
}

QStringList TestUserBatch::wire(int fromSeq) const {
  QStringList out;
  for (const FakeRequest &r : m_fake.requests())
    if (r.seq > fromSeq && r.path != TokenPath)
      out << QString::fromLatin1(r.method + ' ' + r.path) +
                 (r.body.isEmpty() ? QString() : ' ' + QString::fromUtf8(r.body));
  return out;
}

int TestUserBatch::tokensIssued() const {
  int n = 0;
  for (const FakeRequest &r : m_fake.requests("POST", TokenPath))
    n += r.hasHeader("Authorization") ? 1 : 0;
  return n;
}

void TestUserBatch::otherAdmin(const QString &method, const QString &path, const QString &body) {
  QString token;
  TResExtract res;
  // Gets a token of its own rather than the batch's, so the write comes from a separate session;
  // both the token and the write must report iRes 0.
  GetToken(*PortConfig, token, res);
  QCOMPARE(res.iRes, 0);
  RestSend(*PortConfig, token, path, body, method, res);
  QCOMPARE(res.iRes, 0);
}

QString TestUserBatch::exchangeState() {
  const QJsonObject state = m_fake.state();
  QStringList out;
  // Each user becomes one line with its permission ids as compact JSON; a user with id 7 holding
  // permission 3 reads "user 7: [3]". Because lines follow the fake's order, two snapshots compare
  // as plain strings.
  for (const QJsonValue &u : state.value("users").toArray())
    out << QStringLiteral("user %1: %2")
               .arg(u.toObject().value("id").toInteger())
               .arg(QString::fromUtf8(
                   QJsonDocument(u.toObject().value("call_permissions").toArray()).toJson(QJsonDocument::Compact)));
  // Incall destinations follow the users, so a DID moved to another user or released changes the
  // snapshot too.
  for (const QJsonValue &i : state.value("incalls").toArray())
    out << QStringLiteral("incall %1: %2")
               .arg(i.toObject().value("id").toInteger())
               .arg(QString::fromUtf8(
                   QJsonDocument(i.toObject().value("destination").toObject()).toJson(QJsonDocument::Compact)));
  return out.join('\n');
}

QJsonObject TestUserBatch::userOnExchange(const QString &id) {
  // Ids are compared as decimal strings, since TUser holds its id as text; an unknown id yields an
  // empty object whose members read as empty strings.
  for (const QJsonValue &u : m_fake.state().value("users").toArray())
    if (QString::number(u.toObject().value("id").toInteger()) == id)
      return u.toObject();
  return {};
}

QString TestUserBatch::fullState() {
  const QJsonObject state = m_fake.state();
  // Starts from exchangeState and adds the names, caller id and e-mail of every user, which makes
  // it cover everything a single edit can touch.
  QStringList out{exchangeState()};
  for (const QJsonValue &u : state.value("users").toArray()) {
    const QJsonObject o = u.toObject();
    out << QStringLiteral("user %1: %2 / %3 / %4 / %5")
               .arg(o.value("id").toInteger())
               .arg(o.value("firstname").toString(), o.value("lastname").toString(), o.value("caller_id").toString(),
                    o.value("email").isNull() ? QStringLiteral("(null)") : o.value("email").toString());
  }
  return out.join('\n');
}

// The plan's reads and writes are exactly what goes out, in order, after one
// token request; the plan's count says so too.
void TestUserBatch::planMatchesTheWire() {
  // Users with a DID and a permission other than the target, users without
  // any permission, and one already at the target (nothing for it).
  const QString target = PermMap->keys().first();
  // Four users with a DID and another permission, so each needs a permission change and a DID
  // release.
  QList<TUser> users = pick(
      [&](const TUser &u) { return !u.did.isEmpty() && !u.call_permissions.isEmpty() && u.call_permissions != target; },
      4);
  users << pick([](const TUser &u) { return u.call_permissions.isEmpty(); }, 2);
  // Already at the target and without a DID: nothing to change, so this one must end up in
  // plan.unchanged rather than among the items.
  users << pick([&](const TUser &u) { return u.call_permissions == target && u.did.isEmpty(); }, 1);
  // Fails early if the sixty users do not hold enough of every kind.
  QCOMPARE(users.size(), 7);

  const TBatchPlan plan = PlanBatch(toPermission(users, target, true));
  // Seven listed but six planned, since the user already at the target is set aside.
  QCOMPARE(plan.items.size(), 6);
  QCOMPARE(plan.unchanged.size(), 1);
  const TBatchPlanItem &first = plan.items.first();
  // The item line names the label, the old and new permission and the released DID, taken from the
  // first chosen user.
  QCOMPARE(first.line, QStringLiteral("%1: call permission %2 → %3, DID %4 → none")
                           .arg(first.label, users.first().call_permissions, target, users.first().did));
  // The summary ends with the user count and the request count split into one token, the fresh
  // reads and the writes.
  QVERIFY(plan.text().endsWith(QStringLiteral("6 users, %1 requests: 1 token, %2 fresh reads, %3 changes")
                                   .arg(plan.requestCount())
                                   .arg(plan.readCount())
                                   .arg(plan.writeCount())));

  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(plan);
  for (const TBatchResult &r : results)
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.label + ": " + r.text()));
  // wire leaves tokens out, so this compares only reads and writes, in order, against the plan.
  QCOMPARE(wire(), planned(plan));
  QCOMPARE(tokensIssued(), 1);
  QCOMPARE(m_fake.requests().size(), plan.requestCount() + 1); // the token's first, unanswered attempt

  // The exchange holds what was asked.
  const QJsonObject state = m_fake.state();
  // Every chosen user, the unchanged one included, now holds the target's id as its first
  // permission.
  for (const TUser &u : users) {
    for (const QJsonValue &v : state.value("users").toArray())
      if (QString::number(v.toObject().value("id").toInteger()) == u.id)
        QCOMPARE(v.toObject().value("call_permissions").toArray().first().toInteger(),
                 PermMap->value(target).id.toLongLong());
  }
}

void TestUserBatch::journalLinesAndMode() {
  // The last permission this time, so the target differs from planMatchesTheWire's.
  const QString target = PermMap->keys().last();
  const QList<TUser> users =
      pick([&](const TUser &u) { return !u.call_permissions.isEmpty() && u.call_permissions != target; }, 3);
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  // The login's own tenant named explicitly: the journal says which.
  const QString tenant = m_fake.state().value("tenant_uuid").toString();
  QVERIFY(!tenant.isEmpty());
  // The tenant is set explicitly, so every request other than a token request must carry it in the
  // Wazo-Tenant header.
  PortConfig->SetPB_HTTP_TENANT(tenant);
  TUserBatch batch(*PortConfig);
  batch.run(plan);
  for (const FakeRequest &r : m_fake.requests())
    if (r.path != TokenPath)
      QCOMPARE(r.header("Wazo-Tenant"), tenant.toUtf8());

  const QString file = m_dir->filePath(JournalFileName());
  // Named after the program file, like the trace log.
  QCOMPARE(JournalFileName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".journal");
  // The journal is readable and writable by its owner only.
  QCOMPARE(unixMode(file), 0600);
  const QList<QByteArray> lines = readFileBytes(file).split('\n');
  // Splitting on line feeds leaves one empty piece after the final line, so a journal of N writes
  // gives N + 1 pieces.
  QCOMPARE(lines.size(), plan.writeCount() + 1); // each line ends with a line feed
  QVERIFY(lines.last().isEmpty());

  // UTC time with milliseconds, for example 2000-01-01T00:00:00.000Z.
  static const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
  int n = 0;
  for (const TBatchPlanItem &item : plan.items)
    for (const TBatchRequest &w : item.writes) {
      const QByteArray &line = lines.at(n++);
      // The login's password never reaches the journal.
      QVERIFY2(!line.contains(m_fake.password().toUtf8()), line.constData());
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      // Exactly thirteen members on each line, so no stray member is written alongside the ones
      // checked below.
      QCOMPARE(o.keys().size(), 13);
      // The members in the order they are written.
      QVERIFY(line.startsWith("{\"time\": "));
      QVERIFY(line.indexOf("\"login\"") < line.indexOf("\"tenant\"") &&
              line.indexOf("\"tenant\"") < line.indexOf("\"batch\"") &&
              line.indexOf("\"batch\"") < line.indexOf("\"change\"") &&
              line.indexOf("\"change\"") < line.indexOf("\"user_id\"") &&
              line.indexOf("\"user_uuid\"") < line.indexOf("\"field\"") &&
              line.indexOf("\"field\"") < line.indexOf("\"old\"") &&
              line.indexOf("\"old\"") < line.indexOf("\"new\"") &&
              line.indexOf("\"new\"") < line.indexOf("\"method\"") &&
              line.indexOf("\"method\"") < line.indexOf("\"path\"") &&
              line.indexOf("\"path\"") < line.indexOf("\"status\""));
      QVERIFY2(time.match(o.value("time").toString()).hasMatch(), qPrintable(o.value("time").toString()));
      QCOMPARE(o.value("login").toString(), m_fake.login());
      QCOMPARE(o.value("tenant").toString(), tenant);
      QCOMPARE(o.value("batch").toString(), batch.batchId());
      QVERIFY(!o.value("change").toString().isEmpty());
      // user_id is stored as a JSON number and compared as the decimal string that TUser holds.
      QCOMPARE(QString::number(o.value("user_id").toInteger()), item.change.listed.id);
      QCOMPARE(o.value("user_uuid").toString(), item.change.listed.uuid);
      QCOMPARE(o.value("field").toString(), QStringLiteral("call_permission"));
      QCOMPARE(o.value("old").toString(), w.old);
      QCOMPARE(o.value("new").toString(), w.new_);
      QCOMPARE(o.value("method").toString(), w.method);
      QCOMPARE(o.value("path").toString(), w.path);
      // Each write was answered 204 by the fake, and that status is recorded.
      QCOMPARE(o.value("status").toInt(), 204);
    }

  // A hand-edited line is reported and skipped; reading rewrites nothing.
  QByteArray edited = readFileBytes(file);
  // Two bad lines are placed first, a comment line and an unfinished JSON object, so the
  // unreadable lines are numbered 1 and 2 and the written entries follow them.
  edited.insert(0, "# checked by Bob\n{\"time\": \"2026\", \"field\":\n");
  QVERIFY(writeFileBytes(file, edited));
  const TJournalContents read = ReadJournal(file);
  QCOMPARE(read.entries.size(), plan.writeCount());
  QCOMPARE(read.unreadable.size(), 2);
  QCOMPARE(read.unreadable.at(0).line, 1);
  QCOMPARE(read.unreadable.at(1).text, QStringLiteral("{\"time\": \"2026\", \"field\":"));
  // The file is byte for byte what was written, so reading did not repair or drop anything.
  QCOMPARE(readFileBytes(file), edited);
}

// Another administrator changes a user after the list was loaded: that user
// gets no write at all, the others are changed.
void TestUserBatch::staleUsersSkipped_data() {
  // what chooses how the second user is changed behind the batch's back; reason is the expected
  // skip text, with %1 later filled with the DID.
  QTest::addColumn<QString>("what");
  QTest::addColumn<QString>("reason");
  QTest::newRow("permission removed meanwhile") << "permission"
                                                << "call permission is now none";
  QTest::newRow("DID routed elsewhere meanwhile") << "did"
                                                  << "DID %1 is now routed elsewhere";
}

void TestUserBatch::staleUsersSkipped() {
  QFETCH(QString, what);
  QFETCH(QString, reason);
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick(
      [&](const TUser &u) { return !u.did.isEmpty() && !u.call_permissions.isEmpty() && u.call_permissions != target; },
      3);
  QCOMPARE(users.size(), 3);
  const TBatchPlan plan = PlanBatch(toPermission(users, target, true));
  // The middle user goes stale, so the first and third users show the batch going on past a skip.
  const TUser &stale = users.at(1);
  const QString otherUser = users.at(0).id;
  if (what == "permission") {
    const QJsonObject state = m_fake.state();
    // Every permission the fake holds for the stale user is removed, one DELETE each, leaving it
    // with none.
    for (const QJsonValue &u : state.value("users").toArray())
      if (QString::number(u.toObject().value("id").toInteger()) == stale.id)
        for (const QJsonValue &p : u.toObject().value("call_permissions").toArray())
          otherAdmin("DELETE", wazopaths::userCallPermission(stale.id, QString::number(p.toInteger())));
  } else {
    // The stale user's DID is routed to the first user, which the batch's fresh read then sees.
    otherAdmin("PUT", wazopaths::incall(DidMap->value(stale.did).id),
               QStringLiteral("{\"destination\": {\"type\": \"user\", \"user_id\": %1}}").arg(otherUser));
    reason = reason.arg(stale.did);
  }
  // Everything up to here is setup traffic, so wire(mark) shows only the batch's requests.
  const int mark = m_fake.requests().last().seq;

  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results),
           (QList<TBatchResult::Outcome>{TBatchResult::Done, TBatchResult::Stale, TBatchResult::Done}));
  QCOMPARE(results.at(1).text(), QStringLiteral("skipped as stale: ") + reason);
  // The stale user was read, never written.
  for (const QString &line : wire(mark))
    if (!line.startsWith("GET"))
      QVERIFY2(!line.contains("/users/" + stale.id + "/") && !line.contains(DidMap->value(stale.did).id + " {"),
               qPrintable(line));
  // The journal holds only the first and third users' writes.
  QCOMPARE(ReadJournal(m_dir->filePath(JournalFileName())).entries.size(),
           plan.items.at(0).writes.size() + plan.items.at(2).writes.size());
}

void TestUserBatch::refusedUserReportedOthersGoOn() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 5);
  const TUser &refused = users.at(2);
  // The fake answers 400 to PUT requests on the third user's call permissions only.
  QVERIFY(m_fake.failWith(QStringLiteral("/api/confd/1.1/users/%1/callpermissions/*").arg(refused.id), 400, "PUT"));
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results),
           (QList<TBatchResult::Outcome>{TBatchResult::Done, TBatchResult::Done, TBatchResult::Refused,
                                         TBatchResult::Done, TBatchResult::Done}));
  // The refused text names the action, the HTTP status and the fake's error message with the full
  // path.
  QCOMPARE(results.at(2).text(),
           QStringLiteral("refused: adding call permission %1: HTTP 400: Unexpected error: fault injected on "
                          "/api/confd/1.1/users/%2/callpermissions/%3")
               .arg(target, refused.id, PermMap->value(target).id));
  QCOMPARE(wire(), planned(plan)); // the users after it were sent as planned
  const TJournalContents journal = ReadJournal(m_dir->filePath(JournalFileName()));
  // The refused write is journaled like the others, and its line alone carries status 400.
  QCOMPARE(journal.entries.size(), plan.writeCount());
  int refusedLines = 0;
  for (const TJournalEntry &e : journal.entries)
    refusedLines += e.status == 400 ? 1 : 0;
  QCOMPARE(refusedLines, 1);
}

void TestUserBatch::oneTokenForFifty() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 50);
  QCOMPARE(users.size(), 50);
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(PlanBatch(toPermission(users, target)));
  // Fifty users, all done, with one token between them.
  QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(50, TBatchResult::Done));
  QCOMPARE(tokensIssued(), 1);
  // The batch's own count of token requests agrees with what the fake saw.
  QCOMPARE(batch.tokenRequests(), 1);
  QSet<QByteArray> tokens;
  // Every non-token request carried the same X-Auth-Token.
  for (const FakeRequest &r : m_fake.requests())
    if (r.path != TokenPath)
      tokens.insert(r.header("X-Auth-Token"));
  QCOMPARE(tokens.size(), 1);
}

// The token expires after the fifth user: one new token, the refused
// request once more, and every user done.
void TestUserBatch::expiredTokenMidBatch() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 10);
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  TUserBatch batch(*PortConfig);
  // userStarted fires before each user's requests; at index 5, the sixth user, the fake
  // invalidates every token issued so far, so that user's fresh read is refused.
  connect(&batch, &TUserBatch::userStarted, this, [this](int index) {
    if (index == 5)
      QVERIFY(m_fake.expireIssuedTokens());
  });
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(10, TBatchResult::Done));
  QCOMPARE(tokensIssued(), 2);
  QStringList expected = planned(plan);
  // The sixth user's read appears twice, refused and then sent again, and nothing else is
  // repeated.
  const int refused = expected.indexOf("GET " + wazopaths::user(users.at(5).id));
  expected.insert(refused, expected.at(refused));
  QCOMPARE(wire(), expected); // the refused read went once more, with the new token
  const auto requests = m_fake.requests();
  // The last request and an early one carried different tokens, so the retry used the new token.
  QCOMPARE(requests.last().header("X-Auth-Token") != requests.at(2).header("X-Auth-Token"), true);
}

// A token old enough to be renewed gets a new one before each further
// request: the exchange letting every token expire at each further user
// refuses nothing, and no request goes twice.
void TestUserBatch::oldTokenRenewedBeforeRequest() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 4);
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  // Age 0 makes every token old at once, so the batch renews the token before each request that
  // follows the first.
  SetTokenRenewalAge(0);
  TUserBatch batch(*PortConfig);
  connect(&batch, &TUserBatch::userStarted, this, [this](int index) {
    if (index > 0) // the run's first token has served no request yet
      QVERIFY(m_fake.expireIssuedTokens());
  });
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(4, TBatchResult::Done));
  QCOMPARE(wire(), planned(plan));
  // One token for each request: the run's first, then one before each other.
  QCOMPARE(tokensIssued(), int(planned(plan).size()));
  QByteArray last;
  for (const FakeRequest &r : m_fake.requests()) {
    if (r.path == TokenPath)
      continue;
    // No two requests in a row share a token, which shows a renewal came before each one.
    QVERIFY(r.header("X-Auth-Token") != last);
    last = r.header("X-Auth-Token");
  }
}

// Cancel while the fourth user's fresh read hangs: the read ends at once,
// nothing more goes out, the journal holds exactly the three users sent.
void TestUserBatch::cancelMidBatch() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 8);
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  // The fourth user's fresh read never gets an answer, so the batch waits inside it.
  QVERIFY(m_fake.hang(wazopaths::user(users.at(3).id), "GET"));
  const QString before = exchangeState();
  TUserBatch batch(*PortConfig);
  connect(&batch, &TUserBatch::userStarted, this, [&batch](int index) {
    if (index == 3)
      QTimer::singleShot(0, &batch, &TUserBatch::cancel); // runs inside the read's wait
  });
  const QList<TBatchResult> results = batch.run(plan);
  QList<TBatchResult::Outcome> expected(3, TBatchResult::Done);
  // The fourth user and the four after it all report not sent.
  expected << QList<TBatchResult::Outcome>(5, TBatchResult::NotSent);
  QCOMPARE(outcomes(results), expected);
  QCOMPARE(results.at(3).text(), QStringLiteral("not sent: cancelled"));

  QStringList sentWrites;
  for (int i = 0; i < 3; ++i)
    for (const TBatchRequest &w : plan.items.at(i).writes)
      sentWrites << w.method + u' ' + w.path;
  QStringList journal;
  for (const TJournalEntry &e : ReadJournal(m_dir->filePath(JournalFileName())).entries)
    journal << e.method + u' ' + e.path;
  // The journal holds exactly the writes of the first three users, in plan order.
  QCOMPARE(journal, sentWrites);
  // Nothing at all for the users from the fourth on, whether or not the
  // aborted read had reached the exchange.
  for (const QString &line : wire())
    for (int i = 3; i < users.size(); ++i)
      QVERIFY2(!line.contains(wazopaths::user(users.at(i).id) + '/') || line.startsWith("GET"), qPrintable(line));
  // The three users already done keep their changes; cancelling undoes nothing.
  QVERIFY(exchangeState() != before);
  // Cancelling leaves the trace open for the rest of the program.
  QVERIFY(traceIsOpen());
}

void TestUserBatch::undoRestoresTheExchange() {
  const QString before = exchangeState();
  const QString target = PermMap->keys().first();
  QList<TUser> users = pick(
      [&](const TUser &u) { return !u.did.isEmpty() && !u.call_permissions.isEmpty() && u.call_permissions != target; },
      3);
  // Two users with neither permission nor DID, whose undo only has to take the added permission
  // back.
  users << pick([](const TUser &u) { return u.call_permissions.isEmpty() && u.did.isEmpty(); }, 2);
  // One refusal: the undo leaves that user's permission alone.
  QVERIFY(m_fake.failWith(QStringLiteral("/api/confd/1.1/users/%1/callpermissions/*").arg(users.at(1).id), 500,
                          "DELETE", 1));
  TUserBatch batch(*PortConfig);
  batch.run(PlanBatch(toPermission(users, target, true)));
  QVERIFY(exchangeState() != before);

  load(); // the reload after the batch
  const TJournalContents journal = ReadJournal(m_dir->filePath(JournalFileName()));
  // The undo is planned from the batch's journal lines and the freshly reloaded users.
  const TBatchPlan undo = PlanUndo(journal, batch.batchId(), UsersOfTable());
  // All five users get an undo item, the one with the refused write included.
  QCOMPARE(undo.items.size(), 5);
  // The refused removal left the old permission besides the new one: the
  // undo removes only the added one.
  QCOMPARE(undo.items.at(1).writes.size(), 2);
  QCOMPARE(undo.items.at(1).writes.at(0).method, QStringLiteral("DELETE"));
  TUserBatch undoing(*PortConfig);
  const QList<TBatchResult> results = undoing.run(undo);
  for (const TBatchResult &r : results)
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.label + ": " + r.text()));
  // After the undo the snapshot matches the one taken before the batch, line for line.
  QCOMPARE(exchangeState(), before);
  // The undo is a batch of its own in the journal.
  QCOMPARE(ReadJournal(m_dir->filePath(JournalFileName())).entries.last().batch, undoing.batchId());
}

void TestUserBatch::undoSkipsWhatChangedSince() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return !u.did.isEmpty() && u.call_permissions != target; }, 2);
  TUserBatch batch(*PortConfig);
  batch.run(PlanBatch(toPermission(users, target, true)));
  // Meanwhile the released DID of the first user went to the second one.
  otherAdmin("PUT", wazopaths::incall(DidMap->value(users.at(0).did).id),
             QStringLiteral("{\"destination\": {\"type\": \"user\", \"user_id\": %1}}").arg(users.at(1).id));
  load();
  // The reload has to come first, so the undo's fresh comparison sees the DID now routed to the
  // second user.
  const TBatchPlan undo = PlanUndo(ReadJournal(m_dir->filePath(JournalFileName())), batch.batchId(), UsersOfTable());
  TUserBatch undoing(*PortConfig);
  const QList<TBatchResult> results = undoing.run(undo);
  // The first user is skipped because its old DID is no longer free to route back; the second user
  // is still undone.
  QCOMPARE(outcomes(results), (QList<TBatchResult::Outcome>{TBatchResult::Stale, TBatchResult::Done}));
  QCOMPARE(results.at(0).text(),
           QStringLiteral("skipped as stale: DID %1 is now routed elsewhere").arg(users.at(0).did));
}

// No change without its record: a journal that cannot be opened sends
// nothing at all; one that fails on the way stops before the next request.
void TestUserBatch::unwritableJournal_data() {
  QTest::addColumn<bool>("fromTheStart");
  QTest::newRow("a directory in its place") << true;
  QTest::newRow("disk full after the first line") << false;
}

void TestUserBatch::unwritableJournal() {
  QFETCH(bool, fromTheStart);
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 4);
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  // The journal is given explicitly, at the test directory's path.
  TUserBatch batch(*PortConfig, TJournal(m_dir->filePath(JournalFileName())));
  // Lifted right after the run, and however the test ends.
  std::optional<FileSizeLimit> full;
  if (fromTheStart) {
    // A directory with the journal's name makes opening it fail before any request.
    QVERIFY(QDir(m_dir->path()).mkdir(JournalFileName()));
  } else {
    connect(&batch, &TUserBatch::userFinished, this, [&full](int index) {
      if (index == 0)
        full.emplace(QFileInfo(JournalFileName()).size() + 20);
    });
  }
  const QList<TBatchResult> results = batch.run(plan);
  full.reset();

  if (fromTheStart) {
    // Not even a token request went out.
    QCOMPARE(m_fake.requests().size(), 0);
    QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(4, TBatchResult::NotSent));
    // The reason names the file and the system's error text.
    QVERIFY2(results.at(0).text().startsWith("not sent: the journal cannot be written (cannot open " +
                                             m_dir->filePath(JournalFileName()) + ": Is a directory)"),
             qPrintable(results.at(0).text()));
  } else {
    // The second user's first write was answered and could not be recorded:
    // nothing after it.
    QCOMPARE(wire().last(), planned(plan).at(plan.items.at(0).reads.size() + plan.items.at(0).writes.size() + 1));
    QCOMPARE(outcomes(results).mid(2), QList<TBatchResult::Outcome>(2, TBatchResult::NotSent));
    // The batch reports why it stopped, and the second user's result carries the same cause.
    QVERIFY2(batch.stopReason().startsWith("the journal cannot be written (cannot write to "),
             qPrintable(batch.stopReason()));
    QVERIFY(results.at(1).text().contains("the journal cannot be written"));
  }
  if (fromTheStart)
    QVERIFY(QString::fromUtf8(readFileBytes(m_dir->filePath("trace.log"))).contains("the journal cannot be written"));
}

// A single edit records one line per changed field, batch empty.
void TestUserBatch::singleEditIsJournaled() {
  TUser listed = pick([](const TUser &u) { return !u.call_permissions.isEmpty() && !u.email.isEmpty(); }, 1).first();
  TUser edited = listed;
  edited.lastname += "-Renard";
  edited.email.clear();
  edited.call_permissions.clear();
  TResExtract res;
  // UpdateUser reports a saved edit as -1.
  UpdateUser(listed, edited, res);
  QCOMPARE(res.iRes, -1);
  QStringList lines;
  // The no-argument ReadJournal reads the journal at its default name.
  for (const TJournalEntry &e : ReadJournal().entries) {
    QCOMPARE(e.batch, QString());
    QCOMPARE(e.user_uuid, listed.uuid);
    lines << QStringLiteral("%1 %2 -> %3 %4 %5 %6").arg(e.field, e.old, e.new_, e.method, e.path).arg(e.status);
  }
  const QString perm = PermMap->value(listed.call_permissions).id;
  // Three lines in field order: last name, e-mail, then the permission removal; a cleared value
  // shows as empty, and the removal is a DELETE on the old permission's id.
  QCOMPARE(lines, (QStringList{
                      QStringLiteral("lastname %1 -> %2 PUT /api/confd/1.1/users/%3 204")
                          .arg(listed.lastname, edited.lastname, listed.id),
                      QStringLiteral("email %1 ->  PUT /api/confd/1.1/users/%2 204").arg(listed.email, listed.id),
                      QStringLiteral("call_permission %1 ->  DELETE /api/confd/1.1/users/%2/callpermissions/%3 204")
                          .arg(listed.call_permissions, listed.id, perm),
                  }));

  // Without a journal, a single edit sends nothing either.
  QVERIFY(QFile::remove(JournalFileName()));
  QVERIFY(QDir().mkdir(JournalFileName()));
  QVERIFY(m_fake.clearRequests());
  edited.firstname = "Zed";
  UpdateUser(listed, edited, res);
  // The edit fails as an HTTP failure and sends no request, not even a token request.
  QCOMPARE(res.iRes, catalogue::HttpFailed);
  QCOMPARE(m_fake.requests().size(), 0);
}

namespace {
// Appends suffix to the first name, keeps the last name as it is, and flips the e-mail: a user
// without one gets an address built from its id, a user with one has it cleared. Because the last
// name is unchanged, it gets no line in the plan or the journal.
TBatchChange namesAndEmail(const TUser &u, const QString &suffix) {
  TBatchChange c;
  c.listed = u;
  c.setFirstname = true;
  c.firstname = u.firstname + suffix;
  c.setLastname = true;
  c.lastname = u.lastname;
  c.setEmail = true;
  c.email = u.email.isEmpty() ? QStringLiteral("new%1@example.net").arg(u.id) : QString();
  return c;
}
} // namespace

// Names and e-mail go through the batch like the permission: a fresh read
// of the user, one request for the user's own members with the caller id
// keeping its number, one journal line per field.
void TestUserBatch::namesAndEmailThroughTheBatch() {
  const QList<TUser> users = pick([](const TUser &u) { return !u.firstname.isEmpty(); }, 3);
  QCOMPARE(users.size(), 3);
  // The second user's caller id carries a number, which must stay.
  otherAdmin("PUT", wazopaths::user(users.at(1).id),
             QStringLiteral(R"({"caller_id": "\"%1 %2\" <4321>"})").arg(users.at(1).firstname, users.at(1).lastname));
  // Requests up to here are the caller id setup, left out of wire(mark).
  const int mark = m_fake.requests().last().seq;
  QList<TBatchChange> changes;
  for (const TUser &u : users)
    changes << namesAndEmail(u, "-x");
  const TBatchPlan plan = PlanBatch(changes);
  QCOMPARE(plan.items.size(), 3);
  const TBatchPlanItem &first = plan.items.first();
  QCOMPARE(first.line,
           QStringLiteral("%1: first name %2 → %2-x, e-mail %3 → %4")
               .arg(first.label, users.first().firstname, users.first().email.isEmpty() ? "none" : users.first().email,
                    changes.first().email.isEmpty() ? "none" : changes.first().email));

  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(3, TBatchResult::Done));
  QStringList expected;
  for (int i = 0; i < users.size(); ++i) {
    const TUser &u = users.at(i);
    // Only the second user's caller id carried a number, and the rebuilt caller id keeps it after
    // the new name.
    const QString number = i == 1 ? " <4321>" : "";
    // A cleared e-mail is sent as JSON null, a new one as a quoted string.
    const QString email = changes.at(i).email.isEmpty() ? "null" : '"' + changes.at(i).email + '"';
    expected
        << "GET " + wazopaths::user(u.id)
        << QStringLiteral(
               R"(PUT %1 {"id": %2, "firstname": "%3-x", "lastname": "%4", "caller_id": "\"%3-x %4\"%5", "email": %6})")
               .arg(wazopaths::user(u.id), u.id, JsonEscape(u.firstname), JsonEscape(u.lastname), number, email);
  }
  // Each user gets one fresh GET, then one PUT with id, names, caller id and e-mail.
  QCOMPARE(wire(mark), expected);
  const QJsonObject second = userOnExchange(users.at(1).id);
  QCOMPARE(second.value("firstname").toString(), users.at(1).firstname + "-x");
  QCOMPARE(second.value("caller_id").toString(),
           QStringLiteral("\"%1-x %2\" <4321>").arg(users.at(1).firstname, users.at(1).lastname));

  QStringList journal;
  for (const TJournalEntry &e : ReadJournal(m_dir->filePath(JournalFileName())).entries)
    journal << e.user_id + ' ' + e.field + ' ' + e.change.left(8);
  // Two lines per user, first name then e-mail.
  QCOMPARE(journal.size(), 6);
  for (int i = 0; i < 3; ++i) {
    QCOMPARE(journal.at(2 * i).section(' ', 0, 1), users.at(i).id + " firstname");
    QCOMPARE(journal.at(2 * i + 1).section(' ', 0, 1), users.at(i).id + " email");
    // One change id per user, shared by its lines.
    QCOMPARE(journal.at(2 * i).section(' ', 2), journal.at(2 * i + 1).section(' ', 2));
    QCOMPARE(journal.at(2 * i).section(' ', 2), results.at(i).changeId.left(8));
  }
}

// A batch compares the names and the e-mail it changes with the fresh read:
// moved meanwhile, the user is skipped and the value said.
void TestUserBatch::staleNamesOrEmail_data() {
  QTest::addColumn<QString>("member");
  QTest::addColumn<QString>("reason");
  QTest::newRow("first name") << "firstname"
                              << "first name is now Someone";
  QTest::newRow("e-mail") << "email"
                          << "e-mail is now someone@example.net";
}

void TestUserBatch::staleNamesOrEmail() {
  QFETCH(QString, member);
  QFETCH(QString, reason);
  const QList<TUser> users = pick([](const TUser &u) { return !u.firstname.isEmpty(); }, 2);
  // The other administrator stores a value that neither the list nor the batch holds.
  const QString value = member == "email" ? "someone@example.net" : "Someone";
  otherAdmin("PUT", wazopaths::user(users.at(0).id), QStringLiteral(R"({"%1": "%2"})").arg(member, value));
  const int mark = m_fake.requests().last().seq;
  const TBatchPlan plan = PlanBatch({namesAndEmail(users.at(0), "-y"), namesAndEmail(users.at(1), "-y")});
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results), (QList<TBatchResult::Outcome>{TBatchResult::Stale, TBatchResult::Done}));
  QCOMPARE(results.at(0).text(), "skipped as stale: " + reason);
  // The first user saw only its fresh read, and the other administrator's value is still on the
  // fake.
  QCOMPARE(wire(mark).filter(wazopaths::user(users.at(0).id)), QStringList{"GET " + wazopaths::user(users.at(0).id)});
  QCOMPARE(userOnExchange(users.at(0).id).value(member).toString(), value);
}

// A 200 answer that is not a user is an unreadable answer, not "no
// permission held": nothing is written for that user.
void TestUserBatch::answerThatIsNotAUser() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions.isEmpty(); }, 1);
  QCOMPARE(users.size(), 1);
  const QString path = wazopaths::user(users.first().id);
  // The user's GET is answered 200 with a list-shaped body, which the batch must not read as a
  // user holding no permission.
  QVERIFY(m_fake.respond(path, 200, "application/json", R"({"total": 0, "items": []})", "GET"));
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(PlanBatch(toPermission(users, target)));
  QCOMPARE(results.first().text(), "refused: fresh read of " + path + " failed: the answer is not a user");
  // Only the fresh read went out.
  QCOMPARE(wire(), QStringList{"GET " + path});
}

// The single edit renews an expired token like the batch: one new token,
// the item read again with it, then the refused write once more.
void TestUserBatch::singleEditRenewsAnExpiredToken() {
  const TUser listed =
      pick([](const TUser &u) { return !u.call_permissions.isEmpty() && !u.email.isEmpty(); }, 1).first();
  TUser edited = listed;
  edited.email = "renewed@example.net";
  edited.call_permissions.clear();
  const QString removal = wazopaths::userCallPermission(listed.id, PermMap->value(listed.call_permissions).id);
  // The fake answers 401 to the first DELETE of the old permission only.
  QVERIFY(m_fake.failWith(removal, 401, "DELETE", 1));
  TResExtract res;
  TUpdateReport report;
  UpdateUser(listed, edited, res, &report);
  QCOMPARE(res.iRes, -1);
  // The report names the user as first and last name, trimmed.
  QCOMPARE(report.statusText(), "Saved: " + (listed.firstname + ' ' + listed.lastname).trimmed());
  // The e-mail PUT goes first; the refused DELETE is followed by a fresh read and the DELETE
  // again, with the renewed token.
  QCOMPARE(wire(), (QStringList{QStringLiteral(R"(PUT %1 {"id": %2, "email": "renewed@example.net"})")
                                    .arg(wazopaths::user(listed.id), listed.id),
                                "GET " + wazopaths::user(listed.id), "DELETE " + removal,
                                "GET " + wazopaths::user(listed.id), "DELETE " + removal}));
  // One token for the first requests and one renewal after the 401.
  QCOMPARE(tokensIssued(), 2);
}

// Undo of one field, one change (a user's whole edit) or one batch puts
// back exactly that, after a plan, with fresh reads.
void TestUserBatch::undoScopes_data() {
  QTest::addColumn<int>("scope");
  QTest::addColumn<QStringList>("restored"); // "user index:member" put back; the rest stays changed
  QTest::newRow("one field") << int(TUndoScope::Field) << QStringList{"0:email"};
  QTest::newRow("one change") << int(TUndoScope::Change) << QStringList{"0:email", "0:firstname", "0:permission"};
  QTest::newRow("one batch") << int(TUndoScope::Batch) << QStringList{"0:email", "0:firstname", "0:permission",
                                                                      "1:email", "1:firstname", "1:permission"};
}

void TestUserBatch::undoScopes() {
  QFETCH(int, scope);
  QFETCH(QStringList, restored);
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick(
      [&](const TUser &u) {
        return !u.firstname.isEmpty() && !u.call_permissions.isEmpty() && u.call_permissions != target;
      },
      2);
  QCOMPARE(users.size(), 2);
  QList<TBatchChange> changes;
  for (const TUser &u : users) {
    TBatchChange c = namesAndEmail(u, "-z");
    c.setPermission = true;
    c.permission = target;
    changes << c;
  }
  // Reads one user's first name, e-mail and permission ids from the fake, the three members the
  // undo is checked on.
  auto snapshot = [&](int i) {
    const QJsonObject o = userOnExchange(users.at(i).id);
    return QMap<QString, QString>{
        {"firstname", o.value("firstname").toString()},
        {"email", o.value("email").toString()},
        {"permission",
         QString::fromUtf8(QJsonDocument(o.value("call_permissions").toArray()).toJson(QJsonDocument::Compact))}};
  };
  const QList<QMap<QString, QString>> before{snapshot(0), snapshot(1)};
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(PlanBatch(changes));
  QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(2, TBatchResult::Done));
  const QList<QMap<QString, QString>> after{snapshot(0), snapshot(1)};
  // Every member changed, so each restored value below proves the undo and not a value left as it
  // was.
  for (int i = 0; i < 2; ++i)
    for (const QString &member : before.at(i).keys())
      QVERIFY2(before.at(i).value(member) != after.at(i).value(member), qPrintable(member));

  load();
  TUndoScope undo;
  undo.kind = TUndoScope::Kind(scope);
  // Field and Change scopes take the first user's change id; only Field uses the e-mail field
  // name.
  undo.id = undo.kind == TUndoScope::Batch ? batch.batchId() : results.at(0).changeId;
  undo.field = "email";
  const TBatchPlan plan = PlanUndo(ReadJournal(m_dir->filePath(JournalFileName())), undo, UsersOfTable());
  // A batch undo covers both users, a change or a field only the first user.
  QCOMPARE(plan.items.size(), undo.kind == TUndoScope::Batch ? 2 : 1);
  TUserBatch undoing(*PortConfig);
  const QList<TBatchResult> undone = undoing.run(plan);
  for (const TBatchResult &r : undone)
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.label + ": " + r.text()));
  for (int i = 0; i < 2; ++i) {
    const QMap<QString, QString> now = snapshot(i);
    for (const QString &member : before.at(i).keys()) {
      const bool back = restored.contains(QString::number(i) + ':' + member);
      // Members in restored come back to their values from before the batch; all others keep the
      // batch's values.
      QCOMPARE(now.value(member), back ? before.at(i).value(member) : after.at(i).value(member));
    }
  }
  // The undo's lines say what they undo.
  const TJournalContents journal = ReadJournal(m_dir->filePath(JournalFileName()));
  // The undo's last line names what it undoes and belongs to the undo's own batch.
  QCOMPARE(journal.entries.last().undoes, undo.id);
  QCOMPARE(journal.entries.last().batch, undoing.batchId());
}

// A single edit is one change in the journal and can be undone whole:
// names, caller id, e-mail, permission and DID come back.
void TestUserBatch::singleEditUndone() {
  const TUser listed =
      pick([](const TUser &u) { return !u.call_permissions.isEmpty() && !u.did.isEmpty() && !u.email.isEmpty(); }, 1)
          .first();
  const QString before = fullState();
  TUser edited = listed;
  edited.firstname = "Zoé";
  edited.lastname = "Renard";
  edited.email.clear();
  // Always a permission different from the listed one, so the permission really changes.
  edited.call_permissions =
      PermMap->keys().first() == listed.call_permissions ? PermMap->keys().last() : PermMap->keys().first();
  edited.did.clear();
  TResExtract res;
  UpdateUser(listed, edited, res);
  QCOMPARE(res.iRes, -1);
  QVERIFY(fullState() != before);

  const TJournalContents journal = ReadJournal(m_dir->filePath(JournalFileName()));
  QStringList changes;
  for (const TJournalEntry &e : journal.entries) {
    QVERIFY(e.batch.isEmpty());
    if (!changes.contains(e.change))
      changes << e.change;
  }
  // The single edit is one change: every line shares one change id and has no batch.
  QCOMPARE(changes.size(), 1);
  load();
  TUndoScope scope;
  scope.kind = TUndoScope::Change;
  scope.id = changes.first();
  const TBatchPlan plan = PlanUndo(journal, scope, UsersOfTable());
  QCOMPARE(plan.items.size(), 1);
  // The plan line reads the edit backwards, from the edited values to the listed ones.
  QCOMPARE(plan.items.first().line,
           QStringLiteral("Zoé Renard (%1): first name Zoé → %2, last name Renard → %3, e-mail none → %4, call "
                          "permission %5 → %6, DID none → %7")
               .arg(listed.extensions, listed.firstname, listed.lastname, listed.email, edited.call_permissions,
                    listed.call_permissions, listed.did));
  TUserBatch undoing(*PortConfig);
  const QList<TBatchResult> results = undoing.run(plan);
  QVERIFY2(results.first().outcome == TBatchResult::Done, qPrintable(results.first().text()));
  // After the undo the full snapshot matches the one taken before the edit.
  QCOMPARE(fullState(), before);
}

// A journal written before change ids is read whole: a batch's user is one
// change, a single edit's neighbouring lines of one user another, and a
// refused line is never undone.
void TestUserBatch::oldJournalRead() {
  // A fixture journal from before change ids, read from the test data.
  const TJournalContents journal = ReadJournal(QFINDTESTDATA("../data/api/old-journal.jsonl"));
  QVERIFY(journal.unreadable.isEmpty());
  QStringList changes;
  for (const TJournalEntry &e : journal.entries)
    changes << e.change;
  const QString batch = "7d1c1b52-2f0e-4d5c-9a55-2b8f1f3c0a11";
  // Batch lines get the batch id and a per-user suffix; the single edit's three neighbouring lines
  // share one id.
  QCOMPARE(changes,
           (QStringList{batch + "/3", batch + "/3", batch + "/4", "line-4", "line-4", "line-4", "line-7", "line-8"}));

  TUndoScope scope;
  scope.kind = TUndoScope::Change;
  scope.id = "line-4";
  TUser u5;
  u5.id = "5";
  u5.firstname = "Alicia";
  u5.lastname = "Dupont";
  u5.extensions = "1005";
  // The listed user lets the plan line name the user and its extension.
  QCOMPARE(PlanUndo(journal, scope, {u5}).items.first().line,
           QStringLiteral("Alicia Dupont (1005): last name Dupont → Martin, e-mail none → a@example.org"));
  scope.id = "line-8";
  QVERIFY(PlanUndo(journal, scope, {}).items.isEmpty());
  // The overload that takes a batch id plans the batch's two users.
  QCOMPARE(PlanUndo(journal, batch, {}).items.size(), 2);
}

// An id goes into paths and bodies as it is: a plan never carries one that
// is not a plain decimal number, whoever filled it in.
void TestUserBatch::idThatIsNotANumberNeverSent() {
  TUser forged = pick([](const TUser &u) { return !u.firstname.isEmpty(); }, 1).first();
  const TUser genuine = forged;
  // The id gets a path tail appended, so sent as it is it would reach the call permission path.
  forged.id += "/callpermissions/2";
  const TBatchPlan plan = PlanBatch({namesAndEmail(forged, "-f"), namesAndEmail(genuine, "-g")});
  // Only the genuine user is planned; the forged one goes to refused.
  QCOMPARE(plan.items.size(), 1);
  QCOMPARE(plan.refused, QStringList{plan.items.first().label + ": the id is not a decimal number"});
  // The plan text lists the item, then the refused user as not sent.
  QVERIFY(plan.text().startsWith(plan.items.first().line + "\nnot sent: " + plan.refused.first() + '\n'));
  TUserBatch batch(*PortConfig);
  batch.run(plan);
  // Nothing reached any callpermissions path.
  for (const QString &line : wire())
    QVERIFY2(!line.contains("callpermissions"), qPrintable(line));
}

// A test main without a GUI application object.
QTEST_GUILESS_MAIN(TestUserBatch)
#include "test_userbatch.moc"

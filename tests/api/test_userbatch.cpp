#include "APIWazo.h"
#include "FakeExchange.h"
#include "FileSizeLimit.h"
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

  void planMatchesTheWire();
  void journalLinesAndMode();
  void staleUsersSkipped_data();
  void staleUsersSkipped();
  void refusedUserReportedOthersGoOn();
  void oneTokenForFifty();
  void expiredTokenMidBatch();
  void cancelMidBatch();
  void undoRestoresTheExchange();
  void undoSkipsWhatChangedSince();
  void unwritableJournal_data();
  void unwritableJournal();
  void singleEditIsJournaled();

private:
  void load();
  QList<TUser> pick(const std::function<bool(const TUser &)> &which, int count = -1) const;
  QStringList wire(int fromSeq = 0) const; // configuration requests "METHOD path body"
  int tokensIssued() const;
  // Another administrator's write, with its own token.
  void otherAdmin(const QString &method, const QString &path, const QString &body = {});
  // Per user id: permission ids; per incall id: destination, as the fake holds them.
  QString exchangeState();

  FakeExchange m_fake;
  std::unique_ptr<TempWorkDir> m_dir;
};

namespace {

const QByteArray TokenPath = "/api/auth/0.1/token";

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

QStringList planned(const TBatchPlan &plan) {
  QStringList out;
  for (const TBatchPlanItem &item : plan.items)
    for (const QList<TBatchRequest> *list : {&item.reads, &item.writes})
      for (const TBatchRequest &r : *list)
        out << (r.method + u' ' + r.path + (r.body.isEmpty() ? QString() : u' ' + r.body));
  return out;
}

QList<TBatchResult::Outcome> outcomes(const QList<TBatchResult> &results) {
  QList<TBatchResult::Outcome> out;
  for (const TBatchResult &r : results)
    out << r.outcome;
  return out;
}

} // namespace

void TestUserBatch::initTestCase() {
  QVERIFY2(m_fake.startWithUsers(60), qPrintable(m_fake.errorString()));
}

void TestUserBatch::init() {
  QVERIFY(m_fake.loadUsers(60));
  QVERIFY(m_fake.clearFaults());
  m_dir.reset(); // a failed init is not followed by cleanup
  m_dir = std::make_unique<TempWorkDir>();
  traceOpenFile(m_dir->filePath("trace.log"));
  createPortConfig();
  m_fake.configure(*PortConfig);
  CreateUserTable();
  load();
  QVERIFY(m_fake.clearRequests());
}

void TestUserBatch::cleanup() {
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

void TestUserBatch::cleanupTestCase() {
  m_fake.stop();
}

void TestUserBatch::load() {
  QString token, body;
  TResExtract res;
  GetToken(*PortConfig, token, res);
  QCOMPARE(res.iRes, 0);
  RestGet(*PortConfig, token, wazopaths::CallPermissions, body, res);
  LoadPermissions(body);
  RestGet(*PortConfig, token, wazopaths::Incalls, body, res);
  LoadIncalls(body);
  RestGet(*PortConfig, token, wazopaths::Extensions, body, res);
  LoadExtensions(body);
  RestGet(*PortConfig, token, wazopaths::Users, body, res);
  QCOMPARE(res.iRes, 0);
  LoadUsers(body);
}

QList<TUser> TestUserBatch::pick(const std::function<bool(const TUser &)> &which, int count) const {
  QList<TUser> out;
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
  GetToken(*PortConfig, token, res);
  QCOMPARE(res.iRes, 0);
  RestSend(*PortConfig, token, path, body, method, res);
  QCOMPARE(res.iRes, 0);
}

QString TestUserBatch::exchangeState() {
  const QJsonObject state = m_fake.state();
  QStringList out;
  for (const QJsonValue &u : state.value("users").toArray())
    out << QStringLiteral("user %1: %2")
               .arg(u.toObject().value("id").toInteger())
               .arg(QString::fromUtf8(
                   QJsonDocument(u.toObject().value("call_permissions").toArray()).toJson(QJsonDocument::Compact)));
  for (const QJsonValue &i : state.value("incalls").toArray())
    out << QStringLiteral("incall %1: %2")
               .arg(i.toObject().value("id").toInteger())
               .arg(QString::fromUtf8(
                   QJsonDocument(i.toObject().value("destination").toObject()).toJson(QJsonDocument::Compact)));
  return out.join('\n');
}

// The plan's reads and writes are exactly what goes out, in order, after one
// token request; the plan's count says so too.
void TestUserBatch::planMatchesTheWire() {
  // Users with a DID and a permission other than the target, users without
  // any permission, and one already at the target (nothing for it).
  const QString target = PermMap->keys().first();
  QList<TUser> users = pick(
      [&](const TUser &u) { return !u.did.isEmpty() && !u.call_permissions.isEmpty() && u.call_permissions != target; },
      4);
  users << pick([](const TUser &u) { return u.call_permissions.isEmpty(); }, 2);
  users << pick([&](const TUser &u) { return u.call_permissions == target && u.did.isEmpty(); }, 1);
  QCOMPARE(users.size(), 7);

  const TBatchPlan plan = PlanBatch(toPermission(users, target, true));
  QCOMPARE(plan.items.size(), 6);
  QCOMPARE(plan.unchanged.size(), 1);
  const TBatchPlanItem &first = plan.items.first();
  QCOMPARE(first.line, QStringLiteral("%1: call permission %2 → %3, DID %4 → none")
                           .arg(first.label, users.first().call_permissions, target, users.first().did));
  QVERIFY(plan.text().endsWith(QStringLiteral("6 users, %1 requests: 1 token, %2 fresh reads, %3 changes")
                                   .arg(plan.requestCount())
                                   .arg(plan.readCount())
                                   .arg(plan.writeCount())));

  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(plan);
  for (const TBatchResult &r : results)
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.label + ": " + r.text()));
  QCOMPARE(wire(), planned(plan));
  QCOMPARE(tokensIssued(), 1);
  QCOMPARE(m_fake.requests().size(), plan.requestCount() + 1); // the token's first, unanswered attempt

  // The exchange holds what was asked.
  const QJsonObject state = m_fake.state();
  for (const TUser &u : users) {
    for (const QJsonValue &v : state.value("users").toArray())
      if (QString::number(v.toObject().value("id").toInteger()) == u.id)
        QCOMPARE(v.toObject().value("call_permissions").toArray().first().toInteger(),
                 PermMap->value(target).id.toLongLong());
  }
}

void TestUserBatch::journalLinesAndMode() {
  const QString target = PermMap->keys().last();
  const QList<TUser> users =
      pick([&](const TUser &u) { return !u.call_permissions.isEmpty() && u.call_permissions != target; }, 3);
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  // The login's own tenant named explicitly: the journal says which.
  const QString tenant = m_fake.state().value("tenant_uuid").toString();
  QVERIFY(!tenant.isEmpty());
  PortConfig->SetPB_HTTP_TENANT(tenant);
  TUserBatch batch(*PortConfig);
  batch.run(plan);
  for (const FakeRequest &r : m_fake.requests())
    if (r.path != TokenPath)
      QCOMPARE(r.header("Wazo-Tenant"), tenant.toUtf8());

  const QString file = m_dir->filePath(JournalFileName());
  // Named after the program file, like the trace log.
  QCOMPARE(JournalFileName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".journal");
  QCOMPARE(unixMode(file), 0600);
  const QList<QByteArray> lines = readFileBytes(file).split('\n');
  QCOMPARE(lines.size(), plan.writeCount() + 1); // each line ends with a line feed
  QVERIFY(lines.last().isEmpty());

  static const QRegularExpression time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
  int n = 0;
  for (const TBatchPlanItem &item : plan.items)
    for (const TBatchRequest &w : item.writes) {
      const QByteArray &line = lines.at(n++);
      QVERIFY2(!line.contains(m_fake.password().toUtf8()), line.constData());
      const QJsonObject o = QJsonDocument::fromJson(line).object();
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
      QCOMPARE(QString::number(o.value("user_id").toInteger()), item.change.listed.id);
      QCOMPARE(o.value("user_uuid").toString(), item.change.listed.uuid);
      QCOMPARE(o.value("field").toString(), QStringLiteral("call_permission"));
      QCOMPARE(o.value("old").toString(), w.old);
      QCOMPARE(o.value("new").toString(), w.new_);
      QCOMPARE(o.value("method").toString(), w.method);
      QCOMPARE(o.value("path").toString(), w.path);
      QCOMPARE(o.value("status").toInt(), 204);
    }

  // A hand-edited line is reported and skipped; reading rewrites nothing.
  QByteArray edited = readFileBytes(file);
  edited.insert(0, "# checked by Bob\n{\"time\": \"2026\", \"field\":\n");
  QVERIFY(writeFileBytes(file, edited));
  const TJournalContents read = ReadJournal(file);
  QCOMPARE(read.entries.size(), plan.writeCount());
  QCOMPARE(read.unreadable.size(), 2);
  QCOMPARE(read.unreadable.at(0).line, 1);
  QCOMPARE(read.unreadable.at(1).text, QStringLiteral("{\"time\": \"2026\", \"field\":"));
  QCOMPARE(readFileBytes(file), edited);
}

// Another administrator changes a user after the list was loaded: that user
// gets no write at all, the others are changed.
void TestUserBatch::staleUsersSkipped_data() {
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
  const TUser &stale = users.at(1);
  const QString otherUser = users.at(0).id;
  if (what == "permission") {
    const QJsonObject state = m_fake.state();
    for (const QJsonValue &u : state.value("users").toArray())
      if (QString::number(u.toObject().value("id").toInteger()) == stale.id)
        for (const QJsonValue &p : u.toObject().value("call_permissions").toArray())
          otherAdmin("DELETE", wazopaths::userCallPermission(stale.id, QString::number(p.toInteger())));
  } else {
    otherAdmin("PUT", wazopaths::incall(DidMap->value(stale.did).id),
               QStringLiteral("{\"destination\": {\"type\": \"user\", \"user_id\": %1}}").arg(otherUser));
    reason = reason.arg(stale.did);
  }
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
  QCOMPARE(ReadJournal(m_dir->filePath(JournalFileName())).entries.size(),
           plan.items.at(0).writes.size() + plan.items.at(2).writes.size());
}

void TestUserBatch::refusedUserReportedOthersGoOn() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 5);
  const TUser &refused = users.at(2);
  QVERIFY(m_fake.failWith(QStringLiteral("/api/confd/1.1/users/%1/callpermissions/*").arg(refused.id), 400, "PUT"));
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  TUserBatch batch(*PortConfig);
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results),
           (QList<TBatchResult::Outcome>{TBatchResult::Done, TBatchResult::Done, TBatchResult::Refused,
                                         TBatchResult::Done, TBatchResult::Done}));
  QCOMPARE(results.at(2).text(),
           QStringLiteral("refused: adding call permission %1: HTTP 400: Unexpected error: fault injected on "
                          "/api/confd/1.1/users/%2/callpermissions/%3")
               .arg(target, refused.id, PermMap->value(target).id));
  QCOMPARE(wire(), planned(plan)); // the users after it were sent as planned
  const TJournalContents journal = ReadJournal(m_dir->filePath(JournalFileName()));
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
  QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(50, TBatchResult::Done));
  QCOMPARE(tokensIssued(), 1);
  QCOMPARE(batch.tokenRequests(), 1);
  QSet<QByteArray> tokens;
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
  connect(&batch, &TUserBatch::userStarted, this, [this](int index) {
    if (index == 5)
      QVERIFY(m_fake.expireIssuedTokens());
  });
  const QList<TBatchResult> results = batch.run(plan);
  QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(10, TBatchResult::Done));
  QCOMPARE(tokensIssued(), 2);
  QStringList expected = planned(plan);
  const int refused = expected.indexOf("GET " + wazopaths::user(users.at(5).id));
  expected.insert(refused, expected.at(refused));
  QCOMPARE(wire(), expected); // the refused read went once more, with the new token
  const auto requests = m_fake.requests();
  QCOMPARE(requests.last().header("X-Auth-Token") != requests.at(2).header("X-Auth-Token"), true);
}

// Cancel while the fourth user's fresh read hangs: the read ends at once,
// nothing more goes out, the journal holds exactly the three users sent.
void TestUserBatch::cancelMidBatch() {
  const QString target = PermMap->keys().first();
  const QList<TUser> users = pick([&](const TUser &u) { return u.call_permissions != target; }, 8);
  const TBatchPlan plan = PlanBatch(toPermission(users, target));
  QVERIFY(m_fake.hang(wazopaths::user(users.at(3).id), "GET"));
  const QString before = exchangeState();
  TUserBatch batch(*PortConfig);
  connect(&batch, &TUserBatch::userStarted, this, [&batch](int index) {
    if (index == 3)
      QTimer::singleShot(0, &batch, &TUserBatch::cancel); // runs inside the read's wait
  });
  const QList<TBatchResult> results = batch.run(plan);
  QList<TBatchResult::Outcome> expected(3, TBatchResult::Done);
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
  QCOMPARE(journal, sentWrites);
  // Nothing at all for the users from the fourth on, whether or not the
  // aborted read had reached the exchange.
  for (const QString &line : wire())
    for (int i = 3; i < users.size(); ++i)
      QVERIFY2(!line.contains(wazopaths::user(users.at(i).id) + '/') || line.startsWith("GET"), qPrintable(line));
  QVERIFY(exchangeState() != before);
  QVERIFY(traceIsOpen());
}

void TestUserBatch::undoRestoresTheExchange() {
  const QString before = exchangeState();
  const QString target = PermMap->keys().first();
  QList<TUser> users = pick(
      [&](const TUser &u) { return !u.did.isEmpty() && !u.call_permissions.isEmpty() && u.call_permissions != target; },
      3);
  users << pick([](const TUser &u) { return u.call_permissions.isEmpty() && u.did.isEmpty(); }, 2);
  // One refusal: the undo leaves that user's permission alone.
  QVERIFY(m_fake.failWith(QStringLiteral("/api/confd/1.1/users/%1/callpermissions/*").arg(users.at(1).id), 500,
                          "DELETE", 1));
  TUserBatch batch(*PortConfig);
  batch.run(PlanBatch(toPermission(users, target, true)));
  QVERIFY(exchangeState() != before);

  load(); // the reload after the batch
  const TJournalContents journal = ReadJournal(m_dir->filePath(JournalFileName()));
  const TBatchPlan undo = PlanUndo(journal, batch.batchId(), UsersOfTable());
  QCOMPARE(undo.items.size(), 5);
  // The refused removal left the old permission besides the new one: the
  // undo removes only the added one.
  QCOMPARE(undo.items.at(1).writes.size(), 2);
  QCOMPARE(undo.items.at(1).writes.at(0).method, QStringLiteral("DELETE"));
  TUserBatch undoing(*PortConfig);
  const QList<TBatchResult> results = undoing.run(undo);
  for (const TBatchResult &r : results)
    QVERIFY2(r.outcome == TBatchResult::Done, qPrintable(r.label + ": " + r.text()));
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
  const TBatchPlan undo = PlanUndo(ReadJournal(m_dir->filePath(JournalFileName())), batch.batchId(), UsersOfTable());
  TUserBatch undoing(*PortConfig);
  const QList<TBatchResult> results = undoing.run(undo);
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
  TUserBatch batch(*PortConfig, TJournal(m_dir->filePath(JournalFileName())));
  // Lifted right after the run, and however the test ends.
  std::optional<FileSizeLimit> full;
  if (fromTheStart) {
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
    QCOMPARE(m_fake.requests().size(), 0);
    QCOMPARE(outcomes(results), QList<TBatchResult::Outcome>(4, TBatchResult::NotSent));
    QVERIFY2(results.at(0).text().startsWith("not sent: the journal cannot be written (cannot open " +
                                             m_dir->filePath(JournalFileName()) + ": Is a directory)"),
             qPrintable(results.at(0).text()));
  } else {
    // The second user's first write was answered and could not be recorded:
    // nothing after it.
    QCOMPARE(wire().last(), planned(plan).at(plan.items.at(0).reads.size() + plan.items.at(0).writes.size() + 1));
    QCOMPARE(outcomes(results).mid(2), QList<TBatchResult::Outcome>(2, TBatchResult::NotSent));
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
  UpdateUser(listed, edited, res);
  QCOMPARE(res.iRes, -1);
  QStringList lines;
  for (const TJournalEntry &e : ReadJournal().entries) {
    QCOMPARE(e.batch, QString());
    QCOMPARE(e.user_uuid, listed.uuid);
    lines << QStringLiteral("%1 %2 -> %3 %4 %5 %6").arg(e.field, e.old, e.new_, e.method, e.path).arg(e.status);
  }
  const QString perm = PermMap->value(listed.call_permissions).id;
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
  QCOMPARE(res.iRes, catalogue::HttpFailed);
  QCOMPARE(m_fake.requests().size(), 0);
}

QTEST_GUILESS_MAIN(TestUserBatch)
#include "test_userbatch.moc"

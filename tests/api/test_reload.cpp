// The reload in phases against the fake exchange: the requests and their
// order, the rows each phase shows, and the final table, compared row by
// row with the lists read one after another as the window read them before.
#include "APIWazo.h"
#include "FakeExchange.h"
#include "HeldToken.h"
#include "ReloadCompare.h"
#include "TempWorkDir.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace reloadcompare;

Q_DECLARE_METATYPE(TReloadPhase)

namespace {
const QString SummaryTarget = QStringLiteral("/api/confd/1.1/users?view=summary");
const QString UsersPath = QStringLiteral("/api/confd/1.1/users");

// Some fields of every row, by uuid.
QMap<QString, QString> fieldsByUuid(const QStringList &fields) {
  QMap<QString, QString> out;
  const int uuid = UserTable->findField(QStringLiteral("uuid"));
  for (int r = 0; r < UserTable->rowCount(); ++r) {
    QStringList cells;
    for (const QString &name : fields)
      cells << UserTable->value(r, UserTable->findField(name));
    out.insert(UserTable->value(r, uuid), cells.join(QLatin1Char('|')));
  }
  return out;
}
} // namespace

class TestReload : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void init();
  void cleanup();
  void cleanupTestCase();

  void requestsInOrder();
  void finalTableAsListsOneByOne_data();
  void finalTableAsListsOneByOne();
  void phasesShowTheirColumns();
  void editedUserFirst();
  void previousTableKept_data();
  void previousTableKept();
  void tokenRenewedWhenOld_data();
  void tokenRenewedWhenOld();

private:
  // The table the lists give when read one by one, as rows shown.
  QStringList referenceRows();

  FakeExchange m_fake;
  std::unique_ptr<TempWorkDir> m_dir;
};

void TestReload::initTestCase() {
  qRegisterMetaType<TReloadPhase>();
  FakeExchange::Options options;
  options.users = 300;
  options.subtenantUsers = 20; // in another tenant: not listed
  QVERIFY2(m_fake.start(options), qPrintable(m_fake.errorString()));
}

void TestReload::init() {
  QVERIFY(m_fake.clearFaults());
  QVERIFY(m_fake.loadUsers(300, 20));
  m_dir = std::make_unique<TempWorkDir>();
  traceOpenFile(m_dir->filePath("trace.log"));
  createPortConfig();
  m_fake.configure(*PortConfig);
  CreateUserTable();
  QVERIFY(m_fake.clearRequests());
}

void TestReload::cleanup() {
  SetTokenRenewalAge(-1);
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

void TestReload::cleanupTestCase() {
  m_fake.stop();
}

QStringList TestReload::referenceRows() {
  FreeDirectory();
  CreateUserTable();
  if (!loadListsOneByOne(*PortConfig))
    return {QStringLiteral("the lists could not be read")};
  const QStringList rows = shownRows(*UserTable);
  FreeDirectory();
  CreateUserTable();
  return rows;
}

void TestReload::requestsInOrder() {
  TReloadProgress progress;
  QSignalSpy read(&progress, &TReloadProgress::phaseRead);
  TReloadResult reload;
  ReloadFromExchange(*PortConfig, reload, &progress);
  QVERIFY(reload.UsersLoaded);
  QVERIFY(reload.SummaryRead);

  QStringList targets;
  for (const FakeRequest &r : m_fake.requests())
    targets << QString::fromLatin1(r.method + ' ' + r.target);
  const QStringList expected = {
      QStringLiteral("POST /api/auth/0.1/token"),   QStringLiteral("POST /api/auth/0.1/token"),
      QStringLiteral("GET ") + SummaryTarget,       QStringLiteral("GET /api/confd/1.1/callpermissions"),
      QStringLiteral("GET /api/confd/1.1/incalls"), QStringLiteral("GET /api/confd/1.1/extensions"),
      QStringLiteral("GET /api/confd/1.1/users"),
  };
  QCOMPARE(targets, expected); // the token's challenge, then one request per phase

  QList<TReloadPhase> phases;
  for (const QList<QVariant> &signal : read)
    phases << signal.at(0).value<TReloadPhase>();
  const QList<TReloadPhase> order = {TReloadPhase::Token,   TReloadPhase::Summary,    TReloadPhase::CallPermissions,
                                     TReloadPhase::Incalls, TReloadPhase::Extensions, TReloadPhase::Users};
  QCOMPARE(phases, order);
}

// Whatever the summary says, the final table is the lists' own.
void TestReload::finalTableAsListsOneByOne_data() {
  QTest::addColumn<std::function<bool(FakeExchange &)>>("exchange");
  QTest::addColumn<bool>("summaryRead");

  QTest::newRow("summary as the list") << std::function<bool(FakeExchange &)>([](FakeExchange &) { return true; })
                                       << true;
  QTest::newRow("summary refused 400, an older exchange")
      << std::function<bool(FakeExchange &)>([](FakeExchange &f) { return f.failWith(SummaryTarget, 400); }) << false;
  QTest::newRow("summary refused 404") << std::function<bool(FakeExchange &)>([](FakeExchange &f) {
    return f.failWith(SummaryTarget, 404);
  }) << false;
  QTest::newRow("summary not JSON") << std::function<bool(FakeExchange &)>([](FakeExchange &f) {
    return f.htmlPage(SummaryTarget);
  }) << false;
  // A user added and one removed between the summary and the full list,
  // one listed twice, an element that is no user, one without uuid.
  QTest::newRow("summary disagrees with the list") << std::function<bool(FakeExchange &)>([](FakeExchange &f) {
    const QByteArray body = R"({"total": 5, "items": [
               {"id": 1, "uuid": "00000000-0000-4000-8000-000000000001", "firstname": "Stale", "lastname": null,
                "email": null, "extension": "99"},
               {"id": 1, "uuid": "00000000-0000-4000-8000-000000000001", "firstname": "Twice"},
               {"id": 99999, "uuid": "gone-since", "firstname": "Removed", "lastname": "Meanwhile"},
               42,
               {"id": 7, "firstname": "No uuid"}]})";
    return f.respond(SummaryTarget, 200, "application/json", body);
  }) << true;
}

void TestReload::finalTableAsListsOneByOne() {
  QFETCH(std::function<bool(FakeExchange &)>, exchange);
  QFETCH(bool, summaryRead);
  const QStringList reference = referenceRows();
  QCOMPARE(reference.size(), 300);
  QVERIFY(exchange(m_fake));

  TReloadResult reload;
  ReloadFromExchange(*PortConfig, reload);
  QVERIFY(reload.UsersLoaded);
  QCOMPARE(reload.SummaryRead, summaryRead);
  QCOMPARE(shownRows(*UserTable), reference);

  // A second reload over a table already full gives the same again.
  ReloadFromExchange(*PortConfig, reload);
  QCOMPARE(shownRows(*UserTable), reference);
}

// Each phase shows what its list carries, as the final table has it.
void TestReload::phasesShowTheirColumns() {
  const QStringList names = {QStringLiteral("firstname"), QStringLiteral("lastname"), QStringLiteral("email"),
                             QStringLiteral("extensions"), QStringLiteral("id")};
  QMap<QString, QString> atSummary, didAtIncalls, permAtPermissions, callerIdAtSummary;
  TReloadProgress progress;
  connect(&progress, &TReloadProgress::phaseRead, this, [&](TReloadPhase phase) {
    if (phase == TReloadPhase::Summary) {
      atSummary = fieldsByUuid(names);
      callerIdAtSummary = fieldsByUuid({QStringLiteral("caller_id")});
    } else if (phase == TReloadPhase::CallPermissions) {
      permAtPermissions = fieldsByUuid({QStringLiteral("call_permissions")});
    } else if (phase == TReloadPhase::Incalls) {
      didAtIncalls = fieldsByUuid({QStringLiteral("did")});
    }
  });
  TReloadResult reload;
  ReloadFromExchange(*PortConfig, reload, &progress);
  QVERIFY(reload.UsersLoaded);
  QCOMPARE(atSummary, fieldsByUuid(names));
  QCOMPARE(didAtIncalls, fieldsByUuid({QStringLiteral("did")}));
  // A user of one permission shows it from the permissions list on.
  const QMap<QString, QString> finalPerm = fieldsByUuid({QStringLiteral("call_permissions")});
  int single = 0;
  for (auto it = finalPerm.cbegin(); it != finalPerm.cend(); ++it) {
    const int row = [&] {
      for (int r = 0; r < UserTable->rowCount(); ++r)
        if (UserTable->value(r, UserTable->findField(QStringLiteral("uuid"))) == it.key())
          return r;
      return -1;
    }();
    const QString id = UserTable->value(row, UserTable->findField(QStringLiteral("id")));
    if (MorePermMap->contains(id))
      continue; // several: the lists do not say which the user's list names first
    ++single;
    QCOMPARE(permAtPermissions.value(it.key()), it.value());
  }
  QVERIFY(single > 0);
  // On the first load the caller ids come with the full list only.
  for (const QString &callerId : std::as_const(callerIdAtSummary))
    QVERIFY(callerId.isEmpty());

  // The next reload's summary rows keep the caller ids shown before.
  const QMap<QString, QString> callerIds = fieldsByUuid({QStringLiteral("caller_id")});
  ReloadFromExchange(*PortConfig, reload, &progress);
  QCOMPARE(callerIdAtSummary, callerIds);
}

// After a single edit the edited user is read first: its row shows the
// exchange's state before any list is read.
void TestReload::editedUserFirst() {
  TReloadResult reload;
  ReloadFromExchange(*PortConfig, reload);
  QVERIFY(reload.UsersLoaded);
  const TUser before = UserOfTableRow(5);
  QVERIFY(m_fake.asOtherAdmin(QStringLiteral("PUT"), QStringLiteral("/api/confd/1.1/users/") + before.id,
                              R"({"firstname": "Edited", "email": "edited@example.test"})"));
  QVERIFY(m_fake.clearRequests());

  TUser atFirstPhase;
  QString firstTarget;
  TReloadProgress progress;
  connect(&progress, &TReloadProgress::phaseRead, this, [&](TReloadPhase phase) {
    if (phase != TReloadPhase::EditedUser)
      return;
    atFirstPhase = UserOfTableRow(5);
    firstTarget = QString::fromLatin1(m_fake.requests("GET").value(0).target);
  });
  TReloadOptions options;
  options.editedUserId = before.id;
  ReloadFromExchange(*PortConfig, reload, &progress, options);
  QCOMPARE(firstTarget, QStringLiteral("/api/confd/1.1/users/") + before.id);
  QCOMPARE(atFirstPhase.uuid, before.uuid);
  QCOMPARE(atFirstPhase.firstname, QStringLiteral("Edited"));
  QCOMPARE(atFirstPhase.email, QStringLiteral("edited@example.test"));
  QCOMPARE(atFirstPhase.lastname, before.lastname);
  QCOMPARE(atFirstPhase.did, before.did);
  QCOMPARE(atFirstPhase.call_permissions, before.call_permissions);
}

// A cancel in any phase, or a users list that fails, leaves the previous
// table as it was, the very same rows.
void TestReload::previousTableKept_data() {
  QTest::addColumn<int>("cancelAt"); // a phase, or -1: no cancel, the users list fails
  QTest::newRow("cancel at the token") << int(TReloadPhase::Token);
  QTest::newRow("cancel at the summary") << int(TReloadPhase::Summary);
  QTest::newRow("cancel at the call permissions") << int(TReloadPhase::CallPermissions);
  QTest::newRow("cancel at the incoming calls") << int(TReloadPhase::Incalls);
  QTest::newRow("cancel at the extensions") << int(TReloadPhase::Extensions);
  QTest::newRow("cancel at the users") << int(TReloadPhase::Users);
  QTest::newRow("users list fails") << -1;
}

void TestReload::previousTableKept() {
  QFETCH(int, cancelAt);
  TReloadResult reload;
  ReloadFromExchange(*PortConfig, reload);
  QVERIFY(reload.UsersLoaded);
  const QStringList previous = shownRows(*UserTable);
  // The exchange changes: a reload that went through would show it.
  QVERIFY(m_fake.asOtherAdmin(QStringLiteral("PUT"), QStringLiteral("/api/confd/1.1/users/3"),
                              R"({"firstname": "Changed"})"));
  if (cancelAt < 0) {
    QVERIFY(m_fake.delay(SummaryTarget, 0)); // the summary goes through, the list fails
    QVERIFY(m_fake.failWith(UsersPath, 500, QStringLiteral("GET")));
  }

  TReloadProgress progress;
  QList<int> replaced;
  connect(&progress, &TReloadProgress::phaseStarted, this, [cancelAt](TReloadPhase phase) {
    if (int(phase) == cancelAt)
      CancelOperation();
  });
  connect(&progress, &TReloadProgress::tableReplaced, this, [&] { replaced << UserTable->rowCount(); });
  {
    TCancelScope scope;
    ReloadFromExchange(*PortConfig, reload, &progress);
  }
  QCOMPARE(reload.Cancelled, cancelAt >= 0);
  QVERIFY(!reload.UsersLoaded);
  QCOMPARE(shownRows(*UserTable), previous);
  // Once the summary's rows were shown, the previous table came back.
  const bool summaryShown = cancelAt < 0 || cancelAt > int(TReloadPhase::Summary);
  QCOMPARE(replaced.size(), summaryShown ? 2 : 0);
  if (cancelAt < 0)
    QCOMPARE(FailureReason(reload.Result, reload.Answer).left(8), QStringLiteral("HTTP 500"));
}

// The exchange lets every token expire once a list is read. A token old
// enough to be renewed gets a new one before each further request, and the
// reload ends as the lists read one by one give it; at the default age the
// reload keeps its one token, the refused lists are not asked again, and
// the previous table stays.
void TestReload::tokenRenewedWhenOld_data() {
  QTest::addColumn<int>("renewalAge");
  QTest::newRow("renewed before every request") << 0;
  QTest::newRow("default: one token") << -1;
}

void TestReload::tokenRenewedWhenOld() {
  QFETCH(int, renewalAge);
  const QStringList reference = referenceRows();
  TReloadResult reload;
  ReloadFromExchange(*PortConfig, reload);
  QVERIFY(reload.UsersLoaded);
  const QStringList previous = shownRows(*UserTable);
  QVERIFY(m_fake.clearRequests());
  const qint64 traceBefore = QFile(m_dir->filePath("trace.log")).size();

  SetTokenRenewalAge(renewalAge);
  TReloadProgress progress;
  connect(&progress, &TReloadProgress::phaseRead, this, [this](TReloadPhase phase) {
    if (phase != TReloadPhase::Token)
      QVERIFY(m_fake.expireIssuedTokens());
  });
  ReloadFromExchange(*PortConfig, reload, &progress);

  const QString token = QStringLiteral("POST /api/auth/0.1/token");
  const QStringList lists = {SummaryTarget, QStringLiteral("/api/confd/1.1/callpermissions"),
                             QStringLiteral("/api/confd/1.1/incalls"), QStringLiteral("/api/confd/1.1/extensions"),
                             UsersPath};
  QStringList expected;
  for (const QString &list : lists) {
    if (renewalAge == 0 || list == lists.first())
      expected << token << token; // the challenge, then the credentials
    expected << QStringLiteral("GET ") + list;
  }
  QStringList targets;
  for (const FakeRequest &r : m_fake.requests())
    targets << QString::fromLatin1(r.method + ' ' + r.target);
  QCOMPARE(targets, expected);

  QFile trace(m_dir->filePath("trace.log"));
  QVERIFY(trace.open(QIODevice::ReadOnly));
  trace.seek(traceBefore);
  const QString written = QString::fromLocal8Bit(trace.readAll());
  const int renewals = int(written.count(QStringLiteral(" s old: a new one before the next request")));
  if (renewalAge == 0) {
    QCOMPARE(renewals, int(lists.size()) - 1);
    QVERIFY(reload.UsersLoaded);
    QCOMPARE(shownRows(*UserTable), reference);
  } else {
    QCOMPARE(renewals, 0);
    QVERIFY(!reload.UsersLoaded);
    QCOMPARE(reload.Answer.status, 401);
    QCOMPARE(shownRows(*UserTable), previous);
  }
}

QTEST_GUILESS_MAIN(TestReload)
#include "test_reload.moc"

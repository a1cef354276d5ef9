// The program against the real exchange (label real): the reload of the
// login's tenant and of the sub-tenant "branch" through Wazo-Tenant, a
// tenant the exchange refuses, and a single edit of every group read back
// from the exchange. The users written to are made here, through the API,
// and removed at the end: the exchange is shared.
#include "APIWazo.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "OPortDesc.h"
#include "RealExchange.h"

#include <QJsonArray>
#include <QTest>

namespace {
const QString First = QStringLiteral("Ada");
const QString Last = QStringLiteral("Realtest");
const QString Exten = QStringLiteral("59001");
const QString Did = QStringLiteral("0199997001");

// Settings pointing at the real exchange, its certificate trusted.
void writeRealSettings(MainWindowFixture &f, const RealExchange &real, const QString &tenant) {
  f.writeSettings(real.url, real.login, real.password);
  QByteArray more = "CERT_SHA256=" + real.fingerprint().toLatin1() + "\r\n";
  if (!tenant.isEmpty())
    more += "TENANT=" + tenant.toUtf8() + "\r\n";
  writeFileBytes(f.settingsFile(), readFileBytes(f.settingsFile()) + more);
}

// The grid row of a user id, as the user dialog hands it on; id empty when absent.
TUser gridUser(const TFMainLarkspan &w, qint64 id) {
  const int row = int(gridColumnTexts(w, QStringLiteral("id")).indexOf(QString::number(id)));
  if (row < 0)
    return {};
  auto cell = [&](const char *field) { return gridColumnTexts(w, QLatin1String(field)).value(row); };
  return TUser{cell("id"),    cell("firstname"),        cell("lastname"),   cell("uuid"),
               cell("email"), cell("call_permissions"), cell("extensions"), cell("did")};
}
} // namespace

class TestRealExchange : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void reload_data();
  void reload();
  void singleEdits();

private:
  std::optional<RealExchange> m_real;
  RealUser m_user;
  QString m_branch;
};

void TestRealExchange::initTestCase() {
  m_real = RealExchange::fromEnvironment();
  if (!m_real)
    QSKIP(RealExchange::skipText());
  m_user = m_real->createUser(First, Last, Exten, Did);
  QVERIFY(m_user.id && m_user.incallId);
  // A caller id with a number, which a change of names keeps.
  QCOMPARE(
      m_real->confd("PUT", QStringLiteral("/users/%1").arg(m_user.id), R"({"caller_id": "\"Ada Realtest\" <59001>"})")
          .status,
      204);
  m_branch = m_real->tenantUuid(QStringLiteral("branch"));
}

void TestRealExchange::cleanupTestCase() {
  if (m_real) {
    m_real->removeUser(m_user);
    m_real->release();
  }
}

void TestRealExchange::reload_data() {
  QTest::addColumn<QString>("tenant"); // "branch" for the sub-tenant
  QTest::addColumn<bool>("ours");      // the user made here is listed
  QTest::addColumn<QString>("emails"); // how the populated e-mails begin
  QTest::newRow("the login's tenant") << "" << true << "top.";
  QTest::newRow("the branch") << "branch" << false << "branch.";
  QTest::newRow("refused tenant") << "8d0f3a52-7b1e-4c9d-a6e2-5f4b3c2d1e0f" << false << "";
}

void TestRealExchange::reload() {
  QFETCH(QString, tenant);
  QFETCH(bool, ours);
  QFETCH(QString, emails);
  if (tenant == QLatin1String("branch")) {
    if (m_branch.isEmpty())
      QSKIP("the exchange has no sub-tenant \"branch\" yet");
    tenant = m_branch;
  }
  MainWindowFixture f;
  writeRealSettings(f, *m_real, tenant);
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait());

  const TUser listed = gridUser(*w, m_user.id);
  QCOMPARE(!listed.id.isEmpty(), ours);
  if (ours) {
    QCOMPARE(listed.lastname, Last);
    QCOMPARE(listed.extensions, Exten);
    QCOMPARE(listed.did, Did);
  }
  const QStringList shown = gridColumnTexts(*w, QStringLiteral("email"));
  if (emails.isEmpty()) {
    QVERIFY(shown.isEmpty());
    QVERIFY2(statusOutcome(*w).startsWith(QStringLiteral("Reload failed")), qPrintable(statusOutcome(*w)));
    QVERIFY(f.traceText().contains(m_real->url + QStringLiteral("/api/confd/1.1/callpermissions) :401")));
    return;
  }
  QVERIFY(!shown.isEmpty());
  int populated = 0;
  for (const QString &email : shown)
    if (email.endsWith(QStringLiteral("@example.test"))) {
      QVERIFY2(email.startsWith(emails), qPrintable(email));
      ++populated;
    }
  QVERIFY(populated > 0);
}

// One edit of every group through the program's update, read back from the
// exchange; then the reverse edit.
void TestRealExchange::singleEdits() {
  MainWindowFixture f;
  writeRealSettings(f, *m_real, {});
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait());
  const TUser listed = gridUser(*w, m_user.id);
  QVERIFY(!listed.id.isEmpty());
  QVERIFY(PermMap->contains(QStringLiteral("Night")));

  auto readBack = [&] { return m_real->confd("GET", QStringLiteral("/users/%1").arg(m_user.id)).json().object(); };
  auto incallDestination = [&] {
    return m_real->confd("GET", QStringLiteral("/incalls/%1").arg(m_user.incallId))
        .json()
        .object()
        .value(QStringLiteral("destination"))
        .toObject()
        .value(QStringLiteral("type"))
        .toString();
  };

  TUser edited = listed;
  edited.lastname = QStringLiteral("Realtest-Neuf");
  edited.email = QStringLiteral("ada.realtest@example.test");
  edited.call_permissions = QStringLiteral("Night");
  edited.did.clear();
  TResExtract result;
  UpdateUser(listed, edited, result);
  QVERIFY2(result.iRes == -1, qPrintable(result.sRes));
  QJsonObject u = readBack();
  QCOMPARE(u.value(QStringLiteral("lastname")).toString(), edited.lastname);
  QCOMPARE(u.value(QStringLiteral("caller_id")).toString(), QStringLiteral("\"Ada Realtest-Neuf\" <59001>"));
  QCOMPARE(u.value(QStringLiteral("email")).toString(), edited.email);
  const QJsonArray permissions = u.value(QStringLiteral("call_permissions")).toArray();
  QCOMPARE(permissions.size(), 1);
  QCOMPARE(permissions.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Night"));
  QCOMPARE(incallDestination(), QStringLiteral("none"));

  // Back: e-mail cleared, permission removed, DID routed again.
  const TUser second = edited;
  TUser back = second;
  back.email.clear();
  back.call_permissions.clear();
  back.did = Did;
  UpdateUser(second, back, result);
  QVERIFY2(result.iRes == -1, qPrintable(result.sRes));
  u = readBack();
  QVERIFY(u.value(QStringLiteral("email")).isNull());
  QCOMPARE(u.value(QStringLiteral("call_permissions")).toArray().size(), 0);
  QCOMPARE(incallDestination(), QStringLiteral("user"));

  // Refused: an invalid e-mail; the exchange keeps what it had.
  TUser bad = back;
  bad.email = QStringLiteral("not an address");
  UpdateUser(back, bad, result);
  QVERIFY2(result.iRes != -1 && result.sRes.contains(QStringLiteral("Not a valid email address.")),
           qPrintable(result.sRes));
  QVERIFY(readBack().value(QStringLiteral("email")).isNull());
}

QTEST_MAIN(TestRealExchange)
#include "test_realexchange.moc"

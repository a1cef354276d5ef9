// The program against the real exchange (label real): the reload of the
// login's tenant and of the sub-tenant "branch" through Wazo-Tenant, a
// tenant the exchange refuses, and a single edit of every group read back
// from the exchange. The users written to are made here, through the API,
// and removed at the end: the exchange is shared.
#include "APIWazo.h"
#include "CertificateQuestion.h"
#include "FBatch.h"
#include "FConfig.h"
#include "FHistory.h"
#include "FLarkspan.h"
#include "Journal.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "OPortDesc.h"
#include "RealExchange.h"
#include "TlsRelay.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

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

// Answers the next `count` messages with "Yes" where offered, else their
// first button.
void answerMessages(ModalDriver &driver, int count) {
  for (int i = 0; i < count; ++i)
    driver.nextNamed(QStringLiteral("messageDialog"), [](QWidget *dialog) {
      QPushButton *chosen = nullptr;
      for (int b = 0; auto *button = dialog->findChild<QPushButton *>(QStringLiteral("button%1").arg(b)); ++b)
        if (!chosen || button->text() == QLatin1String("Yes"))
          chosen = button;
      if (chosen)
        QTest::mouseClick(chosen, Qt::LeftButton);
      else
        dialog->close();
    });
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
  void certificateTrustedThenRefused();
  void batchAndUndo();

private:
  std::optional<RealExchange> m_real;
  RealUser m_user;
  QString m_branch;
};

void TestRealExchange::initTestCase() {
  m_real = RealExchange::fromEnvironment();
  if (!m_real)
    QSKIP(RealExchange::skipText());
  // The exchange makes a token in 0.8-1.1 s on this project's loaded 2-core
  // machine, about the program's own limit: the tests give it more.
  SetTokenTimeouts(10000, 10000);
  m_user = m_real->createUser(First, Last, Exten, Did);
  QVERIFY(m_user.id && m_user.incallId);
  // A caller id with a number, which a change of names keeps.
  QCOMPARE(m_real
               ->confd("PUT", QStringLiteral("/users/%1").arg(m_user.id),
                       "{\"caller_id\": \"\\\"Ada Realtest\\\" <59001>\"}")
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
  QVERIFY2(!listed.id.isEmpty() == ours, qPrintable(statusOutcome(*w) + u'\n' + f.traceText().left(3000)));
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
  QMap<QString, int> journalled; // field -> status
  for (const TJournalEntry &e : ReadJournal(f.dir.filePath(JournalFileName())).entries)
    if (e.user_id == listed.id)
      journalled.insert(e.field, e.status);
  QCOMPARE(journalled, (QMap<QString, int>{{QStringLiteral("lastname"), 204},
                                           {QStringLiteral("email"), 204},
                                           {QStringLiteral("call_permission"), 204},
                                           {QStringLiteral("did"), 204}}));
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

  // Refusals, as the status line words them: an invalid e-mail (the
  // exchange keeps what it had), names whose caller id would pass 160
  // characters (saved, the caller id left as it was).
  TUser bad = back;
  bad.email = QStringLiteral("not an address");
  TUpdateReport report;
  UpdateUser(back, bad, result, &report);
  QVERIFY2(report.statusText().contains(QStringLiteral("e-mail refused: HTTP 400: Input Error - email: ['Not a valid "
                                                       "email address.']")),
           qPrintable(report.statusText()));
  QVERIFY(readBack().value(QStringLiteral("email")).isNull());
  TUser longName = back;
  longName.firstname = QString(100, QLatin1Char('F'));
  longName.lastname = QString(100, QLatin1Char('L'));
  TUpdateReport longReport;
  UpdateUser(back, longName, result, &longReport);
  QVERIFY2(
      longReport.statusText().contains(QStringLiteral("Caller id not changed: it would be longer than 160 characters")),
      qPrintable(longReport.statusText()));
  u = readBack();
  QCOMPARE(u.value(QStringLiteral("firstname")).toString(), longName.firstname);
  QCOMPARE(u.value(QStringLiteral("lastname")).toString(), longName.lastname);
  QCOMPARE(u.value(QStringLiteral("caller_id")).toString(), QStringLiteral("\"Ada Realtest-Neuf\" <59001>"));
}

// A batch of 20 users made here: a call permission for all, each change in
// the journal; another administrator then changes one of them, and the undo
// of the batch leaves that one alone (skipped as stale).
void TestRealExchange::batchAndUndo() {
  const QString batchLast = QStringLiteral("Batchlarkspan");
  QList<RealUser> made;
  auto removeAll = qScopeGuard([&] {
    for (const RealUser &u : std::as_const(made))
      m_real->removeUser(u);
  });
  for (int i = 1; i <= 20; ++i) {
    made << m_real->createUser(QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0')), batchLast);
    QVERIFY(made.last().id);
  }
  const qint64 night = m_real->permissionId(QStringLiteral("Night"));
  const qint64 premium = m_real->permissionId(QStringLiteral("Premium"));
  QVERIFY(night && premium);
  auto permissionsOf = [&](const RealUser &u) {
    QStringList names;
    for (const QJsonValue &p : m_real->confd("GET", QStringLiteral("/users/%1").arg(u.id))
                                   .json()
                                   .object()
                                   .value(QStringLiteral("call_permissions"))
                                   .toArray())
      names << p.toObject().value(QStringLiteral("name")).toString();
    names.sort();
    return names;
  };

  MainWindowFixture f;
  writeRealSettings(f, *m_real, {});
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait());
  w->EdLastName->setText(batchLast);
  QTRY_COMPARE(w->StringGrid->RowCount(), 20);
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  QTest::mouseClick(w->BtnSelectAll, Qt::LeftButton);

  ModalDriver driver;
  QString state;
  driver.nextOf<TFormBatch>([&](TFormBatch *dialog) {
    dialog->CBBBatchPermission->setCurrentIndex(dialog->CBBBatchPermission->findText(QStringLiteral("Night")));
    QTest::mouseClick(dialog->BtnApply, Qt::LeftButton);
    state = dialog->LblBatchState->text();
    dialog->close();
  });
  QTest::mouseClick(w->BtnChangeSelected, Qt::LeftButton);
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(state, QStringLiteral("20 done, 0 skipped as stale, 0 refused, 0 not sent"));
  for (const RealUser &u : std::as_const(made))
    QCOMPARE(permissionsOf(u), QStringList{QStringLiteral("Night")});
  const TJournalContents journal = ReadJournal(f.dir.filePath(JournalFileName()));
  QSet<QString> journalled;
  for (const TJournalEntry &e : journal.entries) {
    QCOMPARE(e.field, QStringLiteral("call_permission"));
    QCOMPARE(e.new_, QStringLiteral("Night"));
    QCOMPARE(e.status, 204);
    QVERIFY(!e.batch.isEmpty());
    journalled.insert(e.user_id);
  }
  for (const RealUser &u : std::as_const(made))
    QVERIFY(journalled.contains(QString::number(u.id)));

  // Another administrator, meanwhile, gives the first one "Premium" in place of "Night".
  QCOMPARE(
      m_real->confd("PUT", QStringLiteral("/users/%1/callpermissions/%2").arg(made.first().id).arg(premium)).status,
      204);
  QCOMPARE(
      m_real->confd("DELETE", QStringLiteral("/users/%1/callpermissions/%2").arg(made.first().id).arg(night)).status,
      204);

  driver.nextOf<TFormHistory>([&](TFormHistory *history) {
    driver.nextOf<TFormBatch>([&](TFormBatch *undo) {
      QTest::mouseClick(undo->BtnApply, Qt::LeftButton);
      state = undo->LblBatchState->text();
      undo->close();
    });
    history->GridHistory->selectRow(0);
    QTest::mouseClick(history->BtnUndoBatch, Qt::LeftButton);
    history->close();
  });
  QTest::mouseClick(w->BtnHistory, Qt::LeftButton);
  QCOMPARE(driver.fired(), 3);
  QCOMPARE(state, QStringLiteral("19 done, 1 skipped as stale, 0 refused, 0 not sent"));
  QCOMPARE(permissionsOf(made.first()), QStringList{QStringLiteral("Premium")});
  for (const RealUser &u : made.mid(1))
    QCOMPARE(permissionsOf(u), QStringList());
}

// Through a relay that first shows the exchange's own certificate: the
// connection test lists the tenants and trusts it; when the same address
// shows another certificate, the reload sends nothing and says why.
void TestRealExchange::certificateTrustedThenRefused() {
  const QUrl url(m_real->url);
  TlsRelay relay(url.host(), quint16(url.port(443)));
  QVERIFY(relay.start());
  MainWindowFixture f;
  f.writeSettings(relay.baseUrl(), m_real->login, m_real->password); // nothing trusted yet
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait());

  // First contact: the connection test asks before it sends the login; the
  // administrator trusts the certificate the exchange presents.
  QString asked;
  SetCertificateAsker([&](QWidget *, const QSslCertificate &certificate) {
    asked = CertificateFingerprint(certificate);
    return true;
  });
  const auto restoreAsker = qScopeGuard([] { SetCertificateAsker({}); });
  ModalDriver driver;
  QStringList tenants;
  driver.nextOf<TFormConfig>([&](TFormConfig *dialog) {
    ModalDriver messages;
    answerMessages(messages, 3);
    QTest::mouseClick(dialog->BtnStart, Qt::LeftButton);
    for (int i = 0; i < dialog->CBBTenant->count(); ++i)
      tenants << dialog->CBBTenant->itemData(i).toString();
    dialog->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
  QCOMPARE(asked, m_real->fingerprint());
  QCOMPARE(PortConfig->PB_CERT_SHA256(), m_real->fingerprint());
  QVERIFY2(tenants.contains(m_real->tenantUuid(QStringLiteral("master"))), qPrintable(tenants.join(u' ')));
  if (!m_branch.isEmpty())
    QVERIFY(tenants.contains(m_branch));
  QVERIFY(f.reloadAndWait());
  QVERIFY(!gridUser(*w, m_user.id).id.isEmpty());

  QVERIFY(relay.presentOther(QStringLiteral("tls/other-exchange.crt"), QStringLiteral("tls/other-exchange.key")));
  const QStringList before = gridColumnTexts(*w, QStringLiteral("id"));
  const qsizetype traceBefore = f.traceText().size();
  QVERIFY(f.reloadAndWait());
  QCOMPARE(gridColumnTexts(*w, QStringLiteral("id")), before);
  QCOMPARE(PortConfig->PB_CERT_SHA256(), m_real->fingerprint());
  QVERIFY2(f.traceText().mid(traceBefore).startsWith("Certificate refused: " + relay.baseUrl()),
           qPrintable(f.traceText().mid(traceBefore).left(400)));
  QVERIFY2(statusOutcome(*w).contains(QStringLiteral("certificate changed")), qPrintable(statusOutcome(*w)));
}

QTEST_MAIN(TestRealExchange)
#include "test_realexchange.moc"

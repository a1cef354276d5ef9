// Tenants on the program's own paths, against the fake exchange over HTTPS:
// the Wazo-Tenant header on every configuration request of the reload, the
// connection test and the user update (and on nothing else); a login of the
// top tenant whose users live in a branch; a tenant the exchange refuses.
#include "APIWazo.h"
#include "FConfig.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "OPortDesc.h"
#include "Typing.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <functional>

namespace {
const QString Top = QString::fromLatin1(FakeExchange::TopTenant);
const QString Branch = QString::fromLatin1(FakeExchange::BranchTenant);

void writeSettings(MainWindowFixture &f, const QString &tenant) {
  f.writeSettingsForFake();
  if (!tenant.isEmpty())
    writeFileBytes(f.settingsFile(), readFileBytes(f.settingsFile()) + "TENANT=" + tenant.toUtf8() + "\r\n");
}

// The keys of a settings file and their values.
QMap<QString, QString> keysOf(const QByteArray &file) {
  QMap<QString, QString> keys;
  for (const QString &line : QString::fromUtf8(file).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq > 0)
      keys.insert(line.left(eq), line.mid(eq + 1));
  }
  return keys;
}

// Answers every message with its first button.
void answerMessages(ModalDriver &driver, int count) {
  for (int i = 0; i < count; ++i)
    driver.nextNamed(QStringLiteral("messageDialog"), [](QWidget *w) {
      if (auto *button = w->findChild<QPushButton *>(QStringLiteral("button0")))
        QTest::mouseClick(button, Qt::LeftButton);
      else
        w->close();
    });
}

// The grid row as the user dialog would hand it on.
TUser rowUser(const TFMainLarkspan &w, int row) {
  auto cell = [&](const char *field) { return gridColumnTexts(w, QLatin1String(field)).value(row); };
  return TUser{cell("id"),    cell("firstname"),        cell("lastname"),   cell("uuid"),
               cell("email"), cell("call_permissions"), cell("extensions"), cell("did")};
}

// Opens the configuration dialog from the main window, runs `act` in it,
// closes it; the reload that a changed connection calls for runs before
// this returns.
void inConfigDialog(TFMainLarkspan *w, const std::function<void(TFormConfig *)> &act) {
  ModalDriver driver;
  driver.nextOf<TFormConfig>([&](TFormConfig *dialog) {
    act(dialog);
    dialog->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
}

void typeTenant(TFormConfig *dialog, const QString &text) {
  typeInto(dialog->CBBTenant->lineEdit(), text, TypedThen::Tab);
}
} // namespace

class TestTenants : public QObject {
  Q_OBJECT
private slots:
  void headerOnEveryConfigurationRequest_data();
  void headerOnEveryConfigurationRequest();
  void onlyTheHeaderShowsTheBranchUsers();
  void refusedTenantKeepsTheGrid_data();
  void refusedTenantKeepsTheGrid();
};

void TestTenants::headerOnEveryConfigurationRequest_data() {
  QTest::addColumn<QString>("tenant");
  QTest::addColumn<bool>("branchUsers"); // the grid shows the branch's users
  QTest::newRow("no tenant: the login's own") << "" << false;
  QTest::newRow("the login's own, named") << Top << false;
  QTest::newRow("the branch") << Branch << true;
}

void TestTenants::headerOnEveryConfigurationRequest() {
  QFETCH(QString, tenant);
  QFETCH(bool, branchUsers);
  MainWindowFixture f;
  FakeExchange::Options options;
  options.users = 12;
  options.subtenantUsers = 8;
  QVERIFY2(f.fake.start(options), qPrintable(f.fake.errorString()));
  writeSettings(f, tenant);
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait()); // the reload at start

  // The connection test, as the dialog runs it.
  {
    ModalDriver messages;
    answerMessages(messages, 1);
    FormConfig->BtnStartClick();
    QCOMPARE(messages.fired(), 1);
  }

  // An update of every group: names, e-mail, call permission, DID.
  int row = -1;
  const QStringList dids = gridColumnTexts(*w, QStringLiteral("did"));
  const QStringList permissions = gridColumnTexts(*w, QStringLiteral("call_permissions"));
  for (int r = 0; r < dids.size() && row < 0; ++r)
    if (!dids.at(r).isEmpty() && !permissions.at(r).isEmpty())
      row = r;
  QVERIFY(row >= 0);
  for (const QString &email : gridColumnTexts(*w, QStringLiteral("email")))
    QVERIFY2(email.isEmpty() || email.endsWith(QStringLiteral("@lyon.example.org")) == branchUsers, qPrintable(email));
  const TUser listed = rowUser(*w, row);
  TUser edited = listed;
  edited.lastname += QStringLiteral("-Neuf");
  edited.email = QStringLiteral("renamed@new.example");
  for (const QString &name : PermMap->keys())
    if (name != listed.call_permissions)
      edited.call_permissions = name;
  edited.did.clear();
  TResExtract result;
  UpdateUser(listed, edited, result);
  QCOMPARE(result.iRes, -1);

  QMap<QByteArray, int> confdCalls; // by method
  for (const FakeRequest &r : f.fake.requests()) {
    const QString what = QString::fromLatin1(r.method + ' ' + r.path);
    if (r.path.startsWith("/api/confd/")) {
      ++confdCalls[r.method];
      QVERIFY2(r.hasHeader("Wazo-Tenant") == !tenant.isEmpty(), qPrintable(what));
      if (!tenant.isEmpty())
        QCOMPARE(r.header("Wazo-Tenant"), tenant.toLatin1());
    } else {
      QVERIFY2(!r.hasHeader("Wazo-Tenant"), qPrintable(what)); // token, tenants
    }
  }
  QCOMPARE(confdCalls.value("GET"), 5 + 4 + 2); // reload (summary, four lists), connection test, fresh user and incall
  QCOMPARE(confdCalls.value("PUT"), 1 + 1 + 1); // user, permission link, incall
  QCOMPARE(confdCalls.value("DELETE"), 1);      // old permission link
  QCOMPARE(f.fake.requests("GET", "/api/auth/0.1/tenants").size(), 1);
}

// A login of the top tenant whose users all live in a branch sees four
// empty lists until the tenant is picked in the configuration dialog.
void TestTenants::onlyTheHeaderShowsTheBranchUsers() {
  MainWindowFixture f;
  FakeExchange::Options options;
  options.users = 0;
  options.subtenantUsers = 9;
  QVERIFY2(f.fake.start(options), qPrintable(f.fake.errorString()));
  TFMainLarkspan *w = f.openWindows();
  QVERIFY(w);
  QCOMPARE(w->StringGrid->RowCount(), 0);
  QVERIFY(f.traceText().contains(QStringLiteral("{\"items\":[],\"total\":0}")));

  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  inConfigDialog(w, [&](TFormConfig *dialog) {
    ModalDriver messages;
    answerMessages(messages, 1);
    QTest::mouseClick(dialog->BtnStart, Qt::LeftButton);
    QCOMPARE(messages.fired(), 1);
    const int branch = dialog->CBBTenant->findData(Branch);
    QVERIFY(branch > 0);
    dialog->CBBTenant->setCurrentIndex(branch);
  });
  QCOMPARE(reloads.count(), 1);
  QCOMPARE(w->StringGrid->RowCount(), 9);
  // Kept by uuid, with the name it was picked under for the status line.
  const QByteArray settings = readFileBytes(f.settingsFile());
  QVERIFY(settings.contains("\nTENANT=" + Branch.toLatin1() + "\r\n"));
  QVERIFY(settings.endsWith("TENANT_NAME=Lyon branch\r\n"));
  QCOMPARE(
      w->sourceText(),
      QStringLiteral("%1 @ 127.0.0.1:%2 \u00B7 Lyon branch").arg(f.fake.login()).arg(QUrl(f.fake.baseUrl()).port()));
  // The test's own lists went out before the pick, unscoped; the reload after it, scoped.
  const QList<FakeRequest> users = f.fake.requests("GET", "/api/confd/1.1/users");
  QCOMPARE(users.size(), 3);
  QVERIFY(!users.at(1).hasHeader("Wazo-Tenant"));
  QCOMPARE(users.at(2).header("Wazo-Tenant"), Branch.toLatin1());
}

void TestTenants::refusedTenantKeepsTheGrid_data() {
  QTest::addColumn<QString>("login"); // the login's tenant
  QTest::addColumn<QString>("good");  // the tenant setting that works
  QTest::addColumn<QString>("bad");
  QTest::newRow("malformed") << Top << ""
                             << "not a uuid";
  QTest::newRow("unknown") << Top << Branch << "0b0e8d3c-9f1a-4c2d-8e7b-6a5f4d3c2b1a";
  QTest::newRow("forbidden: above the login's own") << Branch << "" << Top;
}

// The exchange answers 401 to every list; the grid keeps its rows, the
// other settings stay, and the reload after a fix works.
void TestTenants::refusedTenantKeepsTheGrid() {
  QFETCH(QString, login);
  QFETCH(QString, good);
  QFETCH(QString, bad);
  MainWindowFixture f;
  FakeExchange::Options options;
  options.users = 7;
  options.subtenantUsers = 5;
  options.loginTenant = login == Top ? QString() : login;
  QVERIFY2(f.fake.start(options), qPrintable(f.fake.errorString()));
  writeSettings(f, good);
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait());
  const QStringList before = gridColumnTexts(*w, QStringLiteral("email"));
  QVERIFY(!before.isEmpty());
  const QByteArray settingsBefore = readFileBytes(f.settingsFile());

  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  f.fake.clearRequests();
  inConfigDialog(w, [&](TFormConfig *dialog) { typeTenant(dialog, bad); });
  QCOMPARE(reloads.count(), 1);
  const QList<FakeRequest> lists = f.fake.requests("GET");
  QCOMPARE(lists.size(), 5); // the summary and the four lists
  for (const FakeRequest &r : lists)
    QCOMPARE(r.header("Wazo-Tenant"), bad.toUtf8());
  QVERIFY(f.traceText().contains(f.fake.baseUrl() + QStringLiteral("/api/confd/1.1/users) :401")));
  // The refusal names the token; the status line says it in plain words
  // and neither it nor the log shows the token.
  const QString token = QString::fromUtf8(lists.first().header("X-Auth-Token"));
  QVERIFY(!token.isEmpty());
  const QString outcome = w->outcomeText();
  QVERIFY2(outcome.startsWith(QStringLiteral("Reload failed: the login may not read ")) &&
               outcome.endsWith(QStringLiteral(" of tenant ") + bad + QStringLiteral(" (HTTP 401)")),
           qPrintable(outcome));
  QVERIFY(!outcome.contains(token));
  QVERIFY(!f.traceText().contains(token));
  QCOMPARE(gridColumnTexts(*w, QStringLiteral("email")), before);
  // The other settings are kept, the refused tenant is saved as typed.
  const QMap<QString, QString> keysAfter = keysOf(readFileBytes(f.settingsFile()));
  const QMap<QString, QString> keysBefore = keysOf(settingsBefore);
  for (auto it = keysBefore.begin(); it != keysBefore.end(); ++it)
    if (it.key() != QLatin1String("TENANT"))
      QCOMPARE(keysAfter.value(it.key()), it.value());
  QCOMPARE(keysAfter.value(QStringLiteral("TENANT")), bad);

  inConfigDialog(w, [&](TFormConfig *dialog) { typeTenant(dialog, good); });
  QCOMPARE(reloads.count(), 2);
  QCOMPARE(gridColumnTexts(*w, QStringLiteral("email")), before);
  QCOMPARE(PortConfig->PB_HTTP_TENANT(), good);
  QVERIFY(f.traceText().endsWith(QStringLiteral("\r\n")));
}

QTEST_MAIN(TestTenants)
#include "test_tenants.moc"

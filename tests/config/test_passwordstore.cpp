// The password in the desktop's keyring, against a real Secret Service:
// gnome-keyring-daemon in a D-Bus session of the test's own
// (tests/support/keyring-session), what it holds read back by secret-tool;
// and a keyring that refuses: locked with no way to prompt, a session bus
// without Secret Service, no session bus at all. The program runs as it
// does for the administrator: settings file, main window, configuration
// dialog, the fake exchange over HTTPS.
#include "APIWazo.h"
#include "FConfig.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "OPortDesc.h"
#include "PasswordStore.h"
#include "Settings.h"
#include "Typing.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {
// Set by keyring-session: unlocked, no-service, no-bus.
QString keyringMode() {
  return qEnvironmentVariable("LARKSPAN_TEST_KEYRING");
}

const QString Password = QStringLiteral("Kr-7w!Secret");

// What the keyring holds for the entry, as secret-tool (not our code) reads
// it; empty when nothing.
QString keyringHolds(const QString &entry) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                             QStringLiteral("Larkspan"), QStringLiteral("user"), entry});
  if (!tool.waitForFinished(-1))
    return QStringLiteral("secret-tool did not run");
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// Locks every collection, as the desktop does at the screen lock; unlocking
// then needs the desktop's prompt, which this session cannot show.
bool lockKeyring() {
  QDBusMessage lock = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
  lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(lock);
  if (reply.type() == QDBusMessage::ErrorMessage)
    qWarning("Lock: %s", qPrintable(reply.errorMessage()));
  return reply.type() == QDBusMessage::ReplyMessage;
}

QString settingsText(const MainWindowFixture &f) {
  return QString::fromUtf8(readFileBytes(f.settingsFile()));
}
} // namespace

class TestPasswordStore : public QObject {
  Q_OBJECT
private slots:
  void keptInKeyring_data();
  void keptInKeyring();
  void dialogSaysKeyring();
  void keyringRefuses();
};

void TestPasswordStore::keptInKeyring_data() {
  QTest::addColumn<QString>("before"); // the settings file before, %1 the base address; empty: none
  QTest::newRow("new settings") << QString();
  QTest::newRow("old file's password moves at the next save")
      << QStringLiteral("[API_1]\r\nUSERNAME=admin\r\nPASSW=Kr-7w!Secret\r\nBASE_URL=%1\r\nUsePermission=1\r\n");
}

void TestPasswordStore::keptInKeyring() {
  if (keyringMode() != QLatin1String("unlocked"))
    QSKIP("needs an unlocked keyring (tests/support/keyring-session unlocked)");
  QFETCH(QString, before);
  MainWindowFixture f;
  FakeExchange::Options options;
  options.users = 3;
  options.password = Password;
  QVERIFY2(f.fake.start(options), qPrintable(f.fake.errorString()));
  const QString entry = QStringLiteral("admin@") + f.fake.baseUrl();
  createPortConfig();
  if (before.isEmpty()) {
    LoadSettings(f.settingsFile());
    f.fake.configure(*PortConfig);
  } else {
    // An old file reads as it always did, and its password works.
    QVERIFY(writeFileBytes(f.settingsFile(), before.arg(f.fake.baseUrl()).toUtf8()));
    LoadSettings(f.settingsFile());
    QCOMPARE(PortConfig->PB_HTTP_PASSW(), Password);
    QString token;
    TResExtract result;
    GetToken(*PortConfig, token, result);
    QCOMPARE(result.iRes, 0);
    QCOMPARE(keyringHolds(entry), QString());
  }
  SaveSettings(f.settingsFile()); // any change in the dialog saves

  const QString saved = settingsText(f);
  QVERIFY2(saved.contains(QStringLiteral("\r\nPASSW=\r\n")), qPrintable(saved));
  QVERIFY2(saved.contains(QStringLiteral("\r\nPASSW_STORE=keyring\r\n")), qPrintable(saved));
  QVERIFY2(!saved.contains(Password), qPrintable(saved));
  QCOMPARE(keyringHolds(entry), Password);

  // Read back at the next start: from the keyring, when the token needs it.
  releasePortConfig();
  createPortConfig();
  LoadSettings(f.settingsFile());
  QCOMPARE(PortConfig->PB_HTTP_PASSW(), QString());
  QVERIFY(f.fake.clearRequests());
  QString token;
  TResExtract result;
  GetToken(*PortConfig, token, result);
  QCOMPARE(result.iRes, 0);
  QCOMPARE(PortConfig->PB_HTTP_PASSW(), Password);
  const QList<FakeRequest> sent = f.fake.requests("POST");
  QVERIFY(!sent.isEmpty());
  QCOMPARE(sent.last().header("Authorization"), "Basic " + QByteArray("admin:" + Password.toUtf8()).toBase64());
  // A save that changes nothing of the password leaves the file as it is.
  SaveSettings(f.settingsFile());
  QCOMPARE(settingsText(f), saved);
  releasePortConfig();
}

void TestPasswordStore::dialogSaysKeyring() {
  if (keyringMode() != QLatin1String("unlocked"))
    QSKIP("needs an unlocked keyring (tests/support/keyring-session unlocked)");
  MainWindowFixture f;
  QVERIFY(f.startFakeWithUsers(3));
  TFMainLarkspan *w = f.createWindows();
  // First start: no settings, the dialog opens; the connection is typed in.
  ModalDriver driver;
  QString before, after;
  driver.nextOf<TFormConfig>([&](TFormConfig *d) {
    before = d->LabelPasswordPlace->text();
    typeInto(d->EdURL, f.fake.baseUrl(), TypedThen::EditingFinished);
    typeInto(d->EdLogin, f.fake.login(), TypedThen::EditingFinished);
    typeInto(d->EdPassword, f.fake.password(), TypedThen::EditingFinished);
    after = d->LabelPasswordPlace->text();
    d->close();
  });
  QVERIFY(f.showAndWait());
  QCOMPARE(driver.fired(), 1);
  QCOMPARE(before, QStringLiteral("Password kept in ") + ProgramFileName(".ini"));
  QCOMPARE(after, QStringLiteral("Password kept in the desktop's keyring"));
  QVERIFY(settingsText(f).contains(QStringLiteral("\r\nPASSW_STORE=keyring\r\n")));
  QTRY_COMPARE(statusRowCount(*w), QStringLiteral("3 users"));
  QCOMPARE(keyringHolds(f.fake.login() + QLatin1Char('@') + f.fake.baseUrl()), f.fake.password());
}

// The file says the keyring keeps the password, and the keyring will not
// give it: nothing goes to the exchange, the status line says why, the
// dialog too; the password typed again stays in the file.
void TestPasswordStore::keyringRefuses() {
  if (keyringMode().isEmpty())
    QSKIP("runs in tests/support/keyring-session");
  MainWindowFixture f;
  FakeExchange::Options options;
  options.users = 3;
  options.password = Password; // a word of its own: "secret" is in the keyring's own texts
  QVERIFY2(f.fake.start(options), qPrintable(f.fake.errorString()));
  const QString keyringFile =
      QStringLiteral("[API_1]\r\nUSERNAME=%1\r\nPASSW=\r\nBASE_URL=%2\r\nPASSW_STORE=keyring\r\n")
          .arg(f.fake.login(), f.fake.baseUrl());
  QVERIFY(writeFileBytes(f.settingsFile(), keyringFile.toUtf8()));
  if (keyringMode() == QLatin1String("unlocked")) {
    // The keyring holds the password, then locks.
    createPortConfig();
    LoadSettings(f.settingsFile());
    PasswordTyped(*PortConfig, f.fake.password());
    QVERIFY(KeepPassword(*PortConfig));
    releasePortConfig();
    QVERIFY(lockKeyring());
  }

  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait()); // runs the reload
  QCOMPARE(statusOutcome(*w), QStringLiteral("Reload failed: the keyring refused the password"));
  QCOMPARE(f.fake.requests().size(), 0); // not even a token request, with or without a password
  QVERIFY(f.traceText().contains(QStringLiteral("E: keyring: ")));

  ModalDriver driver;
  QString opened, tested, kept, typed;
  driver.nextOf<TFormConfig>([&](TFormConfig *d) {
    opened = d->LabelPasswordPlace->text();
    QCOMPARE(d->EdPassword->text(), QString());
    // The connection test meets the same refusal.
    driver.nextNamed(QStringLiteral("messageDialog"), [&](QWidget *message) {
      tested = message->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
      message->close();
    });
    QTest::mouseClick(d->BtnStart, Qt::LeftButton);
    QCOMPARE(f.fake.requests().size(), 0);
    // A change elsewhere keeps the unknown password where it is kept.
    d->SwPerm->toggle();
    kept = settingsText(f);
    typeInto(d->EdPassword, f.fake.password(), TypedThen::EditingFinished);
    typed = d->LabelPasswordPlace->text();
    d->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
  QCOMPARE(driver.fired(), 2);
  QVERIFY2(tested.startsWith(QStringLiteral("The keyring refused the password E: keyring: ")), qPrintable(tested));
  QCOMPARE(opened, QStringLiteral("Password kept in the keyring, which refused it: type it again"));
  QVERIFY2(kept.contains(QStringLiteral("\r\nPASSW=\r\n")) && kept.contains(QStringLiteral("PASSW_STORE=keyring")),
           qPrintable(kept));
  QCOMPARE(typed, QStringLiteral("Password kept in %1: the keyring did not take it").arg(ProgramFileName(".ini")));
  const QString saved = settingsText(f);
  QVERIFY2(saved.contains(QStringLiteral("\r\nPASSW=") + f.fake.password() + QStringLiteral("\r\n")),
           qPrintable(saved));
  QVERIFY2(saved.contains(QStringLiteral("\r\nPASSW_STORE=\r\n")), qPrintable(saved));
  // The typed password changed the connection: the reload runs, and works.
  QTRY_COMPARE(statusRowCount(*w), QStringLiteral("3 users"));
  QVERIFY(!f.traceText().contains(f.fake.password()));
}

QTEST_MAIN(TestPasswordStore)
#include "test_passwordstore.moc"

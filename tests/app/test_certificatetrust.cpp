// The exchange's certificate as the program meets it: with no certificate
// trusted yet (a new setup, settings from before fingerprints were kept) the
// reload sends nothing and says how to go on, and the connection test asks
// before the login and password go; another certificate at the trusted
// address stops the reload before anything is sent, and the connection test
// asks whether to trust it.
#include "CertificateQuestion.h"
#include "FConfig.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "OPortDesc.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {
// As `openssl x509 -noout -fingerprint -sha256` prints them for the fake's
// built-in certificate and for tests/data/tls/other-exchange.crt.
const QString FakeFingerprint =
    QStringLiteral("42:B5:A8:B8:B5:28:C4:A4:75:77:32:49:51:F0:1A:A3:6C:87:67:ED:0D:F1:8E:FA:83:24:0A:A2:4A:D2:F4:95");
const QString OtherFingerprint =
    QStringLiteral("A4:80:C3:02:22:6C:7E:F8:AE:40:B0:21:B2:72:85:44:17:F7:5B:8F:E8:57:BB:56:07:E4:87:0B:DB:A9:EC:F0");

QString fingerprintLine(const QString &fingerprint) {
  return QStringLiteral("CERT_SHA256=") + fingerprint + QStringLiteral("\r\n");
}

// What one message dialog said, answered with the button of that caption.
struct Answered {
  QString title;
  QString text;
  QStringList buttons;
};

void answerMessage(ModalDriver &driver, QList<Answered> &seen, const QString &caption,
                   const std::function<void()> &before = {}) {
  driver.nextNamed(QStringLiteral("messageDialog"), [&seen, caption, before](QWidget *dialog) {
    Answered a;
    a.title = dialog->windowTitle();
    if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("messageLabel")))
      a.text = label->text();
    QPushButton *chosen = nullptr;
    // Buttons are named by their place: button0, button1, ...
    for (int i = 0; auto *button = dialog->findChild<QPushButton *>(QStringLiteral("button%1").arg(i)); ++i) {
      a.buttons << button->text();
      if (button->text() == caption)
        chosen = button;
    }
    seen << a;
    if (before)
      before();
    if (chosen)
      QTest::mouseClick(chosen, Qt::LeftButton);
    else
      dialog->close();
  });
}
} // namespace

class TestCertificateTrust : public QObject {
  Q_OBJECT
private slots:
  void firstContact_data();
  void firstContact();
  void changedCertificate_data();
  void changedCertificate();
};

void TestCertificateTrust::firstContact_data() {
  QTest::addColumn<QString>("answer");
  QTest::newRow("cancelled") << "BtnCancel";
  QTest::newRow("trusted") << "BtnTrust";
}

void TestCertificateTrust::firstContact() {
  QFETCH(QString, answer);
  MainWindowFixture f;
  QVERIFY(f.startFake(QStringLiteral("app/grid-users.json")));
  f.writeSettings(f.fake.baseUrl(), f.fake.login(), f.fake.password()); // no CERT_SHA256 key
  const QByteArray settings = readFileBytes(f.settingsFile());
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait());

  // The reload sends nothing and says what to do.
  QCOMPARE(f.fake.requests().size(), 0);
  QCOMPARE(w->StringGrid->RowCount(), 0);
  QCOMPARE(statusOutcome(*w), QStringLiteral("Reload failed: the exchange's certificate is not trusted yet: open the "
                                             "configuration and run the connection test"));
  QCOMPARE(readFileBytes(f.settingsFile()), settings);
  QVERIFY(f.traceText().startsWith("Certificate not trusted yet: " + f.fake.baseUrl() + " presented SHA-256 " +
                                   FakeFingerprint + "; nothing sent\r\n"));

  // The connection test asks first: subject, validity, fingerprint.
  ModalDriver driver;
  QList<Answered> messages;
  QStringList question;
  qsizetype requestsWhenAsked = -1;
  QString result;
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  driver.nextOf<TFormConfig>([&](TFormConfig *dialog) {
    driver.nextNamed(QStringLiteral("certificateQuestion"), [&](QWidget *window) {
      auto *q = qobject_cast<TCertificateQuestion *>(window);
      QVERIFY(q);
      question << q->windowTitle() << q->LabelSubject->text() << q->LabelValidity->text() << q->LabelFingerprint->text()
               << q->BtnTrust->text() << q->BtnCancel->text();
      requestsWhenAsked = f.fake.requests().size();
      if (answer == "BtnTrust")
        answerMessage(driver, messages, QStringLiteral("OK"));
      QTest::mouseClick(q->findChild<QPushButton *>(answer), Qt::LeftButton);
    });
    QTest::mouseClick(dialog->BtnStart, Qt::LeftButton);
    result = dialog->LabelResult->isHidden() ? QString() : dialog->LabelResult->text();
    dialog->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
  QCOMPARE(question, QStringList({"Certificate", "CN=fake-exchange, O=Larkspan tests",
                                  "from 2026-12-11 13:59:59 UTC to 2126-11-17 13:59:59 UTC", FakeFingerprint, "Trust",
                                  "Cancel"}));
  QCOMPARE(requestsWhenAsked, 0);

  if (answer == "BtnCancel") {
    // Nothing more is sent, nothing stored, no reload.
    QCOMPARE(result, QStringLiteral("Not tested: the exchange's certificate is not trusted."));
    QVERIFY(messages.isEmpty());
    QCOMPARE(f.fake.requests().size(), 0);
    QCOMPARE(PortConfig->PB_CERT_SHA256(), QString());
    QCOMPARE(readFileBytes(f.settingsFile()), settings);
    QCOMPARE(reloads.count(), 0);
  } else {
    // Stored at once; the test runs, and closing the dialog reloads.
    QCOMPARE(result, QStringLiteral("Test OK"));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(PortConfig->PB_CERT_SHA256(), FakeFingerprint);
    QVERIFY(readFileBytes(f.settingsFile()).endsWith(fingerprintLine(FakeFingerprint).toLatin1()));
    QVERIFY(f.traceText().contains("Certificate trusted on first use: " + f.fake.baseUrl() + ", SHA-256 " +
                                   FakeFingerprint + "\r\n"));
    QCOMPARE(reloads.count(), 1);
    QVERIFY(w->StringGrid->RowCount() > 0);
  }
}

void TestCertificateTrust::changedCertificate_data() {
  QTest::addColumn<QString>("answer");
  QTest::newRow("not trusted") << "No";
  QTest::newRow("trusted") << "Yes";
}

// The exchange at the trusted address presents another certificate: the
// reload and the first part of the connection test send nothing; the
// administrator's answer decides what happens next.
void TestCertificateTrust::changedCertificate() {
  QFETCH(QString, answer);
  MainWindowFixture f;
  QVERIFY(f.startFake(QStringLiteral("app/grid-users.json")));
  f.writeSettingsForFake();
  TFMainLarkspan *w = f.createWindows();
  QVERIFY(f.showAndWait());
  const QStringList rows = gridColumnTexts(*w, QStringLiteral("uuid"));
  QVERIFY(!rows.isEmpty());

  const quint16 port = f.fake.port();
  const QString baseUrl = f.fake.baseUrl();
  f.fake.stop();
  FakeExchange other;
  FakeExchange::Options options;
  options.users = 7;
  options.port = port;
  options.certificate = QStringLiteral("tls/other-exchange.crt");
  options.key = QStringLiteral("tls/other-exchange.key");
  QVERIFY2(other.start(options), qPrintable(other.errorString()));
  const QByteArray settings = readFileBytes(f.settingsFile());
  const qsizetype traceBefore = f.traceText().size();

  QVERIFY(f.reloadAndWait());
  QCOMPARE(other.requests().size(), 0);
  QCOMPARE(gridColumnTexts(*w, QStringLiteral("uuid")), rows);
  const QString refused = "Certificate refused: " + baseUrl + " presented SHA-256 " + OtherFingerprint +
                          ", trusted SHA-256 " + FakeFingerprint + "; nothing sent";
  QVERIFY2(f.traceText().mid(traceBefore).startsWith(refused + "\r\nE:The exchange's certificate changed("),
           qPrintable(f.traceText().mid(traceBefore)));
  QCOMPARE(statusOutcome(*w), QStringLiteral("Reload failed: the exchange's certificate changed since it was "
                                             "trusted; run the connection test to trust the new one"));

  // The connection test shows the new certificate and asks.
  ModalDriver driver;
  QList<Answered> messages;
  QString memo;
  QSignalSpy reloads(w, &TFMainLarkspan::reloadFinished);
  int requestsWhenAsked = -1;
  driver.nextOf<TFormConfig>([&](TFormConfig *dialog) {
    answerMessage(driver, messages, answer, [&] {
      requestsWhenAsked = int(other.requests().size());
      if (answer == "Yes")
        answerMessage(driver, messages, QStringLiteral("OK"));
    });
    QTest::mouseClick(dialog->BtnStart, Qt::LeftButton);
    memo = dialog->Memo1->toPlainText();
    QVERIFY(dialog->BtnStart->isEnabled());
    dialog->close();
  });
  QTest::mouseClick(w->BtnConfig, Qt::LeftButton);
  QCOMPARE(driver.fired(), answer == "Yes" ? 3 : 2);
  QCOMPARE(requestsWhenAsked, 0);
  QVERIFY(!messages.isEmpty());
  QCOMPARE(messages.first().title, QStringLiteral("Certificate"));
  QCOMPARE(messages.first().text, QStringLiteral("Trust the new certificate?"));
  QCOMPARE(messages.first().buttons, QStringList({"Yes", "No"}));
  QVERIFY2(memo.contains("presents another certificate than the trusted one (SHA-256 " + FakeFingerprint +
                         "):\n"
                         "  Subject: CN=other-exchange, O=Larkspan tests\n"
                         "  Issuer: CN=other-exchange, O=Larkspan tests\n"),
           qPrintable(memo));
  QVERIFY(memo.contains("  SHA-256: " + OtherFingerprint + "\n"));

  if (answer == "No") {
    // The test ends there: nothing sent, nothing stored, no reload.
    QCOMPARE(messages.size(), 1);
    QVERIFY(memo.endsWith("The new certificate is not trusted; the trusted one stays."));
    QCOMPARE(other.requests().size(), 0);
    QCOMPARE(readFileBytes(f.settingsFile()), settings);
    QCOMPARE(PortConfig->PB_CERT_SHA256(), FakeFingerprint);
    QCOMPARE(reloads.count(), 0);
    QCOMPARE(gridColumnTexts(*w, QStringLiteral("uuid")), rows);
  } else {
    // Stored at once; the test goes on, and closing the dialog reloads.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1).title, QStringLiteral("Test results"));
    QCOMPARE(messages.at(1).text, QStringLiteral("Test OK"));
    QCOMPARE(PortConfig->PB_CERT_SHA256(), OtherFingerprint);
    const QByteArray saved = readFileBytes(f.settingsFile());
    QVERIFY2(saved.contains(fingerprintLine(OtherFingerprint).toLatin1()), saved.constData());
    QVERIFY2(!saved.contains(FakeFingerprint.toLatin1()), saved.constData());
    QVERIFY(f.traceText().contains("Certificate trusted by the administrator: " + baseUrl + ", SHA-256 " +
                                   OtherFingerprint + " in place of " + FakeFingerprint));
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(w->StringGrid->RowCount(), 7);
  }
}

QTEST_MAIN(TestCertificateTrust)
#include "test_certificatetrust.moc"

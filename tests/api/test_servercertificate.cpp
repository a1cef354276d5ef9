// The exchange's certificate against the fake exchange over real HTTPS:
// trusted on first use, then held to its fingerprint; a certificate that an
// authority vouches for needs none. A refused certificate ends the request
// in the handshake, so the fake never reads a request.

#include "APIWazoData.h"
#include "APIWazoHttp.h"
#include "FakeExchange.h"
#include "test_http_support.h"
#include "TestFiles.h"

#include <QFile>
#include <QSslConfiguration>
#include <QtTest>

namespace {
// As `openssl x509 -noout -fingerprint -sha256` prints them for the fake's
// built-in certificate and for tests/data/tls/other-exchange.crt.
const QString FakeFingerprint =
    QStringLiteral("42:B5:A8:B8:B5:28:C4:A4:75:77:32:49:51:F0:1A:A3:6C:87:67:ED:0D:F1:8E:FA:83:24:0A:A2:4A:D2:F4:95");
const QString OtherFingerprint =
    QStringLiteral("A4:80:C3:02:22:6C:7E:F8:AE:40:B0:21:B2:72:85:44:17:F7:5B:8F:E8:57:BB:56:07:E4:87:0B:DB:A9:EC:F0");

FakeExchange::Options withCertificate(const QString &name, quint16 port = 0) {
  FakeExchange::Options options;
  options.users = 3;
  options.port = port;
  options.certificate = QStringLiteral("tls/%1.crt").arg(name);
  options.key = QStringLiteral("tls/%1.key").arg(name);
  return options;
}

TUser someone(const QString &firstname) {
  TUser user;
  user.id = QStringLiteral("1");
  user.firstname = firstname;
  user.lastname = QStringLiteral("Martin");
  return user;
}
} // namespace

class TestServerCertificate : public QObject {
  Q_OBJECT

private slots:
  void init() { m_bench.begin(); }
  void cleanup() {
    QSslConfiguration::setDefaultConfiguration(m_defaultTls);
    m_bench.end();
  }

  void firstUseIsReportedForTheCallerToStore();
  void changedCertificateSendsNothing_data();
  void changedCertificateSendsNothing();
  void authorityVouchedNeedsNoFingerprint_data();
  void authorityVouchedNeedsNoFingerprint();

private:
  HttpTestBench m_bench;
  const QSslConfiguration m_defaultTls = QSslConfiguration::defaultConfiguration();
};

void TestServerCertificate::firstUseIsReportedForTheCallerToStore() {
  FakeExchange fake;
  QVERIFY2(fake.start(), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);

  QString token;
  TResExtract result;
  TServerCertificate presented;
  GetToken(*PortConfig, token, result, nullptr, &presented);
  QCOMPARE(result.iRes, 0);
  QVERIFY(!token.isEmpty());
  QVERIFY(presented.needsFingerprint());
  QVERIFY(!presented.Refused);
  QCOMPARE(presented.fingerprint(), FakeFingerprint);
  QCOMPARE(m_bench.traceLines(), QStringList{"OK"}); // storing is the caller's choice

  QVERIFY(StoreFirstUseCertificate(*PortConfig, presented));
  QCOMPARE(PortConfig->PB_CERT_SHA256(), FakeFingerprint);
  QCOMPARE(m_bench.traceLines().last(),
           "Certificate trusted on first use: " + fake.baseUrl() + ", SHA-256 " + FakeFingerprint);

  // Held to it from now on: the same certificate passes and is not stored again.
  m_bench.clearTrace();
  GetToken(*PortConfig, token, result, nullptr, &presented);
  QCOMPARE(result.iRes, 0);
  QVERIFY(!presented.Refused);
  QVERIFY(!StoreFirstUseCertificate(*PortConfig, presented));
  QString content;
  RestGet(*PortConfig, token, wazopaths::Users, content, result);
  QCOMPARE(result.iRes, 0);
  QVERIFY(!m_bench.traceText().contains("Certificate"));
}

void TestServerCertificate::changedCertificateSendsNothing_data() {
  QTest::addColumn<QString>("operation");
  QTest::addColumn<QString>("detail"); // how the operation's own trace line begins
  QTest::newRow("token") << "token"
                         << "E:The exchange's certificate changed(SslHandshakeFailedError), (";
  QTest::newRow("list") << "list"
                        << "Err GET : SslHandshakeFailedError: The exchange's certificate changed:";
  QTest::newRow("list over a shared session")
      << "session"
      << "Err GET : SslHandshakeFailedError: The exchange's certificate changed:";
  QTest::newRow("change") << "send"
                          << "E: PUT : SslHandshakeFailedError: The exchange's certificate changed: (";
  QTest::newRow("user update") << "update"
                               << "E:The exchange's certificate changed(SslHandshakeFailedError), (";
}

// The exchange at the trusted address now shows another self-signed
// certificate: whatever the operation, the handshake ends it.
void TestServerCertificate::changedCertificateSendsNothing() {
  QFETCH(QString, operation);
  QFETCH(QString, detail);
  quint16 port = 0;
  {
    FakeExchange trusted;
    QVERIFY2(trusted.start(), qPrintable(trusted.errorString()));
    port = trusted.port();
    trusted.configure(*PortConfig);
    QString token;
    TResExtract result;
    TServerCertificate presented;
    GetToken(*PortConfig, token, result, nullptr, &presented);
    QVERIFY(StoreFirstUseCertificate(*PortConfig, presented));
  }
  FakeExchange other;
  QVERIFY2(other.start(withCertificate("other-exchange", port)), qPrintable(other.errorString()));
  QCOMPARE(other.baseUrl(), PortConfig->PB_HTTP_BASE_URL());
  m_bench.clearTrace();

  TResExtract result;
  QString token;
  if (operation == "token") {
    TServerCertificate presented;
    GetToken(*PortConfig, token, result, nullptr, &presented);
    QVERIFY(presented.Refused);
    QCOMPARE(presented.fingerprint(), OtherFingerprint);
    QCOMPARE(presented.Trusted, FakeFingerprint);
    QVERIFY(token.isEmpty());
  } else if (operation == "list") {
    QString content = QStringLiteral("left over");
    RestGet(*PortConfig, QStringLiteral("a-token"), wazopaths::Users, content, result);
    QCOMPARE(content, QString());
  } else if (operation == "session") {
    TRestSession session;
    QString content;
    RestGet(*PortConfig, QStringLiteral("a-token"), wazopaths::Users, content, result, &session);
  } else if (operation == "send") {
    RestSend(*PortConfig, QStringLiteral("a-token"), wazopaths::user(QStringLiteral("1")), QStringLiteral("{}"),
             QStringLiteral("PUT"), result);
  } else {
    UpdateUser(someone(QStringLiteral("Alice")), someone(QStringLiteral("Alicia")), result);
  }
  QCOMPARE(result.iRes, catalogue::CertificateChanged);
  QVERIFY2(result.sRes.startsWith(detail), qPrintable(result.sRes));
  QVERIFY2(ResultText(result).startsWith("The exchange's certificate changed "), qPrintable(ResultText(result)));
  QCOMPARE(PortConfig->PB_CERT_SHA256(), FakeFingerprint); // a refusal stores nothing

  // No login, no password, no token reached it.
  QCOMPARE(other.requests().size(), 0);
  const QStringList lines = m_bench.traceLines();
  QCOMPARE(lines.first(), "Certificate refused: " + other.baseUrl() + " presented SHA-256 " + OtherFingerprint +
                              ", trusted SHA-256 " + FakeFingerprint + "; nothing sent");
  QVERIFY2(lines.value(1).startsWith(detail), qPrintable(lines.join('\n')));
  QCOMPARE(lines.filter("Certificate refused").size(), 1);
}

void TestServerCertificate::authorityVouchedNeedsNoFingerprint_data() {
  QTest::addColumn<QString>("trusted");
  QTest::newRow("nothing stored") << "";
  QTest::newRow("another certificate stored") << FakeFingerprint;
}

// An exchange with a certificate from an authority the system trusts is
// accepted as a browser would accept it, and nothing is stored.
void TestServerCertificate::authorityVouchedNeedsNoFingerprint() {
  QFETCH(QString, trusted);
  QFile ca(testDataPath(QStringLiteral("tls/test-ca.crt")));
  QVERIFY(ca.open(QIODevice::ReadOnly));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificate(QSslCertificate(ca.readAll(), QSsl::Pem));
  QSslConfiguration::setDefaultConfiguration(tls);

  FakeExchange fake;
  QVERIFY2(fake.start(withCertificate("ca-signed-exchange")), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  PortConfig->SetPB_CERT_SHA256(trusted);

  QString token;
  TResExtract result;
  TServerCertificate presented;
  GetToken(*PortConfig, token, result, nullptr, &presented);
  QCOMPARE(result.iRes, 0);
  QVERIFY(presented.Validated);
  QVERIFY(!presented.Refused);
  QVERIFY(!presented.needsFingerprint());
  QCOMPARE(presented.Certificate.subjectInfo(QSslCertificate::CommonName), QStringList{"localhost"});
  QVERIFY(!StoreFirstUseCertificate(*PortConfig, presented));
  QCOMPARE(PortConfig->PB_CERT_SHA256(), trusted);
  QString content;
  RestGet(*PortConfig, token, wazopaths::Users, content, result);
  QCOMPARE(result.iRes, 0);
  QVERIFY(!m_bench.traceText().contains("Certificate"));
}

QTEST_GUILESS_MAIN(TestServerCertificate)
#include "test_servercertificate.moc"

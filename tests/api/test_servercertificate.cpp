// The exchange's certificate against the fake exchange over real HTTPS:
// nothing goes to a certificate nobody has trusted yet; once trusted, the
// exchange is held to its fingerprint, even against a certificate that an
// authority vouches for; without a fingerprint, an authority's word is
// enough. A refused certificate ends the request in the handshake, so the
// fake never reads a request. Hostile settings and servers get nothing.

#include "APIWazoData.h"
#include "APIWazoHttp.h"
#include "FakeExchange.h"
#include "test_http_support.h"
#include "TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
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

  void firstContactSendsNothing();
  void changedCertificateSendsNothing_data();
  void changedCertificateSendsNothing();
  void authorityVouchedNeedsNoFingerprint_data();
  void authorityVouchedNeedsNoFingerprint();
  void hostileSettingsAndServersGetNothing_data();
  void hostileSettingsAndServersGetNothing();

private:
  HttpTestBench m_bench;
  const QSslConfiguration m_defaultTls = QSslConfiguration::defaultConfiguration();
};

// No fingerprint trusted yet and no authority vouching: the handshake ends
// the request; what was presented is reported for the connection test to
// ask about. Once trusted, the same certificate passes.
void TestServerCertificate::firstContactSendsNothing() {
  FakeExchange fake;
  QVERIFY2(fake.start(), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  PortConfig->SetPB_CERT_SHA256(QString());

  QString token;
  TResExtract result;
  TServerCertificate presented;
  GetToken(*PortConfig, token, result, nullptr, &presented);
  QCOMPARE(result.iRes, catalogue::CertificateNotTrusted);
  QVERIFY(token.isEmpty());
  QVERIFY(presented.notTrustedYet());
  QCOMPARE(presented.fingerprint(), FakeFingerprint);
  QCOMPARE(fake.requests().size(), 0);
  QCOMPARE(m_bench.traceLines().first(), "Certificate not trusted yet: " + fake.baseUrl() + " presented SHA-256 " +
                                             FakeFingerprint + "; nothing sent");
  QCOMPARE(FailureReason(result, TRestAnswer()),
           QStringLiteral("the exchange's certificate is not trusted yet: open the configuration and run the "
                          "connection test"));

  QCOMPARE(TrustPresentedCertificate(*PortConfig, presented), QString());
  QCOMPARE(PortConfig->PB_CERT_SHA256(), FakeFingerprint);
  QCOMPARE(m_bench.traceLines().last(),
           "Certificate trusted on first use: " + fake.baseUrl() + ", SHA-256 " + FakeFingerprint);
  m_bench.clearTrace();
  GetToken(*PortConfig, token, result, nullptr, &presented);
  QCOMPARE(result.iRes, 0);
  QVERIFY(!presented.Refused);
  QCOMPARE(presented.Decision, TTrustDecision::Pinned);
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
    QCOMPARE(result.iRes, 0);
    QCOMPARE(PortConfig->PB_CERT_SHA256(), FakeFingerprint);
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
}

// An exchange with a certificate from an authority the system trusts is
// accepted as a browser would accept it, and nothing is stored. (With a
// fingerprint stored, the fingerprint alone decides: see the hostile table.)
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
  QCOMPARE(presented.Decision, TTrustDecision::Vouched);
  QCOMPARE(PortConfig->PB_CERT_SHA256(), trusted);
  QString content;
  RestGet(*PortConfig, token, wazopaths::Users, content, result);
  QCOMPARE(result.iRes, 0);
  QVERIFY(!m_bench.traceText().contains("Certificate"));
}

namespace {
// A TLS server that offers only what old servers offered: TLS 1.2 with
// AES128-SHA (RSA key exchange, CBC), the fake's own certificate.
class WeakServer {
public:
  bool start() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
      return false;
    m_port = probe.serverPort();
    probe.close();
    const QString tls = testDataPath(QStringLiteral("../../tools/fake-exchange/tls/"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("openssl"),
                    {"s_server", "-accept", QString::number(m_port), "-cert", tls + "fake-exchange.crt", "-key",
                     tls + "fake-exchange.key", "-tls1_2", "-cipher", "AES128-SHA", "-www"});
    // s_server says ACCEPT once it listens.
    while (!m_output.contains("ACCEPT")) {
      if (!m_process.waitForReadyRead(30000))
        return false;
      m_output += m_process.readAll();
    }
    return true;
  }
  ~WeakServer() {
    m_process.kill();
    m_process.waitForFinished();
  }
  QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

private:
  QProcess m_process;
  QByteArray m_output;
  quint16 m_port = 0;
};
} // namespace

void TestServerCertificate::hostileSettingsAndServersGetNothing_data() {
  QTest::addColumn<QString>("server");  // fake, ca-signed-exchange (an authority signed it), weak
  QTest::addColumn<QString>("address"); // how the base address is written
  QTest::addColumn<QString>("pin");     // the fingerprint trusted
  QTest::addColumn<int>("expected");
  QTest::addColumn<QString>("traced"); // the start of the first trace line; %1 the server's base address
  const QString notHttps = "Not sent: POST %1/api/auth/0.1/token: the exchange's address must begin with https://";
  QTest::newRow("plain http") << "fake"
                              << "http" << FakeFingerprint << int(catalogue::AddressRefused) << notHttps;
  QTest::newRow("another scheme") << "fake"
                                  << "ftp" << FakeFingerprint << int(catalogue::AddressRefused) << notHttps;
  QTest::newRow("user name and password in the address")
      << "fake"
      << "userinfo" << FakeFingerprint << int(catalogue::AddressRefused)
      << "Not sent: POST %1/api/auth/0.1/token: the exchange's address holds a user name or password";
  QTest::newRow("first contact, no pin") << "fake"
                                         << "https" << QString() << int(catalogue::CertificateNotTrusted)
                                         << "Certificate not trusted yet: %1 presented SHA-256 " + FakeFingerprint;
  QTest::newRow("pin names another; an authority vouches for this one")
      << "ca-signed-exchange"
      << "https" << FakeFingerprint << int(catalogue::CertificateChanged) << "Certificate refused: %1 presented";
  QTest::newRow("weak suites only, trusted certificate")
      << "weak"
      << "https" << FakeFingerprint << int(catalogue::TokenNoAnswer) << "E:";
}

// Whatever the setting or the server, the login and password (and so the
// token) never leave over anything but verified TLS with a strong suite.
void TestServerCertificate::hostileSettingsAndServersGetNothing() {
  QFETCH(QString, server);
  QFETCH(QString, address);
  QFETCH(QString, pin);
  QFETCH(int, expected);
  QFETCH(QString, traced);
  QFile ca(testDataPath(QStringLiteral("tls/test-ca.crt")));
  QVERIFY(ca.open(QIODevice::ReadOnly));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificate(QSslCertificate(ca.readAll(), QSsl::Pem));
  QSslConfiguration::setDefaultConfiguration(tls);

  FakeExchange fake;
  WeakServer weak;
  QString base;
  if (server == "weak") {
    QVERIFY(weak.start());
    base = weak.baseUrl();
  } else {
    QVERIFY2(fake.start(server == "fake" ? FakeExchange::Options() : withCertificate(server)),
             qPrintable(fake.errorString()));
    base = fake.baseUrl();
    fake.configure(*PortConfig);
  }
  QString url = base;
  if (address == "http" || address == "ftp")
    url.replace(QStringLiteral("https://"), address + QStringLiteral("://"));
  else if (address == "userinfo")
    url.replace(QStringLiteral("https://"), QStringLiteral("https://eve:ev1l@"));
  PortConfig->SetPB_HTTP_BASE_URL(url);
  PortConfig->SetPB_HTTP_USERNAME(QStringLiteral("admin"));
  PortConfig->SetPB_HTTP_PASSW(QStringLiteral("secret"));
  PortConfig->SetPB_CERT_SHA256(pin);
  m_bench.clearTrace();

  QString token;
  TResExtract result;
  GetToken(*PortConfig, token, result);
  QCOMPARE(result.iRes, expected);
  QVERIFY(token.isEmpty());
  if (server == "weak")
    QVERIFY2(result.sRes.contains("SslHandshakeFailedError"), qPrintable(result.sRes));
  else
    QCOMPARE(fake.requests().size(), 0);
  const QString shownBase = address == "https" || address == "userinfo" ? base : url;
  const QString expectedStart = traced.contains(QLatin1String("%1")) ? traced.arg(shownBase) : traced;
  QVERIFY2(m_bench.traceLines().first().startsWith(expectedStart), qPrintable(m_bench.traceText()));
  QVERIFY2(!m_bench.traceText().contains("ev1l"), qPrintable(m_bench.traceText()));
  QVERIFY(!FailureReason(result, TRestAnswer()).isEmpty());

  // A list read and a change fare no better.
  if (address != "https") {
    QString content;
    RestGet(*PortConfig, QStringLiteral("a-token"), wazopaths::Users, content, result);
    QCOMPARE(result.iRes, expected);
    RestSend(*PortConfig, QStringLiteral("a-token"), wazopaths::user(QStringLiteral("1")), QStringLiteral("{}"),
             QStringLiteral("PUT"), result);
    QCOMPARE(result.iRes, expected);
    QCOMPARE(fake.requests().size(), 0);
    QVERIFY(!m_bench.traceText().contains("ev1l"));
  }
}

QTEST_GUILESS_MAIN(TestServerCertificate)
#include "test_servercertificate.moc"

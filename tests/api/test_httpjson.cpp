// The pure parts of the HTTP layer: JsonValueByPath, ResponseHeaderText,
// the two callbacks of TEnHTTPClient, and the wording of refusals.

#include "APIWazoHttp.h"
#include "FakeExchange.h"
#include "LarkspanError.h"
#include "Secrets.h"
#include "TestFiles.h"

#include <QFile>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QtTest>

using HeaderList = QList<QPair<QByteArray, QByteArray>>;
// Registers HeaderList as a metatype so it can be used as a QTest data column.
Q_DECLARE_METATYPE(HeaderList)

class TestHttpJson : public QObject {
  Q_OBJECT

private slots:
  void valueByPath_data();
  void valueByPath();
  void valueByPathThrows_data();
  void valueByPathThrows();
  void headerText_data();
  void headerText();
  void headerTextWithoutResponse();
  void authEvent_data();
  void authEvent();
  void certificateDecision_data();
  void certificateDecision();
  void fingerprintAndDescription();
  void refusalWording_data();
  void refusalWording();
};

void TestHttpJson::valueByPath_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("expected");
  const QString d = QStringLiteral("DEFAULT");
  // Text and path are given as UTF-8 literals so accented characters reach the QStrings intact.
  auto row = [&](const char *name, const char *text, const char *path, const QString &expected) {
    QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(path) << expected;
  };

  // Dotted paths: the scalar at the end.
  row("token", R"({"data":{"token":"9f1c-aa"}})", "data.token", QStringLiteral("9f1c-aa"));
  // The JSON escapes for the quote and the backslash are decoded: the result holds the bare
  // characters.
  row("string with quotes and accents", R"({"data":{"token":"Zoé \"x\" \\ /"}})", "data.token",
      QStringLiteral("Zoé \"x\" \\ /"));
  // Numbers and booleans come back as their JSON text, not reformatted.
  row("integer in JSON form", R"({"data":{"n":30}})", "data.n", QStringLiteral("30"));
  row("fraction in JSON form", R"({"data":{"n":1.5}})", "data.n", QStringLiteral("1.5"));
  row("negative number", R"({"data":{"n":-7}})", "data.n", QStringLiteral("-7"));
  row("true", R"({"data":{"b":true}})", "data.b", QStringLiteral("true"));
  row("false", R"({"data":{"b":false}})", "data.b", QStringLiteral("false"));
  row("three levels", R"({"a":{"b":{"c":"deep"}}})", "a.b.c", QStringLiteral("deep"));
  // Missing or null anywhere on a dotted path gives an empty string, not the default; the default
  // comes only when a step lands on a string, array or number instead of an object (rows below).
  row("missing at the end: empty, not default", R"({"data":{"acl":[]}})", "data.token", QString());
  row("missing on the way: empty", R"({"other":1})", "data.token", QString());
  row("null on the way: empty", R"({"data":null})", "data.token", QString());
  row("null at the end: empty", R"({"data":{"token":null}})", "data.token", QString());
  row("string on the way: default", R"({"data":"x"})", "data.token", d);
  row("array on the way: default", R"({"data":[{"token":"t"}]})", "data.token", d);
  row("number on the way: default", R"({"data":5})", "data.token", d);

  // A plain name: the compact JSON of an object or array member.
  row("array member, compact", R"({ "reason" : [ "Authentication Failed" , 2 ] })", "reason",
      QStringLiteral(R"(["Authentication Failed",2])"));
  row("object member, compact", R"({"reason": {"expiration": ["too long"]}})", "reason",
      QStringLiteral(R"({"expiration":["too long"]})"));
  row("non-ASCII kept as is", R"({"reason":["Accès refusé"]})", "reason", QStringLiteral(R"(["Accès refusé"])"));
  row("empty array", R"({"reason":[]})", "reason", QStringLiteral("[]"));
  // With a plain name, scalars, null and absence all give the default.
  row("string member: default", R"({"reason":"Authentication Failed"})", "reason", d);
  row("number member: default", R"({"reason":401})", "reason", d);
  row("true member: default", R"({"reason":true})", "reason", d);
  row("null member: default", R"({"reason":null})", "reason", d);
  row("missing member: default", R"({"status_code":401})", "reason", d);

  // No document at all.
  row("empty text: default", "", "data.token", d);
  row("blanks only: default", " \t\r\n ", "reason", d);
}

void TestHttpJson::valueByPath() {
  QFETCH(QString, text);
  QFETCH(QString, path);
  QFETCH(QString, expected);
  QCOMPARE(JsonValueByPath(text, path, QStringLiteral("DEFAULT")), expected);
}

void TestHttpJson::valueByPathThrows_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("HTML page") << QStringLiteral("<html><body>502 Bad Gateway</body></html>");
  QTest::newRow("truncated object") << QStringLiteral(R"({"data":{"token":"ab)");
  QTest::newRow("plain word") << QStringLiteral("OK");
  // Valid JSON whose top level is not an object throws as well.
  QTest::newRow("top level array") << QStringLiteral(R"(["Authentication Failed"])");
  QTest::newRow("top level string") << QStringLiteral(R"("token")");
}

// Text that is not a JSON object escapes, with either kind of path.
void TestHttpJson::valueByPathThrows() {
  QFETCH(QString, text);
  // Both the dotted and the plain-name path are tried on every row, so neither branch may turn the
  // parse failure into a value.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, JsonValueByPath(text, QStringLiteral("data.token"), QString()));
  QVERIFY_THROWS_EXCEPTION(LarkspanError, JsonValueByPath(text, QStringLiteral("reason"), QString()));
}

void TestHttpJson::headerText_data() {
  QTest::addColumn<HeaderList>("headers");
  QTest::addColumn<QString>("expected");
  // Each header becomes "|name : value", appended in received order; no headers give an empty
  // string, and a repeated name appears once per occurrence.
  QTest::newRow("none") << HeaderList{} << QString();
  QTest::newRow("two, in order") << HeaderList{{"Content-Type", "application/json"}, {"Content-Length", "52"}}
                                 << QStringLiteral("|Content-Type : application/json|Content-Length : 52");
  QTest::newRow("order kept, not sorted")
      << HeaderList{{"Server", "nginx"}, {"Date", "Fri, 11 Dec 2026 14:05:49 GMT"}, {"Content-Length", "0"}}
      << QStringLiteral("|Server : nginx|Date : Fri, 11 Dec 2026 14:05:49 GMT|Content-Length : 0");
  QTest::newRow("repeated name kept twice") << HeaderList{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}
                                            << QStringLiteral("|Set-Cookie : a=1|Set-Cookie : b=2");
  QTest::newRow("lower-case names as received")
      << HeaderList{{"content-type", "text/html"}} << QStringLiteral("|content-type : text/html");
  // An empty value keeps the blank after the colon.
  QTest::newRow("empty value") << HeaderList{{"X-Empty", ""}} << QStringLiteral("|X-Empty : ");
}

void TestHttpJson::headerText() {
  QFETCH(HeaderList, headers);
  QFETCH(QString, expected);
  QCOMPARE(ResponseHeaderText(headers), expected);
}

void TestHttpJson::headerTextWithoutResponse() {
  // The cast selects the reply overload; a null reply gives an empty string.
  QCOMPARE(ResponseHeaderText(static_cast<const QNetworkReply *>(nullptr)), QString());
}

void TestHttpJson::authEvent_data() {
  QTest::addColumn<TAuthTargetType>("target");
  QTest::addColumn<QString>("userOut");
  QTest::addColumn<QString>("passwordOut");
  // For a server challenge the client's UserName and Password are copied out; the password holds a
  // colon, a blank and a non-ASCII letter to show it passes unchanged.
  QTest::newRow("server gets the login") << TAuthTargetType::Server << "admin"
                                         << "pa:ss wörd";
  // A proxy challenge leaves the caller's user and password as they were.
  QTest::newRow("proxy gets nothing") << TAuthTargetType::Proxy << "as given"
                                      << "as given";
}

void TestHttpJson::authEvent() {
  QFETCH(TAuthTargetType, target);
  QFETCH(QString, userOut);
  QFETCH(QString, passwordOut);
  TEnHTTPClient client;
  client.UserName = QStringLiteral("admin");
  client.Password = QStringLiteral("pa:ss wörd");
  QString user = QStringLiteral("as given"), password = QStringLiteral("as given");
  // Both flags start at values the callback must leave alone: for either target it neither aborts
  // nor turns persistence off.
  bool abort = false, persistence = true;
  client.NetHTTPClient1AuthEvent(&client, target, QStringLiteral("wazo"), QStringLiteral("https://pbx/"), user,
                                 password, abort, persistence);
  QCOMPARE(user, userOut);
  QCOMPARE(password, passwordOut);
  QCOMPARE(abort, false);
  QCOMPARE(persistence, true);
}

namespace {
// Reads a PEM fixture. A missing or unreadable file gives a null certificate, which
// certificateDecision catches with its QVERIFY instead of testing the wrong case.
QSslCertificate fixtureCertificate(const QString &name) {
  QFile file(testDataPath(name));
  return file.open(QIODevice::ReadOnly) ? QSslCertificate(file.readAll(), QSsl::Pem) : QSslCertificate();
}

// As `openssl x509 -noout -fingerprint -sha256 -in tests/data/tls/other-exchange.crt` prints it.
const char *const OtherFingerprint =
    "A4:80:C3:02:22:6C:7E:F8:AE:40:B0:21:B2:72:85:44:17:F7:5B:8F:E8:57:BB:56:07:E4:87:0B:DB:A9:EC:F0";
} // namespace

// The callback sees certificates that no authority vouched for, and every
// certificate once a fingerprint is trusted.
void TestHttpJson::certificateDecision_data() {
  QTest::addColumn<QString>("trusted");
  QTest::addColumn<bool>("nullCertificate");
  QTest::addColumn<bool>("accepted");
  const QString fingerprint = QString::fromLatin1(OtherFingerprint);
  // An empty trusted fingerprint refuses the certificate.
  QTest::newRow("nothing trusted yet: refused until someone trusts it") << "" << false << false;
  QTest::newRow("blank counts as nothing") << "  " << false << false;
  QTest::newRow("the trusted one") << fingerprint << false << true;
  // The comparison ignores case and colons: lower-cased, colon-free text still matches.
  QTest::newRow("trusted, written in lower case without colons") << fingerprint.toLower().remove(u':') << false << true;
  QTest::newRow("another one") << "42:B5:A8:B8:B5:28:C4:A4:75:77:32:49:51:F0:1A:A3:6C:87:67:ED:0D:F1:8E:FA:83:24:"
                                  "0A:A2:4A:D2:F4:95"
                               << false << false;
  // Dropping the last three characters removes the final ":F0"; a prefix of the fingerprint is not
  // a match.
  QTest::newRow("one byte short") << fingerprint.left(fingerprint.size() - 3) << false << false;
  // A null certificate is refused.
  QTest::newRow("no certificate at all") << "" << true << false;
}

void TestHttpJson::certificateDecision() {
  QFETCH(QString, trusted);
  QFETCH(bool, nullCertificate);
  QFETCH(bool, accepted);
  const QSslCertificate certificate =
      nullCertificate ? QSslCertificate() : fixtureCertificate(QStringLiteral("tls/other-exchange.crt"));
  QVERIFY(nullCertificate || !certificate.isNull());
  TEnHTTPClient client;
  client.CertSha256 = trusted;
  // Starts from the opposite of the expected verdict, so a callback that never writes the answer
  // fails the row.
  bool answer = !accepted;
  client.NetHTTPClientValidateServerCertificate(&client, QNetworkRequest(), certificate, answer);
  QCOMPARE(answer, accepted);
}

void TestHttpJson::fingerprintAndDescription() {
  const QSslCertificate certificate = fixtureCertificate(QStringLiteral("tls/other-exchange.crt"));
  // The fingerprint text is upper-case hex pairs joined by colons, the form the constant holds; a
  // null certificate gives an empty string.
  QCOMPARE(CertificateFingerprint(certificate), QString::fromLatin1(OtherFingerprint));
  QCOMPARE(CertificateFingerprint(QSslCertificate()), QString());
  // The description is four lines: subject, issuer, validity in UTC, and the SHA-256 fingerprint
  // in the same colon form.
  QCOMPARE(CertificateDescription(certificate),
           QStringList({"Subject: CN=other-exchange, O=Larkspan tests", "Issuer: CN=other-exchange, O=Larkspan tests",
                        "Valid from 2026-12-12 13:02:30 UTC to 2126-11-18 13:02:30 UTC",
                        "SHA-256: " + QString::fromLatin1(OtherFingerprint)}));
  // Two empty fingerprints do not count as the same, so an unset trusted value never matches a
  // null certificate's empty fingerprint.
  QVERIFY(!SameFingerprint(QString(), QString()));
}

namespace {
const QString Token = QStringLiteral("7232eeac-5d1f-4c8e-9a61-0f3c2b8d4e11");
const QString Tenant = QStringLiteral("0b8c5c1e-2a4d-4f6b-8c9e-1d3f5a7b9c0e");
} // namespace

// The configuration service's 401 bodies name the token; what the program
// says of them never does, whatever their shape.
void TestHttpJson::refusalWording_data() {
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("body");
  QTest::addColumn<QString>("failure");  // FailureReason
  QTest::addColumn<QString>("exchange"); // ExchangeReason
  // Builds the configuration service's 401 body: a JSON array of one string holding a tuple of
  // token, right and, when given, tenant. For example, tuple("confd.users.read") gives ["('" +
  // Token + "', 'confd.users.read')"], with no third element.
  const auto tuple = [](const QString &right, const QString &tenant = QString()) {
    const QString t = QStringLiteral("('%1', '%2'").arg(Token, right) +
                      (tenant.isNull() ? QString() : QStringLiteral(", '%1'").arg(tenant)) + u')';
    return QStringLiteral("[\"%1\"]").arg(t);
  };
  // With a tenant, the right after "confd." is told as verb and object: the last part is the verb,
  // the rest the object, so confd.users.read reads as "read users of tenant …"; the token never
  // appears.
  QTest::newRow("list of a tenant the login may not see")
      << 401 << tuple(QStringLiteral("confd.users.read"), Tenant)
      << "the login may not read users of tenant " + Tenant + " (HTTP 401)"
      << "the login may not read users of tenant " + Tenant + " (HTTP 401)";
  QTest::newRow("tenant that is not a uuid")
      << 401 << tuple(QStringLiteral("confd.callpermissions.read"), QStringLiteral("not a uuid"))
      << "the login may not read callpermissions of tenant not a uuid (HTTP 401)"
      << "the login may not read callpermissions of tenant not a uuid (HTTP 401)";
  // Inner segments are joined with slashes: confd.users.12.callpermissions.3.delete becomes
  // "delete users/12/callpermissions/3".
  QTest::newRow("write in a tenant the login may not see")
      << 401 << tuple(QStringLiteral("confd.users.12.callpermissions.3.delete"), Tenant)
      << "the login may not delete users/12/callpermissions/3 of tenant " + Tenant + " (HTTP 401)"
      << "the login may not delete users/12/callpermissions/3 of tenant " + Tenant + " (HTTP 401)";
  QTest::newRow("right missing") << 401 << tuple(QStringLiteral("confd.users.read"))
                                 << "the login lacks the right confd.users.read (HTTP 401)"
                                 << "the login lacks the right confd.users.read (HTTP 401)";
  // An empty token in the tuple is told as no token sent.
  QTest::newRow("no token sent") << 401 << QStringLiteral(R"x(["('', 'confd.incalls.read')"])x")
                                 << "no token was sent for the right confd.incalls.read (HTTP 401)"
                                 << "no token was sent for the right confd.incalls.read (HTTP 401)";
  // The authentication service's own refusal is a JSON object whose details carry the tenant_uuid,
  // and it is told by that tenant.
  QTest::newRow("authentication service, tenant refused")
      << 401
      << R"({"message": "Unauthorized tenant", "error_id": "unauthorized-tenant", "details": {"tenant_uuid": ")" +
             Tenant + R"("}, "timestamp": 1797157464.9})"
      << "the login may not see tenant " + Tenant + " (HTTP 401)"
      << "the login may not see tenant " + Tenant + " (HTTP 401)";
  // A body of no known shape is passed through with the remembered secret replaced by "(hidden)";
  // FailureReason prefixes "HTTP 401: ", ExchangeReason only "401 ".
  QTest::newRow("unknown shape naming the token")
      << 401 << QStringLiteral("[\"token %1 refused\"]").arg(Token) << "HTTP 401: token (hidden) refused"
      << "401 token (hidden) refused";
  // Quotes and parentheses in an unrecognised message are kept verbatim.
  QTest::newRow("other error text as it is")
      << 404 << QStringLiteral(R"x(["Resource Not Found - User was not found ('id': 42)"])x")
      << "HTTP 404: Resource Not Found - User was not found ('id': 42)"
      << "404 Resource Not Found - User was not found ('id': 42)";
  // A reason array inside an object gives its text.
  QTest::newRow("wrong password") << 401 << QStringLiteral(R"({"reason": ["Authentication Failed"]})")
                                  << "HTTP 401: Authentication Failed"
                                  << "401 Authentication Failed";
}

void TestHttpJson::refusalWording() {
  QFETCH(int, status);
  QFETCH(QString, body);
  QFETCH(QString, failure);
  QFETCH(QString, exchange);
  // The secret list is cleared before and after, so each row hides only its own Token and leaves
  // nothing behind for later tests.
  ForgetSecrets();
  RememberSecret(Token);
  const TRestAnswer answer{status, body.toUtf8()};
  // Only the answer's status and body vary; the result passed in is a GetFailed one with an empty
  // message.
  TResExtract result{catalogue::GetFailed, QString()};
  QCOMPARE(FailureReason(result, answer), failure);
  QCOMPARE(ExchangeReason(answer), exchange);
  ForgetSecrets();
}

QTEST_APPLESS_MAIN(TestHttpJson)
#include "test_httpjson.moc"

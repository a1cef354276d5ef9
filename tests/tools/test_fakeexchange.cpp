// The fake exchange answers like the real services: every other network
// test leans on that, so a fake more convenient than the real thing would
// hide faults. Requests here are made with plain Qt Network, one fresh
// manager each, so nothing of the client under test is involved.

#include "FakeExchange.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSslSocket>
#include <QtTest>

namespace {

const QString TokenRoute = QStringLiteral("/api/auth/0.1/token");
const QString ConfdRoot = QStringLiteral("/api/confd/1.1");

// Holds what call() read from one reply. The status is 0 when no HTTP status line arrived, as
// after a reset connection or an aborted transfer; error holds the transport's view. The headers
// keep their received order.
struct Answer {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // Looks a header up by name without regard to case and returns the value of the first match. It
  // returns an empty array both when the header is absent and when it is present but empty, so
  // tests that must tell these apart use hasHeader.
  QByteArray header(const QByteArray &name) const {
    for (const auto &h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0)
        return h.second;
    return {};
  }
  bool hasHeader(const QByteArray &name) const {
    for (const auto &h : headers)
      if (h.first.compare(name, Qt::CaseInsensitive) == 0)
        return true;
    return false;
  }
  // A body that is not JSON parses to a null document. Its object() and array() are then empty, so
  // the checks that follow fail as assertions instead of crashing.
  QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Sends one request and blocks until it finishes, using a local event loop. A fresh manager per
// call means no connection, cookie or credential carries over from one request to the next. A
// transferTimeout of 0 sets no limit. A positive value makes Qt abort the transfer after that many
// milliseconds, which ends in OperationCanceledError.
Answer call(const QString &url, const QByteArray &method, const Headers &headers = {}, const QByteArray &body = {},
            int transferTimeout = 0) {
  QNetworkAccessManager manager;
  // The fake serves TLS with a certificate the client cannot verify. Ignoring every SSL error on
  // each reply lets the handshake go through.
  QObject::connect(&manager, &QNetworkAccessManager::sslErrors,
                   [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
  QNetworkRequest request{QUrl(url)};
  for (const auto &h : headers)
    request.setRawHeader(h.first, h.second);
  if (transferTimeout > 0)
    request.setTransferTimeout(transferTimeout);
  // sendCustomRequest takes any verb with an optional body, so GET, PUT, DELETE and POST all go
  // through this one path.
  QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // If the reply has already finished, finished will not be emitted again, and exec() would wait
  // with nothing left to quit it.
  if (!reply->isFinished())
    loop.exec();
  Answer answer;
  // The status attribute is invalid when no HTTP response was received, and toInt() then yields 0;
  // the reset and hang tests rely on this.
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.error = reply->error();
  answer.headers = reply->rawHeaderPairs();
  answer.body = reply->readAll();
  // The reply is read completely before it is deleted. The manager is destroyed on return, so
  // nothing outlives the call.
  delete reply;
  return answer;
}

// Builds a Basic Authorization value by encoding "login:password" as UTF-8 and then base64. With
// the password "Pa:ss wörd", the encoded text holds two colons and a two-byte ö. A 200 for it
// therefore shows that the fake splits at the first colon only and decodes UTF-8.
QByteArray basic(const QString &login, const QString &password) {
  return "Basic " + (login + QLatin1Char(':') + password).toUtf8().toBase64();
}

// Matches the error body of the configuration routes: a top-level array whose entries are all
// strings. An empty array is refused, so at least one message must be present.
bool isArrayOfStrings(const QJsonDocument &doc) {
  if (!doc.isArray() || doc.array().isEmpty())
    return false;
  for (const QJsonValue &v : doc.array())
    if (!v.isString())
      return false;
  return true;
}

} // namespace

// Every test function shares one fake started in initTestCase. QtTest calls init before each
// function and before each data row, so every row begins from the same generated data, with no
// faults and an empty request record.
class TestFakeExchange : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void init();

  void tokenBareChallenge();
  void tokenBodyReadFirst_data();
  void tokenBodyReadFirst();
  void tokenExpiration_data();
  void tokenExpiration();
  void tokenBasicOnly_data();
  void tokenBasicOnly();
  void tokenEnvelope();
  void confdTokenHeaderOnly_data();
  void confdTokenHeaderOnly();
  void listsHaveTheRealTypes();
  void generatedNamesAndDeterminism();
  void putUserPartial();
  void putUserRefused_data();
  void putUserRefused();
  void putIncall_data();
  void putIncall();
  void callPermissionLinksIdempotent();
  void deleteUser();
  void otherAdministrator();
  void faults();
  void hangAndCount();
  void recordKeepsTheWire();
  void tenantScopes_data();
  void tenantScopes();
  void tenantWrites_data();
  void tenantWrites();
  void tenantsList_data();
  void tenantsList();

private:
  // The path must begin with "/", because it is appended directly to the base URL.
  QString url(const QString &path) const { return m_fake.baseUrl() + path; }
  // Asks for a new token on every call, so the fake's token store only grows during a run.
  QByteArray token();
  // Each call sends two requests: one for a token, then the configuration request itself. When
  // json is true it also sends a JSON Content-Type, even when the body is empty or not JSON.
  Answer confd(const QByteArray &method, const QString &path, const QByteArray &body = {}, bool json = true);
  // For an unknown id the 404 body is an array, so object() returns an empty object instead of
  // failing here.
  QJsonObject user(int id);

  // The one fake under test. Tests reshape it through loadUsers, setLoginTenant and the fault
  // calls, and init puts it back.
  FakeExchange m_fake;
};

// The password holds a colon, a space and a non-ASCII letter, so every token request exercises how
// the fake decodes Basic credentials.
void TestFakeExchange::initTestCase() {
  FakeExchange::Options options;
  options.users = 300;
  options.login = QStringLiteral("root");
  options.password = QStringLiteral("Pa:ss wörd");
  // A failure here ends initTestCase, and QtTest then skips every test function.
  QVERIFY2(m_fake.start(options), qPrintable(m_fake.errorString()));
}

// Puts the fake back to the top-tenant login with 300 users and no faults, then empties the
// request record. Tests that count requests, such as hangAndCount and recordKeepsTheWire, then see
// only their own.
void TestFakeExchange::init() {
  QVERIFY(m_fake.clearFaults());
  QVERIFY(m_fake.loadUsers(300));
  QVERIFY(m_fake.setLoginTenant(QString()));
  QVERIFY(m_fake.clearRequests());
}

// Reads the token from data.token in the answer. Any failure along the way yields an empty token,
// which later shows up as a 401 in the assertion that uses it.
QByteArray TestFakeExchange::token() {
  const Answer a = call(url(TokenRoute), "POST", {{"Authorization", basic(m_fake.login(), m_fake.password())}},
                        R"({"expiration": 600})");
  return a.json()
      .object()
      .value(QStringLiteral("data"))
      .toObject()
      .value(QStringLiteral("token"))
      .toString()
      .toLatin1();
}

Answer TestFakeExchange::confd(const QByteArray &method, const QString &path, const QByteArray &body, bool json) {
  // The token sent here belongs to the login tenant that the current test has set.
  Headers headers{{"X-Auth-Token", token()}};
  if (json)
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  // The method and body go through unchanged, so refusals for bad bodies come from the fake and
  // not from this helper.
  return call(url(ConfdRoot + path), method, headers, body);
}

QJsonObject TestFakeExchange::user(int id) {
  // Reads the user back through the network with a new token.
  return confd("GET", QStringLiteral("/users/%1").arg(id)).json().object();
}

// A token request with no Authorization header at all gets a 401. There is no WWW-Authenticate
// challenge, and the JSON body carries reason, status_code and timestamp.
void TestFakeExchange::tokenBareChallenge() {
  const Answer a = call(url(TokenRoute), "POST", {}, R"({"expiration":30})");
  QCOMPARE(a.status, 401);
  QVERIFY(!a.hasHeader("WWW-Authenticate"));
  QCOMPARE(a.header("Content-Type"), QByteArray("application/json"));
  const QJsonObject body = a.json().object();
  QCOMPARE(body.value(QStringLiteral("reason")).toArray(), QJsonArray{QStringLiteral("Authentication Failed")});
  QCOMPARE(body.value(QStringLiteral("status_code")).toInt(), 401);
  // The timestamp is an array holding exactly one number, not a plain number or a text.
  QCOMPARE(body.value(QStringLiteral("timestamp")).toArray().size(), 1);
  QVERIFY(body.value(QStringLiteral("timestamp")).toArray().at(0).isDouble());
}

// Every row here is a body the fake cannot use: empty, or not JSON.
void TestFakeExchange::tokenBodyReadFirst_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("credentials");
  QTest::newRow("empty, no credentials") << QByteArray() << false;
  QTest::newRow("empty, good credentials") << QByteArray() << true;
  QTest::newRow("not JSON, good credentials") << QByteArray("expiration=30") << true;
}

// The body is checked before the credentials. That is why the row without credentials still gets
// 400 and not 401.
void TestFakeExchange::tokenBodyReadFirst() {
  QFETCH(QByteArray, body);
  QFETCH(bool, credentials);
  Headers headers;
  if (credentials)
    headers.append(qMakePair(QByteArray("Authorization"), basic(m_fake.login(), m_fake.password())));
  const Answer a = call(url(TokenRoute), "POST", headers, body);
  // This 400 carries a message text, unlike the reason array sent for an out-of-range expiration.
  QCOMPARE(a.status, 400);
  QVERIFY(a.json().object().value(QStringLiteral("message")).isString());
}

// Accepted expirations are whole numbers from 1 to 315360000 seconds, which is 10 × 365 × 86400.
// Leaving the member out uses a default, while 0, 315360001, a text and a fraction are all
// refused.
void TestFakeExchange::tokenExpiration_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("status");
  QTest::newRow("1 s") << QByteArray(R"({"expiration":1})") << 200;
  QTest::newRow("ten years") << QByteArray(R"({"expiration":315360000})") << 200;
  QTest::newRow("absent: default") << QByteArray("{}") << 200;
  QTest::newRow("0") << QByteArray(R"({"expiration":0})") << 400;
  QTest::newRow("over ten years") << QByteArray(R"({"expiration":315360001})") << 400;
  QTest::newRow("a text") << QByteArray(R"({"expiration":"30"})") << 400;
  QTest::newRow("a fraction") << QByteArray(R"({"expiration":2.5})") << 400;
}

void TestFakeExchange::tokenExpiration() {
  QFETCH(QByteArray, body);
  QFETCH(int, status);
  // Content-Type is ignored: any JSON body is read.
  const Answer a =
      call(url(TokenRoute), "POST",
           {{"Authorization", basic(m_fake.login(), m_fake.password())}, {"Content-Type", "text/plain"}}, body);
  // With Content-Type set to text/plain, a 200 shows that the body is parsed as JSON whatever its
  // declared type.
  QCOMPARE(a.status, status);
  // A refused expiration answers with a reason array, not the message text that tokenBodyReadFirst
  // expects for a body that is not JSON.
  if (status == 400)
    QVERIFY(a.json().object().value(QStringLiteral("reason")).isArray());
}

// Only the Basic scheme is accepted. Its name matches regardless of case, and the credentials must
// match exactly.
void TestFakeExchange::tokenBasicOnly_data() {
  QTest::addColumn<QByteArray>("authorization");
  QTest::addColumn<int>("status");
  QTest::newRow("basic, right") << basic(QStringLiteral("root"), QStringLiteral("Pa:ss wörd")) << 200;
  // The header is built by hand because basic() always writes the scheme as "Basic".
  QTest::newRow("basic, scheme in lower case")
      << QByteArray("basic ") + QByteArray("root:Pa:ss wörd").toBase64() << 200;
  QTest::newRow("basic, wrong password") << basic(QStringLiteral("root"), QStringLiteral("Pa:ss")) << 401;
  QTest::newRow("basic, wrong login") << basic(QStringLiteral("admin"), QStringLiteral("Pa:ss wörd")) << 401;
  // A Bearer value gets a 401 whatever it carries, even valid base64.
  QTest::newRow("bearer") << QByteArray("Bearer cm9vdDpQYTpzcyB3w7ZyZA==") << 401;
  QTest::newRow("digest") << QByteArray("Digest username=\"root\"") << 401;
}

void TestFakeExchange::tokenBasicOnly() {
  QFETCH(QByteArray, authorization);
  QFETCH(int, status);
  const Answer a = call(url(TokenRoute), "POST", {{"Authorization", authorization}}, R"({"expiration":30})");
  QCOMPARE(a.status, status);
  // No refusal, for any reason, adds a challenge header.
  QVERIFY(!a.hasHeader("WWW-Authenticate"));
}

// A granted token comes inside a "data" object.
void TestFakeExchange::tokenEnvelope() {
  const Answer a = call(url(TokenRoute), "POST", {{"Authorization", basic(m_fake.login(), m_fake.password())}},
                        R"({"expiration":30})");
  QCOMPARE(a.status, 200);
  const QJsonObject data = a.json().object().value(QStringLiteral("data")).toObject();
  // A token of 36 characters has the length of a UUID written with hyphens.
  QCOMPARE(data.value(QStringLiteral("token")).toString().size(), 36);
  // Each of these members must be present, even where its value does not matter to the tests.
  for (const char *member : {"auth_id", "expires_at", "utc_expires_at", "issued_at", "acl", "metadata", "session_uuid",
                             "xivo_uuid", "xivo_user_uuid"})
    QVERIFY2(data.contains(QLatin1String(member)), member);
  QVERIFY(data.value(QStringLiteral("acl")).isArray());
  QVERIFY(data.value(QStringLiteral("metadata")).isObject());
}

// Configuration routes accept the token only in X-Auth-Token. A Bearer header or a query parameter
// holding a valid token is refused, and so is an unknown but well-formed token.
void TestFakeExchange::confdTokenHeaderOnly_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("status");
  QTest::newRow("X-Auth-Token") << "header" << 200;
  QTest::newRow("none") << "none" << 401;
  QTest::newRow("unknown token") << "unknown" << 401;
  QTest::newRow("as a bearer") << "bearer" << 401;
  QTest::newRow("in the query") << "query" << 401;
}

void TestFakeExchange::confdTokenHeaderOnly() {
  QFETCH(QString, how);
  QFETCH(int, status);
  // A valid token is fetched for every row, so rows other than "header" are refused only because
  // of where they put it.
  const QByteArray t = token();
  Headers headers;
  QString path = ConfdRoot + QStringLiteral("/users");
  if (how == QLatin1String("header"))
    headers.append(qMakePair(QByteArray("X-Auth-Token"), t));
  else if (how == QLatin1String("unknown"))
    headers.append(qMakePair(QByteArray("X-Auth-Token"), QByteArray("0ff1ce00-0000-4000-8000-000000000000")));
  else if (how == QLatin1String("bearer"))
    headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + t));
  else if (how == QLatin1String("query"))
    path += QStringLiteral("?token=") + QString::fromLatin1(t);
  const Answer a = call(url(path), "GET", headers);
  QCOMPARE(a.status, status);
  QVERIFY(!a.hasHeader("WWW-Authenticate"));
  // A 401 from the configuration routes is an array with exactly one string. The token route
  // answers with an object instead.
  if (status == 401) {
    QVERIFY(isArrayOfStrings(a.json()));
    QCOMPARE(a.json().array().size(), 1);
  }
}

// Checks each list against the real services' types: nullable members appear as null, never as
// empty text, and numbers stay text where the real services send text.
void TestFakeExchange::listsHaveTheRealTypes() {
  const QJsonObject users = confd("GET", QStringLiteral("/users")).json().object();
  QCOMPARE(users.value(QStringLiteral("total")).toInt(), 300);
  const QJsonArray userItems = users.value(QStringLiteral("items")).toArray();
  // With no limit given, all 300 users come back in one page.
  QCOMPARE(userItems.size(), 300); // every item without a limit
  // Each counter must end above zero. Together they prove that the generated data includes a null
  // last name, a null email, a user with no line, one with no permission, and an extension
  // starting with 0.
  int nullLast = 0, nullEmail = 0, noLine = 0, noPermission = 0, leadingZero = 0;
  for (const QJsonValue &v : userItems) {
    const QJsonObject u = v.toObject();
    QVERIFY(u.value(QStringLiteral("id")).isDouble());
    QVERIFY(u.value(QStringLiteral("uuid")).isString());
    QVERIFY(u.value(QStringLiteral("firstname")).isString());
    // Caller ids always come in the quoted-name form, which begins with a double quote.
    QVERIFY(u.value(QStringLiteral("caller_id")).toString().startsWith(QLatin1Char('"')));
    for (const char *nullable : {"lastname", "email", "outgoing_caller_id"}) {
      const QJsonValue m = u.value(QLatin1String(nullable));
      QVERIFY2(m.isString() || m.isNull(), nullable);
      // toString("x") returns "x" for null. So only a real empty string compares equal to an empty
      // QString, and that is the case this line refuses.
      QVERIFY2(m.toString(QStringLiteral("x")) != QString(), "empty text instead of null");
    }
    nullLast += u.value(QStringLiteral("lastname")).isNull();
    nullEmail += u.value(QStringLiteral("email")).isNull();
    const QJsonArray lines = u.value(QStringLiteral("lines")).toArray();
    noLine += lines.isEmpty();
    noPermission += u.value(QStringLiteral("call_permissions")).toArray().isEmpty();
    for (const QJsonValue &p : u.value(QStringLiteral("call_permissions")).toArray()) {
      QVERIFY(p.toObject().value(QStringLiteral("id")).isDouble());
      QVERIFY(p.toObject().value(QStringLiteral("name")).isString());
    }
    if (!lines.isEmpty()) {
      // Takes the exten of the first extension of the first line. Because it is text, a leading
      // zero survives, and the leadingZero counter depends on that.
      const QJsonValue exten = lines.at(0)
                                   .toObject()
                                   .value(QStringLiteral("extensions"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("exten"));
      QVERIFY(exten.isString());
      leadingZero += exten.toString().startsWith(QLatin1Char('0'));
    }
  }
  QVERIFY(nullLast > 0 && nullEmail > 0 && noLine > 0 && noPermission > 0 && leadingZero > 0);

  const QJsonArray incalls =
      confd("GET", QStringLiteral("/incalls")).json().object().value(QStringLiteral("items")).toArray();
  QSet<QString> types;
  bool withoutNumber = false;
  for (const QJsonValue &v : incalls) {
    const QJsonObject i = v.toObject();
    // compl_number must be absent, not merely null.
    QVERIFY(!i.contains(QStringLiteral("compl_number")));
    const QJsonObject destination = i.value(QStringLiteral("destination")).toObject();
    types.insert(destination.value(QStringLiteral("type")).toString());
    if (destination.value(QStringLiteral("type")).toString() == QLatin1String("user")) {
      QVERIFY(destination.value(QStringLiteral("user_id")).isDouble());
      QVERIFY(destination.value(QStringLiteral("user_firstname")).isString());
      // Only the presence of user_lastname is checked, because it may be null like the user's own
      // last name.
      QVERIFY(destination.contains(QStringLiteral("user_lastname")));
    }
    const QJsonArray extensions = i.value(QStringLiteral("extensions")).toArray();
    // At least one incall must have no extension at all.
    withoutNumber |= extensions.isEmpty();
    for (const QJsonValue &e : extensions)
      QVERIFY(e.toObject().value(QStringLiteral("exten")).isString());
  }
  // The destination types seen must be exactly these three: no other, and none left out.
  QCOMPARE(types, (QSet<QString>{QStringLiteral("user"), QStringLiteral("none"), QStringLiteral("group")}));
  QVERIFY(withoutNumber);

  const QJsonArray extensions =
      confd("GET", QStringLiteral("/extensions")).json().object().value(QStringLiteral("items")).toArray();
  bool incallExtension = false;
  for (const QJsonValue &v : extensions) {
    const QJsonObject e = v.toObject();
    QVERIFY(e.value(QStringLiteral("id")).isDouble());
    QVERIFY(e.value(QStringLiteral("exten")).isString());
    QVERIFY(e.value(QStringLiteral("lines")).isArray());
    // An extension with an empty lines array is not tied to any line, as an incall number would
    // be. At least one must exist.
    incallExtension |= e.value(QStringLiteral("lines")).toArray().isEmpty();
  }
  QVERIFY(incallExtension);

  const QJsonArray permissions =
      confd("GET", QStringLiteral("/callpermissions")).json().object().value(QStringLiteral("items")).toArray();
  // Later tests link and unlink permission 3, so at least three permissions must exist.
  QVERIFY(permissions.size() >= 3);
  for (const QJsonValue &v : permissions) {
    QVERIFY(v.toObject().value(QStringLiteral("id")).isDouble());
    QVERIFY(v.toObject().value(QStringLiteral("name")).isString());
  }

  const Answer lines = confd("GET", QStringLiteral("/lines"));
  QCOMPARE(lines.status, 200);
  QVERIFY(lines.json().object().value(QStringLiteral("items")).isArray());
  const Answer devices = confd("GET", QStringLiteral("/devices/unallocated"));
  QCOMPARE(devices.status, 200);
  // Unallocated devices carry text ids, unlike the numeric ids of the other lists.
  QVERIFY(devices.json()
              .object()
              .value(QStringLiteral("items"))
              .toArray()
              .at(0)
              .toObject()
              .value(QStringLiteral("id"))
              .isString());

  // Ids run from 1 in list order, so offset 10 skips ids 1 to 10 and the page holds ids 11 to 15.
  // total still reports all 300 users, not the size of the page.
  const QJsonObject page = confd("GET", QStringLiteral("/users?limit=5&offset=10")).json().object();
  QCOMPARE(page.value(QStringLiteral("total")).toInt(), 300);
  QCOMPARE(page.value(QStringLiteral("items")).toArray().size(), 5);
  QCOMPARE(page.value(QStringLiteral("items")).toArray().at(0).toObject().value(QStringLiteral("id")).toInt(), 11);
}

void TestFakeExchange::generatedNamesAndDeterminism() {
  // The state of the shared fake after init's loadUsers(300).
  const QJsonObject first = m_fake.state();
  FakeExchange other;
  // A second fake started with the same count must produce identical state, so the generated data
  // depends only on the count.
  QVERIFY2(other.startWithUsers(300), qPrintable(other.errorString()));
  // The second fake is local and is destroyed when this test returns.
  QCOMPARE(other.state(), first);

  QString names;
  // All names are joined into one text so that the checks below can look for characters that need
  // escaping in JSON and in quoted caller ids.
  for (const QJsonValue &v : first.value(QStringLiteral("users")).toArray())
    names += v.toObject().value(QStringLiteral("firstname")).toString() + QLatin1Char(' ') +
             v.toObject().value(QStringLiteral("lastname")).toString() + QLatin1Char('\n');
  QVERIFY(names.contains(QLatin1Char('\'')));
  QVERIFY(names.contains(QLatin1Char('"')));
  QVERIFY(names.contains(QStringLiteral("é")));
}

// A PUT changes only the members it names. id and uuid in the body are ignored, and so is lines,
// since the user's lines match before and after.
void TestFakeExchange::putUserPartial() {
  const QJsonObject before = user(1);
  const Answer a = confd("PUT", QStringLiteral("/users/1"),
                         R"({"id": 999, "uuid": "not-mine", "lines": [], "lastname": "Nouveau-Nom"})");
  // The 204 has an empty body yet still declares a JSON Content-Type.
  QCOMPARE(a.status, 204);
  QVERIFY(a.body.isEmpty());
  QCOMPARE(a.header("Content-Type"), QByteArray("application/json")); // as the real services send it
  const QJsonObject after = user(1);
  QCOMPARE(after.value(QStringLiteral("lastname")).toString(), QStringLiteral("Nouveau-Nom"));
  QCOMPARE(after.value(QStringLiteral("id")).toInt(), 1);
  // Every member not named in the body, or named but ignored, must be unchanged.
  for (const char *kept : {"uuid", "firstname", "email", "caller_id", "lines", "call_permissions"})
    QVERIFY2(after.value(QLatin1String(kept)) == before.value(QLatin1String(kept)), kept);

  // Cleared with null; an empty last name comes back as null too.
  QCOMPARE(confd("PUT", QStringLiteral("/users/1"), R"({"email": null, "lastname": ""})").status, 204);
  // A member cleared with null reads back as null, not as a missing member or an empty text.
  QVERIFY(user(1).value(QStringLiteral("email")).isNull());
  QVERIFY(user(1).value(QStringLiteral("lastname")).isNull());
}

// Each row must be refused as a whole: the answer is an error array and user 2 stays as it was.
void TestFakeExchange::putUserRefused_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("json");
  QTest::addColumn<int>("status");
  QTest::newRow("firstname null") << "/users/2" << QByteArray(R"({"firstname": null})") << true << 400;
  QTest::newRow("caller_id null") << "/users/2" << QByteArray(R"({"caller_id": null})") << true << 400;
  // A caller id needs the quoted-name form, so bare text is refused.
  QTest::newRow("caller_id unquoted") << "/users/2" << QByteArray(R"({"caller_id": "Zoé"})") << true << 400;
  QTest::newRow("email empty") << "/users/2" << QByteArray(R"({"email": ""})") << true << 400;
  QTest::newRow("email not an address") << "/users/2" << QByteArray(R"({"email": "zoe at home"})") << true << 400;
  // A valid lastname next to an invalid email is refused too, so validation covers every member
  // before anything is applied.
  QTest::newRow("one bad member spoils all")
      << "/users/2" << QByteArray(R"({"lastname": "X", "email": ""})") << true << 400;
  // The JSON Content-Type is still sent here, so the 400 comes from parsing the body, not from its
  // declared type.
  QTest::newRow("body not JSON") << "/users/2" << QByteArray("firstname=Zoé") << true << 400;
  // For an unknown user the 404 message names the id that was asked for.
  QTest::newRow("unknown user") << "/users/4242" << QByteArray(R"({"lastname": "X"})") << true << 404;
}

void TestFakeExchange::putUserRefused() {
  QFETCH(QString, path);
  QFETCH(QByteArray, body);
  QFETCH(bool, json);
  QFETCH(int, status);
  // User 2 is read before the request, so the final comparison proves that nothing changed, even
  // when the PUT targeted another path.
  const QJsonObject before = user(2);
  const Answer a = confd("PUT", path, body, json);
  QCOMPARE(a.status, status);
  QVERIFY2(isArrayOfStrings(a.json()), a.body.constData());
  if (status == 404)
    QCOMPARE(a.json().array().at(0).toString(), QStringLiteral("Resource Not Found - User was not found ('id': 4242)"));
  // The comparison covers the whole object, so a partly applied write would fail here.
  QCOMPARE(user(2), before);
}

// After each row, the destination type of incall 1 is checked. Refused rows must leave it ringing
// a user, and "destination left out" changes only the description.
void TestFakeExchange::putIncall_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("type"); // afterwards
  QTest::newRow("to nobody") << QByteArray(R"({"destination": {"type": "none"}})") << 204 << "none";
  QTest::newRow("to a user") << QByteArray(R"({"destination": {"type": "user", "user_id": 2}})") << 204 << "user";
  QTest::newRow("destination left out") << QByteArray(R"({"description": "x"})") << 204 << "user";
  // An empty destination object and a null destination are both refused. Leaving the member out is
  // the only way to keep the current destination.
  QTest::newRow("empty destination") << QByteArray(R"({"destination": {}})") << 400 << "user";
  QTest::newRow("null destination") << QByteArray(R"({"destination": null})") << 400 << "user";
  QTest::newRow("user without id") << QByteArray(R"({"destination": {"type": "user"}})") << 400 << "user";
  QTest::newRow("unknown user") << QByteArray(R"({"destination": {"type": "user", "user_id": 4242}})") << 400 << "user";
  // A user id sent as text is accepted like a number.
  QTest::newRow("id as text, accepted") << QByteArray(R"({"destination": {"type": "user", "user_id": "2"}})") << 204
                                        << "user";
}

void TestFakeExchange::putIncall() {
  QFETCH(QByteArray, body);
  QFETCH(int, status);
  QFETCH(QString, type);
  // Incall 1 rings user 1 in the generated data.
  const Answer a = confd("PUT", QStringLiteral("/incalls/1"), body);
  QCOMPARE(a.status, status);
  if (status != 204)
    QVERIFY(isArrayOfStrings(a.json()));
  const QJsonObject destination =
      confd("GET", QStringLiteral("/incalls/1")).json().object().value(QStringLiteral("destination")).toObject();
  QCOMPARE(destination.value(QStringLiteral("type")).toString(), type);
  // The exact text `"user_id": 2` appears only in the "to a user" body. The text-id row has a
  // quote before the 2, so only that one row has its user members checked.
  if (body.contains("\"user_id\": 2") && status == 204) {
    QCOMPARE(destination.value(QStringLiteral("user_id")).toInt(), 2);
    // The destination copies the target user's first name, so it must match user 2's current first
    // name.
    QCOMPARE(destination.value(QStringLiteral("user_firstname")).toString(),
             user(2).value(QStringLiteral("firstname")).toString());
  }
}

// Linking a user to a permission that is already linked, or unlinking one that is not, still
// answers 204 and leaves a single link or none.
void TestFakeExchange::callPermissionLinksIdempotent() {
  // The lambda reads user 5 again over the network each time it is called, so every check sees the
  // current state.
  auto permissions = [this] {
    QList<int> ids;
    for (const QJsonValue &p : user(5).value(QStringLiteral("call_permissions")).toArray())
      ids.append(p.toObject().value(QStringLiteral("id")).toInt());
    return ids;
  };
  // User 5 has no permission in the generated data.
  QCOMPARE(permissions(), QList<int>{});
  // A PUT with no body and no JSON Content-Type is enough to create the link.
  QCOMPARE(confd("PUT", QStringLiteral("/users/5/callpermissions/3"), {}, false).status, 204);
  QCOMPARE(confd("PUT", QStringLiteral("/users/5/callpermissions/3"), {}, false).status, 204);
  // Two PUTs leave exactly one link, not two.
  QCOMPARE(permissions(), QList<int>{3});
  QCOMPARE(confd("DELETE", QStringLiteral("/users/5/callpermissions/3")).status, 204);
  QCOMPARE(confd("DELETE", QStringLiteral("/users/5/callpermissions/3")).status, 204);
  QCOMPARE(permissions(), QList<int>{});
  // An unknown user gets a 404 even though permission 3 exists.
  const Answer unknownUser = confd("PUT", QStringLiteral("/users/4242/callpermissions/3"));
  QCOMPARE(unknownUser.status, 404);
  QVERIFY(isArrayOfStrings(unknownUser.json()));
  // An unknown permission gets a 404 even on a DELETE, where an existing but unlinked permission
  // still gets 204.
  QCOMPARE(confd("DELETE", QStringLiteral("/users/5/callpermissions/99")).status, 404);
}

void TestFakeExchange::deleteUser() {
  // An incoming call that rings a user rings nobody once the user is gone.
  QJsonObject incall;
  // Picks the first incall that rings a user, so the test does not depend on which user that is.
  for (const QJsonValue &i : confd("GET", QStringLiteral("/incalls")).json().object().value("items").toArray())
    if (i.toObject().value("destination").toObject().value("type").toString() == QLatin1String("user")) {
      incall = i.toObject();
      break;
    }
  // Stops the test if the generated data has no incall ringing a user.
  QVERIFY(!incall.isEmpty());
  const int userId = incall.value("destination").toObject().value("user_id").toInt();
  const QString path = QStringLiteral("/users/%1").arg(userId);
  const Answer deleted = confd("DELETE", path, {}, false);
  QCOMPARE(deleted.status, 204);
  QVERIFY(deleted.body.isEmpty());
  // The deleted user is gone: reading it answers 404 with an error array.
  const Answer gone = confd("GET", path);
  QCOMPARE(gone.status, 404);
  QVERIFY(isArrayOfStrings(gone.json()));
  // Deleting the same user again answers 404, not 204.
  QCOMPARE(confd("DELETE", path, {}, false).status, 404);
  const QJsonObject after = confd("GET", QStringLiteral("/incalls/%1").arg(incall.value("id").toInt())).json().object();
  // The destination becomes exactly {"type":"none"}, with every user member removed.
  QCOMPARE(after.value("destination").toObject(), QJsonObject({{"type", "none"}}));
  // Incalls cannot be deleted: the method is refused with 405.
  QCOMPARE(confd("DELETE", QStringLiteral("/incalls/%1").arg(incall.value("id").toInt()), {}, false).status, 405);
}

void TestFakeExchange::otherAdministrator() {
  // Applied at once, through the same rules, not recorded, untouched by faults.
  QVERIFY(m_fake.failWith(ConfdRoot + QStringLiteral("/users/5*"), 500));
  QVERIFY2(m_fake.asOtherAdmin("PUT", ConfdRoot + QStringLiteral("/users/5/callpermissions/3")),
           qPrintable(m_fake.errorString()));
  QVERIFY(m_fake.asOtherAdmin("PUT", ConfdRoot + QStringLiteral("/users/5"), R"({"caller_id": "\"Eve\" <1234>"})"));
  // An unquoted caller id is refused here too. asOtherAdmin returns false and leaves the error
  // status and body in errorString.
  QVERIFY(!m_fake.asOtherAdmin("PUT", ConfdRoot + QStringLiteral("/users/5"), R"({"caller_id": "Eve"})"));
  QVERIFY2(m_fake.errorString().startsWith("error 400 [\"Input Error - caller_id:"), qPrintable(m_fake.errorString()));
  QVERIFY(!m_fake.asOtherAdmin("PUT", ConfdRoot + QStringLiteral("/users/4242"), R"({"email": null})"));
  QVERIFY(m_fake.errorString().startsWith("error 404 "));
  // Writes made through asOtherAdmin leave no entry in the request record.
  QVERIFY(m_fake.requests().isEmpty());
  // The fault is cleared first; user(5) reads over the network and would otherwise meet the 500.
  QVERIFY(m_fake.clearFaults());
  const QJsonObject five = user(5);
  QCOMPARE(five.value("caller_id").toString(), QString("\"Eve\" <1234>"));
  // The permission linked by the other administrator is the only one user 5 has, since user 5
  // starts with none.
  QCOMPARE(five.value("call_permissions").toArray().size(), 1);
  QCOMPARE(five.value("call_permissions").toArray().at(0).toObject().value("id").toInt(), 3);
}

// Each fault is installed only after the previous one is cleared, so each request meets exactly
// one fault. A single token, fetched before any fault, serves every request.
void TestFakeExchange::faults() {
  const QString users = ConfdRoot + QStringLiteral("/users");
  const QByteArray t = token();
  const Headers auth{{"X-Auth-Token", t}};

  QVERIFY(m_fake.failWith(users, 500));
  Answer a = call(url(users), "GET", auth);
  QCOMPARE(a.status, 500);
  // A fault status still comes with the usual error array.
  QVERIFY(isArrayOfStrings(a.json()));

  QVERIFY(m_fake.clearFaults());
  QVERIFY(m_fake.htmlPage(users));
  a = call(url(users), "GET", auth);
  QCOMPARE(a.status, 200);
  // An HTML page with status 200 tests clients that trust the status and assume a JSON body.
  QCOMPARE(a.header("Content-Type"), QByteArray("text/html"));
  QVERIFY(a.body.startsWith("<html>"));

  QVERIFY(m_fake.clearFaults());
  // The Content-Length matches the shortened body, so the transport reports no error and only JSON
  // parsing fails.
  QVERIFY(m_fake.truncateBody(users));
  a = call(url(users), "GET", auth);
  QCOMPARE(a.status, 200);
  QCOMPARE(a.error, QNetworkReply::NoError);
  QCOMPARE(a.header("Content-Length").toInt(), a.body.size());
  QJsonParseError error;
  QJsonDocument::fromJson(a.body, &error);
  QVERIFY(error.error != QJsonParseError::NoError);

  QVERIFY(m_fake.clearFaults());
  QVERIFY(m_fake.hugeBody(users, 5 * 1024 * 1024));
  a = call(url(users), "GET", auth);
  // 5 * 1024 * 1024 is 5,242,880 bytes. The body must exceed that and still parse to the full list
  // of 300 users.
  QVERIFY(a.body.size() > 5 * 1024 * 1024);
  QCOMPARE(a.json().object().value(QStringLiteral("items")).toArray().size(), 300);

  QVERIFY(m_fake.clearFaults());
  QVERIFY(m_fake.resetConnection(users));
  a = call(url(users), "GET", auth);
  // A reset connection surfaces as RemoteHostClosedError with no HTTP status.
  QCOMPARE(a.error, QNetworkReply::RemoteHostClosedError);
  QCOMPARE(a.status, 0);

  QVERIFY(m_fake.clearFaults());
  // A delay of 200 ms still ends in a normal 200, well inside the default transfer timeout.
  QVERIFY(m_fake.delay(users, 200));
  a = call(url(users), "GET", auth);
  QCOMPARE(a.status, 200);

  QVERIFY(m_fake.clearFaults());
  QVERIFY(m_fake.expireTokens());
  a = call(url(users), "GET", auth);
  // While the fault is active, the token fetched earlier is refused with the configuration routes'
  // error array.
  QCOMPARE(a.status, 401);
  QVERIFY(isArrayOfStrings(a.json()));
  QVERIFY(m_fake.clearFaults());
  // After clearFaults the same token works again, so the expiry lasts only while the fault is
  // active and removes no token.
  QCOMPARE(call(url(users), "GET", auth).status, 200);
}

void TestFakeExchange::hangAndCount() {
  // Only the next token request goes unanswered; the one after is served.
  QVERIFY(m_fake.hang(TokenRoute, QStringLiteral("POST"), 1));
  const Headers auth{{"Authorization", basic(m_fake.login(), m_fake.password())}};
  // The 300 ms transfer timeout stops the hung request instead of waiting forever.
  const Answer silent = call(url(TokenRoute), "POST", auth, R"({"expiration":30})", 300);
  // A transfer stopped by the timeout reports OperationCanceledError and no status.
  QCOMPARE(silent.error, QNetworkReply::OperationCanceledError);
  QCOMPARE(silent.status, 0);
  QCOMPARE(call(url(TokenRoute), "POST", auth, R"({"expiration":30})").status, 200);
  // Both were read and recorded, the unanswered one too.
  QCOMPARE(m_fake.requests("POST", TokenRoute.toLatin1()).size(), 2);
}

// The record holds the request line's target as sent ("//" kept), the
// headers in order with their own spelling, and the body.
void TestFakeExchange::recordKeepsTheWire() {
  // A raw TLS socket writes exactly the bytes below, with the doubled slash, the repeated header
  // and the spelling of each header name.
  QSslSocket socket;
  // VerifyNone accepts the fake's certificate, as call() does by ignoring SSL errors.
  socket.setPeerVerifyMode(QSslSocket::VerifyNone);
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_fake.port());
  QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
  // Content-Length is 17, the byte length of {"expiration":30}. Without Authorization the request
  // must get a 401 after being routed.
  socket.write("POST //api/auth/0.1/token?x=1 HTTP/1.1\r\n"
               "Host: 127.0.0.1\r\n"
               "x-lower: a\r\n"
               "X-Mixed-Case: b\r\n"
               "x-lower: c\r\n"
               "Content-Length: 17\r\n"
               "\r\n"
               "{\"expiration\":30}");
  QByteArray answer;
  // Reads until the end of the response headers or until ten seconds pass without data; the body
  // is not needed.
  while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
    answer += socket.readAll();
  // A 401 rather than a 404 shows that the path with the doubled slash reached the token route.
  QVERIFY2(answer.startsWith("HTTP/1.1 401 "), answer.constData()); // routed like a reverse proxy would

  const QList<FakeRequest> requests = m_fake.requests();
  // init emptied the record, so this request is the only entry.
  QCOMPARE(requests.size(), 1);
  const FakeRequest &r = requests.at(0);
  QCOMPARE(r.method, QByteArray("POST"));
  QCOMPARE(r.target, QByteArray("//api/auth/0.1/token?x=1"));
  // The recorded path and query keep the doubled slash and are split at "?".
  QCOMPARE(r.path, QByteArray("//api/auth/0.1/token"));
  QCOMPARE(r.query, QByteArray("x=1"));
  // Both x-lower lines are kept, in order, each name spelled as sent.
  QCOMPARE(r.headerNames(), (QList<QByteArray>{"Host", "x-lower", "X-Mixed-Case", "x-lower", "Content-Length"}));
  // Lookup by name ignores case and returns the first of the repeated values.
  QCOMPARE(r.header("X-LOWER"), QByteArray("a"));
  QCOMPARE(r.body, QByteArray("{\"expiration\":30}"));
}

namespace {
// The fake's two tenant ids: a top tenant and a branch below it.
const QString Top = QString::fromLatin1(FakeExchange::TopTenant);
const QString Branch = QString::fromLatin1(FakeExchange::BranchTenant);
// A well-formed UUID that names neither tenant.
const QString Unknown = QStringLiteral("0b0e8d3c-9f1a-4c2d-8e7b-6a5f4d3c2b1a");

// The tenant of every item of a list answer, once each.
QSet<QString> tenantsOf(const Answer &a) {
  // An item without tenant_uuid would add an empty text to the set, and the comparison with the
  // expected set would then fail.
  QSet<QString> tenants;
  for (const QJsonValue &item : a.json().object().value(QStringLiteral("items")).toArray())
    tenants.insert(item.toObject().value(QStringLiteral("tenant_uuid")).toString());
  return tenants;
}
} // namespace

// Each row sets the login's tenant, an optional tenant header and an optional recurse query. It
// gives the expected status and the tenants whose items must appear.
void TestFakeExchange::tenantScopes_data() {
  QTest::addColumn<QString>("login");  // the login's tenant
  QTest::addColumn<QString>("header"); // Wazo-Tenant; empty: none
  QTest::addColumn<QString>("query");
  QTest::addColumn<int>("status");
  QTest::addColumn<QStringList>("listed"); // tenants of the listed items
  QTest::newRow("top login, no header") << Top << ""
                                        << "" << 200 << QStringList{Top};
  QTest::newRow("top login names its branch") << Top << Branch << "" << 200 << QStringList{Branch};
  QTest::newRow("top login names itself") << Top << Top << "" << 200 << QStringList{Top};
  QTest::newRow("top login, recurse") << Top << ""
                                      << "?recurse=true" << 200 << QStringList{Top, Branch};
  QTest::newRow("branch login, no header") << Branch << ""
                                           << "" << 200 << QStringList{Branch};
  QTest::newRow("branch login, recurse") << Branch << ""
                                         << "?recurse=true" << 200 << QStringList{Branch};
  // A branch login naming the top tenant is refused, and so are unknown and malformed tenant ids.
  QTest::newRow("branch login names the top") << Branch << Top << "" << 401 << QStringList{};
  QTest::newRow("unknown tenant") << Top << Unknown << "" << 401 << QStringList{};
  QTest::newRow("malformed tenant") << Top << "not a uuid"
                                    << "" << 401 << QStringList{};
}

// Every list route must honour the same tenant scope. A refused scope answers 401 with a
// one-string array.
void TestFakeExchange::tenantScopes() {
  QFETCH(QString, login);
  QFETCH(QString, header);
  QFETCH(QString, query);
  QFETCH(int, status);
  QFETCH(QStringList, listed);
  // Loads 6 users in the top tenant and 5 in the branch.
  QVERIFY(m_fake.loadUsers(6, 5));
  // The top tenant is selected with an empty text, the same value that init sets.
  QVERIFY(m_fake.setLoginTenant(login == Top ? QString() : login));
  Headers headers{{"X-Auth-Token", token()}};
  if (!header.isEmpty())
    headers.append({"Wazo-Tenant", header.toUtf8()});
  const QSet<QString> expected(listed.begin(), listed.end());
  // Each of these five lists must show items from exactly the expected tenants.
  for (const char *list : {"users", "callpermissions", "incalls", "extensions", "lines"}) {
    const Answer a = call(url(ConfdRoot + QLatin1Char('/') + QLatin1String(list) + query), "GET", headers);
    QCOMPARE(a.status, status);
    if (status != 200) {
      QVERIFY(!a.hasHeader("WWW-Authenticate"));
      QVERIFY2(isArrayOfStrings(a.json()) && a.json().array().size() == 1, a.body.constData());
      continue;
    }
    QCOMPARE(tenantsOf(a), expected);
    // total must equal the number of items returned, so it counts only items inside the scope.
    QCOMPARE(a.json().object().value(QStringLiteral("total")).toInt(),
             int(a.json().object().value(QStringLiteral("items")).toArray().size()));
  }
  if (status == 200) {
    const Answer users = call(url(ConfdRoot + QStringLiteral("/users") + query), "GET", headers);
    // Users are counted per tenant: 6 for the top, 5 for the branch, and 11 with recurse from the
    // top login.
    QCOMPARE(users.json().object().value(QStringLiteral("total")).toInt(),
             (expected.contains(Top) ? 6 : 0) + (expected.contains(Branch) ? 5 : 0));
  }
}

// Writes, and a read, reach a user only when its tenant is inside the request's scope. A user
// outside the scope answers 404, and a scope outside the login's answers 401.
void TestFakeExchange::tenantWrites_data() {
  QTest::addColumn<QString>("login");
  QTest::addColumn<QString>("header");
  QTest::addColumn<QString>("userTenant"); // the user written to
  QTest::addColumn<int>("status");
  QTest::newRow("top login reaches a branch user") << Top << "" << Branch << 204;
  QTest::newRow("top login reaches its own user") << Top << "" << Top << 204;
  QTest::newRow("branch login, top user unseen") << Branch << "" << Top << 404;
  QTest::newRow("scoped to the branch, top user unseen") << Top << Branch << Top << 404;
  QTest::newRow("scope outside the login's") << Branch << Top << Branch << 401;
}

void TestFakeExchange::tenantWrites() {
  QFETCH(QString, login);
  QFETCH(QString, header);
  QFETCH(QString, userTenant);
  QFETCH(int, status);
  QVERIFY(m_fake.loadUsers(6, 5));
  QVERIFY(m_fake.setLoginTenant(login == Top ? QString() : login));
  // Generated ids: top users 1..6, branch users 7..11; each tenant has its own permissions.
  const int userId = userTenant == Top ? 1 : 7;
  const QJsonObject state = m_fake.state();
  int permissionId = 0, incallId = 0;
  // The `permissionId == 0` guard keeps the first permission found in the user's tenant; later
  // matches are skipped.
  for (const QJsonValue &p : state.value(QStringLiteral("callpermissions")).toArray())
    if (p.toObject().value(QStringLiteral("tenant_uuid")).toString() == userTenant && permissionId == 0)
      permissionId = p.toObject().value(QStringLiteral("id")).toInt();
  for (const QJsonValue &i : state.value(QStringLiteral("incalls")).toArray())
    if (i.toObject().value(QStringLiteral("tenant_uuid")).toString() == userTenant && incallId == 0)
      incallId = i.toObject().value(QStringLiteral("id")).toInt();
  QVERIFY(permissionId > 0 && incallId > 0);

  Headers headers{{"X-Auth-Token", token()}, {"Content-Type", "application/json"}};
  if (!header.isEmpty())
    headers.append({"Wazo-Tenant", header.toUtf8()});
  const QString userPath = ConfdRoot + QStringLiteral("/users/%1").arg(userId);
  // The GET runs first and shows whether the user is visible at all. The PUT and DELETE of the
  // same permission link cancel each other out.
  const struct {
    QByteArray method;
    QString path;
    QByteArray body;
  } writes[] = {
      {"GET", userPath, {}},
      {"PUT", userPath, R"({"firstname": "Renamed"})"},
      {"PUT", userPath + QStringLiteral("/callpermissions/%1").arg(permissionId), {}},
      {"DELETE", userPath + QStringLiteral("/callpermissions/%1").arg(permissionId), {}},
      {"PUT", ConfdRoot + QStringLiteral("/incalls/%1").arg(incallId), R"({"destination": {"type": "none"}})"},
  };
  for (const auto &w : writes) {
    const Answer a = call(url(w.path), w.method, headers, w.body);
    // When writes are allowed, the GET answers 200 and the writes 204. When they are refused,
    // every request gets the same refusal status.
    const int expected = status == 204 && w.method == "GET" ? 200 : status;
    QVERIFY2(a.status == expected, qPrintable(QStringLiteral("%1 %2: %3 %4")
                                                  .arg(QString::fromLatin1(w.method), w.path)
                                                  .arg(a.status)
                                                  .arg(QString::fromUtf8(a.body))));
    if (a.status >= 400)
      QVERIFY(isArrayOfStrings(a.json()));
  }
  const QJsonArray users = m_fake.state().value(QStringLiteral("users")).toArray();
  // Indexing by userId - 1 relies on the state listing users in id order starting from 1.
  const QString firstname = users.at(userId - 1).toObject().value(QStringLiteral("firstname")).toString();
  // The rename must have taken effect exactly when writes were allowed.
  QCOMPARE(firstname == QLatin1String("Renamed"), status == 204);
}

// Rows vary the login's tenant, whether it may list tenants, and the tenant header. They give the
// expected status and the tenant names in order.
void TestFakeExchange::tenantsList_data() {
  QTest::addColumn<QString>("login");
  QTest::addColumn<bool>("mayList");
  QTest::addColumn<QString>("header");
  QTest::addColumn<int>("status");
  QTest::addColumn<QStringList>("names");
  QTest::newRow("top login sees both") << Top << true << "" << 200 << QStringList{"Head office", "Lyon branch"};
  QTest::newRow("branch login sees its own") << Branch << true << "" << 200 << QStringList{"Lyon branch"};
  QTest::newRow("scoped to the branch") << Top << true << Branch << 200 << QStringList{"Lyon branch"};
  QTest::newRow("login without the right") << Top << false << "" << 401 << QStringList{};
  QTest::newRow("scope outside the login's") << Branch << true << Top << 401 << QStringList{};
}

void TestFakeExchange::tenantsList() {
  QFETCH(QString, login);
  QFETCH(bool, mayList);
  QFETCH(QString, header);
  QFETCH(int, status);
  QFETCH(QStringList, names);
  // Loads 3 users in the top tenant and 2 in the branch; only the tenants matter here.
  QVERIFY(m_fake.loadUsers(3, 2));
  // The second argument decides whether the login may list tenants at all.
  QVERIFY(m_fake.setLoginTenant(login == Top ? QString() : login, mayList));
  const QByteArray tokenText = token();
  // The token says which tenant it belongs to.
  const Answer issued = call(url(TokenRoute), "POST", {{"Authorization", basic(m_fake.login(), m_fake.password())}},
                             R"({"expiration": 600})");
  // metadata.tenant_uuid gives the top tenant's id for the top login too, even though
  // setLoginTenant was given an empty text.
  QCOMPARE(issued.json()["data"]["metadata"]["tenant_uuid"].toString(), login);

  Headers headers{{"X-Auth-Token", tokenText}};
  if (!header.isEmpty())
    headers.append({"Wazo-Tenant", header.toUtf8()});
  // The tenant list belongs to the token service's routes, not the configuration ones.
  const Answer a = call(url(QStringLiteral("/api/auth/0.1/tenants")), "GET", headers);
  QCOMPARE(a.status, status);
  if (status != 200) {
    // Refusals here use the token service's object form, with a message and an error_id, not the
    // configuration routes' array.
    QVERIFY(a.json()["message"].toString().startsWith(QStringLiteral("Unauthorized")));
    QVERIFY(a.json()["error_id"].isString());
    return;
  }
  const QJsonObject body = a.json().object();
  // total and filtered both equal the number of names in scope.
  QCOMPARE(body.value(QStringLiteral("total")).toInt(), int(names.size()));
  QCOMPARE(body.value(QStringLiteral("filtered")).toInt(), int(names.size()));
  QStringList seen;
  for (const QJsonValue &v : body.value(QStringLiteral("items")).toArray()) {
    const QJsonObject t = v.toObject();
    seen << t.value(QStringLiteral("name")).toString();
    // uuid, slug and parent_uuid must all be non-empty texts.
    for (const char *member : {"uuid", "slug", "parent_uuid"})
      QVERIFY2(!t.value(QLatin1String(member)).toString().isEmpty(), member);
    // The top tenant is its own parent; the branch hangs below it.
    QCOMPARE(t.value(QStringLiteral("parent_uuid")).toString(), Top);
  }
  // Order is checked as well: the top tenant comes before the branch.
  QCOMPARE(seen, names);
  // Without a token: 401 as well.
  QCOMPARE(call(url(QStringLiteral("/api/auth/0.1/tenants")), "GET").status, 401);
}

// Creates a core application with no GUI, which provides the event loop that call() runs.
QTEST_GUILESS_MAIN(TestFakeExchange)
#include "test_fakeexchange.moc"

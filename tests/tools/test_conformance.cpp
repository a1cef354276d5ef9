// One request set, run against the fake exchange (test_conformance) and
// against the real services (test_conformance_real, label real): both must
// answer every request with the same status, body shape, error text and the
// headers the program reads. A difference fixed in neither place is named
// in tools/fake-exchange/README.md.
//
// Placeholders in paths, headers, bodies and expected texts: {user} a user
// the test may write to, {incall} an incoming call it may write to, {perm} a
// call permission of the login's tenant, {branch} the sub-tenant, {token}
// the token of the request, {spare} a token made to be revoked.

#include "FakeExchange.h"
#include "RealExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The shape of a body: JSON types, object members sorted, an array by its
// first element; "html", "text" or "" for other bodies.
QString shapeOf(const QJsonValue &v) {
  // Builds the type signature recursively: objects become {key:shape,...}, arrays the shape of
  // their first element in brackets, strings s, numbers n, booleans b. Example: {"total": 2,
  // "items": [{"id": 7}]} gives "{items:[{id:n}],total:n}".
  switch (v.type()) {
  case QJsonValue::Object: {
    const QJsonObject o = v.toObject();
    QStringList members;
    for (auto it = o.begin(); it != o.end(); ++it)
      members << it.key() + u':' + shapeOf(it.value());
    // Sorting the finished "key:shape" entries makes the result independent of member order, so
    // two servers listing the same members in different orders give the same shape.
    members.sort();
    return u'{' + members.join(u',') + u'}';
  }
  case QJsonValue::Array:
    // Only the first element counts, so an empty array gives "[]" and a mixed array is judged by
    // its head; the member checks in answers() rely on "[" being a prefix of both.
    return u'[' + (v.toArray().isEmpty() ? QString() : shapeOf(v.toArray().first())) + u']';
  case QJsonValue::String:
    return QStringLiteral("s");
  case QJsonValue::Double:
    return QStringLiteral("n");
  case QJsonValue::Bool:
    return QStringLiteral("b");
  // Covers null and undefined alike, so an absent member read through memberAt shapes as "null"
  // and fails any member expectation other than "null".
  default:
    return QStringLiteral("null");
  }
}

// Shape of a whole answer body: empty gives "", and a body that is not JSON gives "html" when its
// first non-blank byte is '<' and "text" otherwise.
QString shapeOf(const QByteArray &body) {
  if (body.isEmpty())
    return {};
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError)
    return body.trimmed().startsWith('<') ? QStringLiteral("html") : QStringLiteral("text");
  return shapeOf(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
}

// A member by dotted path ("items.0.id"); undefined when absent.
QJsonValue memberAt(QJsonValue v, const QString &path) {
  // Each dotted part that parses as an integer indexes an array; any other part names an object
  // member. A missing step yields undefined, and since toArray() and toObject() of undefined are
  // empty, every later step stays undefined. Example: "items.0.id" on {"items":[{"id":7}]} gives
  // 7; on {"items":[]} it gives undefined.
  for (const QString &part : path.split(u'.')) {
    bool isIndex = false;
    const int index = part.toInt(&isIndex);
    v = isIndex ? v.toArray().at(index) : v.toObject().value(part);
  }
  return v;
}

} // namespace

// Runs one request table against either the fake or the real exchange, chosen in initTestCase();
// the same data rows serve both targets, so every row must hold on both.
class TestConformance : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void cleanupTestCase();
  void answers_data();
  void answers();
  void writesReadBack_data();
  void writesReadBack();

private:
  QString substitute(QString text, const QString &token, bool forRegex = false) const;
  RawAnswer send(const QString &auth, const QByteArray &method, const QString &path, const RawHeaders &headers,
                 const QByteArray &body);
  QString freshToken();

  // True when LARKSPAN_CONFORMANCE_TARGET is "real"; decides which target initTestCase() prepares
  // and whether cleanupTestCase() removes anything.
  bool m_real = false;
  // Set only on the real target; when no exchange is named, the whole set is skipped.
  std::optional<RealExchange> m_exchange;
  // Started only on the fake target.
  FakeExchange m_fake;
  QString m_url, m_login, m_password;
  // Empty on the fake target, so rawCall() does not check the fake's certificate; on the real
  // target it trusts only the named certificate.
  std::optional<QSslConfiguration> m_tls;
  // Keys include their braces, e.g. "{user}" -> "42"; send() adds "{token}" and "{spare}" as it
  // goes.
  QMap<QString, QString> m_values; // placeholder -> value
  // On the fake target only its id is filled, from the first user of the fake's state.
  RealUser m_user;
  // Created only on the real target; its id stays 0 on the fake, where another seeded user's
  // address plays its part.
  RealUser m_holder; // holds the address a write to m_user may not take
  qint64 m_incall = 0;
  // Made by the first request with auth "token" and reused after that, so the set holds a single
  // session; revoked in cleanupTestCase() on the real target.
  QString m_token; // one for the whole request set
};

// Fills the placeholder table from either target, then checks that every value the rows need is
// there: a non-empty {taken}, a user id, an incall id and a permission other than "0".
void TestConformance::initTestCase() {
  m_real = qEnvironmentVariable("LARKSPAN_CONFORMANCE_TARGET") == QLatin1String("real");
  if (m_real) {
    m_exchange = RealExchange::fromEnvironment();
    // QSKIP here skips every test function of the set.
    if (!m_exchange)
      QSKIP(RealExchange::skipText());
    m_url = m_exchange->url;
    m_login = m_exchange->login;
    m_password = m_exchange->password;
    m_tls = m_exchange->tls();
    // Items of its own, removed at the end: the exchange is shared.
    m_user = m_exchange->createUser(QStringLiteral("Conformance"), QStringLiteral("Larkspan"));
    QVERIFY(m_user.id);
    // An incoming call on that number that rings nobody, which the incall rows may reroute.
    m_incall = m_exchange->createFreeDid(QStringLiteral("0199998001"));
    QVERIFY(m_incall);
    // May be empty when the exchange has no such sub-tenant; answers() then skips the rows that
    // use {branch} instead of failing.
    m_values[QStringLiteral("{branch}")] = m_exchange->tenantUuid(QStringLiteral("branch"));
    // permissionId() gives 0 when no permission is named "Night"; that becomes "0", which the
    // final check refuses.
    m_values[QStringLiteral("{perm}")] = QString::number(m_exchange->permissionId(QStringLiteral("Night")));
    m_holder = m_exchange->createUser(QStringLiteral("Conformance"), QStringLiteral("Holder"));
    QVERIFY(m_holder.id);
    const QString taken = QStringLiteral("conformance%1.taken@example.test").arg(m_holder.id);
    // Gives the holder that address; the write must answer 204 before any row can expect the
    // address to be taken.
    QCOMPARE(m_exchange
                 ->confd("PUT", QStringLiteral("/users/%1").arg(m_holder.id),
                         QJsonDocument(QJsonObject{{QStringLiteral("email"), taken}}).toJson())
                 .status,
             204);
    // Kept upper-case so the row that sends {taken} to m_user differs from the stored address only
    // in letter case; the expected error text echoes the upper-case form.
    m_values[QStringLiteral("{taken}")] = taken.toUpper();
  } else {
    // A fake seeded with 20 users in the login's tenant and 5 in the sub-tenant, so the lists and
    // the branch rows have items.
    FakeExchange::Options options;
    options.users = 20;
    options.subtenantUsers = 5;
    QVERIFY2(m_fake.start(options), qPrintable(m_fake.errorString()));
    m_url = m_fake.baseUrl();
    m_login = m_fake.login();
    m_password = m_fake.password();
    const QJsonObject state = m_fake.state();
    // toInteger() of an absent member is 0, which the check at the end catches.
    m_user.id = memberAt(state, QStringLiteral("users.0.id")).toInteger();
    m_incall = memberAt(state, QStringLiteral("incalls.0.id")).toInteger();
    m_values[QStringLiteral("{branch}")] = QString::fromLatin1(FakeExchange::BranchTenant);
    m_values[QStringLiteral("{perm}")] =
        QString::number(memberAt(state, QStringLiteral("callpermissions.0.id")).toInteger());
    // The first other seeded user that has an e-mail address provides {taken}.
    for (const QJsonValue &u : state.value(QStringLiteral("users")).toArray())
      if (u[QStringLiteral("id")].toInteger() != m_user.id && !u[QStringLiteral("email")].toString().isEmpty()) {
        m_values[QStringLiteral("{taken}")] = u[QStringLiteral("email")].toString().toUpper();
        break;
      }
  }
  // Fails when no address could be set or found, since the uniqueness row would otherwise send an
  // empty e-mail.
  QVERIFY(!m_values.value(QStringLiteral("{taken}")).isEmpty());
  m_values[QStringLiteral("{user}")] = QString::number(m_user.id);
  m_values[QStringLiteral("{incall}")] = QString::number(m_incall);
  QVERIFY(m_user.id && m_incall && m_values.value(QStringLiteral("{perm}")) != QLatin1String("0"));
}

// Removes only what the real target created, in the order incall, user, holder. It then revokes
// the set's token and the helper's own. The holder is removed only when it got an id, and on the
// fake target there is nothing to undo.
void TestConformance::cleanupTestCase() {
  if (m_real && m_exchange) {
    m_exchange->removeIncall(m_incall);
    m_exchange->removeUser(m_user);
    if (m_holder.id)
      m_exchange->removeUser(m_holder);
    m_exchange->revoke(m_token);
    m_exchange->release();
  }
}

// Replaces every placeholder of the table, plus {token} bound to this request's token, with
// literal text. With forRegex each value is regex-escaped, so a dot in an address or a token
// matches only itself. Example: "/users/{user}" with {user} = 42 gives "/users/42". A placeholder
// without a value is left as it stands.
QString TestConformance::substitute(QString text, const QString &token, bool forRegex) const {
  QMap<QString, QString> values = m_values;
  values[QStringLiteral("{token}")] = token;
  for (auto it = values.begin(); it != values.end(); ++it)
    text.replace(it.key(), forRegex ? QRegularExpression::escape(it.value()) : it.value());
  return text;
}

// A short-lived token: a login may hold only 100 live sessions.
QString TestConformance::freshToken() {
  // The login's credentials as Basic authentication, which the token service takes.
  const RawHeaders headers{{"Authorization", "Basic " + (m_login + u':' + m_password).toUtf8().toBase64()}};
  const RawAnswer a =
      rawCall(m_url + QStringLiteral("/api/auth/0.1/token"), "POST", headers, R"re({"expiration": 900})re", m_tls);
  // An answer without data.token, such as a refusal, gives an empty string.
  return memberAt(a.json().object(), QStringLiteral("data.token")).toString();
}

// Builds the request for one row. Auth "token" sends m_token in X-Auth-Token, "basic" the right
// password, "wrong" a wrong one, and any other value, such as "none", sends no credentials. The
// path, the body and the row's headers then have their placeholders replaced, using this request's
// token, which is empty for every auth but "token".
RawAnswer TestConformance::send(const QString &auth, const QByteArray &method, const QString &path,
                                const RawHeaders &headers, const QByteArray &body) {
  RawHeaders all;
  QString token;
  if (auth == QLatin1String("token")) {
    // Made lazily, so a run in which no row uses a token opens no session for it.
    if (m_token.isEmpty())
      m_token = freshToken();
    token = m_token;
    all.append(qMakePair(QByteArray("X-Auth-Token"), token.toLatin1()));
  } else if (auth == QLatin1String("basic")) {
    all.append(qMakePair(QByteArray("Authorization"), "Basic " + (m_login + u':' + m_password).toUtf8().toBase64()));
  } else if (auth == QLatin1String("wrong")) {
    all.append(qMakePair(QByteArray("Authorization"),
                         "Basic " + (m_login + QStringLiteral(":not-the-password")).toUtf8().toBase64()));
  }
  // Gets a new token for each row whose path names {spare}, so the revoke row deletes a token no
  // other request depends on; it must be set before the path is substituted below.
  if (path.contains(QLatin1String("{spare}")))
    m_values[QStringLiteral("{spare}")] = freshToken();
  for (const auto &h : headers)
    all.append(qMakePair(h.first, substitute(QString::fromUtf8(h.second), token).toUtf8()));
  RawAnswer a =
      rawCall(m_url + substitute(path, token), method, all, substitute(QString::fromUtf8(body), token).toUtf8(), m_tls);
  // The token is appended to the error text, so a failure message shows which session the request
  // used.
  a.error += QStringLiteral(" (token %1)").arg(token);
  // Stored so answers() can put the same token into the expected text, as in the unknown-tenant
  // row whose message quotes it.
  m_values[QStringLiteral("{token}")] = token;
  return a;
}

// One row per request: how it authenticates, what it sends, and what both targets must answer.
void TestConformance::answers_data() {
  QTest::addColumn<QString>("auth"); // token, basic, wrong, none
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<QString>("path");
  QTest::addColumn<RawHeaders>("headers");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("contentType"); // what the Content-Type starts with
  QTest::addColumn<QString>("shape");       // empty: not compared (see members)
  QTest::addColumn<QStringList>("members"); // "path:shape" that must be there
  QTest::addColumn<QString>("text");        // a pattern the body must match

  const QString token = QStringLiteral("/api/auth/0.1/token");
  const QString confd = QStringLiteral("/api/confd/1.1");
  const RawHeaders json{{"Content-Type", "application/json"}};
  const RawHeaders form{{"Content-Type", "application/x-www-form-urlencoded"}};
  const RawHeaders plain{{"Content-Type", "text/plain"}};
  // Shape of the token service's error body; its timestamp is an array of numbers.
  const QString reason = QStringLiteral("{reason:[s],status_code:n,timestamp:[n]}");
  const QString message = QStringLiteral("{message:s}");
  const QString array = QStringLiteral("[s]");
  // Written as a pattern, so the parentheses and the dot of the message match literally.
  const QString werkzeug =
      QStringLiteral(R"re(The browser \(or proxy\) sent a request that this server could not understand\.)re");
  // The space after the colon is optional, so both compact and spaced JSON serialisations match.
  const QString notAllowed =
      QStringLiteral(R"re(^\{"message": ?"The method is not allowed for the requested URL\."\}$)re");
  const QString ct = QStringLiteral("application/json");
  const QString html = QStringLiteral("text/html");

  // The token service.
  QTest::newRow("token: no credentials") << "none" << QByteArray("POST") << token << json << QByteArray("{}") << 401
                                         << ct << reason << QStringList() << "Authentication Failed";
  QTest::newRow("token: wrong password") << "wrong" << QByteArray("POST") << token << json << QByteArray("{}") << 401
                                         << ct << reason << QStringList() << "Authentication Failed";
  // Without a Content-Type the JSON body is still accepted; the listed members must be there, but
  // the whole shape is not compared.
  QTest::newRow("token: no Content-Type")
      << "basic" << QByteArray("POST") << token << RawHeaders() << QByteArray(R"re({"expiration": 60})re") << 200 << ct
      << QString() << QStringList{"data.token:s", "data.expires_at:s", "data.utc_expires_at:s", "data.acl:[s]"}
      << "^\\{\"data\"";
  QTest::newRow("token: text/plain") << "basic" << QByteArray("POST") << token << plain
                                     << QByteArray(R"re({"expiration": 60})re") << 200 << ct << QString()
                                     << QStringList{"data.token:s"} << QString();
  // Form-encoded, empty and broken bodies all fail the same way, with the generic bad-request
  // text.
  QTest::newRow("token: form-encoded") << "basic" << QByteArray("POST") << token << form << QByteArray("{}") << 400
                                       << ct << message << QStringList() << werkzeug;
  QTest::newRow("token: empty body") << "basic" << QByteArray("POST") << token << json << QByteArray() << 400 << ct
                                     << message << QStringList() << werkzeug;
  QTest::newRow("token: bad JSON") << "basic" << QByteArray("POST") << token << json << QByteArray("{\"a\":") << 400
                                   << ct << message << QStringList() << werkzeug;
  QTest::newRow("token: an array") << "basic" << QByteArray("POST") << token << json << QByteArray("[30]") << 400 << ct
                                   << reason << QStringList() << "Invalid input type";
  QTest::newRow("token: expiration 0") << "basic" << QByteArray("POST") << token << json
                                       << QByteArray(R"re({"expiration": 0})re") << 400 << ct << reason << QStringList()
                                       << "expiration";
  QTest::newRow("token: GET") << "basic" << QByteArray("GET") << token << RawHeaders() << QByteArray() << 405 << ct
                              << message << QStringList() << notAllowed;
  // Auth "none" with the token in the path: send() makes a fresh {spare} for this row, so revoking
  // it leaves m_token usable.
  QTest::newRow("token: revoked") << "none" << QByteArray("DELETE") << token + QStringLiteral("/{spare}")
                                  << RawHeaders() << QByteArray() << 200 << ct << "{data:{message:s}}" << QStringList()
                                  << R"re("success")re";

  // The tenants.
  QTest::newRow("tenants") << "token" << QByteArray("GET") << QStringLiteral("/api/auth/0.1/tenants") << RawHeaders()
                           << QByteArray() << 200 << ct << QString()
                           << QStringList{"total:n",        "filtered:n",     "items.0.uuid:s",
                                          "items.0.name:s", "items.0.slug:s", "items.0.parent_uuid:s"}
                           << QString();
  // A 401 from the token service is an object with message, error_id and timestamp, unlike the
  // configuration service's array of texts.
  QTest::newRow("tenants: no token") << "none" << QByteArray("GET") << QStringLiteral("/api/auth/0.1/tenants")
                                     << RawHeaders() << QByteArray() << 401 << ct << QString()
                                     << QStringList{"message:s", "error_id:s", "timestamp:n"} << "Unauthorized";

  // Lists, with the members the program reads.
  QTest::newRow("users") << "token" << QByteArray("GET") << confd + QStringLiteral("/users") << RawHeaders()
                         << QByteArray() << 200 << ct << QString()
                         << QStringList{"total:n",
                                        "items.0.id:n",
                                        "items.0.uuid:s",
                                        "items.0.firstname:s",
                                        "items.0.caller_id:s",
                                        "items.0.lines:[",
                                        "items.0.call_permissions:[",
                                        "items.0.incalls:["}
                         << QString();
  QTest::newRow("users, recursive") << "token" << QByteArray("GET") << confd + QStringLiteral("/users?recurse=true")
                                    << RawHeaders() << QByteArray() << 200 << ct << QString()
                                    << QStringList{"total:n", "items.0.id:n"} << QString();
  QTest::newRow("incalls") << "token" << QByteArray("GET") << confd + QStringLiteral("/incalls") << RawHeaders()
                           << QByteArray() << 200 << ct << QString()
                           << QStringList{"total:n", "items.0.id:n", "items.0.destination.type:s",
                                          "items.0.extensions.0.exten:s"}
                           << QString();
  QTest::newRow("extensions") << "token" << QByteArray("GET") << confd + QStringLiteral("/extensions") << RawHeaders()
                              << QByteArray() << 200 << ct << QString()
                              << QStringList{"total:n", "items.0.id:n", "items.0.exten:s", "items.0.context:s",
                                             "items.0.lines:["}
                              << QString();
  QTest::newRow("call permissions") << "token" << QByteArray("GET") << confd + QStringLiteral("/callpermissions")
                                    << RawHeaders() << QByteArray() << 200 << ct << QString()
                                    << QStringList{"total:n", "items.0.id:n", "items.0.name:s", "items.0.mode:s"}
                                    << QString();
  // The configuration service refuses with a one-string array quoting the token and the ACL it
  // needed; without a token the token part is ''.
  QTest::newRow("users: no token") << "none" << QByteArray("GET") << confd + QStringLiteral("/users") << RawHeaders()
                                   << QByteArray() << 401 << ct << array << QStringList()
                                   << R"re(^\["\('', 'confd\.users\.read'\)"\]$)re";
  // The row's own X-Auth-Token, which the refusal echoes back.
  QTest::newRow("incalls: unknown token")
      << "none" << QByteArray("GET") << confd + QStringLiteral("/incalls")
      << RawHeaders{{"X-Auth-Token", "0e5d3c2b-1a09-4f8e-9d7c-6b5a49382716"}} << QByteArray() << 401 << ct << array
      << QStringList() << R"re(^\["\('0e5d3c2b-1a09-4f8e-9d7c-6b5a49382716', 'confd\.incalls\.read'\)"\]$)re";
  // The request's own token is quoted in the expected text through {token}.
  QTest::newRow("users: unknown tenant") << "token" << QByteArray("GET") << confd + QStringLiteral("/users")
                                         << RawHeaders{{"Wazo-Tenant", "not-a-tenant"}} << QByteArray() << 401 << ct
                                         << array << QStringList()
                                         << R"re(^\["\('{token}', 'confd\.users\.read', 'not-a-tenant'\)"\]$)re";
  // Skipped by answers() when no sub-tenant is known.
  QTest::newRow("users: the branch") << "token" << QByteArray("GET") << confd + QStringLiteral("/users")
                                     << RawHeaders{{"Wazo-Tenant", "{branch}"}} << QByteArray() << 200 << ct
                                     << QString() << QStringList{"total:n", "items.0.id:n"} << QString();

  // Items.
  QTest::newRow("user") << "token" << QByteArray("GET") << confd + QStringLiteral("/users/{user}") << RawHeaders()
                        << QByteArray() << 200 << ct << QString()
                        << QStringList{"id:n", "uuid:s", "firstname:s", "caller_id:s", "lines:["} << QString();
  QTest::newRow("user: unknown") << "token" << QByteArray("GET") << confd + QStringLiteral("/users/999999")
                                 << RawHeaders() << QByteArray() << 404 << ct << array << QStringList()
                                 << R"re(^\["Resource Not Found - User was not found \('id': 999999\)"\]$)re";
  QTest::newRow("user: no token") << "none" << QByteArray("GET") << confd + QStringLiteral("/users/{user}")
                                  << RawHeaders() << QByteArray() << 401 << ct << array << QStringList()
                                  << R"re(^\["\('', 'confd\.users\.{user}\.read'\)"\]$)re";
  // A user of the login's tenant, looked up under the sub-tenant, is not found there.
  QTest::newRow("user: from the branch") << "token" << QByteArray("GET") << confd + QStringLiteral("/users/{user}")
                                         << RawHeaders{{"Wazo-Tenant", "{branch}"}} << QByteArray() << 404 << ct
                                         << array << QStringList()
                                         << R"re(^\["Resource Not Found - User was not found \('id': {user}\)"\]$)re";
  QTest::newRow("incall: unknown") << "token" << QByteArray("GET") << confd + QStringLiteral("/incalls/999999")
                                   << RawHeaders() << QByteArray() << 404 << ct << array << QStringList()
                                   << R"re(^\["Resource Not Found - Incall was not found \('id': 999999\)"\]$)re";
  // Routes the service does not know answer with an HTML page, whose shape is "html"; a
  // non-numeric id falls into the same case.
  QTest::newRow("unknown route") << "token" << QByteArray("GET") << confd + QStringLiteral("/nothing") << RawHeaders()
                                 << QByteArray() << 404 << html << "html" << QStringList() << "404 Not Found";
  QTest::newRow("user id not a number") << "token" << QByteArray("GET") << confd + QStringLiteral("/users/abc")
                                        << RawHeaders() << QByteArray() << 404 << html << "html" << QStringList()
                                        << "404 Not Found";
  QTest::newRow("user: PATCH") << "token" << QByteArray("PATCH") << confd + QStringLiteral("/users/{user}")
                               << RawHeaders() << QByteArray() << 405 << ct << message << QStringList() << notAllowed;

  // Writes to a user.
  const QString user = confd + QStringLiteral("/users/{user}");
  // Every PUT row uses the token and m_user. A 204 row must have an empty body and compares no
  // shape; any other status expects an array of strings.
  auto put = [&](const char *name, const RawHeaders &headers, const QByteArray &body, int status, const QString &text) {
    QTest::newRow(name) << "token" << QByteArray("PUT") << user << headers << body << status << ct
                        << (status == 204 ? QString() : array) << QStringList() << text;
  };
  // On the real target the first name sent equals the one initTestCase() gave the user, so these
  // rows leave it unchanged.
  put("user: PUT", json, R"re({"firstname": "Conformance"})re", 204, "^$");
  put("user: PUT without Content-Type", {}, R"re({"firstname": "Conformance"})re", 204, "^$");
  put("user: PUT as text/plain", plain, R"re({"firstname": "Conformance"})re", 204, "^$");
  put("user: PUT form-encoded", form, R"re({"firstname": "Conformance"})re", 400, werkzeug);
  put("user: PUT bad JSON", json, "{\"a\":", 400, werkzeug);
  // A JSON array where an object is expected fails validation with a schema error, not the generic
  // parse error.
  put("user: PUT an array", json, "[1]", 400, R"re(^\["Input Error - _schema: \['Invalid input type\.'\]"\]$)re");
  put("user: invalid e-mail", json, R"re({"email": "not-an-address"})re", 400,
      R"re(^\["Input Error - email: \['Not a valid email address\.'\]"\]$)re");
  put("user: empty e-mail", json, R"re({"email": ""})re", 400,
      R"re(^\["Input Error - email: \['Not a valid email address\.'\]"\]$)re");
  // Addresses are unique on the exchange, whatever their letter case.
  put("user: another user's e-mail", json, R"re({"email": "{taken}"})re", 400,
      R"re(^\["Resource Error - User already exists \('email': '{taken}'\)"\]$)re");
  put("user: first name null", json, R"re({"firstname": null})re", 400,
      R"re(^\["Input Error - firstname: \['Field may not be null\.'\]"\]$)re");
  put("user: first name not a text", json, R"re({"firstname": 5})re", 400,
      R"re(^\["Input Error - firstname: \['Not a valid string\.'\]"\]$)re");
  // The value decodes to 170 x between two quote characters, 172 characters in all; it is quoted
  // so that only the length rule fails.
  put("user: caller id over 160", json, "{\"caller_id\": \"\\\"" + QByteArray(170, 'x') + "\\\"\"}", 400,
      R"re(^\["Input Error - caller_id: \['Longer than maximum length 160\.'\]"\]$)re");
  // Without surrounding quotes the caller id fails its pattern.
  put("user: caller id without quotes", json, R"re({"caller_id": "Bob"})re", 400,
      R"re(^\["Input Error - caller_id: \['String does not match expected pattern\.'\]"\]$)re");
  QTest::newRow("user: PUT unknown") << "token" << QByteArray("PUT") << confd + QStringLiteral("/users/999999") << json
                                     << QByteArray("{}") << 404 << ct << array << QStringList()
                                     << R"re(^\["Resource Not Found - User was not found \('id': 999999\)"\]$)re";
  QTest::newRow("user: PUT without token")
      << "none" << QByteArray("PUT") << user << json << QByteArray("{}") << 401 << ct << array << QStringList()
      << R"re(^\["\('', 'confd\.users\.{user}\.update'\)"\]$)re";

  // Writes to an incoming call.
  const QString incall = confd + QStringLiteral("/incalls/{incall}");
  // Like put, but aimed at the incoming call m_incall.
  auto route = [&](const char *name, const QByteArray &body, int status, const QString &text) {
    QTest::newRow(name) << "token" << QByteArray("PUT") << incall << json << body << status << ct
                        << (status == 204 ? QString() : array) << QStringList() << text;
  };
  route("incall: nothing", "{}", 204, "^$");
  // send() replaces {user} in the body with m_user's id.
  route("incall: to the user", R"re({"destination": {"type": "user", "user_id": {user}}})re", 204, "^$");
  // Routes the call back to nobody, the state createFreeDid() set up.
  route("incall: to nobody", R"re({"destination": {"type": "none"}})re", 204, "^$");
  // The refusal names the internal field actionarg1 rather than user_id.
  route("incall: to an unknown user", R"re({"destination": {"type": "user", "user_id": 999999}})re", 400,
        R"re(^\["Input Error - field 'actionarg1': User was not found \('actionarg1': 999999\)"\]$)re");
  route("incall: user without id", R"re({"destination": {"type": "user"}})re", 400,
        R"re(^\["Input Error - destination: \{'user_id': \['Missing data for required field\.'\]\}"\]$)re");
  route("incall: empty destination", R"re({"destination": {}})re", 400,
        R"re(^\["Input Error - destination: \{'type': \['Missing data for required field\.'\]\}"\]$)re");
  route("incall: destination null", R"re({"destination": null})re", 400,
        R"re(^\["Input Error - destination: \['Field may not be null\.'\]"\]$)re");

  // Call permission links: idempotent both ways.
  const QString link = confd + QStringLiteral("/users/{user}/callpermissions/{perm}");
  // The four rows run in order, so the second link and the second unlink each repeat a finished
  // write and must still answer 204. Names beginning with "link" send PUT and the others DELETE,
  // so the user ends without the permission.
  for (const char *name : {"link", "link again", "unlink", "unlink again"}) {
    const bool linking = QByteArray(name).startsWith("link");
    QTest::newRow(name) << "token" << QByteArray(linking ? "PUT" : "DELETE") << link << RawHeaders() << QByteArray()
                        << 204 << ct << QString() << QStringList() << "^$";
  }
  QTest::newRow("link: unknown permission")
      << "token" << QByteArray("PUT") << confd + QStringLiteral("/users/{user}/callpermissions/99999") << RawHeaders()
      << QByteArray() << 404 << ct << array << QStringList()
      << R"re(^\["Resource Not Found - CallPermission was not found \('id': 99999\)"\]$)re";
  QTest::newRow("link: unknown user") << "token" << QByteArray("PUT")
                                      << confd + QStringLiteral("/users/999999/callpermissions/{perm}") << RawHeaders()
                                      << QByteArray() << 404 << ct << array << QStringList()
                                      << R"re(^\["Resource Not Found - User was not found \('id': 999999\)"\]$)re";
  // The refused ACL names both ids and the delete action.
  QTest::newRow("link: no token") << "none" << QByteArray("DELETE") << link << RawHeaders() << QByteArray() << 401 << ct
                                  << array << QStringList()
                                  << R"re(^\["\('', 'confd\.users\.{user}\.callpermissions\.{perm}\.delete'\)"\]$)re";
}

// Sends one row and checks, in turn, the status, the Content-Type prefix, the absence of
// WWW-Authenticate, an empty body for 204, the body shape, each listed member and the text
// pattern. A failure message carries the status, the error with its token and the first 600 bytes
// of the body.
void TestConformance::answers() {
  QFETCH(QString, auth);
  QFETCH(QByteArray, method);
  QFETCH(QString, path);
  QFETCH(RawHeaders, headers);
  QFETCH(QByteArray, body);
  QFETCH(int, status);
  QFETCH(QString, contentType);
  QFETCH(QString, shape);
  QFETCH(QStringList, members);
  QFETCH(QString, text);
  // Compares the row's raw header, before substitution, to spot the branch rows.
  if (path.contains(QLatin1String("{branch}")) || headers.contains({"Wazo-Tenant", "{branch}"}))
    if (m_values.value(QStringLiteral("{branch}")).isEmpty())
      QSKIP("the exchange has no sub-tenant \"branch\" yet");

  const RawAnswer a = send(auth, method, path, headers, body);
  const QString seen = QStringLiteral("%1 %2\n%3").arg(a.status).arg(a.error, QString::fromUtf8(a.body.left(600)));
  QVERIFY2(a.status == status, qPrintable(seen));
  QVERIFY2(QString::fromLatin1(a.header("Content-Type")).startsWith(contentType),
           qPrintable("Content-Type: " + QString::fromLatin1(a.header("Content-Type"))));
  // No answer from either target may carry WWW-Authenticate, whatever its status.
  QVERIFY(!a.hasHeader("WWW-Authenticate"));
  if (status == 204)
    QCOMPARE(a.body, QByteArray());
  if (!shape.isEmpty())
    QCOMPARE(shapeOf(a.body), shape);
  // A body that is not JSON gives an empty object here, so every listed member then shapes as
  // "null".
  const QJsonValue doc = a.json().isArray() ? QJsonValue(a.json().array()) : QJsonValue(a.json().object());
  for (const QString &member : members) {
    // The last colon splits the path from the expected shape, and the actual shape only has to
    // start with it. "items.0.lines:[" accepts any array, even an empty one, while "data.acl:[s]"
    // needs a first element that is a string.
    const qsizetype colon = member.lastIndexOf(u':');
    QVERIFY2(shapeOf(memberAt(doc, member.left(colon))).startsWith(member.mid(colon + 1)),
             qPrintable(member + u'\n' + seen));
  }
  if (!text.isEmpty()) {
    // Uses the token send() stored for this row, with values escaped, so a placeholder inside the
    // pattern matches its value literally.
    const QRegularExpression pattern(substitute(text, m_values.value(QStringLiteral("{token}")), true));
    QVERIFY2(pattern.match(QString::fromUtf8(a.body)).hasMatch(), qPrintable(pattern.pattern() + u'\n' + seen));
  }
}

// What a write leaves, read back.
void TestConformance::writesReadBack_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("member");
  QTest::addColumn<QByteArray>("expected"); // compact JSON
  QTest::newRow("first name") << QByteArray(R"re({"firstname": "Ada"})re") << "firstname" << QByteArray(R"re("Ada")re");
  QTest::newRow("empty first name") << QByteArray(R"re({"firstname": ""})re") << "firstname" << QByteArray(R"re("")re");
  // An empty last name reads back as null, not as an empty string.
  QTest::newRow("empty last name: null") << QByteArray(R"re({"lastname": ""})re") << "lastname" << QByteArray("null");
  QTest::newRow("e-mail") << QByteArray(R"re({"email": "ada@example.test"})re") << "email"
                          << QByteArray(R"re("ada@example.test")re");
  QTest::newRow("e-mail cleared") << QByteArray(R"re({"email": null})re") << "email" << QByteArray("null");
  QTest::newRow("caller id with a number") << QByteArray(R"re({"caller_id": "\"Ada L\" <1234>"})re") << "caller_id"
                                           << QByteArray(R"re("\"Ada L\" <1234>")re");
  // The id and lines in the body are ignored. The first name goes back to "Conformance", the value
  // the real user was created with.
  QTest::newRow("unknown members ignored") << QByteArray(R"re({"id": 1, "lines": [], "firstname": "Conformance"})re")
                                           << "firstname" << QByteArray(R"re("Conformance")re");
}

// Writes one member of m_user with PUT, reads the user back with GET and compares that member,
// serialised compactly, with the expected JSON.
void TestConformance::writesReadBack() {
  QFETCH(QByteArray, body);
  QFETCH(QString, member);
  QFETCH(QByteArray, expected);
  const QString path = QStringLiteral("/api/confd/1.1/users/{user}");
  const RawAnswer put = send(QStringLiteral("token"), "PUT", path, {{"Content-Type", "application/json"}}, body);
  QVERIFY2(put.status == 204, put.body.constData());
  const RawAnswer read = send(QStringLiteral("token"), "GET", path, {}, {});
  const QJsonValue value = read.json().object().value(member);
  // A member read back as null passes here; only an absent member fails.
  QVERIFY(!value.isUndefined());
  // QJsonDocument cannot hold a scalar, so the value is wrapped in a one-element array and the
  // brackets are cut off: ["Ada"] becomes "Ada" with its quotes, and [null] becomes null.
  const QByteArray got = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
  QCOMPARE(got, expected);
}

// Runs the set without a GUI application.
QTEST_GUILESS_MAIN(TestConformance)
#include "test_conformance.moc"

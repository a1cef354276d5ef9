/*
 * Test helpers for a real exchange reached over HTTPS. rawCall() sends one blocking request and
 * collects status, headers and body into a RawAnswer. RealExchange builds on it to get auth
 * tokens, make configuration-service calls and create or remove users, DIDs and incalls.
 * Connection details come from environment variables through fromEnvironment(). Authenticated
 * calls share one process-wide cached token from token(), which release() revokes and empties.
 */
#include "RealExchange.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QUrl>

QByteArray RawAnswer::header(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0)
      return h.second;
  return {};
}

bool RawAnswer::hasHeader(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// Blocks on a local event loop until the reply finishes, so plain test code can call it; the
// manager and the loop live only for this call.
RawAnswer rawCall(const QString &url, const QByteArray &method, const RawHeaders &headers, const QByteArray &body,
                  const std::optional<QSslConfiguration> &tls) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(url)};
  // With a configuration, the peer is checked against it; without one, every TLS error is ignored,
  // so any certificate is accepted.
  if (tls)
    request.setSslConfiguration(*tls);
  else
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors,
                     [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
  for (const auto &h : headers)
    request.setRawHeader(h.first, h.second);
  QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Skips the loop for a reply that had already finished before the connection was made, since
  // finished() would not be emitted again.
  if (!reply->isFinished())
    loop.exec();
  RawAnswer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // status stays 0 when no HTTP answer arrived, e.g. a refused connection or a TLS failure, and
  // only then is error set; a 404 keeps its status and body with an empty error.
  if (reply->error() != QNetworkReply::NoError && answer.status == 0)
    answer.error = reply->errorString();
  answer.headers = reply->rawHeaderPairs();
  answer.body = reply->readAll();
  reply->deleteLater();
  return answer;
}

// Returns nothing when the URL variable is unset, so callers can tell that no real exchange is
// configured.
std::optional<RealExchange> RealExchange::fromEnvironment() {
  const QString url = qEnvironmentVariable("LARKSPAN_REAL_URL");
  if (url.isEmpty())
    return std::nullopt;
  RealExchange real;
  real.url = url;
  while (real.url.endsWith(u'/'))
    real.url.chop(1);
  real.login = qEnvironmentVariable("LARKSPAN_REAL_LOGIN", QStringLiteral("root"));
  real.password = qEnvironmentVariable("LARKSPAN_REAL_PASSWORD", QStringLiteral("secret"));
  real.certFile = qEnvironmentVariable("LARKSPAN_REAL_CERT");
  return real;
}

QSslConfiguration RealExchange::tls() const {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(certFile));
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  return tls;
}

// Uses the same upper-case, colon-separated SHA-256 form as the fake's fingerprint; only the first
// certificate in the file counts, and an unreadable or empty file gives an empty string.
QString RealExchange::fingerprint() const {
  const QList<QSslCertificate> certs = QSslCertificate::fromPath(certFile);
  if (certs.isEmpty())
    return {};
  const QByteArray hex = certs.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper();
  return QString::fromLatin1(hex);
}

namespace {
// One token per test program: a login may hold only 100 live sessions, and
// the exchange is shared.
struct CachedToken {
  QString token;
  QDateTime until;
};
CachedToken &cachedToken() {
  static CachedToken cached;
  return cached;
}
} // namespace

// Uses Basic auth with "login:password" base64-encoded and reads the token from data.token of the
// JSON answer; any failure yields an empty string and a warning with status, error and body.
QString RealExchange::newToken(int expiration) const {
  const RawHeaders headers{{"Authorization", "Basic " + (login + u':' + password).toUtf8().toBase64()},
                           {"Content-Type", "application/json"}};
  const RawAnswer a = rawCall(url + QStringLiteral("/api/auth/0.1/token"), "POST", headers,
                              QByteArray("{\"expiration\": ") + QByteArray::number(expiration) + '}', tls());
  const QString token =
      a.json().object().value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString();
  if (token.isEmpty())
    qWarning("no token from %s: %d %s %s", qPrintable(url), a.status, qPrintable(a.error), a.body.constData());
  return token;
}

QString RealExchange::token() const {
  CachedToken &cached = cachedToken();
  // Each token is requested for 900 s but reused for only 600 s, so a cached one has about 300 s
  // of life left when handed out; the stale one is revoked first so sessions do not pile up.
  if (cached.token.isEmpty() || cached.until < QDateTime::currentDateTimeUtc()) {
    revoke(cached.token);
    cached.token = newToken(900);
    cached.until = QDateTime::currentDateTimeUtc().addSecs(600);
  }
  return cached.token;
}

void RealExchange::revoke(const QString &token) const {
  if (!token.isEmpty())
    rawCall(url + QStringLiteral("/api/auth/0.1/token/") + token, "DELETE", {}, {}, tls());
}

void RealExchange::release() const {
  revoke(cachedToken().token);
  cachedToken() = {};
}

// An empty token falls back to token(); Content-Type is sent only with a body, and the tenant
// header only when a tenant is given.
RawAnswer RealExchange::confd(const QByteArray &method, const QString &path, const QByteArray &body,
                              const QString &tenant, QString token) const {
  if (token.isEmpty())
    token = this->token();
  RawHeaders headers{{"X-Auth-Token", token.toLatin1()}};
  if (!body.isEmpty())
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  if (!tenant.isEmpty())
    headers.append(qMakePair(QByteArray("Wazo-Tenant"), tenant.toLatin1()));
  return rawCall(url + QStringLiteral("/api/confd/1.1") + path, method, headers, body, tls());
}

QString RealExchange::tenantUuid(const QString &slug) const {
  const RawAnswer a =
      rawCall(url + QStringLiteral("/api/auth/0.1/tenants"), "GET", {{"X-Auth-Token", token().toLatin1()}}, {}, tls());
  for (const QJsonValue &t : a.json().object().value(QStringLiteral("items")).toArray())
    if (t.toObject().value(QStringLiteral("slug")).toString() == slug)
      return t.toObject().value(QStringLiteral("uuid")).toString();
  return {};
}

// Looks the permission up by exact name in the tenant's list; returns 0 when it is not found or
// the call fails.
qint64 RealExchange::permissionId(const QString &name, const QString &tenant) const {
  const RawAnswer a = confd("GET", QStringLiteral("/callpermissions"), {}, tenant);
  for (const QJsonValue &p : a.json().object().value(QStringLiteral("items")).toArray())
    if (p.toObject().value(QStringLiteral("name")).toString() == name)
      return p.toObject().value(QStringLiteral("id")).toInteger();
  return 0;
}

namespace {
// Follows a dotted path in which numeric parts index arrays and other parts name members:
// "incalls.0.id" reads v.incalls[0].id. A missing step yields an undefined value, which
// toInteger() turns into 0.
QJsonValue memberAtPath(QJsonValue v, const QString &path) {
  for (const QString &part : path.split(u'.')) {
    bool isIndex = false;
    const int index = part.toInt(&isIndex);
    v = isIndex ? v.toArray().at(index) : v.toObject().value(part);
  }
  return v;
}

QString firstItemMember(const RawAnswer &a, const QString &member) {
  return a.json().object().value(QStringLiteral("items")).toArray().first().toObject().value(member).toString();
}
} // namespace

// The clean-up runs in three passes: users with this first name whose last name starts with
// `lastname`, anything holding `did`, and any user whose line holds `exten`. A failed POST returns
// a RealUser with id 0, which removeUser() treats as nothing to remove.
RealUser RealExchange::createUser(const QString &firstname, const QString &lastname, const QString &exten,
                                  const QString &did, const QString &tenant) const {
  const QString token = this->token();
  // What a test that stopped half-way left behind goes first.
  const RawAnswer same =
      confd("GET", QStringLiteral("/users?search=%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(lastname))), {},
            tenant, token);
  for (const QJsonValue &v : same.json().object().value(QStringLiteral("items")).toArray()) {
    const QJsonObject o = v.toObject();
    if (o.value(QStringLiteral("firstname")).toString() == firstname &&
        o.value(QStringLiteral("lastname")).toString().startsWith(lastname)) { // renamed by the test
      RealUser old;
      old.id = o.value(QStringLiteral("id")).toInteger();
      old.incallId = memberAtPath(o, QStringLiteral("incalls.0.id")).toInteger();
      removeUser(old, tenant);
    }
  }
  if (!did.isEmpty())
    removeNumber(did, tenant);
  if (!exten.isEmpty()) { // a user of a stopped test holding the extension, whatever its name now
    const RawAnswer found = confd("GET", QStringLiteral("/extensions?exten=%1").arg(exten), {}, tenant, token);
    for (const QJsonValue &e : found.json().object().value(QStringLiteral("items")).toArray()) {
      const qint64 line = memberAtPath(e, QStringLiteral("lines.0.id")).toInteger();
      // Only exact matches that have a line attached are followed to their user.
      if (!line || e.toObject().value(QStringLiteral("exten")).toString() != exten)
        continue;
      const RawAnswer holder = confd("GET", QStringLiteral("/lines/%1").arg(line), {}, tenant, token);
      RealUser old;
      old.id = memberAtPath(holder.json().object(), QStringLiteral("users.0.id")).toInteger();
      removeUser(old, tenant);
    }
  }
  QJsonObject body{{QStringLiteral("firstname"), firstname},
                   {QStringLiteral("lastname"), lastname},
                   {QStringLiteral("caller_id"), QStringLiteral("\"%1 %2\"").arg(firstname, lastname)}};
  // A line is built only for an extension: the first internal context, the extension in that same
  // context, and a SIP endpoint on the "global" template when one exists, or an endpoint with no
  // templates otherwise.
  if (!exten.isEmpty()) {
    const QString context = firstItemMember(confd("GET", QStringLiteral("/contexts?type=internal"), {}, tenant, token),
                                            QStringLiteral("name"));
    QJsonObject endpoint;
    const RawAnswer templates = confd("GET", QStringLiteral("/endpoints/sip/templates"), {}, tenant, token);
    for (const QJsonValue &t : templates.json().object().value(QStringLiteral("items")).toArray())
      if (t.toObject().value(QStringLiteral("label")).toString() == QLatin1String("global"))
        endpoint.insert(QStringLiteral("templates"),
                        QJsonArray{QJsonObject{{QStringLiteral("uuid"), t.toObject().value(QStringLiteral("uuid"))}}});
    body.insert(QStringLiteral("lines"),
                QJsonArray{QJsonObject{
                    {QStringLiteral("context"), context},
                    {QStringLiteral("extensions"),
                     QJsonArray{QJsonObject{{QStringLiteral("exten"), exten}, {QStringLiteral("context"), context}}}},
                    {QStringLiteral("endpoint_sip"), endpoint}}});
  }
  if (!did.isEmpty()) {
    const QString context = firstItemMember(confd("GET", QStringLiteral("/contexts?type=incall"), {}, tenant, token),
                                            QStringLiteral("name"));
    body.insert(QStringLiteral("incalls"),
                QJsonArray{QJsonObject{
                    {QStringLiteral("extensions"),
                     QJsonArray{QJsonObject{{QStringLiteral("exten"), did}, {QStringLiteral("context"), context}}}}}});
  }
  const RawAnswer created =
      confd("POST", QStringLiteral("/users"), QJsonDocument(body).toJson(QJsonDocument::Compact), tenant, token);
  RealUser user;
  if (created.status != 200 && created.status != 201) {
    qWarning("POST /users -> %d %s", created.status, created.body.left(400).constData());
    return user;
  }
  const QJsonObject o = created.json().object();
  user.id = o.value(QStringLiteral("id")).toInteger();
  user.uuid = o.value(QStringLiteral("uuid")).toString();
  user.exten = exten;
  user.did = did;
  // The incall id is not taken from the create answer; the user is read back and the first
  // incall's id kept, 0 if there is none.
  if (!did.isEmpty()) {
    const RawAnswer read = confd("GET", QStringLiteral("/users/%1").arg(user.id), {}, tenant, token);
    user.incallId = read.json()
                        .object()
                        .value(QStringLiteral("incalls"))
                        .toArray()
                        .first()
                        .toObject()
                        .value(QStringLiteral("id"))
                        .toInteger();
  }
  return user;
}

// The incall goes first, then the user with recursive=true; a failure of either makes the result
// false, and the user delete counts only with 204.
bool RealExchange::removeUser(const RealUser &user, const QString &tenant) const {
  if (user.id == 0)
    return true;
  const QString token = this->token();
  bool ok = true;
  if (user.incallId)
    ok = removeIncall(user.incallId, tenant);
  const RawAnswer a = confd("DELETE", QStringLiteral("/users/%1?recursive=true").arg(user.id), {}, tenant, token);
  if (a.status != 204) {
    qWarning("DELETE /users/%lld -> %d %s", user.id, a.status, a.body.left(400).constData());
    ok = false;
  }
  return ok;
}

// For each exact match of `exten`, deletes the incall linked to it and then the extension; the
// results of these calls are not checked.
void RealExchange::removeNumber(const QString &exten, const QString &tenant) const {
  const QString token = this->token();
  const RawAnswer found = confd("GET", QStringLiteral("/extensions?exten=%1").arg(exten), {}, tenant, token);
  for (const QJsonValue &v : found.json().object().value(QStringLiteral("items")).toArray()) {
    const QJsonObject e = v.toObject();
    if (e.value(QStringLiteral("exten")).toString() != exten)
      continue;
    const qint64 incall = memberAtPath(e, QStringLiteral("incall.id")).toInteger();
    if (incall)
      confd("DELETE", QStringLiteral("/incalls/%1").arg(incall), {}, tenant, token);
    confd("DELETE", QStringLiteral("/extensions/%1").arg(e.value(QStringLiteral("id")).toInteger()), {}, tenant, token);
  }
}

// Clears the number, creates an incall with no destination and an extension in the first incall
// context, then links them; returns the incall id, or 0 after removing the new incall when any
// step fails.
qint64 RealExchange::createFreeDid(const QString &did, const QString &tenant) const {
  const QString token = this->token();
  removeNumber(did, tenant);
  const QString context =
      firstItemMember(confd("GET", QStringLiteral("/contexts?type=incall"), {}, tenant, token), QStringLiteral("name"));
  const RawAnswer incall =
      confd("POST", QStringLiteral("/incalls"), R"({"destination": {"type": "none"}})", tenant, token);
  const qint64 id = incall.json().object().value(QStringLiteral("id")).toInteger();
  const RawAnswer extension =
      confd("POST", QStringLiteral("/extensions"),
            QJsonDocument(QJsonObject{{QStringLiteral("exten"), did}, {QStringLiteral("context"), context}})
                .toJson(QJsonDocument::Compact),
            tenant, token);
  const qint64 extensionId = extension.json().object().value(QStringLiteral("id")).toInteger();
  const RawAnswer link =
      confd("PUT", QStringLiteral("/incalls/%1/extensions/%2").arg(id).arg(extensionId), {}, tenant, token);
  if (!id || !extensionId || link.status != 204) {
    if (id)
      confd("DELETE", QStringLiteral("/incalls/%1").arg(id), {}, tenant, token);
    qWarning("free DID %s: %d %s / %d %s", qPrintable(did), incall.status, incall.body.left(200).constData(),
             extension.status, extension.body.left(200).constData());
    return 0;
  }
  return id;
}

// Reads the extension list first, because after the DELETE the incall can no longer be read.
bool RealExchange::removeIncall(qint64 id, const QString &tenant) const {
  const QString token = this->token();
  // The incall's numbers are extensions of their own: they go with it.
  const RawAnswer read = confd("GET", QStringLiteral("/incalls/%1").arg(id), {}, tenant, token);
  const QJsonArray extensions = read.json().object().value(QStringLiteral("extensions")).toArray();
  const RawAnswer a = confd("DELETE", QStringLiteral("/incalls/%1").arg(id), {}, tenant, token);
  bool ok = a.status == 204;
  // The DELETE comes before "&& ok" so that each extension is deleted even after an earlier
  // failure; with ok first, short-circuiting would skip the rest.
  for (const QJsonValue &e : extensions)
    ok = confd("DELETE", QStringLiteral("/extensions/%1").arg(e.toObject().value(QStringLiteral("id")).toInteger()), {},
               tenant, token)
                 .status == 204 &&
         ok;
  if (!ok)
    qWarning("DELETE /incalls/%lld -> %d %s", id, a.status, a.body.left(400).constData());
  return ok;
}

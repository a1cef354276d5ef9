/*
 * Serves a fake of the exchange's authentication and configuration HTTP APIs over an in-memory
 * dataset. handle records each request, looks for the first injected fault whose method and path
 * match, and either answers normally through answer or misbehaves as that fault says. answer
 * routes by slash-merged path to token issue, token revoke, the tenant list or the configuration
 * resources. Issued tokens live in m_tokens with an expiry, a tenant and a tenant-listing flag,
 * and every configuration request needs a live token plus a tenant scope inside that token's
 * subtree. command is the control side that adds faults, releases held requests, expires tokens
 * and swaps credentials or the dataset.
 */
#include "FakeServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace {

// Compared with the slash-merged path; the token route also serves as the prefix for revocation,
// and the configuration prefix is stripped before its regexes run.
const QByteArray TokenRoute = "/api/auth/0.1/token";
const QByteArray TenantsRoute = "/api/auth/0.1/tenants";
const QByteArray ConfdPrefix = "/api/confd/1.1/";
// In seconds: requests without an expiration get DefaultExpiration, and a requested value must lie
// between 1 and MaxExpiration, which the 400 message quotes.
constexpr qint64 MaxExpiration = 315360000;
constexpr qint64 DefaultExpiration = 7200;

// Arrays serialize as arrays; any other value goes through toObject, so a value that is neither
// object nor array comes out as "{}".
QByteArray compact(const QJsonValue &value) {
  return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                         : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Like the reverse proxy in front of the real services, runs of "/" count
// as one when routing; the record keeps the target as sent.
QByteArray mergeSlashes(QByteArray path) {
  // The loop is needed because one replace pass over "///" leaves "//"; "/api//confd///1.1/users"
  // ends as "/api/confd/1.1/users".
  while (path.contains("//"))
    path.replace("//", "/");
  return path;
}

QByteArray reasonBody(const QString &reason, int status) {
  // Reason and timestamp are each wrapped in a one-element array, and the timestamp is seconds
  // since the epoch with a millisecond fraction.
  const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  return compact(QJsonObject{{QStringLiteral("reason"), QJsonArray{reason}},
                             {QStringLiteral("timestamp"), QJsonArray{now}},
                             {QStringLiteral("status_code"), status}});
}

QString isoTime(const QDateTime &time) {
  return time.toString(Qt::ISODateWithMs);
}

// What the services' web framework answers to a body it cannot read.
const char *const Unreadable = "The browser (or proxy) sent a request that this server could not understand.";

// The framework's own page for a route that does not exist.
const char *const NotFoundPage =
    "<!doctype html>\n<html lang=en>\n<title>404 Not Found</title>\n<h1>Not Found</h1>\n<p>The requested URL was "
    "not found on the server. If you entered the URL manually please check your spelling and try again.</p>\n";

QByteArray mediaType(const HttpRequest &request) {
  // Keeps only the media type, trimmed and lower-cased, so "Application/X-WWW-Form-Urlencoded;
  // charset=utf-8" equals the form type the token and write handlers refuse.
  return request.header("Content-Type").split(';').value(0).trimmed().toLower();
}

// Sent by the Html fault with status 200, so the client gets an HTML gateway error page behind a
// success code.
const char *const HtmlPage = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                             "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n"
                             "</body>\r\n</html>\r\n";

std::optional<FakeFault::Action> actionNamed(const QString &name) {
  static const QHash<QString, FakeFault::Action> names{
      {QStringLiteral("hang"), FakeFault::Action::Hang},      {QStringLiteral("hold"), FakeFault::Action::Hold},
      {QStringLiteral("delay"), FakeFault::Action::Delay},    {QStringLiteral("status"), FakeFault::Action::Status},
      {QStringLiteral("html"), FakeFault::Action::Html},      {QStringLiteral("truncate"), FakeFault::Action::Truncate},
      {QStringLiteral("reset"), FakeFault::Action::Reset},    {QStringLiteral("huge"), FakeFault::Action::Huge},
      {QStringLiteral("respond"), FakeFault::Action::Respond}};
  // Lookup is case-sensitive; an unknown name yields nullopt so fromJson can report the name it
  // got.
  if (!names.contains(name))
    return std::nullopt;
  return names.value(name);
}

} // namespace

// A fault with remaining zero is used up and never matches again; a negative count, the default,
// never runs out because handle only decrements positive counts. An empty method matches any
// method. requestPath arrives slash-merged, while the fault's path is used as given.
bool FakeFault::matches(const QByteArray &requestMethod, const QByteArray &requestPath,
                        const QByteArray &requestQuery) const {
  if (remaining == 0)
    return false;
  if (!method.isEmpty() && method != requestMethod)
    return false;
  if (path.contains('?')) // one query of a path: the whole target must match
    return requestPath + '?' + requestQuery == path;
  if (path.endsWith('*'))
    return requestPath.startsWith(path.chopped(1));
  return requestPath == path && requestQuery.isEmpty(); // the users list, not its summary
}

std::optional<FakeFault> FakeFault::fromText(const QString &text, QString *error) {
  // The text form carries no method or count, so faults built from it match any method and never
  // run out; splitting on ':' also means the path cannot hold a colon.
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() < 2 || parts.size() > 3) {
    *error = QStringLiteral("a fault reads action:path[:argument], not '%1'").arg(text);
    return std::nullopt;
  }
  QJsonObject command{{QStringLiteral("action"), parts.at(0)}, {QStringLiteral("path"), parts.at(1)}};
  // The one argument fills ms, status and bytes alike, and the action reads only its own:
  // "delay:/path:1500" waits 1500 ms, "status:/path:503" answers 503. A non-numeric argument
  // becomes 0.
  if (parts.size() == 3) {
    const QString argument = parts.at(2);
    command.insert(QStringLiteral("ms"), argument.toInt());
    command.insert(QStringLiteral("status"), argument.toInt());
    command.insert(QStringLiteral("bytes"), argument.toDouble());
  }
  return fromJson(command, error);
}

// Defaults for missing keys: count -1 (unlimited), ms 0, status 200 for respond and 500 otherwise,
// bytes 0, content type application/json, empty body and no headers. A count of 0 gives a fault
// that never fires; method is upper-cased, so "get" matches GET.
std::optional<FakeFault> FakeFault::fromJson(const QJsonObject &command, QString *error) {
  const auto action = actionNamed(command.value(QStringLiteral("action")).toString());
  if (!action) {
    *error = QStringLiteral("unknown fault action '%1'").arg(command.value(QStringLiteral("action")).toString());
    return std::nullopt;
  }
  FakeFault fault;
  fault.action = *action;
  fault.path = command.value(QStringLiteral("path")).toString().toUtf8();
  if (fault.path.isEmpty()) {
    *error = QStringLiteral("a fault needs a path");
    return std::nullopt;
  }
  fault.method = command.value(QStringLiteral("method")).toString().toUpper().toUtf8();
  fault.remaining = command.value(QStringLiteral("count")).toInt(-1);
  fault.ms = command.value(QStringLiteral("ms")).toInt(0);
  fault.status = command.value(QStringLiteral("status")).toInt(fault.action == Action::Respond ? 200 : 500);
  fault.bytes = qint64(command.value(QStringLiteral("bytes")).toDouble(0));
  fault.contentType =
      command.value(QStringLiteral("content_type")).toString(QStringLiteral("application/json")).toUtf8();
  fault.body = QByteArray::fromBase64(command.value(QStringLiteral("body_base64")).toString().toLatin1());
  // Each header is a [name, value] array; a missing element reads as an empty string.
  for (const QJsonValue &h : command.value(QStringLiteral("headers")).toArray())
    fault.headers.append({h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toLatin1()});
  return fault;
}

// Fails with a message when the file cannot be opened or its top level is not a JSON object;
// otherwise FakeData::fromJson decides and fills error itself.
std::optional<FakeData> loadDatasetFile(const QString &fileName, QString *error) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
    return std::nullopt;
  }
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (!doc.isObject()) {
    *error = QStringLiteral("%1 is not a JSON object: %2").arg(fileName, parseError.errorString());
    return std::nullopt;
  }
  return FakeData::fromJson(doc.object(), error);
}

// The admin uuid and m_xivoUuid are fixed and appear in every issued token; the second
// administrator's token is random per server and used only by the apply command.
FakeServer::FakeServer(FakeData data, QString login, QString password, QObject *parent)
    : HttpServer(parent), m_data(std::move(data)), m_login(std::move(login)), m_password(std::move(password)),
      m_adminUuid(QStringLiteral("0f5b9c3e-2d1a-4c8b-a6e7-91d4f3b2c1a0")),
      m_xivoUuid(QStringLiteral("a8c1e7f2-5b3d-4e9a-8f6c-2d7b1e0c9a34")),
      m_otherAdminToken(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

bool FakeServer::openRecord(const QString &fileName) {
  m_record.setFileName(fileName);
  // Append mode keeps earlier records; if opening fails, record stays a no-op since the file is
  // not open.
  return m_record.open(QIODevice::WriteOnly | QIODevice::Append);
}

void FakeServer::record(const HttpRequest &request) {
  if (!m_record.isOpen())
    return;
  QJsonArray headers;
  for (const auto &h : request.headers)
    headers.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
  // One compact JSON object per line, flushed at once so a reader tailing the file sees each
  // request as it arrives; seq counts from 1 after start or clear-record. The body goes in twice:
  // as UTF-8 text for reading, lossy for binary, and as base64, which keeps it byte for byte.
  const QJsonObject line{{QStringLiteral("seq"), ++m_sequence},
                         {QStringLiteral("method"), QString::fromLatin1(request.method)},
                         {QStringLiteral("target"), QString::fromLatin1(request.target)},
                         {QStringLiteral("path"), QString::fromLatin1(request.path())},
                         {QStringLiteral("query"), QString::fromLatin1(request.query())},
                         {QStringLiteral("headers"), headers},
                         {QStringLiteral("body"), QString::fromUtf8(request.body)},
                         {QStringLiteral("body_base64"), QString::fromLatin1(request.body.toBase64())}};
  m_record.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
  m_record.flush();
}

void FakeServer::handle(HttpConnection *connection, const HttpRequest &request) {
  // Recording comes before fault matching, so hung, held and reset requests are logged too.
  record(request);
  const QByteArray path = request.path();
  FakeFault *fault = nullptr;
  // Faults are tried in the order they were added and the first match wins, so an earlier fault
  // with path "*" hides every later one while it lasts.
  for (FakeFault &f : m_faults)
    if (f.matches(request.method, mergeSlashes(path), request.query())) {
      fault = &f;
      break;
    }
  if (!fault) {
    send(connection, answer(request, connection->peerAddress()));
    return;
  }
  // A fault with count 1 acts once and then matches no more.
  if (fault->remaining > 0)
    --fault->remaining;

  switch (fault->action) {
  case FakeFault::Action::Hang:
    return; // the connection stays open, unanswered, until the client gives up
  case FakeFault::Action::Hold:
    // Answered by the release command, which builds the answer at release time.
    m_held.append({connection, request, connection->peerAddress()});
    return;
  case FakeFault::Action::Reset:
    connection->reset();
    return;
  case FakeFault::Action::Delay: {
    // The answer is built now and only sent later, so changes made during the delay do not show;
    // the connection is the timer's context, so if it is destroyed first the send never runs.
    const Answer later = answer(request, connection->peerAddress());
    QTimer::singleShot(fault->ms, connection, [this, connection, later] { send(connection, later); });
    return;
  }
  case FakeFault::Action::Status:
    // Uses the fault's status and names the path as sent, not slash-merged.
    send(connection,
         {fault->status, "application/json",
          errorArray(QStringLiteral("Unexpected error: fault injected on %1").arg(QString::fromLatin1(path)))});
    return;
  case FakeFault::Action::Html:
    send(connection, {200, "text/html", HtmlPage});
    return;
  case FakeFault::Action::Truncate: {
    Answer a = answer(request, connection->peerAddress());
    // Half the body, rounded down, so a 101-byte body sends 50; send takes Content-Length from the
    // cut body, so length and body agree but the JSON is incomplete.
    a.body.truncate(a.body.size() / 2);
    send(connection, a);
    return;
  }
  case FakeFault::Action::Huge: {
    Answer a = answer(request, connection->peerAddress());
    // Only object bodies are padded, with a field of bytes 'x' characters put first: "{\"a\":1}"
    // with bytes 3 becomes "{\"padding\":\"xxx\",\"a\":1}". Array or HTML bodies, and bytes of 0,
    // pass unchanged.
    if (a.body.startsWith('{') && fault->bytes > 0)
      a.body = "{\"padding\":\"" + QByteArray(fault->bytes, 'x') + "\"," + a.body.mid(1);
    send(connection, a);
    return;
  }
  case FakeFault::Action::Respond:
    // The fault supplies status, content type, body and extra headers; the dataset is not
    // consulted.
    send(connection, {fault->status, fault->contentType, fault->body, fault->headers});
    return;
  }
}

void FakeServer::send(HttpConnection *connection, const Answer &answer) {
  // Every answer carries a fixed Server header and the current Date.
  HttpHeaders headers{{"Server", "nginx"}, {"Date", httpDate()}};
  // A 204 of the services still names its (empty) body's type.
  if (!answer.contentType.isEmpty())
    headers.append({"Content-Type", answer.contentType});
  // A 204 gets no Content-Length and an empty body whatever the answer held; any other status
  // declares the body's exact size.
  if (answer.status != 204)
    headers.append({"Content-Length", QByteArray::number(answer.body.size())});
  // Extra headers are appended after the defaults rather than replacing them.
  headers.append(answer.extraHeaders);
  connection->respond(answer.status, headers, answer.status == 204 ? QByteArray() : answer.body);
}

FakeServer::Answer FakeServer::answer(const HttpRequest &request, const QHostAddress &peer) {
  // The exact token route is tested before the token-plus-slash prefix, so
  // "/api/auth/0.1/token/abc" reaches revokeAnswer with token "abc" while the bare route issues
  // tokens; anything unmatched gets the framework-style 404 page.
  const QByteArray path = mergeSlashes(request.path());
  if (path == TokenRoute)
    return tokenAnswer(request, peer);
  if (path == TenantsRoute)
    return tenantsAnswer(request);
  if (path.startsWith(TokenRoute + '/'))
    return revokeAnswer(request, path.mid(TokenRoute.size() + 1));
  if (path.startsWith(ConfdPrefix))
    return confdAnswer(request, path.mid(ConfdPrefix.size()));
  return {404, "text/html; charset=utf-8", NotFoundPage};
}

FakeServer::Answer FakeServer::tokenAnswer(const HttpRequest &request, const QHostAddress &peer) {
  // The checks run in a fixed order that decides which error a bad request sees: method, body
  // syntax, body type, expiration, then credentials, so a wrong password with malformed JSON gets
  // 400, not 401.
  if (request.method != "POST")
    return {405, "application/json",
            compact(QJsonObject{
                {QStringLiteral("message"), QStringLiteral("The method is not allowed for the requested URL.")}})};
  // The body is read before the credentials are looked at, whatever the
  // Content-Type, except a form's, which the framework reads as a form.
  QJsonParseError parseError;
  // A form-encoded body is refused even when it parses; any other Content-Type, or none, is read
  // as JSON, and a body that parses to an array gets the invalid-input error next.
  const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
  if (parseError.error != QJsonParseError::NoError || mediaType(request) == "application/x-www-form-urlencoded")
    return {400, "application/json",
            compact(QJsonObject{{QStringLiteral("message"), QString::fromLatin1(Unreadable)}})};
  if (!doc.isObject())
    return {400, "application/json", reasonBody(QStringLiteral("{'_schema': ['Invalid input type.']}"), 400)};
  const QJsonObject body = doc.object();
  qint64 expiration = DefaultExpiration;
  if (body.contains(QStringLiteral("expiration"))) {
    const QJsonValue v = body.value(QStringLiteral("expiration"));
    const double d = v.toDouble(-1);
    // The value must be a JSON number, integral and in range: 3600 passes, while "3600" as a
    // string, 1.5, 0 or anything above MaxExpiration gets the range message.
    if (!v.isDouble() || d != double(qint64(d)) || d < 1 || d > MaxExpiration)
      return {
          400, "application/json",
          reasonBody(QStringLiteral("{'expiration': [{'constraint_id': 'range', 'constraint': {'min': 1, 'max': %1}, "
                                    "'message': 'Must be greater than or equal to 1 and less than or equal to %1.'}]}")
                         .arg(MaxExpiration),
                     400)};
    expiration = qint64(d);
  }

  // Basic only: any other scheme counts as no credentials.
  const QByteArray authorization = request.header("Authorization");
  bool authenticated = false;
  // The scheme matches case-insensitively, so "basic " works; credentials split at the first
  // colon, so "admin:pa:ss" gives login "admin" and password "pa:ss". A decoded value with no
  // colon fails.
  if (authorization.left(6).compare("Basic ", Qt::CaseInsensitive) == 0) {
    const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
    const qsizetype colon = decoded.indexOf(':');
    authenticated = colon >= 0 && QString::fromUtf8(decoded.left(colon)) == m_login &&
                    QString::fromUtf8(decoded.mid(colon + 1)) == m_password;
  }
  if (!authenticated)
    return {401, "application/json", reasonBody(QStringLiteral("Authentication Failed"), 401)};

  // Its tenant is the login tenant if one is set, else the dataset's top tenant, and the listing
  // flag is copied at issue time, so later login-tenant commands leave issued tokens as they are.
  const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QDateTime issued = QDateTime::currentDateTimeUtc();
  const QDateTime expires = issued.addSecs(expiration);
  const QString tenant = m_loginTenant.isEmpty() ? m_data.tenantUuid : m_loginTenant;
  m_tokens.insert(token, {expires, tenant, m_loginListsTenants});
  // "confd.#" is always granted; "auth.#" only when the token may list tenants, otherwise just
  // "auth.users.me.read".
  QJsonArray acl{QStringLiteral("confd.#")};
  acl.append(m_loginListsTenants ? QStringLiteral("auth.#") : QStringLiteral("auth.users.me.read"));
  // Times come in local and UTC pairs; remote_addr and user_agent echo the peer and the User-Agent
  // header.
  const QJsonObject data{{QStringLiteral("token"), token},
                         {QStringLiteral("auth_id"), m_adminUuid},
                         {QStringLiteral("expires_at"), isoTime(expires.toLocalTime())},
                         {QStringLiteral("utc_expires_at"), isoTime(expires)},
                         {QStringLiteral("issued_at"), isoTime(issued.toLocalTime())},
                         {QStringLiteral("utc_issued_at"), isoTime(issued)},
                         {QStringLiteral("acl"), acl},
                         {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("uuid"), m_adminUuid},
                                                                  {QStringLiteral("auth_id"), m_adminUuid},
                                                                  {QStringLiteral("tenant_uuid"), tenant},
                                                                  {QStringLiteral("pbx_user_uuid"), QJsonValue::Null},
                                                                  {QStringLiteral("xivo_uuid"), m_xivoUuid},
                                                                  {QStringLiteral("purpose"), QStringLiteral("user")},
                                                                  {QStringLiteral("admin"), true}}},
                         {QStringLiteral("session_uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                         {QStringLiteral("xivo_uuid"), m_xivoUuid},
                         {QStringLiteral("xivo_user_uuid"), QJsonValue::Null},
                         {QStringLiteral("remote_addr"), peer.toString()},
                         {QStringLiteral("user_agent"), QString::fromLatin1(request.header("User-Agent"))}};
  return {200, "application/json", compact(QJsonObject{{QStringLiteral("data"), data}})};
}

// DELETE /token/{token}: revoked, known or not, and no credentials needed.
FakeServer::Answer FakeServer::revokeAnswer(const HttpRequest &request, const QByteArray &token) {
  if (request.method != "DELETE")
    return {405, "application/json",
            compact(QJsonObject{
                {QStringLiteral("message"), QStringLiteral("The method is not allowed for the requested URL.")}})};
  // The token is the raw path remainder after "token/"; once removed, liveToken no longer finds it
  // and later requests with it get 401.
  m_tokens.remove(QString::fromLatin1(token));
  return {200, "application/json",
          compact(QJsonObject{
              {QStringLiteral("data"), QJsonObject{{QStringLiteral("message"), QStringLiteral("success")}}}})};
}

FakeServer::Answer FakeServer::confdAnswer(const HttpRequest &request, const QByteArray &path) {
  using List = FakeData::List;
  // Anchored and run on the path after the configuration prefix, so "users/12/" or "users/abc"
  // match nothing and get the 404 page.
  static const QRegularExpression listRe(
      QStringLiteral("^(users|lines|extensions|incalls|callpermissions|devices/unallocated)$"));
  static const QRegularExpression itemRe(QStringLiteral("^(users|lines|extensions|incalls|callpermissions)/(\\d+)$"));
  static const QRegularExpression linkRe(QStringLiteral("^users/(\\d+)/callpermissions/(\\d+)$"));
  static const QHash<QString, List> lists{{QStringLiteral("users"), List::Users},
                                          {QStringLiteral("lines"), List::Lines},
                                          {QStringLiteral("extensions"), List::Extensions},
                                          {QStringLiteral("incalls"), List::Incalls},
                                          {QStringLiteral("callpermissions"), List::CallPermissions},
                                          {QStringLiteral("devices/unallocated"), List::UnallocatedDevices}};

  const QString route = QString::fromLatin1(path);
  const auto listMatch = listRe.match(route);
  const auto itemMatch = itemRe.match(route);
  const auto linkMatch = linkRe.match(route);
  // Lists take GET; items take GET, plus PUT and DELETE for users and PUT for incalls;
  // user-permission links take PUT and DELETE. The route is checked before the method and both
  // before the token, so a wrong method on a real route gets 405 even without a token.
  QList<QByteArray> allowed;
  if (listMatch.hasMatch())
    allowed = {"GET"};
  else if (itemMatch.hasMatch())
    allowed = itemMatch.captured(1) == QLatin1String("users")     ? QList<QByteArray>{"GET", "PUT", "DELETE"}
              : itemMatch.captured(1) == QLatin1String("incalls") ? QList<QByteArray>{"GET", "PUT"}
                                                                  : QList<QByteArray>{"GET"};
  else if (linkMatch.hasMatch())
    allowed = {"PUT", "DELETE"};
  else
    return {404, "text/html; charset=utf-8", NotFoundPage};
  if (!allowed.contains(request.method))
    return {405, "application/json",
            compact(QJsonObject{
                {QStringLiteral("message"), QStringLiteral("The method is not allowed for the requested URL.")}})};

  // A 401 names the token as sent and the access it lacked, as the service
  // does: "('<token>', 'confd.users.12.update')" (and the tenant asked for).
  const QString sentToken = QString::fromLatin1(request.header("X-Auth-Token"));
  // Joins the route's segments with dots and adds the verb: PUT "users/12" gives
  // "confd.users.12.update", GET "devices/unallocated" gives "confd.devices.unallocated.read".
  QString access = QStringLiteral("confd.") + route.split(u'/').join(u'.');
  access += request.method == "GET"      ? QLatin1String(".read")
            : request.method == "DELETE" ? QLatin1String(".delete")
                                         : QLatin1String(".update");
  const TokenInfo *token = liveToken(request);
  // While the expired-token switch is on, every configuration request fails with 401 even with a
  // live token; tenantsAnswer does not look at that switch.
  if (m_expiredTokens || !token)
    return {401, "application/json", errorArray(QStringLiteral("('%1', '%2')").arg(sentToken, access))};
  const QString scope = scopeOf(request, *token);
  // An empty scope means the tenant header named a tenant outside the token's subtree; the 401
  // then adds the header's value as sent, untrimmed.
  if (scope.isEmpty())
    return {401, "application/json",
            errorArray(QStringLiteral("('%1', '%2', '%3')")
                           .arg(sentToken, access, QString::fromUtf8(request.header("Wazo-Tenant"))))};
  // Item reads and writes use the whole subtree directly, so a sub-tenant's item is reachable by
  // id without recurse.
  const TenantSet visible = m_data.subtree(scope);

  auto reply = [](const FakeReply &r) { return Answer{r.status, "application/json", r.body}; };
  if (listMatch.hasMatch()) {
    // recurse holds only for "true" in any case, such as "TRUE"; otherwise a list shows the scope
    // tenant alone. An unknown view is refused with 400 before any listing.
    const QUrlQuery query(QString::fromLatin1(request.query()));
    const bool recurse =
        query.queryItemValue(QStringLiteral("recurse")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    const QString view = query.queryItemValue(QStringLiteral("view"));
    if (!FakeData::knownView(lists.value(listMatch.captured(1)), view))
      return {400, "application/json", errorArray(QStringLiteral("Input Error - view '%1' does not exist").arg(view))};
    return {200, "application/json",
            m_data.listBody(lists.value(listMatch.captured(1)), query, recurse ? visible : TenantSet{scope})};
  }
  if (linkMatch.hasMatch())
    return reply(m_data.linkCallPermission(linkMatch.captured(1).toLongLong(), linkMatch.captured(2).toLongLong(),
                                           request.method == "PUT", visible));
  const List list = lists.value(itemMatch.captured(1));
  const qint64 id = itemMatch.captured(2).toLongLong();
  if (request.method == "GET")
    return reply(m_data.item(list, id, visible));
  // DELETE is allowed only on users, so it always goes to deleteUser.
  if (request.method == "DELETE")
    return reply(m_data.deleteUser(id, visible));

  // Writes: the resource first, then the media type, then the body.
  FakeReply existing = m_data.item(list, id, visible);
  // When item reports 404 that answer is returned before the body is looked at, so a bad body on
  // an unknown id still yields 404.
  if (existing.status == 404)
    return reply(existing);
  // Any Content-Type but a form's: the body is read as JSON.
  QJsonParseError parseError;
  // The parse only validates; its result is discarded and the raw body bytes go on.
  QJsonDocument::fromJson(request.body, &parseError);
  if (parseError.error != QJsonParseError::NoError || mediaType(request) == "application/x-www-form-urlencoded")
    return {400, "application/json", errorArray(QString::fromLatin1(Unreadable))};
  // PUT is allowed only on users and incalls, so any write reaching here is one of those two.
  return reply(list == List::Users ? m_data.putUser(id, request.body, visible)
                                   : m_data.putIncall(id, request.body, visible));
}

const FakeServer::TokenInfo *FakeServer::liveToken(const HttpRequest &request) const {
  // The token is read from X-Auth-Token alone.
  const auto it = m_tokens.constFind(QString::fromLatin1(request.header("X-Auth-Token")));
  // Compared with <=, so a token is dead from the instant of its expiry, including those
  // expire-tokens stamps with the current time.
  if (it == m_tokens.constEnd() || it->expiry <= QDateTime::currentDateTimeUtc())
    return nullptr;
  return &*it;
}

QString FakeServer::scopeOf(const HttpRequest &request, const TokenInfo &token) const {
  // The header is trimmed; when absent or blank the token's own tenant is the scope. Otherwise the
  // named tenant must lie in the token's subtree: a top-tenant token may name the branch, while a
  // branch token naming the top tenant gets an empty scope, which callers turn into 401.
  const QString named = QString::fromUtf8(request.header("Wazo-Tenant")).trimmed();
  if (named.isEmpty())
    return token.tenant;
  return m_data.subtree(token.tenant).contains(named) ? named : QString();
}

FakeServer::Answer FakeServer::tenantsAnswer(const HttpRequest &request) {
  if (request.method != "GET")
    return {405, "application/json",
            compact(QJsonObject{
                {QStringLiteral("message"), QStringLiteral("The method is not allowed for the requested URL.")}})};
  const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  const TokenInfo *token = liveToken(request);
  // Needs a live token carrying the listing flag; the expired-token switch plays no part here.
  if (!token || !token->listsTenants)
    return {401, "application/json",
            compact(QJsonObject{
                {QStringLiteral("message"), QStringLiteral("Unauthorized")},
                {QStringLiteral("error_id"), QStringLiteral("unauthorized")},
                {QStringLiteral("details"),
                 QJsonObject{{QStringLiteral("invalid_token"), QString::fromLatin1(request.header("X-Auth-Token"))},
                             {QStringLiteral("reason"), QStringLiteral("not_found_or_expired")},
                             {QStringLiteral("required_access"), QStringLiteral("auth.tenants.read")}}},
                {QStringLiteral("timestamp"), now}})};
  const QString scope = scopeOf(request, *token);
  if (scope.isEmpty())
    return {401, "application/json",
            compact(QJsonObject{
                {QStringLiteral("message"), QStringLiteral("Unauthorized tenant")},
                {QStringLiteral("error_id"), QStringLiteral("unauthorized-tenant")},
                {QStringLiteral("details"),
                 QJsonObject{{QStringLiteral("tenant_uuid"), QString::fromUtf8(request.header("Wazo-Tenant"))}}},
                {QStringLiteral("timestamp"), now}})};
  const TenantSet visible = m_data.subtree(scope);
  QList<FakeTenant> shown;
  // Taken from the visible subtree in dataset order, then sorted; QString's < compares UTF-16 code
  // units, so the order is case-sensitive and "Head office" comes before "Lyon branch".
  for (const FakeTenant &t : std::as_const(m_data.tenants))
    if (visible.contains(t.uuid))
      shown.append(t);
  // Sorted by name, the service's default order.
  std::sort(shown.begin(), shown.end(), [](const FakeTenant &a, const FakeTenant &b) { return a.name < b.name; });
  QJsonArray items;
  for (const FakeTenant &t : std::as_const(shown))
    items.append(QJsonObject{{QStringLiteral("uuid"), t.uuid},
                             {QStringLiteral("name"), t.name},
                             {QStringLiteral("slug"), t.slug},
                             {QStringLiteral("parent_uuid"), t.parentUuid},
                             {QStringLiteral("contact"), QJsonValue::Null},
                             {QStringLiteral("phone"), QJsonValue::Null},
                             {QStringLiteral("domain_names"), QJsonArray()},
                             {QStringLiteral("address"), QJsonObject{{QStringLiteral("line_1"), QJsonValue::Null},
                                                                     {QStringLiteral("line_2"), QJsonValue::Null},
                                                                     {QStringLiteral("city"), QJsonValue::Null},
                                                                     {QStringLiteral("state"), QJsonValue::Null},
                                                                     {QStringLiteral("country"), QJsonValue::Null},
                                                                     {QStringLiteral("zip_code"), QJsonValue::Null}}}});
  // total and filtered both count the items shown, since no filtering options are read.
  return {200, "application/json",
          compact(QJsonObject{{QStringLiteral("total"), items.size()},
                              {QStringLiteral("filtered"), items.size()},
                              {QStringLiteral("items"), items}})};
}

QString FakeServer::command(const QJsonObject &command) {
  // Every reply is one line starting with "ok" or "error"; most commands answer a bare "ok",
  // release adds a count, apply adds the status and state adds the dataset as compact JSON.
  const QString name = command.value(QStringLiteral("cmd")).toString();
  QString error;
  if (name == QLatin1String("fault")) {
    const auto fault = FakeFault::fromJson(command, &error);
    if (!fault)
      return QStringLiteral("error ") + error;
    // Appended after existing faults, so a new fault applies only where no earlier one matches
    // first.
    m_faults.append(*fault);
  } else if (name == QLatin1String("release")) {
    // Answered as of now: a change made while they were held shows.
    const QList<Held> held = std::exchange(m_held, {});
    // m_held is emptied before anything is sent; entries whose connection is null are skipped yet
    // still counted in the reply.
    for (const Held &h : held)
      if (h.connection)
        send(h.connection, answer(h.request, h.peer));
    return QStringLiteral("ok ") + QString::number(held.size());
  } else if (name == QLatin1String("clear-faults")) {
    // Clearing faults also turns the expired-token switch off; held requests stay held until
    // release.
    m_faults.clear();
    m_expiredTokens = false;
  } else if (name == QLatin1String("expired-token")) {
    // With no "on" field the switch turns on.
    m_expiredTokens = command.value(QStringLiteral("on")).toBool(true);
  } else if (name == QLatin1String("expire-tokens")) {
    // The tokens issued so far reach their end now; later ones live on.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Every token issued so far, the second administrator's included, gets expiry now; apply
    // re-inserts that one with a fresh expiry on its next run.
    for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it)
      it.value().expiry = now;
  } else if (name == QLatin1String("credentials")) {
    // A missing login or password becomes an empty string, which then has to match exactly.
    m_login = command.value(QStringLiteral("login")).toString();
    m_password = command.value(QStringLiteral("password")).toString();
  } else if (name == QLatin1String("login-tenant")) {
    const QString tenant = command.value(QStringLiteral("tenant")).toString();
    // An empty tenant skips the dataset check; list_tenants defaults to true, and tokens already
    // issued keep their tenant.
    if (!tenant.isEmpty() && !m_data.hasTenant(tenant))
      return QStringLiteral("error unknown tenant '%1'").arg(tenant);
    setLoginTenant(tenant, command.value(QStringLiteral("list_tenants")).toBool(true));
  } else if (name == QLatin1String("clear-record")) {
    // The file is truncated but stays open in append mode, so the next record starts the file
    // afresh with seq 1.
    if (m_record.isOpen())
      m_record.resize(0);
    m_sequence = 0;
  } else if (name == QLatin1String("apply")) {
    // Another administrator's request: its own token, not recorded, no
    // faults.
    HttpRequest request;
    // The request bypasses handle, so it is neither recorded nor matched against faults, and goes
    // straight to answer. Its token is re-inserted each time for the top tenant with tenant
    // listing, so it survives expire-tokens, though the expired-token switch still refuses it.
    request.method = command.value(QStringLiteral("method")).toString().toUpper().toLatin1();
    request.target = command.value(QStringLiteral("path")).toString().toLatin1();
    request.version = "HTTP/1.1";
    request.body = command.value(QStringLiteral("body")).toString().toUtf8();
    request.headers = {{"X-Auth-Token", m_otherAdminToken.toLatin1()}, {"Content-Type", "application/json"}};
    m_tokens.insert(m_otherAdminToken,
                    {QDateTime::currentDateTimeUtc().addSecs(DefaultExpiration), m_data.tenantUuid, true});
    const Answer a = answer(request, QHostAddress::LocalHost);
    // Any 2xx counts as success; otherwise the reply carries the status and the response body.
    if (a.status / 100 != 2)
      return QStringLiteral("error %1 %2").arg(a.status).arg(QString::fromUtf8(a.body));
    return QStringLiteral("ok %1").arg(a.status);
  } else if (name == QLatin1String("state")) {
    return QStringLiteral("ok ") + QString::fromUtf8(compact(m_data.toJson()));
  } else if (name == QLatin1String("load")) {
    std::optional<FakeData> data;
    // A "users" key selects generation, an absent subtenant_users meaning no branch; otherwise the
    // "file" path is loaded. Only the dataset is replaced: tokens, faults, held requests and
    // credentials stay.
    if (command.contains(QStringLiteral("users")))
      data = FakeData::generate(command.value(QStringLiteral("users")).toInt(),
                                command.value(QStringLiteral("subtenant_users")).toInt());
    else
      data = loadDatasetFile(command.value(QStringLiteral("file")).toString(), &error);
    if (!data)
      return QStringLiteral("error ") + error;
    m_data = std::move(*data);
  } else {
    return QStringLiteral("error unknown command '%1'").arg(name);
  }
  return QStringLiteral("ok");
}

// Fresh reads of one user or one incoming call.

#include "APIWazoFresh.h"
#include "APIWazoHttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// A member as text: strings as they are, integers in decimal; anything else
// is no text.
bool textOf(const QJsonValue &value, QString &out) {
  // Strings pass unchanged, so an id the exchange sends as "12" reads the same as the number 12.
  if (value.isString()) {
    out = value.toString();
    return true;
  }
  if (value.isDouble()) {
    // JSON numbers reach Qt as doubles; the cast to qint64 drops any fraction, so 12 gives "12"
    // and 12.7 also gives "12".
    out = QString::number(qint64(value.toDouble()));
    return true;
  }
  return false;
}

// Runs the GET and parses its body; fills state and reason for every way
// it can fail.
template <class Fresh>
QJsonObject readItem(const TOProtoTypePBX &port, const QString &token, const QString &path, TRestSession *session,
                     Fresh &fresh) {
  QString content;
  TResExtract res;
  TRestAnswer answer;
  RestGet(port, token, path, content, res, session, &answer);
  // Failed is set before any check, so every early return leaves it; only the callers' final step
  // sets Found.
  fresh.state = TFreshState::Failed;
  fresh.status = answer.status;
  if (res.iRes != 0) {
    // Only a 404 counts as Missing; no answer or any other status stays Failed. A reason is set on
    // every failure path, and that is what the callers test.
    if (answer.status == 404)
      fresh.state = TFreshState::Missing;
    fresh.reason = ExchangeReason(answer);
    return {};
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
  // A parse error also yields a document that is not an object, so it falls under the same reason
  // as an array at the top level.
  if (!doc.isObject()) {
    fresh.reason = QStringLiteral("the answer is not a JSON object");
    return {};
  }
  return doc.object();
}

} // namespace

TFreshUser ReadUserFresh(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &UserId,
                         TRestSession *Session) {
  TFreshUser fresh;
  const QJsonObject item = readItem(PortConfig, Token, wazopaths::user(UserId), Session, fresh);
  // The reason is the only failure signal: on failure readItem returns an empty object, which
  // would otherwise read as a user with no members.
  if (!fresh.reason.isEmpty())
    return fresh;
  const QJsonValue callerId = item.value(QLatin1String("caller_id"));
  const QJsonValue permissions = item.value(QLatin1String("call_permissions"));
  // caller_id may be null, which toString turns into empty text, but no other type;
  // call_permissions must be an array, even an empty one.
  if (!(callerId.isString() || callerId.isNull()) || !permissions.isArray()) {
    fresh.reason = QStringLiteral("the answer is not a user");
    return fresh;
  }
  fresh.callerId = callerId.toString();
  fresh.firstname = item.value(QLatin1String("firstname")).toString();
  fresh.lastname = item.value(QLatin1String("lastname")).toString();
  fresh.email = item.value(QLatin1String("email")).toString();
  // Ids and names are appended in step, so index i of both lists is the same permission; a missing
  // name adds empty text, while an id that is neither text nor a number fails the whole read.
  for (const QJsonValue &p : permissions.toArray()) {
    QString id;
    if (!textOf(p.toObject().value(QLatin1String("id")), id)) {
      fresh.reason = QStringLiteral("the answer is not a user");
      return fresh;
    }
    fresh.permissionIds << id;
    fresh.permissionNames << p.toObject().value(QLatin1String("name")).toString();
  }
  fresh.state = TFreshState::Found;
  return fresh;
}

TFreshIncall ReadIncallFresh(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &IncallId,
                             TRestSession *Session) {
  TFreshIncall fresh;
  const QJsonObject item = readItem(PortConfig, Token, wazopaths::incall(IncallId), Session, fresh);
  if (!fresh.reason.isEmpty())
    return fresh;
  // A missing destination gives an empty object, whose type is undefined and fails the check
  // below.
  const QJsonObject destination = item.value(QLatin1String("destination")).toObject();
  const QJsonValue type = destination.value(QLatin1String("type"));
  const QJsonValue extensions = item.value(QLatin1String("extensions"));
  // Absent or null extensions read as no numbers; any other type that is not an array fails.
  if (!type.isString() || !(extensions.isArray() || extensions.isUndefined() || extensions.isNull())) {
    fresh.reason = QStringLiteral("the answer is not an incoming call");
    return fresh;
  }
  fresh.destinationType = type.toString();
  // A user_id is required only for "user" destinations; other types leave userId empty.
  if (fresh.destinationType == QLatin1String("user") &&
      !textOf(destination.value(QLatin1String("user_id")), fresh.userId)) {
    fresh.reason = QStringLiteral("the answer is not an incoming call");
    return fresh;
  }
  for (const QJsonValue &e : extensions.toArray())
    fresh.numbers << e.toObject().value(QLatin1String("exten")).toString();
  fresh.state = TFreshState::Found;
  return fresh;
}

QString CallerIdNumber(const QString &callerId) {
  // Group 2 is the optional number with its leading space: "\"Alice Martin\" <1234>" gives "
  // <1234>", while "\"Alice\" <12a>" does not match and gives empty text.
  static const QRegularExpression form(QStringLiteral(R"re(^"(.*)"( <\+?\d+>)?$)re"));
  const QRegularExpressionMatch match = form.match(callerId);
  return match.hasMatch() ? match.captured(2) : QString();
}

QString CallerIdFor(const QString &firstname, const QString &lastname, const QString &currentCallerId) {
  // For example, Bob, Lee and "\"Old Name\" <42>" give "\"Bob Lee\" <42>"; when the current caller
  // id has no number, the result is only the quoted names.
  return u'"' + firstname + u' ' + lastname + u'"' + CallerIdNumber(currentCallerId);
}

/*
 * Turns an exchange answer into one line of text: known 401 refusals are reworded without the
 * token, and other error bodies are cut down to their first text, masked and capped. FailureReason
 * puts local outcomes of a request (cancel, keyring, certificate, refused address) ahead of
 * anything the exchange said. Both ExchangeReason and FailureReason try RefusalInPlainWords before
 * FirstErrorText, so a recognised refusal does not reach the status line with its token in it.
 */
#include "ErrorTexts.h"

#include "Secrets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Long enough for any field error the exchange gives; an odd body does not
// flood the status line.
constexpr qsizetype MaxErrorText = 300;

// A string is taken as it is, an array by its first element and an object as compact JSON;
// numbers, booleans and null give the empty text. Runs of whitespace collapse to one blank, and a
// 350-character text becomes its first 300 characters followed by an ellipsis.
QString errorTextOf(const QJsonValue &value) {
  QString text;
  if (value.isString())
    text = value.toString();
  else if (value.isArray() && !value.toArray().isEmpty())
    return errorTextOf(value.toArray().first());
  else if (value.isObject())
    text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  text = text.simplified();
  if (text.size() > MaxErrorText)
    text = text.left(MaxErrorText) + QChar(0x2026);
  return text;
}

} // namespace

QString RefusalInPlainWords(const TRestAnswer &answer) {
  if (answer.status != 401)
    return {};
  const QString http = QStringLiteral(" (HTTP 401)");
  // A body that is not JSON, or that is an array, gives an empty object here, so the tenant check
  // falls through to the array form.
  const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
  // The authentication service: a tenant the login may not see.
  const QJsonObject object = doc.object();
  const QString tenant =
      object.value(QStringLiteral("details")).toObject().value(QStringLiteral("tenant_uuid")).toString();
  if (!tenant.isEmpty())
    return QStringLiteral("the login may not see tenant ") + tenant + http;
  // The configuration service names the token, the right it checked and,
  // with a Wazo-Tenant, the tenant: ('<token>', 'confd.users.read', '<tenant>').
  if (!doc.isArray() || doc.array().isEmpty())
    return {};
  // The token may be empty, the right may not, and the tenant is optional: "('',
  // 'confd.users.read')" reads as no token sent.
  static const QRegularExpression refusal(QStringLiteral(R"(^\('([^']*)', '([^']+)'(?:, '([^']*)')?\)$)"));
  const QRegularExpressionMatch m = refusal.match(doc.array().first().toString().trimmed());
  if (!m.hasMatch())
    return {};
  const QString right = m.captured(2);
  if (m.captured(1).isEmpty())
    return QStringLiteral("no token was sent for the right ") + right + http;
  if (!m.hasCaptured(3) || m.captured(3).isEmpty())
    return QStringLiteral("the login lacks the right ") + right + http;
  // confd.users.read -> "read users"; confd.users.12.update -> "update users/12".
  QStringList parts = right.split(u'.');
  // confd.users.12.update splits into four parts: confd is dropped, update becomes the action, and
  // users/12 is what is left. A right of one part keeps that part and reads as "may not use".
  if (parts.size() >= 2 && parts.first() == QLatin1String("confd"))
    parts.removeFirst();
  const QString action = parts.size() >= 2 ? parts.takeLast() : QStringLiteral("use");
  return QStringLiteral("the login may not ") + action + u' ' + parts.join(u'/') + QStringLiteral(" of tenant ") +
         m.captured(3) + http;
}

QString ExchangeReason(const TRestAnswer &answer) {
  if (answer.status == 0)
    return QStringLiteral("no answer");
  const QString plain = RefusalInPlainWords(answer);
  if (!plain.isEmpty())
    return plain;
  // Masking comes after extraction, so a secret quoted in the exchange's own text does not reach
  // the caller.
  const QString text = MaskSecrets(FirstErrorText(answer.body));
  return text.isEmpty() ? QString::number(answer.status) : QString::number(answer.status) + u' ' + text;
}

// When both "reason" and "message" are present, "reason" wins; a member of any other JSON type is
// passed over.
QString FirstErrorText(const QByteArray &Body) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(Body, &error);
  if (error.error != QJsonParseError::NoError)
    return {};
  if (doc.isArray())
    return doc.array().isEmpty() ? QString() : errorTextOf(doc.array().first());
  const QJsonObject object = doc.object();
  for (const char *member : {"reason", "message"}) {
    const QJsonValue value = object.value(QLatin1String(member));
    if (value.isString() || value.isArray())
      return errorTextOf(value);
  }
  return {};
}

// Local outcomes are checked before the answer, so a cancel reads as a cancel whatever status came
// back; an address refusal carries its own sentence in sRes.
QString FailureReason(const TResExtract &Result, const TRestAnswer &Answer) {
  if (Result.iRes == catalogue::Cancelled)
    return QStringLiteral("cancelled by the user");
  if (Result.iRes == catalogue::KeyringRefused)
    return QStringLiteral("the keyring refused the password");
  if (Result.iRes == catalogue::CertificateChanged)
    return QStringLiteral("the exchange's certificate changed since it was trusted; run the connection test to "
                          "trust the new one");
  if (Result.iRes == catalogue::CertificateNotTrusted)
    return QStringLiteral("the exchange's certificate is not trusted yet: open the configuration and run the "
                          "connection test");
  if (Result.iRes == catalogue::AddressRefused)
    return Result.sRes;
  if (Answer.status == 0)
    return ResultText(Result);
  const QString plain = RefusalInPlainWords(Answer);
  if (!plain.isEmpty())
    return plain;
  QString reason = QStringLiteral("HTTP ") + QString::number(Answer.status);
  const QString text = MaskSecrets(FirstErrorText(Answer.body));
  if (!text.isEmpty())
    reason += QStringLiteral(": ") + text;
  return reason;
}

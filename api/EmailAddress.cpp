#include "EmailAddress.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr int MaxEmailLength = 254;

const QRegularExpression &localPart() {
  static const QRegularExpression re(
      QStringLiteral(
          "^(?:[-!#$%&'*+/=?^`{}|~\\w]+(?:\\.[-!#$%&'*+/=?^`{}|~\\w]+)*"
          "|\"(?:[\\x01-\\x08\\x0b\\x0c\\x0e-\\x1f!#-\\[\\]-\\x7f]|\\\\[\\x01-\\x09\\x0b\\x0c\\x0e-\\x7f])*\")"
          "\\z"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

const QRegularExpression &domainPart() {
  static const QRegularExpression re(
      QStringLiteral("^(?:(?:[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?\\.)+(?:[A-Z]{2,6}|[A-Z0-9-]{2,})"
                     "|\\[(?:25[0-5]|2[0-4]\\d|[0-1]?\\d?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|[0-1]?\\d?\\d)){3}\\])\\z"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

} // namespace

bool IsAcceptedEmail(const QString &address) {
  if (address.isEmpty() || address.toUcs4().size() > MaxEmailLength)
    return false;
  const qsizetype at = address.lastIndexOf(u'@');
  if (at < 0)
    return false;
  const QString local = address.left(at);
  const QString domain = address.mid(at + 1);
  if (!localPart().match(local).hasMatch())
    return false;
  if (domain == QLatin1String("localhost") || domainPart().match(domain).hasMatch())
    return true;
  const QString ace = QString::fromLatin1(QUrl::toAce(domain));
  return !ace.isEmpty() && domainPart().match(ace).hasMatch();
}

/*
 * Keeps one token with its age and whether it has served a request, and compares the age with a
 * renewal age taken from the token request's expiration or from a test override.
 */
#include "HeldToken.h"

#include "APIWazoHttp.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
int renewalAge = -1; // the default
} // namespace

int TokenLifetimeMs() {
  static const int lifetime =
      QJsonDocument::fromJson(TokenRequestBody).object().value(QLatin1String("expiration")).toInt() * 1000;
  return lifetime;
}

int TokenRenewalAgeMs() {
  return renewalAge >= 0 ? renewalAge : qMax(0, TokenLifetimeMs() - TokenRenewalMarginMs);
}

void SetTokenRenewalAge(int ms) {
  renewalAge = ms;
}

void THeldToken::take(const QString &token) {
  m_token = token;
  m_age.start();
  m_used = false;
}

void THeldToken::clear() {
  m_token.clear();
  m_age.invalidate();
  m_used = false;
}

const QString &THeldToken::use() {
  m_used = true;
  return m_token;
}

bool THeldToken::due() const {
  // A token that was just taken is not due until use() has sent it once; after clear(), the
  // invalid timer keeps it from ever being due.
  return m_used && m_age.isValid() && m_age.elapsed() >= TokenRenewalAgeMs();
}

QString THeldToken::renewalLine() const {
  return QStringLiteral("Token %1 s old: a new one before the next request").arg(m_age.elapsed() / 1000);
}

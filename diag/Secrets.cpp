#include "Secrets.h"

#include <QMutex>
#include <QStringList>

#include <algorithm>

namespace {
// A token lives for one operation; a few dozen cover every one that may
// still show up in a late answer.
constexpr int KeptSecrets = 64;

QMutex secretsLock;
QStringList secrets; // most recent first

QStringList current() {
  const QMutexLocker lock(&secretsLock);
  return secrets;
}
} // namespace

void RememberSecret(const QString &secret) {
  if (secret.size() < MinSecretLength)
    return;
  const QMutexLocker lock(&secretsLock);
  secrets.removeAll(secret);
  secrets.prepend(secret);
  while (secrets.size() > KeptSecrets)
    secrets.removeLast();
}

void ForgetSecrets() {
  const QMutexLocker lock(&secretsLock);
  secrets.clear();
}

QString MaskSecrets(const QString &text) {
  QString out = text;
  // Longest first: a password that holds a shorter secret is hidden whole.
  QStringList known = current();
  std::sort(known.begin(), known.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
  for (const QString &secret : known)
    out.replace(secret, QLatin1String(SecretMask));
  return out;
}

QByteArray MaskSecretsUtf8(const QByteArray &utf8) {
  QStringList known = current();
  std::sort(known.begin(), known.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
  QByteArray out = utf8;
  for (const QString &secret : known) {
    const QByteArray s = secret.toUtf8();
    if (out.contains(s))
      out.replace(s, SecretMask);
  }
  return out;
}

/*
 * Applies the trust rules of the header. DecideCertificateTrust weighs a pin against a vouched
 * certificate, and the fingerprint helpers produce and compare the SHA-256 form that the pin
 * stores. ExchangeTlsConfiguration sets the protocol, the suites and the authorities for every
 * request, and AddressRefusal screens the address before anything is sent. CertificateDescription
 * and AddressForTrace produce text for people and for trace lines. TrustPresentedCertificate
 * stores a newly trusted fingerprint in the settings.
 */
#include "CertificateTrust.h"

#include "traces.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSslCipher>
#include <QUrl>

#include <utility>

TTrustDecision DecideCertificateTrust(const QSslCertificate &certificate, bool vouched, const QString &pinnedSha256) {
  const bool pinned = !pinnedSha256.trimmed().isEmpty();
  // With a pin but no certificate the decision is Changed, so nothing is sent, exactly as for a
  // certificate that differs from the pin.
  if (certificate.isNull())
    return pinned ? TTrustDecision::Changed : TTrustDecision::NotTrustedYet;
  if (pinned)
    return SameFingerprint(CertificateFingerprint(certificate), pinnedSha256) ? TTrustDecision::Pinned
                                                                              : TTrustDecision::Changed;
  return vouched ? TTrustDecision::Vouched : TTrustDecision::NotTrustedYet;
}

QString TServerCertificate::fingerprint() const {
  return CertificateFingerprint(Certificate);
}

QString CertificateFingerprint(const QSslCertificate &certificate) {
  if (certificate.isNull())
    return {};
  // A 32-byte digest gives 32 upper-case hex pairs joined by ':'.
  return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool SameFingerprint(const QString &a, const QString &b) {
  // Drops only ':' and whitespace and upper-cases the rest, so "ab:cd" and "AB CD" compare equal;
  // any other character stays in and counts.
  const auto bare = [](const QString &text) {
    QString hex;
    for (QChar c : text)
      if (c != QLatin1Char(':') && !c.isSpace())
        hex += c.toUpper();
    return hex;
  };
  const QString left = bare(a);
  // An empty left side never matches, not even another empty one.
  return !left.isEmpty() && left == bare(b);
}

namespace {
// The usual parts of a name, most specific first.
QString distinguishedName(const QSslCertificate &certificate, bool issuer) {
  // A part may hold several values, and each value becomes its own entry, such as "CN=…", in this
  // order.
  static const std::pair<QSslCertificate::SubjectInfo, const char *> Parts[] = {
      {QSslCertificate::CommonName, "CN"},          {QSslCertificate::OrganizationalUnitName, "OU"},
      {QSslCertificate::Organization, "O"},         {QSslCertificate::LocalityName, "L"},
      {QSslCertificate::StateOrProvinceName, "ST"}, {QSslCertificate::CountryName, "C"}};
  QStringList parts;
  for (const auto &[info, name] : Parts) {
    const QStringList values = issuer ? certificate.issuerInfo(info) : certificate.subjectInfo(info);
    for (const QString &value : values)
      parts << QLatin1String(name) + QLatin1Char('=') + value;
  }
  return parts.join(QStringLiteral(", "));
}

QString utcText(const QDateTime &when) {
  return when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

// TLS 1.3 suites are all AEAD with ephemeral keys; of TLS 1.2, those with
// an ephemeral (EC)DH exchange, a certificate, and GCM or ChaCha20-Poly1305.
bool forwardSecretAead(const QSslCipher &cipher) {
  // Suite names beginning "TLS_" are taken as TLS 1.3 suites and accepted without the checks
  // below.
  if (cipher.name().startsWith(QLatin1String("TLS_")))
    return true;
  const QString exchange = cipher.keyExchangeMethod();
  const QString authentication = cipher.authenticationMethod();
  const QString encryption = cipher.encryptionMethod();
  return (exchange == QLatin1String("ECDH") || exchange == QLatin1String("DH")) &&
         (authentication == QLatin1String("RSA") || authentication == QLatin1String("ECDSA")) &&
         (encryption.startsWith(QLatin1String("AESGCM")) || encryption.startsWith(QLatin1String("CHACHA20")));
}
} // namespace

QStringList CertificateDescription(const QSslCertificate &certificate) {
  return {QStringLiteral("Subject: ") + distinguishedName(certificate, false),
          QStringLiteral("Issuer: ") + distinguishedName(certificate, true),
          QStringLiteral("Valid from ") + utcText(certificate.effectiveDate()) + QStringLiteral(" to ") +
              utcText(certificate.expiryDate()),
          QStringLiteral("SHA-256: ") + CertificateFingerprint(certificate)};
}

QSslConfiguration ExchangeTlsConfiguration(const QString &pinnedSha256) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  QList<QSslCipher> ciphers;
  for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers())
    if (forwardSecretAead(cipher))
      ciphers << cipher;
  // Only the suites that pass forwardSecretAead are offered, so the list may be empty when the TLS
  // library supports none of them.
  tls.setCiphers(ciphers);
  if (!pinnedSha256.trimmed().isEmpty())
    tls.setCaCertificates({});
  return tls;
}

QString AddressRefusal(const QString &url) {
  const QUrl address(url);
  // Without a scheme the HTTP client sends nothing anyway, and says why.
  if (!address.scheme().isEmpty() && address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    return QStringLiteral("the exchange's address must begin with https://: the login, the password and the token "
                          "go only over verified TLS");
  // User info in the address is refused even over https.
  if (!address.userInfo().isEmpty())
    return QStringLiteral("the exchange's address holds a user name or password: write them in Login and Password, "
                          "not in the address");
  return {};
}

QString AddressForTrace(const QString &url) {
  const QUrl address(url);
  // Returned word for word when it has no user info and no '@'; otherwise QUrl rebuilds it without
  // the user info.
  if (address.userInfo().isEmpty() && !url.contains(QLatin1Char('@')))
    return url;
  return address.adjusted(QUrl::RemoveUserInfo).toString();
}

QString TrustPresentedCertificate(TOProtoTypePBX &PortConfig, const TServerCertificate &Presented) {
  const QString before = PortConfig.PB_CERT_SHA256();
  // The old value is read before it is replaced, so that the trace and the return value can name
  // it.
  PortConfig.SetPB_CERT_SHA256(Presented.fingerprint());
  // An empty previous pin, after trimming, means the certificate is trusted for the first time.
  if (before.trimmed().isEmpty())
    TraceLine(QStringLiteral("Certificate trusted on first use: ") + AddressForTrace(PortConfig.PB_HTTP_BASE_URL()) +
              QStringLiteral(", SHA-256 ") + Presented.fingerprint());
  else
    TraceLine(QStringLiteral("Certificate trusted by the administrator: ") +
              AddressForTrace(PortConfig.PB_HTTP_BASE_URL()) + QStringLiteral(", SHA-256 ") + Presented.fingerprint() +
              QStringLiteral(" in place of ") + before);
  return before;
}

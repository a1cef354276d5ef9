#pragma once
// Whether the exchange may receive the login, the password and the token:
// the one place where the address, the TLS session and the exchange's
// certificate are judged. The request code asks these functions before
// anything leaves the machine; the connection test and the reload read the
// decision the request recorded.
//
// The rules, in order:
// - the address must be https:// and hold no user name or password;
// - the session is TLS 1.2 or later with a forward-secret AEAD suite;
// - a certificate whose fingerprint is trusted (pinned) is accepted, and
//   with a fingerprint pinned nothing else is: not even a certificate that
//   an authority of this system vouches for (an exchange whose certificate
//   changes is asked about, as SSH asks about a changed host key);
// - without a pin, a certificate that an authority of this system vouches
//   for is accepted; any other is not trusted yet and gets nothing until
//   the administrator has looked at it in the connection test.

#include "OPortDesc.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

enum class TTrustDecision {
  Vouched,       // no pin; an authority of this system vouches for it
  Pinned,        // the trusted fingerprint
  NotTrustedYet, // no pin, no authority: nothing is sent
  Changed,       // a pin names another certificate: nothing is sent
};

// The one decision. `vouched`: the system's authorities and the host name
// accept the certificate. A null certificate is never trusted.
TTrustDecision DecideCertificateTrust(const QSslCertificate &certificate, bool vouched, const QString &pinnedSha256);
inline bool TrustAccepted(TTrustDecision decision) {
  return decision == TTrustDecision::Vouched || decision == TTrustDecision::Pinned;
}

// What one request learned of the exchange's certificate.
struct TServerCertificate {
  QSslCertificate Certificate; // as presented; null when no handshake got that far
  bool Validated = false;      // vouched for by the system's authorities and the host name
  bool Refused = false;        // not trusted: the request was not sent
  QString Trusted;             // the fingerprint that was trusted when it was refused
  TTrustDecision Decision = TTrustDecision::NotTrustedYet;

  // Trust rests on the fingerprint alone: a certificate was presented and
  // no authority vouched for it.
  bool needsFingerprint() const { return !Certificate.isNull() && !Validated; }
  // Refused because no fingerprint is trusted yet: the connection test asks.
  bool notTrustedYet() const { return Refused && Decision == TTrustDecision::NotTrustedYet && !Certificate.isNull(); }
  QString fingerprint() const;
};

// SHA-256 fingerprint as `openssl x509 -fingerprint -sha256` prints it:
// upper-case hex pairs joined by ":". Empty for a null certificate.
QString CertificateFingerprint(const QSslCertificate &certificate);
// Two fingerprints name the same certificate: letter case, ":" and blanks
// do not count. An empty one matches nothing.
bool SameFingerprint(const QString &a, const QString &b);
// Subject, issuer, validity and fingerprint, one line each, for people.
QStringList CertificateDescription(const QSslCertificate &certificate);

// The TLS settings of every request to the exchange: the default
// configuration's authorities (none when a fingerprint is pinned, so that
// the pin alone decides), TLS 1.2 or later, forward-secret AEAD suites.
QSslConfiguration ExchangeTlsConfiguration(const QString &pinnedSha256);

// Why nothing may be sent to this address (plain http, another scheme, a
// user name or password in it); empty when it may. An address without a
// scheme is left to the HTTP client, which refuses it.
QString AddressRefusal(const QString &url);
// The address without user name and password, for trace lines.
QString AddressForTrace(const QString &url);

// The administrator trusts the presented certificate: its fingerprint is
// stored in PortConfig and one trace line says so (the caller saves the
// settings). Returns the fingerprint trusted before, empty at first use.
QString TrustPresentedCertificate(TOProtoTypePBX &PortConfig, const TServerCertificate &Presented);

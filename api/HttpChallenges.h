#pragma once
// The two questions the HTTP client asks during a request: the server's
// challenge for credentials and the exchange's certificate. The answer to
// the second is CertificateTrust.h's decision, recorded for the caller.

#include "CertificateTrust.h"

#include <QObject>
#include <QSslCertificate>
#include <QString>

class QNetworkAccessManager;
class QNetworkRequest;

// Who asks for credentials.
enum class TAuthTargetType { Server, Proxy };

// Holder of the credentials of one request and of the two callbacks that the
// HTTP client calls. One per request, living as long as its HTTP client.
class TEnHTTPClient : public QObject {
  Q_OBJECT
public:
  explicit TEnHTTPClient(QObject *owner = nullptr);

  QString UserName;   // from PB_HTTP_USERNAME
  QString Password;   // from PB_HTTP_PASSW
  QString SocksPort;  // from PB_HTTP_NUMPORT; informative, the URL's port wins
  QString CertSha256; // from PB_CERT_SHA256: the certificate trusted for this exchange

  // A server challenge gets UserName and Password; a proxy challenge gets
  // nothing. Abort and persistence are left as they come.
  void NetHTTPClient1AuthEvent(const QObject *Sender, TAuthTargetType AnAuthTarget, const QString &ARealm,
                               const QString &AURL, QString &AUserName, QString &APassword, bool &AbortAuth,
                               bool &Persistence);
  // Called for a certificate that the system's authorities and the host
  // name do not vouch for, or for any certificate once a fingerprint is
  // pinned (CertificateTrust.h): accepted only when its SHA-256 fingerprint
  // is the trusted one. A refusal ends the handshake, so nothing of the
  // request leaves the machine.
  void NetHTTPClientValidateServerCertificate(const QObject *Sender, const QNetworkRequest &ARequest,
                                              const QSslCertificate &Certificate, bool &Accepted);

  // What the exchange presented on this request's connection, and the
  // decision taken on it.
  TServerCertificate Presented;

  // Routes the manager's authentication (server and proxy) and certificate
  // signals to the two callbacks above.
  void bindTo(QNetworkAccessManager &client);
};

/*
 * Answers the network manager's credential and certificate questions for one request: bindTo
 * connects the manager's signals to handlers that call the two callbacks and record in Presented
 * what the server showed. sslErrors decides and records when the system's own checks failed, and
 * encrypted records the certificate only when nothing has been recorded yet.
 */
#include "HttpChallenges.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslError>

TEnHTTPClient::TEnHTTPClient(QObject *owner) : QObject(owner) {}

void TEnHTTPClient::NetHTTPClient1AuthEvent(const QObject *, TAuthTargetType AnAuthTarget, const QString &,
                                            const QString &, QString &AUserName, QString &APassword, bool &, bool &) {
  // For a proxy the outputs stay empty, which is why the proxy handler below sets no credentials.
  if (AnAuthTarget != TAuthTargetType::Server)
    return; // no proxy credentials are ever given
  AUserName = UserName;
  APassword = Password;
}

void TEnHTTPClient::NetHTTPClientValidateServerCertificate(const QObject *, const QNetworkRequest &,
                                                           const QSslCertificate &Certificate, bool &Accepted) {
  // False tells the decision that the authorities did not vouch, as in the sslErrors handler that
  // calls this.
  Accepted = TrustAccepted(DecideCertificateTrust(Certificate, false, CertSha256));
}

void TEnHTTPClient::bindTo(QNetworkAccessManager &client) {
  connect(&client, &QNetworkAccessManager::authenticationRequired, this,
          [this, &client](QNetworkReply *reply, QAuthenticator *authenticator) {
            QString user, password;
            bool abort = false, persistence = false;
            NetHTTPClient1AuthEvent(&client, TAuthTargetType::Server, authenticator->realm(), reply->url().toString(),
                                    user, password, abort, persistence);
            // Marks the request as answered by the scheme the server named, so
            // the bare-401 repetition does not send the credentials again.
            reply->setProperty("larkspanChallengeAnswered", true);
            if (!abort) {
              authenticator->setUser(user);
              authenticator->setPassword(password);
            }
          });
  connect(&client, &QNetworkAccessManager::proxyAuthenticationRequired, this,
          [this, &client](const QNetworkProxy &proxy, QAuthenticator *authenticator) {
            QString user, password;
            bool abort = false, persistence = false;
            NetHTTPClient1AuthEvent(&client, TAuthTargetType::Proxy, authenticator->realm(), proxy.hostName(), user,
                                    password, abort, persistence);
            if (!abort && !user.isEmpty()) {
              authenticator->setUser(user);
              authenticator->setPassword(password);
            }
          });
  // Decided during the handshake, before the request is written: a refused
  // certificate leaves the credentials and the token on this machine.
  connect(&client, &QNetworkAccessManager::sslErrors, this,
          [this, &client](QNetworkReply *reply, const QList<QSslError> &errors) {
            // The peer certificate can still be null at this point, so the first error that
            // carries a certificate is used instead.
            QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
            for (qsizetype i = 0; certificate.isNull() && i < errors.size(); ++i)
              certificate = errors.at(i).certificate();
            bool accepted = false;
            NetHTTPClientValidateServerCertificate(&client, reply->request(), certificate, accepted);
            Presented.Certificate = certificate;
            Presented.Validated = false;
            Presented.Decision = DecideCertificateTrust(certificate, false, CertSha256);
            Presented.Refused = !accepted;
            // Trusted holds the pinned fingerprint only when the certificate was refused; it is
            // empty when the certificate was accepted.
            Presented.Trusted = accepted ? QString() : CertSha256;
            // Without this call the handshake fails and the request is never written.
            if (accepted)
              reply->ignoreSslErrors();
          });
  // Without errors there was no question to ask: the authorities vouch.
  connect(&client, &QNetworkAccessManager::encrypted, this, [this](QNetworkReply *reply) {
    // encrypted also fires after errors were ignored, so a certificate already recorded by the
    // sslErrors handler keeps its decision and Validated stays false.
    if (!Presented.Certificate.isNull())
      return; // already decided by the handler above
    Presented.Certificate = reply->sslConfiguration().peerCertificate();
    Presented.Validated = true;
    Presented.Decision = DecideCertificateTrust(Presented.Certificate, true, CertSha256);
  });
}

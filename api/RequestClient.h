#pragma once
// Inside the API client: one request from set-up to release, and the
// HTTP client a TRestSession shares between several (the public part is in
// APIWazoHttp.h).

#include "APIWazoHttp.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;

// One request of the API client, from set-up to release: the holder of the
// credentials, a fresh HTTP client, and the reply of the last attempt.
class RequestClient {
public:
  // `bareChallenge`: a 401 that names no scheme is the token service's
  // challenge. Only the token request takes it so; to the configuration
  // service a 401 means a refused token, and the password must not go there.
  RequestClient(const TOProtoTypePBX &port, int connectTimeout, int responseTimeout, bool bareChallenge = false,
                TRestSession *session = nullptr);

  // Release order: request body, HTTP client (with its replies), holder.
  ~RequestClient();

  RequestClient(const RequestClient &) = delete;
  RequestClient &operator=(const RequestClient &) = delete;

  void setBody(const QByteArray &body) { m_body = body; }

  // Sends and waits. For the token request, a 401 to an attempt without
  // credentials is the exchange's challenge (it names no scheme, so Qt does
  // not take it as one): the same request goes once more with a Basic
  // header; the answer to that one stands.
  void send(const QNetworkRequest &request, const QByteArray &verb);

  QNetworkReply *reply() const { return m_reply; }
  // What the exchange showed when this request's connection was set up
  // (nothing, over a connection that a session had set up before).
  const TServerCertificate &presented() const { return certificates()->Presented; }
  // The exchange showed a certificate that is not trusted.
  bool refused() const { return presented().Refused; }
  qint32 refusal() const {
    return presented().Decision == TTrustDecision::NotTrustedYet ? catalogue::CertificateNotTrusted
                                                                 : catalogue::CertificateChanged;
  }
  // The operation was cancelled while the request waited.
  bool cancelled() const { return m_cancelled; }

  // The exchange answered with a status; otherwise the HTTP client failed
  // (name resolution, connection, TLS, time-out, invalid URL).
  bool answered() const;

  int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
  QByteArray responseBody() const { return m_replyBody; }
  QByteArray contentType() const { return m_reply->rawHeader("Content-Type"); }

  QString errorMessage() const;
  QString errorKind() const;

private:
  TEnHTTPClient *certificates() const { return m_session ? m_session->client() : m_client; }

  void attempt(const QNetworkRequest &request, const QByteArray &verb);

  TEnHTTPClient *m_client;
  QNetworkAccessManager *m_http;
  QNetworkReply *m_reply = nullptr;
  QByteArray m_body;
  QByteArray m_replyBody;
  int m_connectTimeout;
  int m_responseTimeout;
  bool m_timedOut = false;
  bool m_cancelled = false;
  int m_timeoutHit = 0;
  bool m_bareChallenge;
  TRestSession *m_session;
};

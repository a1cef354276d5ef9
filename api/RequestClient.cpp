#include "RequestClient.h"

#include "APIWazoCancel.h"

#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

// The largest announced length that a body's room is made for in advance;
// beyond it the room grows with what arrives.
constexpr qint64 MaxBodyReserved = qint64(256) << 20;

RequestClient::RequestClient(const TOProtoTypePBX &port, int connectTimeout, int responseTimeout, bool bareChallenge,
                             TRestSession *session)
    : m_client(new TEnHTTPClient(nullptr)), m_http(session ? session->manager() : new QNetworkAccessManager),
      m_connectTimeout(connectTimeout), m_responseTimeout(responseTimeout), m_bareChallenge(bareChallenge),
      m_session(session) {
  m_client->UserName = port.PB_HTTP_USERNAME();
  m_client->Password = port.PB_HTTP_PASSW();
  m_client->SocksPort = port.PB_HTTP_NUMPORT();
  if (!m_session)
    m_client->bindTo(*m_http); // a session's client answers certificates itself and gets no credentials
  // Whoever answers the certificates holds the request to the trusted one.
  certificates()->CertSha256 = port.PB_CERT_SHA256();
}

RequestClient::~RequestClient() {
  m_body.clear();
  if (m_session)
    m_session->setRunning(nullptr, false);
  delete m_reply;
  if (!m_session)
    delete m_http;
  delete m_client;
}

void RequestClient::send(const QNetworkRequest &request, const QByteArray &verb) {
  certificates()->Presented = TServerCertificate();
  QNetworkRequest secured = request;
  secured.setSslConfiguration(ExchangeTlsConfiguration(certificates()->CertSha256));
  attempt(secured, verb);
  if (refused()) {
    const QString address =
        request.url()
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    if (presented().Decision == TTrustDecision::NotTrustedYet)
      TraceLine(QStringLiteral("Certificate not trusted yet: ") + address + QStringLiteral(" presented SHA-256 ") +
                presented().fingerprint() + QStringLiteral("; nothing sent"));
    else
      TraceLine(QStringLiteral("Certificate refused: ") + address + QStringLiteral(" presented SHA-256 ") +
                presented().fingerprint() + QStringLiteral(", trusted SHA-256 ") + presented().Trusted +
                QStringLiteral("; nothing sent"));
    return;
  }
  if (m_cancelled || !m_bareChallenge || !answered() || status() != 401 ||
      m_reply->property("larkspanChallengeAnswered").toBool())
    return;
  QString user, password;
  bool abort = false, persistence = false;
  m_client->NetHTTPClient1AuthEvent(m_http, TAuthTargetType::Server, QString(), request.url().toString(), user,
                                    password, abort, persistence);
  if (abort)
    return;
  QNetworkRequest withCredentials = secured;
  withCredentials.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
  attempt(withCredentials, verb);
}

bool RequestClient::answered() const {
  if (!m_reply || m_timedOut || m_cancelled)
    return false;
  const QNetworkReply::NetworkError error = m_reply->error();
  if (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
    return false; // transport and proxy errors, even after a status line
  return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QString RequestClient::errorMessage() const {
  if (refused() && presented().Decision == TTrustDecision::NotTrustedYet)
    return QStringLiteral("The exchange's certificate is not trusted yet");
  if (refused())
    return QStringLiteral("The exchange's certificate changed");
  if (m_timedOut)
    return QStringLiteral("No answer within %1 ms").arg(m_timeoutHit);
  return m_reply ? m_reply->errorString() : QString();
}

QString RequestClient::errorKind() const {
  const auto error =
      m_timedOut ? QNetworkReply::TimeoutError : (m_reply ? m_reply->error() : QNetworkReply::UnknownNetworkError);
  return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

void RequestClient::attempt(const QNetworkRequest &request, const QByteArray &verb) {
  delete m_reply;
  m_reply = nullptr;
  m_replyBody.clear();
  m_timedOut = false;
  m_cancelled = false;

  if (verb == "GET")
    m_reply = m_http->get(request);
  else if (verb == "PUT")
    m_reply = m_http->put(request, m_body);
  else if (verb == "DELETE")
    m_reply = m_http->deleteResource(request);
  else
    m_reply = m_http->sendCustomRequest(request, verb, m_body); // no Content-Type of ours

  // Our own timer, so that a time-out reads as one and not as a cancel.
  QTimer timer;
  timer.setSingleShot(true);
  int running = m_connectTimeout;
  QObject::connect(&timer, &QTimer::timeout, m_reply, [this, &running] {
    m_timedOut = true;
    m_timeoutHit = running;
    m_reply->abort();
  });
  auto restart = [&timer, &running](int ms) {
    running = ms;
    timer.start(ms);
  };
  QObject::connect(m_reply, &QNetworkReply::requestSent, &timer, [this, restart] { restart(m_responseTimeout); });
  QObject::connect(m_reply, &QNetworkReply::metaDataChanged, &timer, [this, restart] { restart(m_responseTimeout); });
  QObject::connect(m_reply, &QNetworkReply::downloadProgress, &timer, [this, restart] { restart(m_responseTimeout); });
  QObject::connect(m_reply, &QNetworkReply::uploadProgress, &timer, [this, restart] { restart(m_responseTimeout); });
  restart(m_connectTimeout);
  // The network thread stops reading the socket while this much waits to
  // be taken: a busy window then never has a list queued in pieces beside
  // the room made for it.
  m_reply->setReadBufferSize(qint64(1) << 20);
  // The body is taken as it arrives, so that the reply's own buffer never
  // holds a second copy of a big list, into room made once for the length
  // announced: grown by doubling, the old and the new block of a list of
  // tens of megabytes would be held together.
  QObject::connect(m_reply, &QIODevice::readyRead, &timer, [this] {
    if (m_replyBody.isEmpty()) {
      const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
      if (announced > 0 && announced <= MaxBodyReserved)
        m_replyBody.reserve(qsizetype(announced));
    }
    m_replyBody += m_reply->readAll();
  });

  if (m_session) {
    m_session->setRunning(m_reply, verb == "GET");
    if (m_session->cancelled())
      m_reply->abort();
  }
  if (!m_reply->isFinished()) {
    // Timers, sockets and repaints run; user input waits for a trace line,
    // unless the program lets its Cancel control through (and nothing
    // else) with a filter of its own, or a session's cancel must get
    // through.
    QEventLoop loop;
    QObject::connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    const TWaitRegistration registration([this] {
      m_cancelled = true;
      m_reply->abort();
    });
    loop.exec(m_session || waitInputFiltered() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }
  if (m_session)
    m_session->setRunning(nullptr, false);
  timer.stop();
  if (m_reply->isOpen())
    m_replyBody += m_reply->readAll();
}

TRestSession::TRestSession() : m_http(new QNetworkAccessManager), m_client(new TEnHTTPClient(nullptr)) {
  m_client->bindTo(*m_http);
}

TRestSession::~TRestSession() {
  delete m_http;
  delete m_client;
}

QNetworkAccessManager *TRestSession::manager() {
  return m_http;
}

void TRestSession::setRunning(QNetworkReply *reply, bool abortable) {
  m_running = reply;
  m_runningAbortable = abortable;
}

void TRestSession::cancel() {
  m_cancelled = true;
  if (m_running && m_runningAbortable)
    m_running->abort();
}

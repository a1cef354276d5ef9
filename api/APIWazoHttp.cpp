#include "APIWazoHttp.h"

#include "APIWazoCancel.h"

#include "LarkspanError.h"
#include "PasswordStore.h"
#include "Secrets.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringDecoder>
#include <QTimer>

#include <memory>
#include <utility>

const char *const TokenRequestBody = "{\"expiration\":30}";

// The largest announced length that a body's room is made for in advance;
// beyond it the room grows with what arrives.
constexpr qint64 MaxBodyReserved = qint64(256) << 20;

TEnHTTPClient::TEnHTTPClient(QObject *owner) : QObject(owner) {}

void TEnHTTPClient::NetHTTPClient1AuthEvent(const QObject *, TAuthTargetType AnAuthTarget, const QString &,
                                            const QString &, QString &AUserName, QString &APassword, bool &, bool &) {
  if (AnAuthTarget != TAuthTargetType::Server)
    return; // no proxy credentials are ever given
  AUserName = UserName;
  APassword = Password;
}

void TEnHTTPClient::NetHTTPClientValidateServerCertificate(const QObject *, const QNetworkRequest &,
                                                           const QSslCertificate &Certificate, bool &Accepted) {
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
            QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
            for (qsizetype i = 0; certificate.isNull() && i < errors.size(); ++i)
              certificate = errors.at(i).certificate();
            bool accepted = false;
            NetHTTPClientValidateServerCertificate(&client, reply->request(), certificate, accepted);
            Presented.Certificate = certificate;
            Presented.Validated = false;
            Presented.Decision = DecideCertificateTrust(certificate, false, CertSha256);
            Presented.Refused = !accepted;
            Presented.Trusted = accepted ? QString() : CertSha256;
            if (accepted)
              reply->ignoreSslErrors();
          });
  // Without errors there was no question to ask: the authorities vouch.
  connect(&client, &QNetworkAccessManager::encrypted, this, [this](QNetworkReply *reply) {
    if (!Presented.Certificate.isNull())
      return; // already decided by the handler above
    Presented.Certificate = reply->sslConfiguration().peerCertificate();
    Presented.Validated = true;
    Presented.Decision = DecideCertificateTrust(Presented.Certificate, true, CertSha256);
  });
}

namespace {

// One request of the API client, from set-up to release: the holder of the
// credentials, a fresh HTTP client, and the reply of the last attempt.
class RequestClient {
public:
  // `bareChallenge`: a 401 that names no scheme is the token service's
  // challenge. Only the token request takes it so; to the configuration
  // service a 401 means a refused token, and the password must not go there.
  RequestClient(const TOProtoTypePBX &port, int connectTimeout, int responseTimeout, bool bareChallenge = false,
                TRestSession *session = nullptr)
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

  // Release order: request body, HTTP client (with its replies), holder.
  ~RequestClient() {
    m_body.clear();
    if (m_session)
      m_session->setRunning(nullptr, false);
    delete m_reply;
    if (!m_session)
      delete m_http;
    delete m_client;
  }

  RequestClient(const RequestClient &) = delete;
  RequestClient &operator=(const RequestClient &) = delete;

  void setBody(const QByteArray &body) { m_body = body; }

  // Sends and waits. For the token request, a 401 to an attempt without
  // credentials is the exchange's challenge (it names no scheme, so Qt does
  // not take it as one): the same request goes once more with a Basic
  // header; the answer to that one stands.
  void send(const QNetworkRequest &request, const QByteArray &verb) {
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
  bool answered() const {
    if (!m_reply || m_timedOut || m_cancelled)
      return false;
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
      return false; // transport and proxy errors, even after a status line
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  }

  int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
  QByteArray responseBody() const { return m_replyBody; }
  QByteArray contentType() const { return m_reply->rawHeader("Content-Type"); }

  QString errorMessage() const {
    if (refused() && presented().Decision == TTrustDecision::NotTrustedYet)
      return QStringLiteral("The exchange's certificate is not trusted yet");
    if (refused())
      return QStringLiteral("The exchange's certificate changed");
    if (m_timedOut)
      return QStringLiteral("No answer within %1 ms").arg(m_timeoutHit);
    return m_reply ? m_reply->errorString() : QString();
  }

  QString errorKind() const {
    const auto error =
        m_timedOut ? QNetworkReply::TimeoutError : (m_reply ? m_reply->error() : QNetworkReply::UnknownNetworkError);
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
  }

private:
  TEnHTTPClient *certificates() const { return m_session ? m_session->client() : m_client; }

  void attempt(const QNetworkRequest &request, const QByteArray &verb) {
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
    QObject::connect(m_reply, &QNetworkReply::downloadProgress, &timer,
                     [this, restart] { restart(m_responseTimeout); });
    QObject::connect(m_reply, &QNetworkReply::uploadProgress, &timer, [this, restart] { restart(m_responseTimeout); });
    restart(m_connectTimeout);
    // The body is taken as it arrives, so that the reply's own buffer never
    // holds a second copy of a big list, into room made once for the length
    // announced: grown by doubling, the old and the new block of a list of
    // tens of megabytes would be held together.
    m_reply->setReadBufferSize(qint64(1) << 20);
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

QString charsetOf(const QByteArray &contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray part = parts.at(i).trimmed();
    const qsizetype eq = part.indexOf('=');
    if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
      continue;
    QByteArray value = part.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
      value = value.mid(1, value.size() - 2);
    return QString::fromLatin1(value);
  }
  return {};
}

// "UTF8" and "UTF7" decide alone (compared exactly); anything else leaves it
// to the charset the response declares, UTF-8 when none or an unknown one.
QString decodeBody(const QByteArray &body, const QString &encoding, const QByteArray &contentType) {
  if (encoding == QLatin1String("UTF8"))
    return QStringDecoder(QStringDecoder::Utf8)(body);
  if (encoding == QLatin1String("UTF7")) {
    QStringDecoder utf7("UTF-7");
    if (utf7.isValid())
      return utf7(body);
  }
  const QString charset = charsetOf(contentType);
  if (!charset.isEmpty()) {
    QStringDecoder declared(charset.toLatin1().constData());
    if (declared.isValid())
      return declared(body);
  }
  return QStringDecoder(QStringDecoder::Utf8)(body);
}

// decodeBody's text encoded as UTF-8. When the body would be decoded as
// UTF-8 and is valid UTF-8 without a byte-order mark (which the decoder
// drops), that is the body itself, shared rather than copied.
QByteArray decodeBodyUtf8(const QByteArray &body, const QString &encoding, const QByteArray &contentType) {
  bool asUtf8 = true;
  if (encoding != QLatin1String("UTF8")) {
    if (encoding == QLatin1String("UTF7") && QStringDecoder("UTF-7").isValid()) {
      asUtf8 = false;
    } else {
      const QString charset = charsetOf(contentType);
      if (!charset.isEmpty() && QStringDecoder(charset.toLatin1().constData()).isValid())
        asUtf8 = QStringConverter::encodingForName(charset.toLatin1().constData()) == QStringConverter::Utf8;
    }
  }
  if (asUtf8 && !body.startsWith("\xEF\xBB\xBF") && body.isValidUtf8())
    return body;
  return decodeBody(body, encoding, contentType).toUtf8();
}

// Every request after the token's goes through here.
QNetworkRequest restRequest(const TOProtoTypePBX &port, const QString &path, const QString &token) {
  QNetworkRequest request{QUrl(port.PB_HTTP_BASE_URL() + path)};
  // An empty token is left out rather than sent empty.
  if (!token.isEmpty())
    request.setRawHeader("X-Auth-Token", token.toUtf8());
  request.setRawHeader("Accept", "*/*");
  request.setRawHeader("User-Agent", "Tolvane");
  // The configuration service lists the token's own tenant unless told
  // another; the authentication service's own lists must stay unscoped.
  if (!port.PB_HTTP_TENANT().isEmpty() && wazopaths::isConfd(path))
    request.setRawHeader("Wazo-Tenant", port.PB_HTTP_TENANT().toUtf8());
  return request;
}

int restConnectLimit = RestConnectTimeout;
int restResponseLimit = RestResponseTimeout;
int tokenConnectLimit = TokenConnectTimeout;
int tokenResponseLimit = TokenResponseTimeout;

QString carriageReturn() {
  return QStringLiteral("\r");
}

// Long enough for any field error the exchange gives; an odd body does not
// flood the status line.
constexpr qsizetype MaxErrorText = 300;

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

QString RefusalInPlainWords(const TRestAnswer &answer) {
  if (answer.status != 401)
    return {};
  const QString http = QStringLiteral(" (HTTP 401)");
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
  const QString text = MaskSecrets(FirstErrorText(answer.body));
  return text.isEmpty() ? QString::number(answer.status) : QString::number(answer.status) + u' ' + text;
}

void SetRestTimeouts(int connectMs, int responseMs) {
  restConnectLimit = connectMs;
  restResponseLimit = responseMs;
}

void SetTokenTimeouts(int connectMs, int responseMs) {
  tokenConnectLimit = connectMs;
  tokenResponseLimit = responseMs;
}

namespace {
// A request that met a cancel: before it was sent, or while it waited.
void cancelledResult(TResExtract &result, const QString &method, const QString &url) {
  result.iRes = catalogue::Cancelled;
  result.sRes = QStringLiteral("Cancelled by the user: ") + method + QLatin1Char(' ') + url;
  const QString line = takeCancelTraceLine(method, url);
  if (!line.isEmpty())
    TraceLine(line);
}
// An address that may receive nothing: the result says why, one trace line
// names the address without its user information, nothing is sent.
bool refusedAddress(TResExtract &result, const QString &method, const QString &url) {
  const QString why = AddressRefusal(url);
  if (why.isEmpty())
    return false;
  result.iRes = catalogue::AddressRefused;
  result.sRes = why;
  TraceLine(QStringLiteral("Not sent: ") + method + QLatin1Char(' ') + AddressForTrace(url) + QStringLiteral(": ") +
            why);
  return true;
}
} // namespace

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

QString ResponseHeaderText(const QList<QPair<QByteArray, QByteArray>> &Headers) {
  QString text;
  for (const auto &header : Headers)
    text += QLatin1Char('|') + QString::fromLatin1(header.first) + QStringLiteral(" : ") +
            QString::fromLatin1(header.second);
  return text;
}

QString ResponseHeaderText(const QNetworkReply *Response) {
  if (!Response)
    return {};
  return ResponseHeaderText(Response->rawHeaderPairs());
}

QString JsonValueByPath(const QString &Text, const QString &Path, const QString &Default) {
  if (Text.trimmed().isEmpty())
    return Default;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(Text.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError)
    throw LarkspanError(
        QStringLiteral("JSON parse error at offset %1: %2").arg(parseError.offset).arg(parseError.errorString()));
  if (!doc.isObject())
    throw LarkspanError(QStringLiteral("JSON text is not an object"));
  const QJsonObject top = doc.object();

  if (Path.contains(QLatin1Char('.'))) {
    QJsonValue value = top;
    for (const QString &part : Path.split(QLatin1Char('.'))) {
      if (value.isNull())
        return QString(); // null on the way
      if (!value.isObject())
        return Default;
      const QJsonObject object = value.toObject();
      if (!object.contains(part))
        return QString();
      value = object.value(part);
    }
    switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      // The number in its JSON form, as the document's own writer gives it.
      const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
      return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
    case QJsonValue::Null:
      return QString();
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
      break;
    }
    return Default;
  }

  const QJsonValue member = top.value(Path);
  if (member.isObject())
    return QString::fromUtf8(QJsonDocument(member.toObject()).toJson(QJsonDocument::Compact));
  if (member.isArray())
    return QString::fromUtf8(QJsonDocument(member.toArray()).toJson(QJsonDocument::Compact));
  return Default;
}

void GetToken(const TOProtoTypePBX &PortConfig, QString &Token, TResExtract &Result, TRestAnswer *Answer,
              TServerCertificate *Presented) {
  Result.iRes = catalogue::HttpFailed;
  Result.sRes.clear();
  const QString url = PortConfig.PB_HTTP_BASE_URL().isEmpty() ? PortConfig.PB_HTTP_TOKENURL()
                                                              : PortConfig.PB_HTTP_BASE_URL() + wazopaths::Token;
  if (Answer)
    *Answer = TRestAnswer();
  if (OperationCancelled()) {
    cancelledResult(Result, QStringLiteral("POST"), url);
    return;
  }
  if (refusedAddress(Result, QStringLiteral("POST"), url))
    return;
  // Never an empty password in its place: without it nothing is sent.
  if (!ObtainPassword(PortConfig, Result))
    return;
  RememberSecret(PortConfig.PB_HTTP_PASSW());
  RequestClient client(PortConfig, tokenConnectLimit, tokenResponseLimit, true);
  try {
    client.setBody(QByteArray(TokenRequestBody));
    // No header of ours: the body goes without a Content-Type.
    client.send(QNetworkRequest{QUrl(url)}, "POST");
    if (Answer && client.answered())
      *Answer = TRestAnswer{client.status(), client.responseBody()};

    if (Presented)
      *Presented = client.presented();
    if (client.cancelled()) {
      cancelledResult(Result, QStringLiteral("POST"), url);
      return;
    }
    if (!client.answered()) {
      Result.iRes = client.refused() ? client.refusal() : catalogue::TokenNoAnswer;
      Result.sRes = QStringLiteral("E:") + client.errorMessage() + QLatin1Char('(') + client.errorKind() +
                    QStringLiteral("), (") + url + QStringLiteral("), res: ") + QString::number(Result.iRes);
    } else if (client.status() / 100 == 2) {
      Result.sRes = QStringLiteral("OK");
      Result.iRes = 0;
      Token = JsonValueByPath(decodeBody(client.responseBody(), QString(), client.contentType()),
                              QStringLiteral("data.token"), QString());
      RememberSecret(Token);
    } else {
      Result.iRes = catalogue::TokenStatus;
      const QString reason = JsonValueByPath(decodeBody(client.responseBody(), QString(), client.contentType()),
                                             QStringLiteral("reason"), QString());
      if (!reason.isEmpty())
        Result.sRes = QStringLiteral("E: ") + reason;
      else
        Result.sRes = QStringLiteral("E: POST status. :") + QString::number(client.status()) +
                      QStringLiteral(", Header : ") + ResponseHeaderText(client.reply());
    }
  } catch (...) {
    TraceLine(Result.sRes);
    throw;
  }
  TraceLine(Result.sRes);
}

void RestGetUtf8(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &Path, QByteArray &Content,
                 TResExtract &Result, TRestSession *Session, TRestAnswer *Answer) {
  Result.iRes = catalogue::HttpFailed;
  Result.sRes.clear();
  Content.clear();
  if (Answer)
    *Answer = TRestAnswer();
  const QString url = PortConfig.PB_HTTP_BASE_URL() + Path;
  if (OperationCancelled()) {
    cancelledResult(Result, QStringLiteral("GET"), url);
    return;
  }
  if (refusedAddress(Result, QStringLiteral("GET"), url)) {
    TraceLine(QString()); // the body's line, empty, as after any failed GET
    return;
  }
  RequestClient client(PortConfig, restConnectLimit, restResponseLimit, false, Session);
  try {
    client.send(restRequest(PortConfig, Path, Token), "GET");
    if (Answer && client.answered())
      *Answer = TRestAnswer{client.status(), client.responseBody()};
    if (client.cancelled()) {
      cancelledResult(Result, QStringLiteral("GET"), url);
      return;
    }
    if (!client.answered()) {
      Result.iRes = client.refused() ? client.refusal() : catalogue::NoAnswer;
      Result.sRes = QStringLiteral("Err GET : ") + client.errorKind() + QStringLiteral(": ") + client.errorMessage() +
                    QLatin1Char(':') + url + QLatin1Char(':') + QString::number(Result.iRes);
    } else {
      Result.sRes += carriageReturn() + QStringLiteral(">>GET, (") + url + QStringLiteral(") :") +
                     QString::number(client.status());
      if (client.status() / 100 == 2) {
        Result.sRes += carriageReturn() + QStringLiteral("OK, Header :") + ResponseHeaderText(client.reply());
        Content = decodeBodyUtf8(client.responseBody(), PortConfig.encoding(), client.contentType());
        Result.iRes = 0;
      } else {
        Result.iRes = catalogue::GetFailed;
        Result.sRes += carriageReturn() + QStringLiteral("E: GET, Header :") + ResponseHeaderText(client.reply());
      }
    }
  } catch (...) {
    TraceLine(Result.sRes);
    traceLineUtf8(Content);
    throw;
  }
  TraceLine(Result.sRes);
  traceLineUtf8(Content);
}

void RestGet(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &Path, QString &Content,
             TResExtract &Result, TRestSession *Session, TRestAnswer *Answer) {
  QByteArray utf8;
  try {
    RestGetUtf8(PortConfig, Token, Path, utf8, Result, Session, Answer);
  } catch (...) {
    Content = QString::fromUtf8(utf8);
    throw;
  }
  Content = QString::fromUtf8(utf8);
}

void RestSend(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &Path, const QString &Body,
              const QString &Method, TResExtract &Result, TRestSession *Session, TRestAnswer *Answer) {
  const QString method = Method.isEmpty() ? QStringLiteral("PUT") : Method;
  Result.iRes = catalogue::HttpFailed;
  Result.sRes.clear();
  if (Answer)
    *Answer = TRestAnswer();
  const QString url = PortConfig.PB_HTTP_BASE_URL() + Path;
  if (method != QLatin1String("PUT") && method != QLatin1String("DELETE")) {
    // No caller sends anything else; refuse it rather than guess.
    Result.sRes = QStringLiteral("E: ") + method + QStringLiteral(" : unsupported method: (") + url +
                  QStringLiteral("): ") + QString::number(catalogue::HttpFailed);
    TraceLine(Result.sRes);
    return;
  }
  if (OperationCancelled()) {
    cancelledResult(Result, method, url);
    return;
  }
  if (refusedAddress(Result, method, url))
    return;
  RequestClient client(PortConfig, restConnectLimit, restResponseLimit, false, Session);
  try {
    if (method == QLatin1String("PUT"))
      client.setBody(Body.toUtf8());
    QNetworkRequest request = restRequest(PortConfig, Path, Token);
    request.setRawHeader("Content-Type", "application/json");
    client.send(request, method.toLatin1());
    if (Answer && client.answered())
      *Answer = TRestAnswer{client.status(), client.responseBody()};
    if (client.cancelled()) {
      cancelledResult(Result, method, url);
      return;
    }
    if (!client.answered()) {
      Result.iRes = client.refused() ? client.refusal() : catalogue::NoAnswer;
      Result.sRes = QStringLiteral("E: ") + method + QStringLiteral(" : ") + client.errorKind() + QStringLiteral(": ") +
                    client.errorMessage() + QStringLiteral(": (") + url + QStringLiteral("): ") +
                    QString::number(Result.iRes);
    } else {
      TraceLine(QStringLiteral(">REST: ") + method + QLatin1Char(',') + url);
      Result.sRes += carriageReturn() + QStringLiteral(">>") + method + QStringLiteral(", (") + url +
                     QStringLiteral(") :") + QString::number(client.status());
      if (client.status() / 100 == 2) {
        Result.sRes += carriageReturn() + QStringLiteral("OK:") + method + QStringLiteral(", Header :") +
                       ResponseHeaderText(client.reply());
        Result.iRes = 0;
      } else {
        Result.iRes = catalogue::GetFailed;
        Result.sRes += carriageReturn() + QStringLiteral("E: ") + method + QStringLiteral(", Header :") +
                       ResponseHeaderText(client.reply());
      }
    }
  } catch (...) {
    TraceLine(Result.sRes);
    throw;
  }
  TraceLine(Result.sRes);
}

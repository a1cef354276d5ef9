/*
 * Runs the three kinds of request to the exchange: the token POST, GETs, and PUT or DELETE writes,
 * each through a RequestClient made for the call and handed the session when one is given. Every
 * request follows the same order: reset Result and Answer, return at once when the operation is
 * cancelled or the address is refused, send, then sort the reply into cancelled, unanswered, 2xx
 * or another status. restRequest builds the headers shared by GETs and writes; the token POST goes
 * without them. Once sent, an answered or unanswered request traces Result.sRes, and each catch
 * block traces it before rethrowing, so a throw keeps the line. The time-out limits are file
 * state, changed only through SetRestTimeouts and SetTokenTimeouts.
 */
#include "APIWazoHttp.h"

#include "APIWazoCancel.h"
#include "BodyCharset.h"
#include "RequestClient.h"

#include "PasswordStore.h"
#include "Secrets.h"

#include <QNetworkReply>
#include <QNetworkRequest>

const char *const TokenRequestBody = "{\"expiration\":30}";

namespace {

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

// Read when each RequestClient is made, so a change applies to requests started after it, not to
// one already waiting.
int restConnectLimit = RestConnectTimeout;
int restResponseLimit = RestResponseTimeout;
int tokenConnectLimit = TokenConnectTimeout;
int tokenResponseLimit = TokenResponseTimeout;

// Separates the parts of a detail text; GET and write results begin with it, since sRes is cleared
// before the first += appends to it.
QString carriageReturn() {
  return QStringLiteral("\r");
}

// A request that met a cancel: before it was sent, or while it waited.
void cancelledResult(TResExtract &result, const QString &method, const QString &url) {
  // Used both before sending and when the client reports a cancel, so a cancelled request always
  // ends with catalogue::Cancelled; only the first request of the cancelled operation writes the
  // trace line, and later ones keep the text in sRes alone.
  result.iRes = catalogue::Cancelled;
  result.sRes = QStringLiteral("Cancelled by the user: ") + method + QLatin1Char(' ') + url;
  const QString line = takeCancelTraceLine(method, url);
  if (!line.isEmpty())
    TraceLine(line);
}
// An address that may receive nothing: the result says why, one trace line
// names the address without its user information, nothing is sent.
bool refusedAddress(TResExtract &result, const QString &method, const QString &url) {
  // An empty reason means the address may be used; the trace line goes through AddressForTrace, so
  // user information in the URL stays out of the log.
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

void SetRestTimeouts(int connectMs, int responseMs) {
  restConnectLimit = connectMs;
  restResponseLimit = responseMs;
}

void SetTokenTimeouts(int connectMs, int responseMs) {
  tokenConnectLimit = connectMs;
  tokenResponseLimit = responseMs;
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

void GetToken(const TOProtoTypePBX &PortConfig, QString &Token, TResExtract &Result, TRestAnswer *Answer,
              TServerCertificate *Presented) {
  // Result starts as a failure, so a return before any reply never reads as success.
  Result.iRes = catalogue::HttpFailed;
  Result.sRes.clear();
  // An empty base URL falls back to the separate token address; otherwise the token path is
  // appended to the base like every other request.
  const QString url = PortConfig.PB_HTTP_BASE_URL().isEmpty() ? PortConfig.PB_HTTP_TOKENURL()
                                                              : PortConfig.PB_HTTP_BASE_URL() + wazopaths::Token;
  if (Answer)
    *Answer = TRestAnswer();
  // Checked before the password is fetched, so a cancelled operation never reaches the keyring.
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
  // Uses the token limits, not the REST ones, and no session: the token request never shares
  // another request's client.
  RequestClient client(PortConfig, tokenConnectLimit, tokenResponseLimit, true);
  try {
    client.setBody(QByteArray(TokenRequestBody));
    // No header of ours: the body goes without a Content-Type.
    client.send(QNetworkRequest{QUrl(url)}, "POST");
    // Answer is filled only when a reply came; with no answer it keeps the default value set
    // above.
    if (Answer && client.answered())
      *Answer = TRestAnswer{client.status(), client.responseBody()};

    // Presented is filled whatever the outcome, a cancel or a refusal included.
    if (Presented)
      *Presented = client.presented();
    if (client.cancelled()) {
      cancelledResult(Result, QStringLiteral("POST"), url);
      return;
    }
    if (!client.answered()) {
      // A refusal by the client keeps its own code; any other missing reply becomes TokenNoAnswer,
      // and the code also ends the text.
      Result.iRes = client.refused() ? client.refusal() : catalogue::TokenNoAnswer;
      Result.sRes = QStringLiteral("E:") + client.errorMessage() + QLatin1Char('(') + client.errorKind() +
                    QStringLiteral("), (") + url + QStringLiteral("), res: ") + QString::number(Result.iRes);
    } else if (client.status() / 100 == 2) {
      Result.sRes = QStringLiteral("OK");
      Result.iRes = 0;
      // iRes 0 and "OK" are set before the body is read, so when a body that is not JSON throws
      // here, the catch traces "OK" and Token is left unchanged; a 2xx body without data.token
      // gives an empty token with result 0.
      Token = JsonValueByPath(decodeBody(client.responseBody(), QString(), client.contentType()),
                              QStringLiteral("data.token"), QString());
      RememberSecret(Token);
    } else {
      Result.iRes = catalogue::TokenStatus;
      // When the exchange names a reason, it replaces the status and header dump in the text.
      const QString reason = JsonValueByPath(decodeBody(client.responseBody(), QString(), client.contentType()),
                                             QStringLiteral("reason"), QString());
      if (!reason.isEmpty())
        Result.sRes = QStringLiteral("E: ") + reason;
      else
        Result.sRes = QStringLiteral("E: POST status. :") + QString::number(client.status()) +
                      QStringLiteral(", Header : ") + ResponseHeaderText(client.reply());
    }
  } catch (...) {
    // Traced before rethrowing, so an error while reading the answer still leaves the one trace
    // line.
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
      // For example, a status 404 gives a text of the separator, ">>GET, (" the address ") :404",
      // then the separator and "E: GET, Header :" with the headers.
      Result.sRes += carriageReturn() + QStringLiteral(">>GET, (") + url + QStringLiteral(") :") +
                     QString::number(client.status());
      if (client.status() / 100 == 2) {
        Result.sRes += carriageReturn() + QStringLiteral("OK, Header :") + ResponseHeaderText(client.reply());
        // Only a 2xx body fills Content, decoded with the port's encoding and the reply's
        // Content-Type, so a failed GET traces an empty body line.
        Content = decodeBodyUtf8(client.responseBody(), PortConfig.encoding(), client.contentType());
        Result.iRes = 0;
      } else {
        Result.iRes = catalogue::GetFailed;
        Result.sRes += carriageReturn() + QStringLiteral("E: GET, Header :") + ResponseHeaderText(client.reply());
      }
    }
  } catch (...) {
    TraceLine(Result.sRes);
    // The body line is written even when throwing, so the trace keeps the detail line followed by
    // the body line.
    traceLineUtf8(Content);
    throw;
  }
  TraceLine(Result.sRes);
  traceLineUtf8(Content);
}

void RestGet(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &Path, QString &Content,
             TResExtract &Result, TRestSession *Session, TRestAnswer *Answer) {
  QByteArray utf8;
  // Content is set from the UTF-8 bytes on the throw path too, so it holds what was read before
  // the exception.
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
  // An empty Method means PUT; the test below compares exactly, so "put" in lower case is refused.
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
    // Only PUT carries a body; a DELETE goes with the JSON Content-Type but nothing to send.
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
      // Written only once a reply arrived, so an unanswered write leaves the detail line alone in
      // the trace.
      TraceLine(QStringLiteral(">REST: ") + method + QLatin1Char(',') + url);
      Result.sRes += carriageReturn() + QStringLiteral(">>") + method + QStringLiteral(", (") + url +
                     QStringLiteral(") :") + QString::number(client.status());
      if (client.status() / 100 == 2) {
        Result.sRes += carriageReturn() + QStringLiteral("OK:") + method + QStringLiteral(", Header :") +
                       ResponseHeaderText(client.reply());
        Result.iRes = 0;
      } else {
        // A write answered outside 2xx shares catalogue::GetFailed with a GET answered outside
        // 2xx.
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

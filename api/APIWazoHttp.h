#pragma once
// Lowest layer of the exchange's API client: one HTTP exchange per call, the
// authentication token, and the two REST operations every list and every
// change goes through.
//
// Each call creates its own QNetworkAccessManager and TEnHTTPClient and
// releases both when it returns: nothing is pooled, no credentials or token
// outlive the call. The wait is synchronous but keeps timers and repaints
// running (user input waits until a trace line lets it through).
//
// Network and HTTP failures are values in the TResExtract; only a body that
// is not JSON, where JSON is read here (the token answer), escapes as
// LarkspanError.

#include "OPortDesc.h"
#include "traces.h"
#include "WazoPaths.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// What one request learned of the exchange's certificate.
struct TServerCertificate {
  QSslCertificate Certificate; // as presented; null when no handshake got that far
  bool Validated = false;      // vouched for by the system's authorities and the host name
  bool Refused = false;        // not the trusted one: the request was not sent
  QString Trusted;             // the fingerprint that was trusted when it was refused

  // Trust rests on the fingerprint alone: a certificate was presented and
  // no authority vouched for it.
  bool needsFingerprint() const { return !Certificate.isNull() && !Validated; }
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
  // Called only for a certificate that the system's authorities and the
  // host name do not vouch for. Accepted when no fingerprint is trusted yet
  // (first use; the caller decides whether to store it) or when its SHA-256
  // fingerprint is the trusted one. A refusal ends the handshake, so
  // nothing of the request leaves the machine.
  void NetHTTPClientValidateServerCertificate(const QObject *Sender, const QNetworkRequest &ARequest,
                                              const QSslCertificate &Certificate, bool &Accepted);

  // What the exchange presented on this request's connection, and the
  // decision taken on it.
  TServerCertificate Presented;

  // Routes the manager's authentication (server and proxy) and certificate
  // signals to the two callbacks above.
  void bindTo(QNetworkAccessManager &client);
};

// Several requests of one operation (a batch of changes) over one HTTP
// client, so that connections and TLS sessions are reused instead of being
// set up again for every request. It holds no credentials and no token; it
// ends with the operation. While one of its requests waits, user input is
// handled too (the operation's own window is the only one that takes it),
// so that cancel() can end a running read at once.
class TRestSession {
public:
  TRestSession();
  ~TRestSession();
  TRestSession(const TRestSession &) = delete;
  TRestSession &operator=(const TRestSession &) = delete;

  // From now on no request starts; a running GET is aborted at once, a
  // running write is let finish so that its outcome is known.
  void cancel();
  bool cancelled() const { return m_cancelled; }

  // For the request code: the shared client and the request running.
  QNetworkAccessManager *manager();
  // Answers the certificates of the session's connections.
  TEnHTTPClient *client() const { return m_client; }
  void setRunning(QNetworkReply *reply, bool abortable);

private:
  QNetworkAccessManager *m_http = nullptr;
  TEnHTTPClient *m_client = nullptr;
  QNetworkReply *m_running = nullptr;
  bool m_runningAbortable = false;
  bool m_cancelled = false;
};

// What the exchange answered, for callers that report it: the status (0
// when no answer came) and the body as received.
struct TRestAnswer {
  int status = 0;
  QByteArray body;
};

// "status reason": the status, and the first text of the exchange's error
// body (a JSON array of texts, or "reason"/"message" members) when it has
// one. "no answer" without a status.
QString ExchangeReason(const TRestAnswer &answer);

// First use: no fingerprint is stored yet and the certificate did not
// validate. Stores its fingerprint in PortConfig and writes one trace line;
// the caller saves the settings. False when there was nothing to store.
bool StoreFirstUseCertificate(TOProtoTypePBX &PortConfig, const TServerCertificate &Presented);

// Time-outs in milliseconds.
constexpr int TokenConnectTimeout = 1000;
constexpr int TokenResponseTimeout = 1000;
constexpr int RestConnectTimeout = 60000;
constexpr int RestResponseTimeout = 60000;
// The limits RestGet and RestSend apply, the two above unless changed; tests
// shorten them to see a time-out without waiting a minute.
void SetRestTimeouts(int connectMs, int responseMs);

// The token request body, sent as is.
extern const char *const TokenRequestBody; // {"expiration":30}

// Why a request failed, in one sentence for the status line: "HTTP " and the
// status, then ": " and the first text of the exchange's error body when it
// has one; the catalogue sentence of the result when the exchange did not
// answer; "cancelled by the user" after a cancel; the way to trust a
// changed certificate after one was refused; "the keyring refused the
// password" when it did.
QString FailureReason(const TResExtract &Result, const TRestAnswer &Answer);

// The first text of an error body: the first string of a JSON array (the
// configuration service), of the "reason" list or the "message" member (the
// authentication service). Empty for anything else, HTML pages included.
QString FirstErrorText(const QByteArray &Body);

// Cancel of the running operation (a reload, a connection test, an update,
// a batch of changes), in one place for every caller.
//
// An operation opens a TCancelScope for as long as it runs; scopes nest (the
// configuration dialog's test inside the main window's configuration
// command). CancelOperation() cancels the innermost scope,
// CancelAllOperations() every open one (the window closes). Once a scope on
// the stack is cancelled, the request that waits is aborted at once (not at
// its time-out) and every later GetToken, RestGet and RestSend fails at once
// without sending anything, with catalogue::Cancelled. The first request
// that meets the cancel writes the one trace line "Cancelled by the user: "
// with its method and address. Callers that send several requests check
// OperationCancelled() before each further one.
class TCancelScope {
public:
  TCancelScope();
  ~TCancelScope();
  TCancelScope(const TCancelScope &) = delete;
  TCancelScope &operator=(const TCancelScope &) = delete;
  // This scope or one around it was cancelled.
  bool cancelled() const;

private:
  friend class TCancelState;
  TCancelScope *m_outer;
  bool m_cancelled = false;
  bool m_traced = false; // the "Cancelled by the user" line is written
};
void CancelOperation();
void CancelAllOperations();
// This scope or one around it was cancelled.
bool OperationCancelled();
// A request waits for the exchange now.
bool RequestWaiting();

// While a request waits, user input is held back (it is taken at the next
// trace line). A program with a Cancel control filters the input itself
// during the wait, letting only that control and Esc through: it says so
// here, and the wait then hands user input on to its filter.
void SetWaitInputFiltered(bool filtered);

// Obtains a token. Success: Token receives it (possibly empty) and Result is
// (0, "OK"). Failure: Token unchanged, Result 375 (no answer), 367 (status
// outside 2xx) or 364. Exactly one trace line; the token is never traced.
// A body that is not JSON throws LarkspanError after the trace line.
// A certificate that neither validates nor has the trusted fingerprint
// fails with 376 before anything is sent, after a trace line naming both
// fingerprints. A password kept in the keyring is read first
// (ObtainPassword); when the keyring refuses it, 378 and nothing is sent.
// Answer, when given, receives the status and the raw body; Presented what
// the exchange showed.
void GetToken(const TOProtoTypePBX &PortConfig, QString &Token, TResExtract &Result, TRestAnswer *Answer = nullptr,
              TServerCertificate *Presented = nullptr);

// GET of PB_HTTP_BASE_URL + Path. 2xx: Content is the decoded body and
// Result.iRes 0; otherwise Content empty and 363 (other status), 365 (no
// answer, invalid URL), 376 (certificate refused, nothing sent) or 364.
// Always two trace lines: the detail text,
// then Content.
// With a Session, the request goes over its shared client; Answer, when
// given, receives the status and the raw body.
void RestGet(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &Path, QString &Content,
             TResExtract &Result, TRestSession *Session = nullptr, TRestAnswer *Answer = nullptr);
// RestGet with the body as UTF-8: the same request, results and trace
// lines; Content holds what RestGet's text would hold, encoded as UTF-8. A
// UTF-8 body goes through without a copy, so a list of tens of megabytes
// is held once, not as UTF-16 besides.
void RestGetUtf8(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &Path, QByteArray &Content,
                 TResExtract &Result, TRestSession *Session = nullptr, TRestAnswer *Answer = nullptr);

// PUT (Method "PUT" or empty) of Body, or DELETE without body, to
// PB_HTTP_BASE_URL + Path, Content-Type application/json either way. The
// answer's body is read only for Answer. Result.iRes 0, 363, 365, 376 or 364; any other
// Method is refused with 364 and nothing is sent. Trace: ">REST: " line
// once answered, then the detail text.
// Session and Answer as for RestGet.
void RestSend(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &Path, const QString &Body,
              const QString &Method, TResExtract &Result, TRestSession *Session = nullptr,
              TRestAnswer *Answer = nullptr);

// Response headers as one text: "|" name " : " value for each header in the
// order received. Empty for no response.
QString ResponseHeaderText(const QNetworkReply *Response);
QString ResponseHeaderText(const QList<QPair<QByteArray, QByteArray>> &Headers);

// One value out of a JSON text. A dotted path gives the value at its end: a
// string as is, a number or true/false in JSON form, null or a member
// missing anywhere as an empty text (an object or array there as compact
// JSON); something else than an object or null on the way gives Default. A
// plain name gives the compact JSON of an object or array member, Default
// for anything else. An empty or blank text gives Default; text that is not
// JSON, or whose top level is not an object, throws LarkspanError.
QString JsonValueByPath(const QString &Text, const QString &Path, const QString &Default);

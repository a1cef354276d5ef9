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
//
// Beside it, one file a role: HttpChallenges.h answers the HTTP client's
// credential and certificate questions, RequestClient.h carries one request
// (time-outs, body, cancel), BodyCharset.h decodes bodies, ErrorTexts.h words
// the exchange's refusals, JsonPath.h reads one value out of a JSON text.
// This header includes the public ones, so callers include only it.

#include "CertificateTrust.h"
#include "ErrorTexts.h"
#include "HttpChallenges.h"
#include "JsonPath.h"
#include "OPortDesc.h"
#include "traces.h"
#include "WazoPaths.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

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

// Time-outs in milliseconds.
constexpr int TokenConnectTimeout = 1000;
constexpr int TokenResponseTimeout = 1000;
constexpr int RestConnectTimeout = 60000;
constexpr int RestResponseTimeout = 60000;
// The limits RestGet and RestSend apply, the two above unless changed; tests
// shorten them to see a time-out without waiting a minute.
void SetRestTimeouts(int connectMs, int responseMs);
// The limits GetToken applies, the two Token ones above unless changed; the
// tests against a real exchange on a loaded machine, where a token takes
// about a second to make, lengthen them.
void SetTokenTimeouts(int connectMs, int responseMs);

// The token request body, sent as is.
extern const char *const TokenRequestBody; // {"expiration":30}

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
// fails with 376 (another one is trusted) or 379 (none is trusted yet)
// before anything is sent, after a trace line naming the fingerprints. An
// address that CertificateTrust.h refuses fails with 380 and sends nothing.
// A password kept in the keyring is read first (ObtainPassword); when the
// keyring refuses it, 378 and nothing is sent. Answer, when given, receives
// the status and the raw body; Presented what the exchange showed.
void GetToken(const TOProtoTypePBX &PortConfig, QString &Token, TResExtract &Result, TRestAnswer *Answer = nullptr,
              TServerCertificate *Presented = nullptr);

// GET of PB_HTTP_BASE_URL + Path. 2xx: Content is the decoded body and
// Result.iRes 0; otherwise Content empty and 363 (other status), 365 (no
// answer, invalid URL), 376 or 379 (certificate refused, nothing sent), 380
// (address refused, nothing sent) or 364.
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
// answer's body is read only for Answer. Result.iRes 0, 363, 365, 376, 379, 380 or 364; any other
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

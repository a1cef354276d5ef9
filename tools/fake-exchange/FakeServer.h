#pragma once
// The exchange as its clients see it: the token service and the
// configuration service, answering like the real ones (bare 401 without
// WWW-Authenticate, body read before credentials, error arrays, 204 for
// writes), with every request recorded and optional faults.
//
// Record: one JSON object per line, written and flushed when a request has
// been read, before it is answered:
//   {"seq": 1, "method": "POST", "target": "/api/auth/0.1/token",
//    "path": "/api/auth/0.1/token", "query": "",
//    "headers": [["Host", "127.0.0.1:4431"], ...], "body": "{\"expiration\":30}"}
//
// Control commands (JSON objects, one per line on stdin with --control),
// each answered by one line on stdout, "ok", "ok <json>" or "error <text>":
//   {"cmd": "fault", "action": A, "path": P, "method": M, "count": N, ...}
//      A: "hang" (never answer), "hold" (answer at the next "release"),
//         "delay" ("ms"), "status" ("status"),
//         "html" (200 with an HTML page), "truncate" (half of the JSON body,
//         with a matching Content-Length), "reset" (TCP reset), "huge"
//         ("bytes" of padding in the JSON body), "respond" ("status",
//         "content_type", "body_base64", "headers": [[name, value], ...]);
//         P exact, or a prefix ending in "*";
//         M optional; N answers affected, -1 (default) for all.
//   {"cmd": "clear-faults"}
//   {"cmd": "release"}   the held requests are answered now, in order;
//                        answers "ok <count>"
//   {"cmd": "expired-token", "on": true}     every confd request gets 401
//   {"cmd": "expire-tokens"}                  the tokens issued so far expire now
//   {"cmd": "credentials", "login": L, "password": P}
//   {"cmd": "login-tenant", "tenant": T, "list_tenants": B}
//      the tenant the login belongs to (empty or absent: the top tenant)
//      and whether it holds the right to list tenants (default true); both
//      for the tokens issued from then on
//   {"cmd": "clear-record"}
//   {"cmd": "apply", "method": M, "path": P, "body": B}
//      a configuration-service request (e.g. "PUT", "/api/confd/1.1/incalls/3")
//      made by another administrator: own token, not recorded, no faults;
//      answers "ok <status>" or "error <status> <body>"
//   {"cmd": "state"}                          answers "ok <dataset json>"
//   {"cmd": "load", "file": F} / {"cmd": "load", "users": N, "subtenant_users": M}
//
// Tenants: a token belongs to its login's tenant. Configuration lists show
// the tenant named by a Wazo-Tenant header, else the token's (recurse=true
// adds the tenants below it); a Wazo-Tenant outside the token's tenant and
// those below it answers 401. Items and writes see the named tenant and
// those below it. GET /api/auth/0.1/tenants lists the token's tenant and
// those below it, 401 without the right to list tenants.

#include "FakeData.h"
#include "FakeHttp.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QPointer>

struct FakeFault {
  enum class Action { Hang, Hold, Delay, Status, Html, Truncate, Reset, Huge, Respond };
  Action action = Action::Status;
  QByteArray method; // empty: any
  QByteArray path;   // exact (no query), a prefix when it ends in "*", or with a "?" path and query exactly
  int remaining = -1;
  int ms = 0;
  int status = 500;
  qint64 bytes = 0;
  QByteArray contentType;
  QByteArray body;
  HttpHeaders headers; // extra headers of a "respond" answer

  bool matches(const QByteArray &requestMethod, const QByteArray &requestPath,
               const QByteArray &requestQuery = {}) const;
  // From a command-line text "action:path[:argument]".
  static std::optional<FakeFault> fromText(const QString &text, QString *error);
  static std::optional<FakeFault> fromJson(const QJsonObject &command, QString *error);
};

class FakeServer final : public HttpServer {
  Q_OBJECT
public:
  FakeServer(FakeData data, QString login, QString password, QObject *parent = nullptr);

  bool openRecord(const QString &fileName);
  void addFault(const FakeFault &fault) { m_faults.append(fault); }
  void setExpiredTokens(bool on) { m_expiredTokens = on; }
  // Empty: the top tenant of the data.
  void setLoginTenant(const QString &tenant, bool mayListTenants) {
    m_loginTenant = tenant;
    m_loginListsTenants = mayListTenants;
  }
  // One control command; returns the answer line.
  QString command(const QJsonObject &command);

protected:
  void handle(HttpConnection *connection, const HttpRequest &request) override;

private:
  struct Answer {
    Answer(int s = 200, QByteArray type = "application/json", QByteArray b = {}, HttpHeaders extra = {})
        : status(s), contentType(std::move(type)), body(std::move(b)), extraHeaders(std::move(extra)) {}
    int status;
    QByteArray contentType;
    QByteArray body;
    HttpHeaders extraHeaders;
  };

  void record(const HttpRequest &request);
  Answer answer(const HttpRequest &request, const QHostAddress &peer);
  Answer tokenAnswer(const HttpRequest &request, const QHostAddress &peer);
  Answer revokeAnswer(const HttpRequest &request, const QByteArray &token);
  Answer confdAnswer(const HttpRequest &request, const QByteArray &path);
  Answer tenantsAnswer(const HttpRequest &request);

  struct TokenInfo {
    QDateTime expiry; // UTC
    QString tenant;
    bool listsTenants = true;
  };
  // The live token of a request's X-Auth-Token, or null.
  const TokenInfo *liveToken(const HttpRequest &request) const;
  // The tenant a request is about: its Wazo-Tenant, else the token's; empty
  // when the header names a tenant the token may not see.
  QString scopeOf(const HttpRequest &request, const TokenInfo &token) const;
  void send(HttpConnection *connection, const Answer &answer);

  FakeData m_data;
  QString m_login;
  QString m_password;
  QHash<QString, TokenInfo> m_tokens;
  QString m_loginTenant; // empty: the top tenant
  bool m_loginListsTenants = true;
  QList<FakeFault> m_faults;
  struct Held {
    QPointer<HttpConnection> connection;
    HttpRequest request;
    QHostAddress peer;
  };
  QList<Held> m_held;
  bool m_expiredTokens = false;
  QFile m_record;
  qint64 m_sequence = 0;
  QString m_adminUuid;
  QString m_xivoUuid;
  QString m_otherAdminToken; // the "apply" command's
};

std::optional<FakeData> loadDatasetFile(const QString &fileName, QString *error);

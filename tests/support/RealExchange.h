#pragma once
// The real exchange that the tests labelled `real` talk to, named by
// LARKSPAN_REAL_URL, LARKSPAN_REAL_LOGIN, LARKSPAN_REAL_PASSWORD and
// LARKSPAN_REAL_CERT (scripts/test --real sets them), and plain HTTPS calls
// to an exchange, made with Qt Network alone so that nothing of the program
// is involved. The exchange is shared: a test writes only to items it
// created itself (createUser) and removes them afterwards.
//
//   REAL_EXCHANGE_OR_SKIP(real);            // in initTestCase()
//   const RealUser u = real.createUser(QStringLiteral("Ada"), QStringLiteral("Larkspan"));

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

#include <optional>

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

struct RawAnswer {
  int status = 0; // 0: no HTTP answer (see error)
  QString error;
  RawHeaders headers;
  QByteArray body;

  QByteArray header(const QByteArray &name) const;
  bool hasHeader(const QByteArray &name) const;
  QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// One request with a fresh manager. With a null `tls` the server's
// certificate is not checked (the fake's); otherwise it must verify.
RawAnswer rawCall(const QString &url, const QByteArray &method, const RawHeaders &headers, const QByteArray &body,
                  const std::optional<QSslConfiguration> &tls);

struct RealUser {
  qint64 id = 0;
  QString uuid;
  QString exten; // the extension of its line, empty without one
  QString did;   // the DID routed to it, empty without one
  qint64 incallId = 0;
};

class RealExchange {
public:
  // Null when LARKSPAN_REAL_URL is unset.
  static std::optional<RealExchange> fromEnvironment();
  static const char *skipText() {
    return "no real exchange named (LARKSPAN_REAL_URL unset): scripts/test --real runs the tests labelled real";
  }

  QString url;
  QString login;
  QString password;
  QString certFile;

  QSslConfiguration tls() const; // trusts LARKSPAN_REAL_CERT only
  // The certificate's SHA-256 fingerprint, upper-case hex pairs joined by ":".
  QString fingerprint() const;
  // The token of this test program, made once and renewed when old; empty
  // on failure (with a warning). release() revokes it: call it in
  // cleanupTestCase(), a login may hold only 100 live sessions.
  QString token() const;
  void release() const;
  // Another token, for the caller to revoke.
  QString newToken(int expiration = 60) const;
  void revoke(const QString &token) const;
  // A configuration-service request (path below /api/confd/1.1) with a fresh
  // token unless one is given; `tenant` goes into Wazo-Tenant.
  RawAnswer confd(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  const QString &tenant = {}, QString token = {}) const;
  QString tenantUuid(const QString &slug) const;
  // The id of a call permission by its exact name; 0 when absent.
  qint64 permissionId(const QString &name, const QString &tenant = {}) const;

  // A user of the login's tenant (or `tenant`) with a SIP line on `exten`
  // and, when `did` is given, an incoming call on that number routed to
  // it. Ids 0 when the exchange refused (with a warning).
  RealUser createUser(const QString &firstname, const QString &lastname, const QString &exten = {},
                      const QString &did = {}, const QString &tenant = {}) const;
  // Removes what createUser made; true when everything went.
  bool removeUser(const RealUser &user, const QString &tenant = {}) const;
  // An incoming call that rings nobody on `did`; 0 when refused.
  qint64 createFreeDid(const QString &did, const QString &tenant = {}) const;
  bool removeIncall(qint64 id, const QString &tenant = {}) const;
  // Removes the extension `exten` (and the incoming call it belongs to).
  void removeNumber(const QString &exten, const QString &tenant = {}) const;
};

#define REAL_EXCHANGE_OR_SKIP(var)                                                                                     \
  const std::optional<RealExchange> var##Found = RealExchange::fromEnvironment();                                      \
  if (!var##Found)                                                                                                     \
    QSKIP(RealExchange::skipText());                                                                                   \
  const RealExchange &var = *var##Found

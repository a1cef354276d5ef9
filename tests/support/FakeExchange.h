#pragma once
// Runs the fake exchange (the program named by LARKSPAN_FAKE_EXCHANGE) as a
// subprocess on a free loopback port, for tests that talk to it over real
// HTTPS. The fake records every request it reads; requests() gives them
// back in order, with the headers as they came over the wire.
//
//   FakeExchange fake;
//   QVERIFY2(fake.start(), qPrintable(fake.errorString()));   // 50 users
//   fake.configure(*PortConfig);                               // base URL, login, password
//   ... run the code under test ...
//   const auto posts = fake.requests("POST", "/api/auth/0.1/token");
//   QCOMPARE(posts.size(), 2);
//   QVERIFY(!posts.at(0).hasHeader("Authorization"));
//
// Faults (hang, hold, delay, status, html, truncate, reset, huge, respond) and
// other changes take effect at once, for the requests that follow.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct FakeRequest {
  int seq = 0;
  QByteArray method;
  QByteArray target; // as on the request line, query included
  QByteArray path;   // target up to "?"
  QByteArray query;
  QList<QPair<QByteArray, QByteArray>> headers; // in the order received
  QByteArray body;

  // First header of that name, compared without regard to case; null when absent.
  QByteArray header(const QByteArray &name) const;
  bool hasHeader(const QByteArray &name) const;
  QList<QByteArray> headerNames() const;
  // "METHOD target", one "Name: value" line per header, a blank line, the body.
  QString wireText() const;
};

class FakeExchange {
public:
  // Tenants of the generated data: every user of `users` is in the top
  // tenant, those of `subtenantUsers` in the branch below it.
  static constexpr const char *TopTenant = "6f3c2e1a-44b0-4d8e-9a51-0c7d2b9e4f10";
  static constexpr const char *BranchTenant = "2b7e4c90-5d1f-4a8e-b3c2-7f9e1d0a6b54";

  struct Options {
    int users = 50; // generated dataset, unless `dataset` is given
    int subtenantUsers = 0;
    QString loginTenant; // empty: the top tenant
    bool loginListsTenants = true;
    QString dataset; // a dataset file; relative names are under tests/data (testDataPath)
    QString login = QStringLiteral("admin");
    QString password = QStringLiteral("secret");
    QStringList faults; // "action:path[:argument]", applied from the start
    quint16 port = 0;   // 0: any free port
    // PEM certificate and key in place of the built-in ones; relative names
    // are under tests/data.
    QString certificate;
    QString key;
    QStringList extraArguments;
  };

  FakeExchange();
  ~FakeExchange();
  FakeExchange(const FakeExchange &) = delete;
  FakeExchange &operator=(const FakeExchange &) = delete;

  // Starts the fake and waits until it listens. False, with errorString(),
  // when it cannot.
  bool start() { return start(Options()); }
  bool start(const Options &options);
  bool startWithUsers(int users);
  bool startWithDataset(const QString &dataset);
  void stop();
  bool isRunning() const;
  QString errorString() const { return m_error; }

  QString baseUrl() const { return m_baseUrl; } // "https://127.0.0.1:PORT"
  quint16 port() const { return m_port; }
  QString login() const { return m_login; }
  QString password() const { return m_password; }
  // SHA-256 fingerprint of the certificate it presents, as the program
  // stores it in CERT_SHA256.
  QString fingerprint() const { return m_fingerprint; }

  // Points a connection description (TOProtoTypePBX or anything with the
  // same setters) at this fake, its certificate trusted as after a
  // connection test.
  template <class Port> void configure(Port &port) const {
    port.SetPB_HTTP_BASE_URL(m_baseUrl);
    port.SetPB_HTTP_USERNAME(m_login);
    port.SetPB_HTTP_PASSW(m_password);
    port.SetPB_CERT_SHA256(m_fingerprint);
  }

  // Requests read so far, in order; filtered by method and/or path (the
  // target as sent: a path with a query matches only with that query) when
  // given.
  QList<FakeRequest> requests(const QByteArray &method = {}, const QByteArray &path = {}) const;
  bool clearRequests();

  // Faults on a path (exact, or a prefix ending in "*"), for every request
  // or for the next `count`; `method` empty means any method. An exact path
  // leaves the requests with a query alone; "path?query" names one.
  bool hang(const QString &path, const QString &method = {}, int count = -1);
  // Holds the answers back until release(), which answers them in order.
  bool hold(const QString &path, const QString &method = {}, int count = -1);
  bool release();
  bool delay(const QString &path, int ms, const QString &method = {}, int count = -1);
  bool failWith(const QString &path, int status, const QString &method = {}, int count = -1);
  bool htmlPage(const QString &path, const QString &method = {}, int count = -1);
  bool truncateBody(const QString &path, const QString &method = {}, int count = -1);
  bool resetConnection(const QString &path, const QString &method = {}, int count = -1);
  bool hugeBody(const QString &path, qint64 paddingBytes, const QString &method = {}, int count = -1);
  // A fixed answer; an empty contentType sends no Content-Type header.
  bool respond(const QString &path, int status, const QByteArray &contentType, const QByteArray &body,
               const QString &method = {}, int count = -1,
               const QList<QPair<QByteArray, QByteArray>> &extraHeaders = {});
  bool expireTokens(bool on = true);
  // The tokens issued so far expire now; tokens issued later are valid.
  bool expireIssuedTokens();
  bool clearFaults(); // also ends expireTokens

  bool setCredentials(const QString &login, const QString &password);
  // The login's tenant (empty: the top one) and its right to list tenants,
  // for the tokens issued from now on.
  bool setLoginTenant(const QString &tenant, bool mayListTenants = true);
  // Replaces the data: a generated dataset or a dataset file.
  bool loadUsers(int users, int subtenantUsers = 0);
  bool loadDataset(const QString &dataset);
  // The data as the fake holds it now, in the dataset file's form.
  QJsonObject state();
  // A configuration-service request made by another administrator, e.g.
  // asOtherAdmin("PUT", "/api/confd/1.1/incalls/3", R"({"destination": {"type": "none"}})"):
  // applied at once, not recorded, untouched by faults. False, with
  // errorString(), unless the fake answered 2xx.
  bool asOtherAdmin(const QString &method, const QString &path, const QByteArray &body = {});

  // One raw control command; `answer` gets what follows "ok ".
  bool command(const QJsonObject &command, QByteArray *answer = nullptr);

private:
  bool fault(QJsonObject command, const QString &path, const QString &method, int count);
  bool readLine(QByteArray *line);

  QProcess m_process;
  QTemporaryDir m_dir;
  QString m_recordFile;
  QString m_baseUrl;
  QString m_fingerprint;
  quint16 m_port = 0;
  QString m_login;
  QString m_password;
  QString m_error;
  QByteArray m_stdout;
};

#include "FakeExchange.h"

#include "TestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslCertificate>

namespace {
// Upper bounds only: each wait returns as soon as the fake has spoken.
constexpr int StartLimitMs = 30000;
// Bounds both the wait for a reply line in readLine() and the wait for a command's bytes to be
// written.
constexpr int CommandLimitMs = 30000;
} // namespace

// A header sent with an empty value comes back as a non-null empty array, while an absent one
// returns a null array, so callers can tell the two apart; when a name repeats, only the first
// match counts.
QByteArray FakeRequest::header(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0)
      return h.second.isNull() ? QByteArray("") : h.second;
  return {};
}

bool FakeRequest::hasHeader(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

QList<QByteArray> FakeRequest::headerNames() const {
  QList<QByteArray> names;
  for (const auto &h : headers)
    names.append(h.first);
  return names;
}

// Header names and values are read as Latin-1 and the body as UTF-8; e.g. a GET of /x with the one
// header Host: h gives "GET /x\nHost: h\n\n".
QString FakeRequest::wireText() const {
  QString text = QString::fromLatin1(method + ' ' + target) + QLatin1Char('\n');
  for (const auto &h : headers)
    text += QString::fromLatin1(h.first + ": " + h.second) + QLatin1Char('\n');
  text += QLatin1Char('\n');
  text += QString::fromUtf8(body);
  return text;
}

FakeExchange::FakeExchange() = default;

FakeExchange::~FakeExchange() {
  stop();
}

bool FakeExchange::startWithUsers(int users) {
  Options options;
  options.users = users;
  return start(options);
}

bool FakeExchange::startWithDataset(const QString &dataset) {
  Options options;
  options.dataset = dataset;
  return start(options);
}

// Calls stop() first, so starting again replaces a running fake instead of leaving it behind; the
// error is reset so errorString() reflects only this attempt.
bool FakeExchange::start(const Options &options) {
  stop();
  m_error.clear();
  const QString program = qEnvironmentVariable("LARKSPAN_FAKE_EXCHANGE");
  if (program.isEmpty()) {
    m_error = QStringLiteral("LARKSPAN_FAKE_EXCHANGE is not set (run the test through ctest)");
    return false;
  }
  if (!m_dir.isValid()) {
    m_error = QStringLiteral("no temporary directory for the request record");
    return false;
  }
  // The record lives in the object's temporary directory, so a restart reuses the same path;
  // removing the old file keeps requests() from returning the previous run's traffic.
  m_recordFile = m_dir.filePath(QStringLiteral("requests.jsonl"));
  QFile::remove(m_recordFile);
  m_login = options.login;
  m_password = options.password;

  QStringList arguments{QStringLiteral("--control"),
                        QStringLiteral("--port"),
                        QString::number(options.port),
                        QStringLiteral("--login"),
                        options.login,
                        QStringLiteral("--password"),
                        options.password,
                        QStringLiteral("--record"),
                        m_recordFile};
  // A dataset file takes precedence: when one is named, the user counts are not passed at all.
  if (!options.dataset.isEmpty())
    arguments << QStringLiteral("--dataset") << testDataPath(options.dataset);
  else
    arguments << QStringLiteral("--users") << QString::number(options.users) << QStringLiteral("--subtenant-users")
              << QString::number(options.subtenantUsers);
  if (!options.loginTenant.isEmpty())
    arguments << QStringLiteral("--login-tenant") << options.loginTenant;
  if (!options.loginListsTenants)
    arguments << QStringLiteral("--no-tenant-list");
  if (!options.certificate.isEmpty())
    arguments << QStringLiteral("--cert") << testDataPath(options.certificate) << QStringLiteral("--key")
              << testDataPath(options.key);
  for (const QString &fault : options.faults)
    arguments << QStringLiteral("--fault") << fault;
  arguments << options.extraArguments;

  m_stdout.clear();
  // The fake's own complaints go to the test's output.
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_process.start(program, arguments);
  if (!m_process.waitForStarted(StartLimitMs)) {
    m_error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
    return false;
  }
  QByteArray line;
  // readLine() fails either when the child has exited with nothing more to read or when it stays
  // silent for CommandLimitMs.
  if (!readLine(&line)) {
    m_error = QStringLiteral("the fake exchange ended before listening (exit code %1)").arg(m_process.exitCode());
    stop();
    return false;
  }
  static const QRegularExpression listening(QStringLiteral("^listening on (https://127\\.0\\.0\\.1:(\\d+))$"));
  const auto match = listening.match(QString::fromUtf8(line));
  if (!match.hasMatch()) {
    m_error = QStringLiteral("unexpected first line from the fake exchange: ") + QString::fromUtf8(line);
    stop();
    return false;
  }
  m_baseUrl = match.captured(1);
  // The fingerprint comes from the same PEM file the fake was told to present, or from the
  // built-in certificate beside the fake's sources when none was given.
  QFile pem(options.certificate.isEmpty()
                ? QStringLiteral(LARKSPAN_TESTS_DIR "/../tools/fake-exchange/tls/fake-exchange.crt")
                : testDataPath(options.certificate));
  // The form is upper-case hex byte pairs joined by colons, "AB:01:..."; an unreadable file leaves
  // it empty instead of failing start().
  m_fingerprint =
      pem.open(QIODevice::ReadOnly)
          ? QString::fromLatin1(
                QSslCertificate(pem.readAll(), QSsl::Pem).digest(QCryptographicHash::Sha256).toHex(':').toUpper())
          : QString();
  m_port = quint16(match.captured(2).toUInt());
  return true;
}

// Leaves the process alone when it is not running, so it can be called any number of times;
// m_error, the login and the record file stay available after the fake is gone.
void FakeExchange::stop() {
  if (m_process.state() != QProcess::NotRunning) {
    // Closing stdin ends it; kill only when it does not.
    m_process.closeWriteChannel();
    // Allows up to 5 s for a clean exit, then kills and waits up to 5 s more, so stop() blocks for
    // about 10 s at most.
    if (!m_process.waitForFinished(5000)) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }
  m_baseUrl.clear();
  m_port = 0;
}

bool FakeExchange::isRunning() const {
  return m_process.state() == QProcess::Running;
}

// Returns the next newline-terminated line without its "\n" and keeps any later bytes in m_stdout;
// e.g. a buffer "ok\nok 3\n" yields "ok" and then "ok 3" without reading from the process again.
bool FakeExchange::readLine(QByteArray *line) {
  for (;;) {
    const qsizetype end = m_stdout.indexOf('\n');
    if (end >= 0) {
      *line = m_stdout.left(end);
      m_stdout.remove(0, end + 1);
      return true;
    }
    // A child that has exited is still drained of what it wrote; the read fails only when nothing
    // is left, and a final fragment with no newline is never returned.
    if (m_process.state() != QProcess::Running && m_process.bytesAvailable() == 0)
      return false;
    if (m_process.bytesAvailable() == 0 && !m_process.waitForReadyRead(CommandLimitMs))
      return false;
    m_stdout += m_process.readAllStandardOutput();
  }
}

bool FakeExchange::command(const QJsonObject &command, QByteArray *answer) {
  if (!isRunning()) {
    m_error = QStringLiteral("the fake exchange is not running");
    return false;
  }
  m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
  m_process.waitForBytesWritten(CommandLimitMs);
  QByteArray line;
  if (!readLine(&line)) {
    m_error = QStringLiteral("no answer from the fake exchange");
    return false;
  }
  // "ok" alone yields an empty answer, because mid(3) of a two-byte array is empty; "ok {"a":1}"
  // yields {"a":1}. Any other line, such as an error message, becomes errorString() as it stands.
  if (line == "ok" || line.startsWith("ok ")) {
    if (answer)
      *answer = line.mid(3);
    return true;
  }
  m_error = QString::fromUtf8(line);
  return false;
}

// Reads the whole record file on every call, so it sees the requests recorded up to that moment; a
// missing file gives an empty list.
QList<FakeRequest> FakeExchange::requests(const QByteArray &method, const QByteArray &path) const {
  QList<FakeRequest> result;
  QFile file(m_recordFile);
  if (!file.open(QIODevice::ReadOnly))
    return result;
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (const QByteArray &line : lines) {
    // Blank lines, including the one after the final newline, and lines that are not JSON objects
    // parse to an empty object and are skipped.
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (o.isEmpty())
      continue;
    FakeRequest r;
    r.seq = o.value(QStringLiteral("seq")).toInt();
    r.method = o.value(QStringLiteral("method")).toString().toLatin1();
    r.target = o.value(QStringLiteral("target")).toString().toLatin1();
    r.path = o.value(QStringLiteral("path")).toString().toLatin1();
    r.query = o.value(QStringLiteral("query")).toString().toLatin1();
    for (const QJsonValue &h : o.value(QStringLiteral("headers")).toArray())
      r.headers.append({h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toLatin1()});
    r.body = QByteArray::fromBase64(o.value(QStringLiteral("body_base64")).toString().toLatin1());
    // The path filter compares against target, not path, so "/users" does not match a request for
    // "/users?limit=1".
    if ((method.isEmpty() || r.method == method) && (path.isEmpty() || r.target == path))
      result.append(r);
  }
  return result;
}

bool FakeExchange::clearRequests() {
  return command({{QStringLiteral("cmd"), QStringLiteral("clear-record")}});
}

// Merges the action keys that callers put in `command` with the path, an optional method and the
// count; a count of -1, the default of every public helper, is passed through unchanged.
bool FakeExchange::fault(QJsonObject command, const QString &path, const QString &method, int count) {
  command.insert(QStringLiteral("cmd"), QStringLiteral("fault"));
  command.insert(QStringLiteral("path"), path);
  if (!method.isEmpty())
    command.insert(QStringLiteral("method"), method);
  command.insert(QStringLiteral("count"), count);
  return this->command(command);
}

bool FakeExchange::hang(const QString &path, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("hang")}}, path, method, count);
}

bool FakeExchange::hold(const QString &path, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("hold")}}, path, method, count);
}

bool FakeExchange::release() {
  return command({{QStringLiteral("cmd"), QStringLiteral("release")}});
}

bool FakeExchange::delay(const QString &path, int ms, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("delay")}, {QStringLiteral("ms"), ms}}, path, method, count);
}

bool FakeExchange::failWith(const QString &path, int status, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("status")}, {QStringLiteral("status"), status}}, path, method,
               count);
}

bool FakeExchange::htmlPage(const QString &path, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("html")}}, path, method, count);
}

bool FakeExchange::truncateBody(const QString &path, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("truncate")}}, path, method, count);
}

bool FakeExchange::resetConnection(const QString &path, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("reset")}}, path, method, count);
}

// The size is sent as a JSON number, which is a double, so it stays exact only up to 2^53 bytes.
bool FakeExchange::hugeBody(const QString &path, qint64 paddingBytes, const QString &method, int count) {
  return fault({{QStringLiteral("action"), QStringLiteral("huge")}, {QStringLiteral("bytes"), double(paddingBytes)}},
               path, method, count);
}

// The body travels base64-encoded so that arbitrary bytes survive the JSON line; extra headers are
// sent as [name, value] pairs.
bool FakeExchange::respond(const QString &path, int status, const QByteArray &contentType, const QByteArray &body,
                           const QString &method, int count, const QList<QPair<QByteArray, QByteArray>> &extraHeaders) {
  QJsonArray headers;
  for (const auto &h : extraHeaders)
    headers.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
  return fault({{QStringLiteral("action"), QStringLiteral("respond")},
                {QStringLiteral("status"), status},
                {QStringLiteral("content_type"), QString::fromLatin1(contentType)},
                {QStringLiteral("body_base64"), QString::fromLatin1(body.toBase64())},
                {QStringLiteral("headers"), headers}},
               path, method, count);
}

bool FakeExchange::expireTokens(bool on) {
  return command({{QStringLiteral("cmd"), QStringLiteral("expired-token")}, {QStringLiteral("on"), on}});
}

bool FakeExchange::expireIssuedTokens() {
  return command({{QStringLiteral("cmd"), QStringLiteral("expire-tokens")}});
}

bool FakeExchange::clearFaults() {
  return command({{QStringLiteral("cmd"), QStringLiteral("clear-faults")}});
}

// The login and password kept here change only after the fake has acknowledged them, so
// configure() hands out only credentials the fake accepted.
bool FakeExchange::setCredentials(const QString &login, const QString &password) {
  if (!command({{QStringLiteral("cmd"), QStringLiteral("credentials")},
                {QStringLiteral("login"), login},
                {QStringLiteral("password"), password}}))
    return false;
  m_login = login;
  m_password = password;
  return true;
}

bool FakeExchange::loadUsers(int users, int subtenantUsers) {
  return command({{QStringLiteral("cmd"), QStringLiteral("load")},
                  {QStringLiteral("users"), users},
                  {QStringLiteral("subtenant_users"), subtenantUsers}});
}

bool FakeExchange::setLoginTenant(const QString &tenant, bool mayListTenants) {
  return command({{QStringLiteral("cmd"), QStringLiteral("login-tenant")},
                  {QStringLiteral("tenant"), tenant},
                  {QStringLiteral("list_tenants"), mayListTenants}});
}

bool FakeExchange::loadDataset(const QString &dataset) {
  return command({{QStringLiteral("cmd"), QStringLiteral("load")}, {QStringLiteral("file"), testDataPath(dataset)}});
}

// An empty object means that the command failed or that its answer was not a JSON object;
// errorString() is set only in the first case.
QJsonObject FakeExchange::state() {
  QByteArray answer;
  if (!command({{QStringLiteral("cmd"), QStringLiteral("state")}}, &answer))
    return {};
  return QJsonDocument::fromJson(answer).object();
}

bool FakeExchange::asOtherAdmin(const QString &method, const QString &path, const QByteArray &body) {
  return command(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("apply")},
                             {QStringLiteral("method"), method},
                             {QStringLiteral("path"), path},
                             {QStringLiteral("body"), QString::fromUtf8(body)}});
}

// fake-exchange: a stand-in for the exchange's token and configuration
// services, over HTTPS on the loopback, for the tests and the demo.
//
//   fake-exchange [--port P] [--users N [--subtenant-users M] | --dataset FILE]
//                 [--login-tenant UUID] [--no-tenant-list]
//                 [--login L] [--password W] [--record FILE]
//                 [--fault action:path[:argument]]... [--expired-token]
//                 [--cert FILE --key FILE] [--control]
//
// Prints "listening on https://127.0.0.1:PORT" on stdout once it accepts
// connections. With --control it reads commands from stdin (see
// FakeServer.h) and ends when stdin closes, so it never outlives the test
// that started it.

#include "FakeServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <unistd.h>

namespace {

// Yields an empty array when the file cannot be opened, so a missing certificate or key file shows
// up later as a null certificate or key rather than as a separate error; the default paths
// starting with ":/" are Qt resource paths, which QFile opens like files.
QByteArray readAll(const QString &fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every setup error in main goes through here, so any failure to start exits with status 2 after
// one line on stderr.
int fail(const QString &message) {
  std::fprintf(stderr, "fake-exchange: %s\n", qPrintable(message));
  return 2;
}

// The flush matters because stdout is usually a pipe read by the test, which would otherwise sit
// in a buffer waiting for the "listening" line or a command's answer.
void answerLine(const QString &line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Reads control commands from stdin, one JSON object per line.
void watchStdin(FakeServer *server) {
  // The notifier is a child of the server and goes with it; the pending bytes live on the heap
  // because the lambda outlives this function, and they are freed when the notifier is destroyed.
  auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, server);
  auto *pending = new QByteArray;
  QObject::connect(notifier, &QObject::destroyed, [pending] { delete pending; });
  // The server as context object drops this connection if the server is destroyed first.
  QObject::connect(notifier, &QSocketNotifier::activated, server, [server, notifier, pending] {
    char chunk[65536];
    // One read returns whatever is available, up to 64 KiB, so a command can arrive split across
    // reads or several can arrive together.
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // End of input (0) or a read error closes the control channel and quits the event loop, so the
    // process ends with its test; disabling the notifier stops it firing again on the closed
    // descriptor before the loop exits.
    if (n <= 0) {
      notifier->setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending->append(chunk, n);
    qsizetype end;
    // Only complete lines are handled; a trailing partial line stays pending for the next read,
    // e.g. after reading `{"cmd":"release"}\n{"cmd":` the release is answered and `{"cmd":` waits.
    while ((end = pending->indexOf('\n')) >= 0) {
      const QByteArray line = pending->left(end).trimmed();
      pending->remove(0, end + 1);
      // Blank lines get no answer line at all.
      if (line.isEmpty())
        continue;
      QJsonParseError error;
      const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
      // Each non-blank line gets exactly one answer line, either the server's or an error.
      answerLine(doc.isObject() ? server->command(doc.object())
                                : QStringLiteral("error not a JSON object: ") + error.errorString());
    }
  });
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("fake-exchange"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Stand-in for the exchange's token and configuration services."));
  parser.addHelpOption();
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                      QStringLiteral("port"), QStringLiteral("0"));
  const QCommandLineOption usersOption(QStringLiteral("users"), QStringLiteral("Generate a dataset of N users."),
                                       QStringLiteral("N"));
  const QCommandLineOption subtenantOption(
      QStringLiteral("subtenant-users"), QStringLiteral("Also generate M users in a sub-tenant."), QStringLiteral("M"));
  const QCommandLineOption loginTenantOption(QStringLiteral("login-tenant"),
                                             QStringLiteral("Tenant of the login (default: the top tenant)."),
                                             QStringLiteral("uuid"));
  const QCommandLineOption noTenantListOption(QStringLiteral("no-tenant-list"),
                                              QStringLiteral("The login may not list tenants (401)."));
  const QCommandLineOption datasetOption(QStringLiteral("dataset"), QStringLiteral("Serve the dataset in FILE."),
                                         QStringLiteral("file"));
  const QCommandLineOption loginOption(QStringLiteral("login"), QStringLiteral("Accepted login."),
                                       QStringLiteral("login"), QStringLiteral("admin"));
  const QCommandLineOption passwordOption(QStringLiteral("password"), QStringLiteral("Accepted password."),
                                          QStringLiteral("password"), QStringLiteral("secret"));
  const QCommandLineOption recordOption(
      QStringLiteral("record"), QStringLiteral("Append every request to FILE as a JSON line."), QStringLiteral("file"));
  const QCommandLineOption faultOption(
      QStringLiteral("fault"), QStringLiteral("Fault action:path[:argument]; repeatable."), QStringLiteral("fault"));
  const QCommandLineOption expiredOption(QStringLiteral("expired-token"),
                                         QStringLiteral("Answer 401 to every configuration request."));
  const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("PEM certificate."),
                                      QStringLiteral("file"), QStringLiteral(":/tls/fake-exchange.crt"));
  const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("PEM private key."), QStringLiteral("file"),
                                     QStringLiteral(":/tls/fake-exchange.key"));
  const QCommandLineOption controlOption(QStringLiteral("control"),
                                         QStringLiteral("Read commands from stdin; exit when it closes."));
  parser.addOptions({portOption, usersOption, subtenantOption, loginTenantOption, noTenantListOption, datasetOption,
                     loginOption, passwordOption, recordOption, faultOption, expiredOption, certOption, keyOption,
                     controlOption});
  // Exits the process on --help or on an unknown option.
  parser.process(app);

  QString error;
  std::optional<FakeData> data;
  // A dataset file wins over --users; without either, 50 users are generated, and an absent or
  // non-numeric --subtenant-users converts to 0.
  if (parser.isSet(datasetOption))
    data = loadDatasetFile(parser.value(datasetOption), &error);
  else
    data = FakeData::generate(parser.isSet(usersOption) ? parser.value(usersOption).toInt() : 50,
                              parser.value(subtenantOption).toInt());
  if (!data)
    return fail(error);

  const QSslCertificate certificate(readAll(parser.value(certOption)), QSsl::Pem);
  // The key is read as an RSA key in PEM form; any other key type leaves it null and startup
  // fails.
  const QSslKey key(readAll(parser.value(keyOption)), QSsl::Rsa, QSsl::Pem);
  if (certificate.isNull() || key.isNull())
    return fail(QStringLiteral("cannot read the certificate or the key"));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(certificate);
  tls.setPrivateKey(key);
  // The server never asks clients for a certificate.
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);

  const QString loginTenant = parser.value(loginTenantOption);
  // An unknown login tenant is rejected here, before the dataset is moved into the server.
  if (!loginTenant.isEmpty() && !data->hasTenant(loginTenant))
    return fail(QStringLiteral("unknown tenant %1").arg(loginTenant));
  FakeServer server(std::move(*data), parser.value(loginOption), parser.value(passwordOption));
  if (parser.isSet(recordOption) && !server.openRecord(parser.value(recordOption)))
    return fail(QStringLiteral("cannot open the record file %1").arg(parser.value(recordOption)));
  // Faults keep their command-line order, and the first one that does not parse stops startup.
  for (const QString &text : parser.values(faultOption)) {
    const auto fault = FakeFault::fromText(text, &error);
    if (!fault)
      return fail(error);
    server.addFault(*fault);
  }
  server.setExpiredTokens(parser.isSet(expiredOption));
  server.setLoginTenant(loginTenant, !parser.isSet(noTenantListOption));

  bool portOk = false;
  // "0" asks for any free port; a negative or non-numeric value fails the conversion, and anything
  // above 65535 is rejected before the narrowing cast, which would otherwise wrap 70000 to 4464.
  const uint port = parser.value(portOption).toUInt(&portOk);
  if (!portOk || port > 65535)
    return fail(QStringLiteral("bad port %1").arg(parser.value(portOption)));
  if (!server.listen(tls, QHostAddress::LocalHost, quint16(port)))
    return fail(QStringLiteral("cannot listen: %1").arg(server.errorString()));
  // Commands are read only once the event loop runs, after the listening line below has been
  // printed.
  if (parser.isSet(controlOption))
    watchStdin(&server);

  // port() reports the port actually bound, which is what a caller passing 0 needs to connect.
  answerLine(QStringLiteral("listening on https://127.0.0.1:%1").arg(server.port()));
  // Without --control the process runs until it is killed.
  return app.exec();
}

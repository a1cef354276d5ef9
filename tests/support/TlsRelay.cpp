/*
 * Forwards each loopback connection to the server named at construction. While no certificate is
 * loaded, two plain sockets are piped both ways, so TLS passes through untouched. Once
 * presentOther() has succeeded, the relay completes TLS with the client itself and opens its own
 * TLS link to the server, ignoring that server's certificate errors. The choice is made per
 * connection as it arrives.
 */
#include "TlsRelay.h"

#include "TestFiles.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

TlsRelay::TlsRelay(QString host, quint16 port, QObject *parent)
    : QTcpServer(parent), m_host(std::move(host)), m_port(port) {}

bool TlsRelay::start() {
  // Port 0 lets the system pick a free port, which baseUrl() reads back.
  return listen(QHostAddress::LocalHost, 0);
}

bool TlsRelay::presentOther(const QString &certificate, const QString &key) {
  QFile certFile(testDataPath(certificate));
  QFile keyFile(testDataPath(key));
  if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
    return false;
  m_certificate = QSslCertificate(&certFile, QSsl::Pem);
  m_key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
  // Fails when either PEM file cannot be opened or parsed; connections already open keep what they
  // had.
  return !m_certificate.isNull() && !m_key.isNull();
}

namespace {
// Copies what one side reads to the other; either side closing closes both.
void pipe(QTcpSocket *from, QTcpSocket *to) {
  QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
  QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
  // Since pipe() is called for both directions, each socket deletes itself when its own side
  // disconnects.
  QObject::connect(from, &QTcpSocket::disconnected, from, &QObject::deleteLater);
}
} // namespace

void TlsRelay::incomingConnection(qintptr socketDescriptor) {
  if (m_certificate.isNull()) {
    auto *client = new QTcpSocket(this);
    client->setSocketDescriptor(socketDescriptor);
    auto *server = new QTcpSocket(this);
    pipe(client, server);
    pipe(server, client);
    // Forwards what the client sent that is still unread when the server side connects.
    connect(server, &QTcpSocket::connected, client, [client, server] { server->write(client->readAll()); });
    server->connectToHost(m_host, m_port);
    return;
  }
  auto *client = new QSslSocket(this);
  client->setSocketDescriptor(socketDescriptor);
  client->setLocalCertificate(m_certificate);
  client->setPrivateKey(m_key);
  auto *server = new QSslSocket(this);
  // The relay's own side to the server: the test trusts it.
  connect(server, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), server,
          [server] { server->ignoreSslErrors(); });
  pipe(client, server);
  pipe(server, client);
  connect(server, &QSslSocket::encrypted, client, [client, server] { server->write(client->readAll()); });
  server->connectToHostEncrypted(m_host, m_port);
  // Starts the client-side handshake with the loaded certificate and key.
  client->startServerEncryption();
}

#pragma once
// A relay on a free loopback port in front of an HTTPS server, for tests of
// the certificate the program meets. It first passes the bytes through, so
// the client meets the server's own certificate; after presentOther() it
// ends TLS itself with another certificate and talks TLS to the server, so
// the same address now shows another certificate.

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

class TlsRelay : public QTcpServer {
  Q_OBJECT
public:
  TlsRelay(QString host, quint16 port, QObject *parent = nullptr);
  bool start(); // listens on 127.0.0.1, any free port
  QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }
  // From now on, new connections meet this certificate (PEM files; relative
  // names under tests/data).
  bool presentOther(const QString &certificate, const QString &key);

protected:
  void incomingConnection(qintptr socketDescriptor) override;

private:
  QString m_host;
  quint16 m_port;
  QSslCertificate m_certificate;
  QSslKey m_key;
};

#pragma once
// The connection test's question before the first contact with an exchange
// whose certificate no authority of this system vouches for: its subject,
// issuer, validity and SHA-256 fingerprint, "Trust" or "Cancel". Nothing
// with credentials goes to the exchange before the answer is "Trust".

#include <QDialog>
#include <QSslCertificate>

#include <functional>

class QLabel;
class QPushButton;

class TCertificateQuestion final : public QDialog {
  Q_OBJECT
public:
  TCertificateQuestion(QWidget *owner, const QSslCertificate &certificate);

  QLabel *LabelQuestion = nullptr;
  QLabel *LabelSubject = nullptr;
  QLabel *LabelIssuer = nullptr;
  QLabel *LabelValidity = nullptr;
  QLabel *LabelFingerprint = nullptr;
  QPushButton *BtnTrust = nullptr;
  QPushButton *BtnCancel = nullptr;
};

// True when the administrator trusts the certificate; Cancel, Esc and
// closing the window all answer no.
bool AskTrustCertificate(QWidget *owner, const QSslCertificate &certificate);

// Replaces how the question is asked (tests answer it without the dialog);
// an empty function restores the dialog. Returns the previous one.
using TCertificateAsker = std::function<bool(QWidget *owner, const QSslCertificate &certificate)>;
TCertificateAsker SetCertificateAsker(TCertificateAsker asker);

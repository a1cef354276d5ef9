/*
 * Builds the modal question shown when an exchange presents a certificate to trust, with its
 * subject, issuer, validity and SHA-256 fingerprint in selectable plain-text rows.
 * AskTrustCertificate either hands the question to a replaceable asker function or runs this
 * dialog and returns whether Trust closed it. The asker sits in one function-local static that
 * SetCertificateAsker swaps.
 */
#include "CertificateQuestion.h"

#include "APIWazo.h"
#include "SimpleMessDlg.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int QuestionWidth = 620;

// Built on first use and empty until SetCertificateAsker installs a function, so
// AskTrustCertificate falls back to the dialog.
TCertificateAsker &asker() {
  static TCertificateAsker current;
  return current;
}

QLabel *valueLabel(QWidget *parent, const char *name, const QString &text) {
  auto *label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText); // names come from the certificate: never markup
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The description line's text after its "Name: " prefix.
QString after(const QString &line, const QString &prefix) {
  // For example, "Subject: CN=pbx" with the prefix "Subject: " gives "CN=pbx"; a line without the
  // prefix is shown whole.
  return line.startsWith(prefix) ? line.mid(prefix.size()) : line;
}
} // namespace

TCertificateQuestion::TCertificateQuestion(QWidget *owner, const QSslCertificate &certificate) : QDialog(owner) {
  setObjectName(QStringLiteral("certificateQuestion"));
  setWindowTitle(QStringLiteral("Certificate"));
  setAttribute(Qt::WA_WindowPropagation);
  setMinimumWidth(QuestionWidth);

  // value(i) gives an empty string when the description has fewer lines, so a missing line leaves
  // its label empty.
  const QStringList description = CertificateDescription(certificate);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 12);
  column->setSpacing(12);
  LabelQuestion = new QLabel(QStringLiteral("The exchange presents a certificate that no authority of this system "
                                            "vouches for. Trust it only if this SHA-256 fingerprint is the one of "
                                            "your exchange's certificate. Until you do, the login and password are "
                                            "not sent."),
                             this);
  LabelQuestion->setObjectName(QStringLiteral("LabelQuestion"));
  LabelQuestion->setWordWrap(true);
  column->addWidget(LabelQuestion);

  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(1, 1);
  LabelSubject = valueLabel(this, "LabelSubject", after(description.value(0), QStringLiteral("Subject: ")));
  LabelIssuer = valueLabel(this, "LabelIssuer", after(description.value(1), QStringLiteral("Issuer: ")));
  LabelValidity = valueLabel(this, "LabelValidity", after(description.value(2), QStringLiteral("Valid ")));
  LabelFingerprint = valueLabel(this, "LabelFingerprint", CertificateFingerprint(certificate));
  LabelFingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const std::pair<const char *, QLabel *> rows[] = {
      {"Subject", LabelSubject}, {"Issuer", LabelIssuer}, {"Valid", LabelValidity}, {"SHA-256", LabelFingerprint}};
  int row = 0;
  // row goes up after each pair, so the four rows land on grid rows 0 to 3.
  for (const auto &[name, value] : rows) {
    grid->addWidget(new QLabel(QLatin1String(name), this), row, 0, Qt::AlignTop);
    grid->addWidget(value, row++, 1);
  }
  column->addLayout(grid);

  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BtnTrust = new QPushButton(QStringLiteral("Trust"), this);
  BtnTrust->setObjectName(QStringLiteral("BtnTrust"));
  // Without this, Trust would become the default button while it has focus, and Enter could
  // accept.
  BtnTrust->setAutoDefault(false);
  BtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  // Enter must not trust by accident.
  BtnCancel->setDefault(true);
  BtnCancel->setFocus();
  buttons->addWidget(BtnTrust);
  buttons->addWidget(BtnCancel);
  column->addLayout(buttons);
  connect(BtnTrust, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  adjustSize();
}

bool AskTrustCertificate(QWidget *owner, const QSslCertificate &certificate) {
  // A non-empty asker answers in place of the dialog.
  if (asker())
    return asker()(owner, certificate);
  // Parented to the owner's top-level window; with no owner the dialog has no parent.
  TCertificateQuestion question(owner ? owner->window() : nullptr, certificate);
  centreOnOwner(&question, owner ? owner->window() : nullptr);
  // Only Trust calls accept; Cancel, Esc and closing the window all give Rejected.
  return question.exec() == QDialog::Accepted;
}

TCertificateAsker SetCertificateAsker(TCertificateAsker replacement) {
  // Returns the asker it replaces so that a caller can put it back afterwards.
  return std::exchange(asker(), std::move(replacement));
}

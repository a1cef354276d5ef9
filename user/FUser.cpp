#include "FUser.h"

#include "EmailAddress.h"
#include "FormWidgets.h"
#include "SimpleMessDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

TFFormUser *FFormUser = nullptr;

namespace {
constexpr int FormWidth = 635;
constexpr int TitleHeight = 49;
constexpr int RowHeight = 22;

// A row of the user: the label on the left, the field on the right.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int y, int width) {
  return formLabel(parent, name, text, QRect(24, y, width, RowHeight));
}

// The DID list's text for a number: an incoming call with several numbers
// shows how many more move with it, "0123456789 (+2)".
QString didItemText(const QString &did) {
  if (!DidMap || did.isEmpty())
    return did;
  const auto it = DidMap->constFind(did);
  if (it == DidMap->constEnd() || it->other_numbers.isEmpty())
    return did;
  return did + QStringLiteral(" (+%1)").arg(it->other_numbers.size());
}

// A value the list cannot show exactly (a permission or DID the maps do not
// hold) is shown as it is, marked, and stays selected until another is
// picked.
void showAsHeld(QComboBox *combo, const QString &value) {
  if (combo->currentIndex() >= 0 || value.isEmpty())
    return;
  combo->insertItem(1, value + QStringLiteral(" (not in the list)"), value);
  combo->setCurrentIndex(1);
}

template <class Field> Field *makeField(QWidget *parent, const char *name, int x, int y, int width) {
  return formField<Field>(parent, name, QRect(x, y, width, RowHeight));
}
} // namespace

TFFormUser::TFFormUser(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FFormUser"));

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  PnlTitre = formPanel(this, "PnlTitre");
  LabelTitre = formTitle(PnlTitre, TitleHeight, QStringLiteral("User"));
  column->addWidget(PnlTitre);

  Panel1 = formPanel(this, "Panel1");
  column->addWidget(Panel1, 1);

  lblEdFirstName = makeLabel(Panel1, "lblEdFirstName", QStringLiteral("First name : "), 20, 120);
  EdFirstName = makeField<QLineEdit>(Panel1, "EdFirstName", 224, 20, 385);
  Label1 = makeLabel(Panel1, "Label1", QStringLiteral("Last name : "), 60, 120);
  EdLastName = makeField<QLineEdit>(Panel1, "EdLastName", 224, 60, 390);
  Label7 = makeLabel(Panel1, "Label7", QStringLiteral("Email:"), 100, 120);
  EdEmail = makeField<QLineEdit>(Panel1, "EdEmail", 224, 100, 390);
  Label3 = makeLabel(Panel1, "Label3", QStringLiteral("DiD:"), 140, 120);
  CBBDid = makeField<QComboBox>(Panel1, "CBBDid", 225, 140, 390);
  Label4 = makeLabel(Panel1, "Label4", QStringLiteral("Permission: "), 180, 185);
  CBBPermission = makeField<QComboBox>(Panel1, "CBBPermission", 225, 180, 390);
  Label5 = makeLabel(Panel1, "Label5", QStringLiteral("Extension: "), 220, 193);
  CBBExtension = makeField<QComboBox>(Panel1, "CBBExtension", 225, 220, 390);
  LblMorePermissions = new QLabel(Panel1);
  LblMorePermissions->setObjectName(QStringLiteral("LblMorePermissions"));
  LblMorePermissions->setGeometry(125, 180, 92, RowHeight);
  LblMorePermissions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LblMorePermissions->hide();
  LblEmailProblem = new QLabel(Panel1);
  LblEmailProblem->setObjectName(QStringLiteral("LblEmailProblem"));
  LblEmailProblem->setGeometry(24, 254, 590, RowHeight);
  LblEmailProblem->setText(
      QStringLiteral("The exchange refuses this e-mail address: correct it, or press Esc to discard every change"));
  LblEmailProblem->hide();
  connect(EdEmail, &QLineEdit::textChanged, this, &TFFormUser::markEmail);

  // One wheel notch over a combo box the pointer merely crosses must not
  // re-route a DID or change a permission: the wheel needs the focus.
  for (QComboBox *combo : {CBBDid, CBBPermission, CBBExtension}) {
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->installEventFilter(this);
  }

  setTabOrder(CBBDid, CBBExtension);
  setTabOrder(CBBExtension, CBBPermission);
  setTabOrder(CBBPermission, EdEmail);
  setTabOrder(EdEmail, EdFirstName);
  setTabOrder(EdFirstName, EdLastName);

  FormCreate();
}

void TFFormUser::FormCreate() {
  setWindowTitle(QStringLiteral("Larkspan"));
  // Ends the window 50 below the extension row (341 with the rows above).
  const int height = int(std::lround(PnlTitre->height() + CBBExtension->y() + CBBExtension->height() + 50.0));
  resize(FormWidth, height);
}

void TFFormUser::reject() {
  if (!m_closing)
    m_discarded = true;
  QDialog::reject();
}

bool TFFormUser::emailAcceptable() const {
  return EdEmail->text().isEmpty() || IsAcceptedEmail(EdEmail->text());
}

// The field is marked as soon as it holds an address the exchange would
// refuse; the line under the rows says what to do once a close was refused.
void TFFormUser::markEmail() {
  const bool refused = !emailAcceptable();
  if (EdEmail->property("invalid").toBool() != refused) {
    EdEmail->setProperty("invalid", refused);
    EdEmail->style()->unpolish(EdEmail);
    EdEmail->style()->polish(EdEmail);
  }
  EdEmail->setToolTip(refused ? QStringLiteral("Not an address the exchange takes (name@example.com)") : QString());
  if (!refused)
    LblEmailProblem->hide();
}

void TFFormUser::closeEvent(QCloseEvent *event) {
  // An address the exchange would refuse is not sent, and neither is the
  // rest of the edit: the dialog stays open with what was typed, unless the
  // program is closing, which discards it all.
  if (!emailAcceptable()) {
    if (!OperationCancelled()) {
      event->ignore();
      LblEmailProblem->show();
      EdEmail->setFocus();
      return;
    }
    m_discarded = true;
    QDialog::closeEvent(event);
    return;
  }
  // The close button and the system's close command reject too; they apply.
  m_closing = true;
  QDialog::closeEvent(event);
  m_closing = false;
}

bool TFFormUser::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Wheel) {
    auto *combo = qobject_cast<QComboBox *>(watched);
    if (combo && !combo->hasFocus())
      return true;
  }
  return QDialog::eventFilter(watched, event);
}

TUserFields TFFormUser::shownFields() const {
  TUserFields f;
  f.firstname = EdFirstName->text();
  f.lastname = EdLastName->text();
  f.email = EdEmail->text();
  f.call_permissions = ComboSelectedData(CBBPermission);
  f.did = ComboSelectedData(CBBDid);
  return f;
}

void TFFormUser::ShowAndGet(const TUser &user, TResExtract &res, TUpdateReport *report) {
  // Our own copy: a reload run while the update traces may change the
  // caller's record.
  const TUser listed = user;

  EdEmail->setText(listed.email);
  LblEmailProblem->hide();
  EdFirstName->setText(listed.firstname);
  EdLastName->setText(listed.lastname);

  // Each item carries the exact name; the user's own is selected by it.
  fillPermissionCombo(CBBPermission, {QString()});
  ComboSelectByData(CBBPermission, listed.call_permissions);
  showAsHeld(CBBPermission, listed.call_permissions);
  // The grid shows the first permission only; say that there are more. A
  // change replaces the one shown and keeps the others.
  const QStringList more = MorePermMap ? MorePermMap->value(listed.id) : QStringList();
  LblMorePermissions->setText(more.isEmpty() ? QString() : QStringLiteral("+%1 more").arg(more.size()));
  LblMorePermissions->setToolTip(more.join(QStringLiteral(", ")));
  LblMorePermissions->setVisible(!more.isEmpty());

  // The user's own number, the free ones, and none; numbers routed to
  // another user are not offered.
  QStringList dids{QString()};
  if (DidMap && DidMap->contains(listed.did))
    dids << listed.did;
  if (DidMap) {
    for (auto it = DidMap->cbegin(); it != DidMap->cend(); ++it)
      if (it->user_id.isEmpty())
        dids << it.key();
  }
  // Each item carries its number; the text may say how many more go with it.
  CBBDid->clear();
  for (const QString &did : sortedComboItems(dids))
    CBBDid->addItem(didItemText(did), did);
  ComboSelectByData(CBBDid, listed.did);
  showAsHeld(CBBDid, listed.did);

  CBBExtension->clear();
  CBBExtension->addItem(listed.extensions, listed.extensions);
  CBBExtension->setCurrentIndex(0);

  // What each field shows now: only a field whose value the administrator
  // changes from this is sent.
  const TUserFields shown = shownFields();

  centreOnOwner(this, parentWidget());
  CBBDid->setFocus();
  m_discarded = false;
  exec();
  if (m_discarded) {
    UpdateUser(listed, listed, res, report); // nothing differs: nothing is sent
    return;
  }

  UpdateUser(listed, TouchedFields(listed, shown, shownFields()), res, report);
}

#include "FConfig.h"

#include "APIWazo.h"
#include "CancelInput.h"
#include "CertificateQuestion.h"
#include "ErrorReport.h"
#include "FormWidgets.h"
#include "OPortDesc.h"
#include "PasswordStore.h"
#include "Secrets.h"
#include "Settings.h"
#include "SimpleMessDlg.h"
#include "Switch.h"

#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTextCursor>
#include <QVBoxLayout>

TFormConfig *FormConfig = nullptr;

namespace {
constexpr int FormWidth = 713;
constexpr int FormHeight = 576;
constexpr int LabelX = 24;
constexpr int LabelWidth = 240;
constexpr int FieldX = 272;
constexpr int FieldWidth = 385;
constexpr int RowHeight = 27;
constexpr int TitleHeight = 57;
constexpr int CritDesignHeight = 304;
constexpr int PermPanelHeight = 87;
constexpr int StartButtonHeight = 41;
// Under the password: one line saying where it is kept.
constexpr int PasswordPlaceY = 161;
constexpr int PasswordPlaceHeight = 20;
// The tenant row follows the password row and its line.
constexpr int TenantY = 187;

// An item of the tenant list: "name (uuid)".
// A listed tenant's name, beside its uuid (the item's data).
constexpr int TenantNameRole = Qt::UserRole + 1;

QString tenantItemText(const TTenant &tenant) {
  return tenant.name + QStringLiteral(" (") + tenant.uuid + QLatin1Char(')');
}

// The uuid the tenant combo box stands for: a listed item's, or a typed
// text (an item's text typed or pasted gives its uuid too).
QString tenantOf(const QComboBox *combo) {
  const QString text = combo->currentText().trimmed();
  const int index = combo->currentIndex();
  if (index >= 0 && combo->itemText(index) == combo->currentText())
    return combo->itemData(index).toString();
  if (text.endsWith(QLatin1Char(')'))) {
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    if (open >= 0)
      return text.mid(open + 1, text.size() - open - 2).trimmed();
  }
  return text;
}

// Shows a tenant setting: the listed item of that uuid, else the text itself.
void showTenant(QComboBox *combo, const QString &uuid) {
  const int index = combo->findData(uuid);
  if (index >= 0) {
    combo->setCurrentIndex(index);
  } else {
    combo->setCurrentIndex(-1);
    combo->setEditText(uuid);
  }
  combo->lineEdit()->setModified(false);
}

// A row of the settings: the label on the left, the field on the right.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int y, int width = LabelWidth) {
  return formLabel(parent, name, text, QRect(LabelX, y, width, RowHeight));
}

template <class Field> Field *makeField(QWidget *parent, const char *name, int y) {
  return formField<Field>(parent, name, QRect(FieldX, y, FieldWidth, RowHeight));
}

// Re-enables the settings and the test button however the test ends.
class TestControlsLock {
public:
  explicit TestControlsLock(QList<QWidget *> widgets) : m_widgets(std::move(widgets)) {
    for (QWidget *w : m_widgets)
      w->setEnabled(false);
  }
  ~TestControlsLock() {
    for (QWidget *w : m_widgets)
      w->setEnabled(true);
  }
  TestControlsLock(const TestControlsLock &) = delete;
  TestControlsLock &operator=(const TestControlsLock &) = delete;

private:
  QList<QWidget *> m_widgets;
};
} // namespace

TFormConfig::TFormConfig(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormConfig"));
  setWindowTitle(QStringLiteral("Larkspan"));
  resize(FormWidth, FormHeight);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  Panel = formPanel(this, "Panel");
  LabelTitre = formTitle(Panel, TitleHeight, QStringLiteral("Configuration"));
  // A token is long; the title must not widen the window.
  LabelTitre->setWordWrap(true);
  LabelTitre->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(Panel);

  PanelCrit = formPanel(this, "PanelCrit");
  PanelCrit->setFixedHeight(CritDesignHeight);
  Label2 = makeLabel(PanelCrit, "Label2", QStringLiteral("PBX : "), 24);
  CBBPBX = makeField<QComboBox>(PanelCrit, "CBBPBX", 24);
  CBBPBX->addItem(QStringLiteral("Wazo"));
  CBBPBX->setCurrentIndex(0);
  Label1 = makeLabel(PanelCrit, "Label1", QStringLiteral("API URL: "), 61);
  EdURL = makeField<QLineEdit>(PanelCrit, "EdURL", 61);
  EdURL->setToolTip(QStringLiteral("Base API URL"));
  lblLOgin = makeLabel(PanelCrit, "lblLOgin", QStringLiteral("Login : "), 97);
  EdLogin = makeField<QLineEdit>(PanelCrit, "EdLogin", 97);
  Label3 = makeLabel(PanelCrit, "Label3", QStringLiteral("Password : "), 134);
  EdPassword = makeField<QLineEdit>(PanelCrit, "EdPassword", 134);
  EdPassword->setEchoMode(QLineEdit::Normal); // shown as typed, on purpose
  LabelPasswordPlace = new QLabel(PanelCrit);
  LabelPasswordPlace->setObjectName(QStringLiteral("LabelPasswordPlace"));
  LabelPasswordPlace->setGeometry(FieldX, PasswordPlaceY, FormWidth - FieldX - LabelX / 2, PasswordPlaceHeight);
  LabelTenant = makeLabel(PanelCrit, "LabelTenant", QStringLiteral("Tenant : "), TenantY);
  CBBTenant = makeField<QComboBox>(PanelCrit, "CBBTenant", TenantY);
  CBBTenant->setEditable(true);
  CBBTenant->setInsertPolicy(QComboBox::NoInsert);
  // Two tenants whose names differ only in case are two tenants: a typed
  // text completes to, and selects, only the item it equals exactly.
  CBBTenant->completer()->setCaseSensitivity(Qt::CaseSensitive);
  CBBTenant->addItem(QString(), QString()); // the login's own tenant
  CBBTenant->lineEdit()->setPlaceholderText(QStringLiteral("the login's own tenant"));
  CBBTenant->setToolTip(QStringLiteral("Tenant uuid; the connection test lists those the login may see"));
  Label6 = makeLabel(PanelCrit, "Label6", QStringLiteral("Use Allow/Deny outcall permission: "), TenantY + 44, 249);
  SwPerm = new TSwitch(PanelCrit);
  SwPerm->setObjectName(QStringLiteral("SwPerm"));
  SwPerm->setGeometry(FieldX, TenantY + 42, 65, 27);
  SwPerm->setToolTip(QStringLiteral("Allow permission as a Check-Box"));

  PanelPerm = formPanel(PanelCrit, "PanelPerm");
  PanelPerm->setGeometry(0, CritDesignHeight - PermPanelHeight, FormWidth, PermPanelHeight);
  Label4 = makeLabel(PanelPerm, "Label4", QStringLiteral("Allow outcall permission: "), 17);
  CBBAllow = makeField<QComboBox>(PanelPerm, "CBBAllow", 17);
  Label5 = makeLabel(PanelPerm, "Label5", QStringLiteral("Deny outcall permission: "), 57);
  CBBDeny = makeField<QComboBox>(PanelPerm, "CBBDeny", 57);
  column->addWidget(PanelCrit);

  PanelRes = formPanel(this, "PanelRes");
  auto *resLayout = new QVBoxLayout(PanelRes);
  resLayout->setContentsMargins(0, 0, 0, 0);
  resLayout->setSpacing(0);
  BtnStart = new QPushButton(QStringLiteral("Test interface"), PanelRes);
  BtnStart->setObjectName(QStringLiteral("BtnStart"));
  BtnStart->setFixedHeight(StartButtonHeight);
  BtnStart->setFlat(true);
  BtnStart->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Cancel"), PanelRes);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  BtnCancel->setFixedHeight(StartButtonHeight);
  BtnCancel->setFlat(true);
  BtnCancel->setAutoDefault(false);
  BtnCancel->setToolTip(QStringLiteral("Stop the running test (Esc)"));
  BtnCancel->hide();
  MarkCancelControl(BtnCancel);
  auto *startRow = new QHBoxLayout;
  startRow->setSpacing(0);
  startRow->addWidget(BtnStart, 1);
  startRow->addWidget(BtnCancel);
  resLayout->addLayout(startRow);
  LabelResult = new QLabel(PanelRes);
  LabelResult->setObjectName(QStringLiteral("LabelResult"));
  LabelResult->setTextFormat(Qt::PlainText);
  LabelResult->setWordWrap(true);
  LabelResult->setContentsMargins(8, 4, 8, 4);
  LabelResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabelResult->hide();
  resLayout->addWidget(LabelResult);
  Memo1 = new QPlainTextEdit(PanelRes);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  // A body may hold a run of megabytes without a blank (a long member value,
  // compact JSON of one-word values): broken at word boundaries it is laid
  // out in quadratic time, a minute for 1 MB.
  Memo1->setWordWrapMode(QTextOption::WrapAnywhere);
  resLayout->addWidget(Memo1, 1);
  column->addWidget(PanelRes, 1);

  connect(BtnStart, &QPushButton::clicked, this, guarded("BtnStartClick", [this]() { BtnStartClick(); }));
  connect(BtnCancel, &QPushButton::clicked, this, guarded("BtnCancelClick", [this]() { BtnCancelClick(); }));
}

void TFormConfig::attachChangeHandlers() {
  detachChangeHandlers();
  // Every control commits through Change; an exception (a failed save) goes
  // to the error report without crossing Qt's code.
  const auto change = guarded("Change", [this]() { Change(); });
  // An edit commits when its text was changed: leaving it, or pressing
  // Enter, without an edit saves nothing.
  for (QLineEdit *edit : {EdLogin, EdPassword, EdURL})
    m_changeConnections << connect(edit, &QLineEdit::editingFinished, this, [edit, change]() {
      if (!edit->isModified())
        return;
      edit->setModified(false);
      change();
    });
  QLineEdit *tenantEdit = CBBTenant->lineEdit();
  m_changeConnections << connect(tenantEdit, &QLineEdit::editingFinished, this, [tenantEdit, change]() {
    if (!tenantEdit->isModified())
      return;
    tenantEdit->setModified(false);
    change();
  });
  m_changeConnections << connect(CBBTenant, &QComboBox::currentIndexChanged, this, change)
                      << connect(CBBAllow, &QComboBox::currentIndexChanged, this, change)
                      << connect(CBBDeny, &QComboBox::currentIndexChanged, this, change)
                      << connect(SwPerm, &QAbstractButton::toggled, this, change);
}

void TFormConfig::detachChangeHandlers() {
  for (const QMetaObject::Connection &c : std::as_const(m_changeConnections))
    disconnect(c);
  m_changeConnections.clear();
}

TResExtract TFormConfig::ShowAndGet() {
  TResExtract result;
  setWindowTitle(QStringLiteral("Larkspan"));
  m_certificateReplaced = false;

  detachChangeHandlers();
  // A password kept in the keyring is shown like any other: read now (the
  // desktop may ask to unlock the keyring), so that the summary taken below
  // holds it. Refused, the field stays empty and the line under it says so.
  TResExtract keyring;
  ObtainPassword(*PortConfig, keyring);
  EdLogin->setText(PortConfig->PB_HTTP_USERNAME());
  EdPassword->setText(PortConfig->PB_HTTP_PASSW());
  m_passwordUnknown = PortConfig->PasswordPlace.unread;
  showPasswordPlace();
  EdURL->setText(PortConfig->PB_HTTP_BASE_URL());
  showTenant(CBBTenant, PortConfig->PB_HTTP_TENANT());

  QStringList names{QString()};
  if (PermMap)
    names += PermMap->keys();
  const QStringList items = sortedComboItems(names);
  for (QComboBox *combo : {CBBAllow, CBBDeny}) {
    combo->clear();
    combo->addItems(items);
  }
  ComboSelectByText(CBBAllow, PortConfig->PB_OPEN());
  ComboSelectByText(CBBDeny, PortConfig->PB_CLOSE());

  bool isNumber = false;
  int usePerm = PortConfig->PB_USEPERM().toInt(&isNumber);
  if (!isNumber)
    usePerm = -1;
  SwPerm->setVisible(usePerm >= 0);
  SwPerm->setChecked(usePerm == 1);

  attachChangeHandlers();
  UpdatePermissionPanel();
  sPBXold = PortConfig->PortToString();

  centreOnOwner(this, parentWidget());
  exec();
  // Closing keeps everything: a typed text whose focus-out has not arrived
  // yet (window activation can come late from the window system) is
  // committed here, before the summary is compared.
  bool pending = false;
  for (QLineEdit *edit : {EdLogin, EdPassword, EdURL, CBBTenant->lineEdit()}) {
    pending = pending || edit->isModified();
    edit->setModified(false);
  }
  // A failed save goes to the error report, as from any other commit; the
  // dialog still reports what changed, so the caller reloads.
  if (pending)
    guardedCall("Change", [this]() { Change(); });

  result.sRes = PortConfig->PortToString();
  // A newly trusted certificate is no change of connection, but the reload
  // that it refused can now run.
  if (result.sRes != sPBXold || m_certificateReplaced)
    result.iRes = -1;
  return result;
}

void TFormConfig::UpdatePermissionPanel() {
  // isHidden, not isVisible: this also runs before the window is shown.
  const bool switchShown = !SwPerm->isHidden();
  PanelPerm->setVisible(switchShown && SwPerm->isChecked());
  if (switchShown)
    PortConfig->SetPB_USEPERM(SwPerm->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  const int rowsBottom = SwPerm->y() + SwPerm->height() + 5;
  PanelPerm->move(0, rowsBottom);
  PanelCrit->setFixedHeight(rowsBottom + (PanelPerm->isHidden() ? 0 : PanelPerm->height()));
}

void TFormConfig::Change() {
  ChangeBaseAddress(*PortConfig, EdURL->text());
  PortConfig->SetPB_HTTP_USERNAME(EdLogin->text());
  // A password the keyring refused at the opening is not in the field: an
  // empty field leaves it where it is kept.
  if (!m_passwordUnknown || !EdPassword->text().isEmpty()) {
    PasswordTyped(*PortConfig, EdPassword->text());
    m_passwordUnknown = false;
  }
  const QString tenant = tenantOf(CBBTenant);
  const int listed = tenant.isEmpty() ? -1 : CBBTenant->findData(tenant);
  QString tenantName = listed >= 0 ? CBBTenant->itemData(listed, TenantNameRole).toString() : QString();
  if (tenantName.isEmpty() && tenant == PortConfig->PB_HTTP_TENANT())
    tenantName = PortConfig->PB_TENANT_NAME();
  PortConfig->SetPB_HTTP_TENANT(tenant);
  PortConfig->SetPB_TENANT_NAME(tenant.isEmpty() ? QString() : tenantName);
  PortConfig->SetPB_OPEN(ComboSelectedText(CBBAllow));
  PortConfig->SetPB_CLOSE(ComboSelectedText(CBBDeny));
  UpdatePermissionPanel();
  SaveSettings(SettingsFileName());
  showPasswordPlace();
}

void TFormConfig::showPasswordPlace() {
  LabelPasswordPlace->setText(PasswordPlaceText(*PortConfig, SettingsFileName()));
  LabelPasswordPlace->setToolTip(PortConfig->PasswordPlace.refusal);
}

void TFormConfig::BtnCancelClick() {
  CancelOperation();
}

void TFormConfig::BtnStartClick() {
  const TestControlsLock lock({PanelCrit, BtnStart});
  // The test is an operation of its own: its Cancel ends it alone, not the
  // command that opened the dialog.
  const TCancelScope cancelScope;
  BtnCancel->show();
  const auto hideCancel = qScopeGuard([this] { BtnCancel->hide(); });
  LabelResult->hide();
  QString token;
  TResExtract result;
  TServerCertificate presented;
  GetToken(*PortConfig, token, result, nullptr, &presented);
  if (presented.needsFingerprint() && presented.Refused) {
    AddMemoLine(presented.notTrustedYet()
                    ? QStringLiteral("Certificate of the exchange, not vouched for by any authority of this system:")
                    : QStringLiteral("The exchange presents another certificate than the trusted one "
                                     "(SHA-256 %1):")
                          .arg(PortConfig->PB_CERT_SHA256()));
    for (const QString &line : CertificateDescription(presented.Certificate))
      AddMemoLine(QStringLiteral("  ") + line);
  }
  if (presented.notTrustedYet()) {
    // Nothing was sent: the question comes before the login and password.
    if (!trustFirstCertificate(presented)) {
      AddMemoLine(QStringLiteral("The certificate is not trusted; nothing was sent."));
      showResult(QStringLiteral("Not tested: the exchange's certificate is not trusted."));
      return;
    }
    GetToken(*PortConfig, token, result);
    AddMemoLine(result.sRes);
  } else if (result.iRes == catalogue::CertificateChanged && presented.Refused) {
    AddMemoLine(result.sRes);
    if (!trustNewCertificate(presented)) {
      AddMemoLine(QStringLiteral("The new certificate is not trusted; the trusted one stays."));
      showResult(QStringLiteral("Not tested: the new certificate is not trusted; the trusted one stays."));
      return;
    }
    GetToken(*PortConfig, token, result);
    AddMemoLine(result.sRes);
  } else {
    AddMemoLine(result.sRes);
  }
  if (result.iRes == 0) {
    LabelTitre->setText(QStringLiteral("Larkspan : configuration, Token= ") + token);
    listTenants(token);
    const QString paths[] = {wazopaths::CallPermissions, wazopaths::Lines, wazopaths::UnallocatedDevices,
                             wazopaths::Users};
    bool first = true;
    for (const QString &path : paths) {
      RestGet(*PortConfig, token, path, sList, result);
      AddMemoLine(result.sRes);
      if (result.iRes == catalogue::Cancelled)
        break;
      if (result.iRes == 0)
        AddMemoLine(sList);
      if (first)
        LoadPermissions(sList);
      first = false;
    }
    if (result.iRes == 0)
      result.sRes = QStringLiteral("Test OK");
  }
  // A cancelled test ends quietly: the memo says so, the dialog is usable
  // again at once.
  if (result.iRes == catalogue::Cancelled) {
    showResult(QStringLiteral("Cancelled by the user."));
    return;
  }
  const QString message = ResultText(result);
  showResult(message);
  ShowMessageButtons(this, QStringLiteral("Test results"), message, {QStringLiteral("OK")});
}

void TFormConfig::listTenants(const QString &token) {
  QString body;
  TResExtract result;
  TRestAnswer answer;
  RestGet(*PortConfig, token, wazopaths::Tenants, body, result, nullptr, &answer);
  AddMemoLine(result.sRes);
  QList<TTenant> tenants;
  QString why;
  if (result.iRes != 0) {
    AddMemoLine(answer.status == 401
                    ? QStringLiteral("Tenants: this login may not list them (401); type a tenant uuid if needed")
                    : QStringLiteral("Tenants: the list could not be read; type a tenant uuid if needed"));
    return;
  }
  if (!ReadTenants(body, tenants, why)) {
    AddMemoLine(QStringLiteral("Tenants: the list could not be read (") + why +
                QStringLiteral("); type a tenant uuid if needed"));
    return;
  }
  // Refilled without saving: the test changes no setting.
  const QSignalBlocker blocker(CBBTenant);
  const QString shown = CBBTenant->currentText();
  const bool typing = CBBTenant->lineEdit()->isModified();
  CBBTenant->clear();
  CBBTenant->addItem(QString(), QString());
  QStringList names;
  for (const TTenant &t : std::as_const(tenants)) {
    CBBTenant->addItem(tenantItemText(t), t.uuid);
    CBBTenant->setItemData(CBBTenant->count() - 1, t.name, TenantNameRole);
    names << tenantItemText(t);
  }
  if (typing) {
    CBBTenant->setCurrentIndex(-1);
    CBBTenant->setEditText(shown);
    CBBTenant->lineEdit()->setModified(true);
  } else {
    showTenant(CBBTenant, PortConfig->PB_HTTP_TENANT());
  }
  AddMemoLine(QStringLiteral("Tenants: ") + names.join(QStringLiteral(", ")));
}

bool TFormConfig::trustNewCertificate(const TServerCertificate &presented) {
  if (ShowMessageButtons(this, QStringLiteral("Certificate"), QStringLiteral("Trust the new certificate?"),
                         {QStringLiteral("Yes"), QStringLiteral("No")}) != 0)
    return false;
  TrustPresentedCertificate(*PortConfig, presented);
  m_certificateReplaced = true;
  AddMemoLine(QStringLiteral("The new certificate is trusted."));
  SaveSettings(SettingsFileName());
  return true;
}

bool TFormConfig::trustFirstCertificate(const TServerCertificate &presented) {
  if (!AskTrustCertificate(this, presented.Certificate))
    return false;
  TrustPresentedCertificate(*PortConfig, presented);
  // The reload the missing trust refused can run once the dialog closes.
  m_certificateReplaced = true;
  AddMemoLine(QStringLiteral("Certificate trusted: from now on this exchange must present it."));
  SaveSettings(SettingsFileName());
  return true;
}

void TFormConfig::showResult(const QString &text) {
  LabelResult->setText(text);
  LabelResult->setVisible(!text.isEmpty());
}

void TFormConfig::AddMemoLine(const QString &text) {
  Memo1->appendPlainText(MaskSecrets(text));
  QTextCursor end = Memo1->textCursor();
  end.movePosition(QTextCursor::End);
  Memo1->setTextCursor(end);
  Memo1->ensureCursorVisible();
  QCoreApplication::processEvents();
}

/*
 * Tests the configuration dialog on its own, with a plain QWidget as its parent. Before each test,
 * init makes a fresh temporary working directory, port configuration, user table and default
 * settings; cleanup releases them in reverse order. openAndRun arms a ModalDriver that acts inside
 * the dialog and closes it while ShowAndGet runs it modally. The tests then check the returned
 * TResExtract and the settings file as savedKeys reads it back. Connection tests start a
 * FakeExchange, point PortConfig at it, and answer the "Test results" message through
 * answerTestMessage. The globals PortConfig, PermMap and FormConfig carry state between each test
 * and the dialog.
 */
#include "APIWazo.h"
#include "ErrorReport.h"
#include "FakeExchange.h"
#include "FConfig.h"
#include "FormWidgets.h"
#include "LarkspanError.h"
#include "ModalDriver.h"
#include "OPortDesc.h"
#include "Settings.h"
#include "SimpleMessDlg.h"
#include "TempWorkDir.h"
#include "Typing.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The settings file name that LoadSettings, SaveSettings and the assertions all share, built by
// ProgramFileName with the .ini suffix.
QString iniName() {
  return ProgramFileName(QStringLiteral(".ini"));
}

// The [API_1] keys of the settings file as written.
QMap<QString, QString> savedKeys() {
  QMap<QString, QString> keys;
  const QString text = QString::fromUtf8(readFileBytes(iniName()));
  // Splits on CRLF, the separator the file is written with. A line without '=' (such as a section
  // header) or one starting with '=' is skipped. A later duplicate key overwrites an earlier one.
  // Only the first '=' splits, so "PASSW=a=b" gives key PASSW and value "a=b".
  for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq > 0)
      keys.insert(line.left(eq), line.mid(eq + 1));
  }
  return keys;
}

// Item texts in combo order, including the empty item, so the tests can compare whole lists at
// once.
QStringList itemsOf(const QComboBox *combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i)
    items << combo->itemText(i);
  return items;
}

// Replaces the whole global PermMap. Each name is a key, and ids are counted from 1 in the given
// order, so {"Internal", "National"} gets ids "1" and "2".
void setPermissions(const QStringList &names) {
  PermMap->clear();
  int id = 1;
  for (const QString &name : names)
    PermMap->insert(name, TPerm{QString::number(id++), name});
}

// What the "Test results" message showed, and the state of the dialog
// while it was up.
struct SeenMessage {
  bool shown = false;
  QString title;
  QString text;
  QStringList buttons;
  // Both flags default to true, so a message that never shows leaves them true. connectionTest
  // expects false, which proves the controls were disabled while the message was up.
  bool critEnabled = true;
  bool startEnabled = true;
};

// Waits for the next widget named "messageDialog". The lambda holds seen by reference, so seen
// must outlive the firing. It reads the dialog's state before dismissing the message through its
// first TMyButton, or closes it when there is none.
void answerTestMessage(ModalDriver &driver, SeenMessage &seen, TFormConfig *form) {
  driver.nextNamed("messageDialog", [&seen, form](QWidget *w) {
    seen.shown = true;
    seen.title = w->windowTitle();
    if (auto *label = w->findChild<QLabel *>("messageLabel"))
      seen.text = label->text();
    const auto buttons = w->findChildren<TMyButton *>();
    for (TMyButton *b : buttons)
      seen.buttons << b->text();
    seen.critEnabled = form->PanelCrit->isEnabled();
    seen.startEnabled = form->BtnStart->isEnabled();
    if (!buttons.isEmpty())
      QTest::mouseClick(buttons.first(), Qt::LeftButton);
    else
      w->close();
  });
}

// As `openssl x509 -noout -fingerprint -sha256` prints it for the fake's
// built-in certificate.
const QString FakeFingerprint =
    QStringLiteral("42:B5:A8:B8:B5:28:C4:A4:75:77:32:49:51:F0:1A:A3:6C:87:67:ED:0D:F1:8E:FA:83:24:0A:A2:4A:D2:F4:95");

// Splits the memo into lines on '\n', so the tests can find lines by index or prefix.
QStringList memoLines(const TFormConfig *form) {
  return form->Memo1->toPlainText().split(u'\n');
}

} // namespace

// QtTest runs the private slots in declaration order, with init before and cleanup after each
// test, so no test sees another's settings, directory or dialog.
class TestFormConfig : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();

  void componentsAndPlaces();
  void emptyPermMapGivesOnlyEmptyItem();
  void permissionListSortedWithEmptyFirst();
  void unknownAllowPermissionIsSavedEmpty();
  void usePermission_data();
  void usePermission();
  void untouchedReturnsZeroAndWritesNothing();
  void change_data();
  void change();
  void swappedLoginAndPasswordIsNoChange();
  void baseAddressChangeForgetsCertificate_data();
  void baseAddressChangeForgetsCertificate();
  void typedThenClosedIsCommitted_data();
  void typedThenClosedIsCommitted();
  void fillingAtReopenSavesNothing();
  void failedSaveGoesToErrorReport();

  void connectionTest();
  void wrongPasswordKeepsTitle();
  void failingRequests_data();
  void failingRequests();
  void listsRefilledAtNextOpening();
  void errorInsideTestReenablesControls();
  void tenantList_data();
  void tenantList();
  void tenantPickedIsSavedAtOnce_data();
  void tenantPickedIsSavedAtOnce();

private:
  // Opens the dialog, runs `act` inside it, then closes it.
  TResExtract openAndRun(const std::function<void(TFormConfig *)> &act);

  // Owns the temporary working directory that the settings file and other files are written into
  // for one test.
  std::unique_ptr<TempWorkDir> m_dir;
  std::unique_ptr<QWidget> m_main; // stands in for the main window
  // Not owned here: the dialog is a child of m_main and is deleted with it, which is why cleanup
  // clears this pointer only after m_main.reset.
  TFormConfig *m_form = nullptr;
};

void TestFormConfig::init() {
  m_dir.reset(); // a failed init is not followed by cleanup
  m_dir = std::make_unique<TempWorkDir>();
  QVERIFY(m_dir->isValid());
  TraceOpen();
  createPortConfig();
  CreateUserTable();
  LoadSettings(iniName()); // no file: the defaults
  m_main = std::make_unique<QWidget>();
  // componentsAndPlaces checks that the dialog is centred on this geometry, so the parent must be
  // shown with a known rectangle first.
  m_main->setGeometry(100, 80, 1017, 700);
  m_main->show();
  m_form = new TFormConfig(m_main.get());
  // Setting the global lets code that reaches the dialog through FormConfig find this instance.
  FormConfig = m_form;
}

void TestFormConfig::cleanup() {
  // Cleared before the dialog is destroyed, so the global never points at a deleted widget.
  FormConfig = nullptr;
  m_main.reset(); // takes the dialog with it
  m_form = nullptr;
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  // Reset last, after TraceClose and the other releases.
  m_dir.reset();
}

// The driver must be armed before ShowAndGet, because ShowAndGet blocks in the dialog's modal loop
// and the lambda runs inside that loop. A failing QCOMPARE inside act only returns from act, so
// form->close() still runs and the modal loop ends. The checks here only warn, because QVERIFY
// cannot be used in a function that returns a value.
TResExtract TestFormConfig::openAndRun(const std::function<void(TFormConfig *)> &act) {
  ModalDriver driver;
  driver.nextOf<TFormConfig>([&act](TFormConfig *form) {
    if (!QTest::qWaitForWindowActive(form))
      qWarning("configuration dialog not active");
    act(form);
    form->close();
  });
  const TResExtract res = m_form->ShowAndGet();
  if (driver.fired() != 1)
    qWarning("the configuration dialog was not driven");
  return res;
}

void TestFormConfig::componentsAndPlaces() {
  setPermissions({"Internal"});
  openAndRun([this](TFormConfig *f) {
    QCOMPARE(f->windowTitle(), QString("Larkspan"));
    QCOMPARE(f->size(), QSize(713, 576));
    // The centres are compared within one pixel, because integer centres of rectangles with
    // different widths can differ by rounding.
    QVERIFY2(qAbs(f->geometry().center().x() - m_main->geometry().center().x()) <= 1,
             qPrintable(QString("%1 %2").arg(f->geometry().center().x()).arg(m_main->geometry().center().x())));
    QVERIFY(qAbs(f->geometry().center().y() - m_main->geometry().center().y()) <= 1);
    QCOMPARE(f->Panel->geometry(), QRect(0, 0, 713, 57));
    QCOMPARE(f->LabelTitre->text(), QString("Configuration"));
    QVERIFY(f->LabelTitre->alignment() & Qt::AlignHCenter);
    QCOMPARE(f->PanelCrit->y(), 57);

    struct Row {
      QLabel *label;
      QWidget *field;
      int y;
      const char *text;
    };
    // The Allow and Deny y values (17 and 57) are relative to PanelPerm, as the parent checks
    // after the loop confirm. All the other rows are placed in PanelCrit.
    const Row rows[] = {{f->Label2, f->CBBPBX, 24, "PBX : "},
                        {f->Label1, f->EdURL, 61, "API URL: "},
                        {f->lblLOgin, f->EdLogin, 97, "Login : "},
                        {f->Label3, f->EdPassword, 134, "Password : "},
                        {f->LabelTenant, f->CBBTenant, 187, "Tenant : "},
                        {f->Label4, f->CBBAllow, 17, "Allow outcall permission: "},
                        {f->Label5, f->CBBDeny, 57, "Deny outcall permission: "}};
    for (const Row &r : rows) {
      QCOMPARE(r.label->text(), QString(r.text));
      QCOMPARE(r.label->x(), 24);
      QCOMPARE(r.label->y(), r.y);
      QCOMPARE(r.label->font().pixelSize(), 14);
      QCOMPARE(r.field->geometry().x(), 272);
      QCOMPARE(r.field->y(), r.y);
      QCOMPARE(r.field->width(), 385);
    }
    QCOMPARE(f->Label4->parentWidget(), f->PanelPerm);
    QCOMPARE(f->CBBDeny->parentWidget(), f->PanelPerm);
    // Under the password, the line that says where it is kept.
    QCOMPARE(f->LabelPasswordPlace->geometry().topLeft(), QPoint(272, 161));
    QCOMPARE(f->LabelPasswordPlace->text(), QString("Password kept in ") + ProgramFileName(".ini"));
    QCOMPARE(f->Label6->text(), QString("Use Allow/Deny outcall permission: "));
    QCOMPARE(f->Label6->geometry(), QRect(24, 231, 249, f->Label6->height()));
    QCOMPARE(f->SwPerm->geometry(), QRect(272, 229, 65, 27));
    QVERIFY(f->CBBTenant->isEditable());
    QCOMPARE(itemsOf(f->CBBTenant), QStringList({""})); // the login's own tenant until a test lists others
    QCOMPARE(f->SwPerm->objectName(), QString("SwPerm"));
    QCOMPARE(f->SwPerm->toolTip(), QString("Allow permission as a Check-Box"));
    QCOMPARE(f->EdURL->toolTip(), QString("Base API URL"));
    QCOMPARE(f->EdPassword->echoMode(), QLineEdit::Normal);
    QCOMPARE(f->EdPassword->text(), QString("kiwiplum"));
    QCOMPARE(itemsOf(f->CBBPBX), QStringList({"Wazo"}));
    QCOMPARE(f->CBBPBX->currentIndex(), 0);
    QCOMPARE(f->PanelPerm->geometry().height(), 87);
    // geometry().bottom() is y + height - 1, so bottom() + 1 is the lower edge: PanelPerm ends
    // exactly at PanelCrit's bottom. With the 348 height of usePermission, that puts PanelPerm at
    // y 261, the same as the height PanelCrit collapses to without it.
    QCOMPARE(f->PanelPerm->geometry().bottom() + 1, f->PanelCrit->height());

    // The test area takes what is left below the settings.
    QCOMPARE(f->PanelRes->y(), 57 + f->PanelCrit->height());
    QCOMPARE(f->PanelRes->geometry().bottom() + 1, 576);
    QCOMPARE(f->BtnStart->text(), QString("Test interface"));
    QCOMPARE(f->BtnStart->height(), 41);
    QCOMPARE(f->BtnStart->y(), 0);
    QVERIFY(f->BtnStart->isDefault());
    QCOMPARE(f->Memo1->y(), 41);
    QCOMPARE(f->Memo1->geometry().bottom() + 1, f->PanelRes->height());

    // Each widget must be findable by its objectName, which is also how change() reaches the
    // fields.
    for (const char *name : {"Panel",    "LabelTitre", "PanelCrit", "Label2",     "CBBPBX",   "Label1",   "EdURL",
                             "lblLOgin", "EdLogin",    "Label3",    "EdPassword", "Label6",   "SwPerm",   "PanelPerm",
                             "Label4",   "CBBAllow",   "Label5",    "CBBDeny",    "PanelRes", "BtnStart", "Memo1"})
      QVERIFY2(f->findChild<QWidget *>(name), name);
  });
}

// No setPermissions call, so PermMap holds no names and each list has only the empty item.
// "Internal" is not there, so Allow gets no selection, while the empty Deny setting matches the
// empty item at 0.
void TestFormConfig::emptyPermMapGivesOnlyEmptyItem() {
  PortConfig->SetPB_OPEN("Internal");
  openAndRun([](TFormConfig *f) {
    QCOMPARE(itemsOf(f->CBBAllow), QStringList({""}));
    QCOMPARE(itemsOf(f->CBBDeny), QStringList({""}));
    QCOMPARE(f->CBBAllow->currentIndex(), -1); // "Internal" is not there
    QCOMPARE(f->CBBDeny->currentIndex(), 0);   // the empty setting
  });
}

// Six names give six items: the empty one plus five distinct names. The names are sorted without
// regard to case, and "Internal" and "INTERNAL" merge into one item. The test does not check which
// spelling survives.
void TestFormConfig::permissionListSortedWithEmptyFirst() {
  setPermissions({"national", "Zone", "alpha", "Internal", "INTERNAL", "Beta"});
  PortConfig->SetPB_OPEN("Zone");
  PortConfig->SetPB_CLOSE("national");
  openAndRun([](TFormConfig *f) {
    const QStringList items = itemsOf(f->CBBAllow);
    QCOMPARE(items.size(), 6);
    QCOMPARE(items.mid(0, 3), QStringList({"", "alpha", "Beta"}));
    QCOMPARE(items.at(3).toLower(), QString("internal")); // names equal but for case: once
    QCOMPARE(items.mid(4), QStringList({"national", "Zone"}));
    QCOMPARE(itemsOf(f->CBBDeny), items);
    QCOMPARE(ComboSelectedText(f->CBBAllow), QString("Zone"));
    QCOMPARE(ComboSelectedText(f->CBBDeny), QString("national"));
  });
  // Opening the dialog and selecting the stored names is not a change, so no settings file is
  // written.
  QVERIFY(!QFileInfo::exists(iniName()));
}

// A stored Allow name missing from PermMap shows as no selection. When a change to Deny triggers a
// save, Allow is written as an empty value. Looking it up with the default "missing" tells an
// empty value apart from an absent key. iRes stays 0 because only a permission changed.
void TestFormConfig::unknownAllowPermissionIsSavedEmpty() {
  setPermissions({"Internal", "National"});
  PortConfig->SetPB_OPEN("Gone");
  PortConfig->SetPB_CLOSE("Internal");
  const TResExtract res = openAndRun([](TFormConfig *f) {
    QCOMPARE(f->CBBAllow->currentIndex(), -1);
    QCOMPARE(ComboSelectedText(f->CBBAllow), QString());
    QCOMPARE(ComboSelectedText(f->CBBDeny), QString("Internal"));
    f->CBBDeny->setFocus();
    QTest::keyClick(f->CBBDeny, Qt::Key_Down); // Internal -> National
  });
  QCOMPARE(res.iRes, 0);
  QCOMPARE(PortConfig->PB_OPEN(), QString());
  QCOMPARE(savedKeys().value("AllowPermission", "missing"), QString());
  QCOMPARE(savedKeys().value("DenyPermission"), QString("National"));
}

// "1" and "0" map directly to the switch. "2" shows the switch off and becomes "0" while the
// dialog is open. Any other value, such as "-1" or "yes", hides the switch and is kept as it is.
// The 87-pixel difference between 348 and 261 is the height of PanelPerm.
void TestFormConfig::usePermission_data() {
  QTest::addColumn<QString>("usePerm");
  QTest::addColumn<bool>("switchShown");
  QTest::addColumn<bool>("switchOn");
  QTest::addColumn<bool>("rowsShown");
  QTest::addColumn<int>("critHeight");
  QTest::addColumn<QString>("whileOpen");
  QTest::newRow("1: on, rows shown") << "1" << true << true << true << 348 << "1";
  QTest::newRow("0: off, rows hidden") << "0" << true << false << false << 261 << "0";
  QTest::newRow("2: off, becomes 0") << "2" << true << false << false << 261 << "0";
  QTest::newRow("-1: no switch") << "-1" << false << false << false << 261 << "-1";
  QTest::newRow("yes: no switch") << "yes" << false << false << false << 261 << "yes";
}

void TestFormConfig::usePermission() {
  QFETCH(QString, usePerm);
  QFETCH(bool, switchShown);
  QFETCH(bool, switchOn);
  QFETCH(bool, rowsShown);
  QFETCH(int, critHeight);
  QFETCH(QString, whileOpen);
  PortConfig->SetPB_USEPERM(usePerm);
  openAndRun([&](TFormConfig *f) {
    QCOMPARE(f->SwPerm->isVisible(), switchShown);
    QCOMPARE(f->SwPerm->isChecked(), switchOn);
    QVERIFY(f->Label6->isVisible());
    QCOMPARE(f->PanelPerm->isVisible(), rowsShown);
    QCOMPARE(f->CBBAllow->isVisible(), rowsShown);
    QCOMPARE(f->PanelCrit->height(), critHeight);
    QCOMPARE(f->PanelRes->y(), 57 + critHeight);
    QCOMPARE(PortConfig->PB_USEPERM(), whileOpen);
    // Committing the login is what first writes the file. It holds UsePermission as the dialog
    // holds it at that moment, so a stored "2" is saved as "0".
    QVERIFY(!QFileInfo::exists(iniName())); // saved only at a change
    typeInto(f->EdLogin, "someone", TypedThen::Tab);
    QCOMPARE(savedKeys().value("UsePermission"), whileOpen);
  });
}

// Eight Tabs from EdURL visit every field without editing any of them. The result is 0 with the
// unchanged summary, and no file is written.
void TestFormConfig::untouchedReturnsZeroAndWritesNothing() {
  setPermissions({"Internal"});
  PortConfig->SetPB_OPEN("Internal");
  const TResExtract res = openAndRun([](TFormConfig *f) {
    // Visit every field without changing anything.
    f->EdURL->setFocus();
    for (int i = 0; i < 8; ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  });
  QCOMPARE(res.iRes, 0);
  QCOMPARE(res.sRes, PortConfig->PortToString());
  QVERIFY(!QFileInfo::exists(iniName()));
}

// The connection fields (address, login, password, tenant) expect -1, while the permission combos
// and the switch expect 0. Each row names the settings key its field is written under.
void TestFormConfig::change_data() {
  QTest::addColumn<QString>("component");
  QTest::addColumn<int>("iRes");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  QTest::newRow("base address") << "EdURL" << -1 << "BASE_URL"
                                << "https://pbx.example.org";
  QTest::newRow("login") << "EdLogin" << -1 << "USERNAME"
                         << "operator";
  QTest::newRow("password") << "EdPassword" << -1 << "PASSW"
                            << "n3w secret";
  QTest::newRow("empty password") << "EdPassword" << -1 << "PASSW"
                                  << "";
  QTest::newRow("allow permission") << "CBBAllow" << 0 << "AllowPermission"
                                    << "Internal";
  QTest::newRow("deny permission") << "CBBDeny" << 0 << "DenyPermission"
                                   << "Internal";
  QTest::newRow("switch") << "SwPerm" << 0 << "UsePermission"
                          << "0";
  QTest::newRow("tenant typed") << "CBBTenant" << -1 << "TENANT"
                                << "2b7e4c90-5d1f-4a8e-b3c2-7f9e1d0a6b54";
}

// The widget's type decides how it is changed. A line edit is typed into. An editable combo (the
// tenant) is typed into through its lineEdit. The non-editable permission combos, holding "",
// "Internal" and "National" in sorted order, move down one item. The remaining component is the
// switch: USEPERM is "1", so a click turns it off and hides the permission rows.
void TestFormConfig::change() {
  QFETCH(QString, component);
  QFETCH(int, iRes);
  QFETCH(QString, key);
  QFETCH(QString, value);
  setPermissions({"Internal", "National"});
  PortConfig->SetPB_USEPERM("1");
  const TResExtract res = openAndRun([&](TFormConfig *f) {
    QWidget *w = f->findChild<QWidget *>(component);
    QVERIFY(w);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
      typeInto(edit, value, TypedThen::Tab);
    } else if (auto *combo = qobject_cast<QComboBox *>(w); combo && combo->isEditable()) {
      typeInto(combo->lineEdit(), value, TypedThen::Tab);
    } else if (combo) {
      combo->setFocus();
      QTest::keyClick(combo, Qt::Key_Down); // "" -> Internal
    } else {
      QTest::mouseClick(f->SwPerm, Qt::LeftButton);
      QVERIFY(f->PanelPerm->isHidden());
      QCOMPARE(f->PanelCrit->height(), 261);
    }
  });
  QCOMPARE(res.iRes, iRes);
  QCOMPARE(res.sRes, PortConfig->PortToString());
  // One change writes all eight keys, each as PortConfig now holds it.
  const QMap<QString, QString> saved = savedKeys();
  QCOMPARE(saved.value(key, "missing"), value);
  QStringList keys = saved.keys();
  // The keys are sorted without regard to case, so the expected list runs AllowPermission,
  // BASE_URL, DATA, DenyPermission, NUMPORT, PASSW, UsePermission, USERNAME. "usep" sorts before
  // "user", and TENANT goes in at index 6, between PASSW and UsePermission.
  keys.sort(Qt::CaseInsensitive);
  QStringList expectedKeys{"AllowPermission", "BASE_URL", "DATA",          "DenyPermission",
                           "NUMPORT",         "PASSW",    "UsePermission", "USERNAME"};
  if (key == "TENANT") // the ninth key is written once it holds a value
    expectedKeys.insert(6, "TENANT");
  QCOMPARE(keys, expectedKeys);
  QCOMPARE(saved.value("USERNAME"), PortConfig->PB_HTTP_USERNAME());
  QCOMPARE(saved.value("PASSW"), PortConfig->PB_HTTP_PASSW());
  QCOMPARE(saved.value("BASE_URL"), PortConfig->PB_HTTP_BASE_URL());
  QCOMPARE(saved.value("UsePermission"), PortConfig->PB_USEPERM());
}

// Login and password are swapped: the file holds the new values, yet the result is 0.
void TestFormConfig::swappedLoginAndPasswordIsNoChange() {
  PortConfig->SetPB_HTTP_USERNAME("alpha");
  PortConfig->SetPB_HTTP_PASSW("omega");
  const TResExtract res = openAndRun([](TFormConfig *f) {
    typeInto(f->EdLogin, "omega", TypedThen::Tab);
    typeInto(f->EdPassword, "alpha", TypedThen::Tab);
  });
  QCOMPARE(res.iRes, 0);
  QCOMPARE(savedKeys().value("USERNAME"), QString("omega"));
  QCOMPARE(savedKeys().value("PASSW"), QString("alpha"));
}

// The stored fingerprint survives unless a different base address is committed. Retyping the same
// address is no change at all (iRes 0), while a new login or password still gives -1 but keeps the
// certificate.
void TestFormConfig::baseAddressChangeForgetsCertificate_data() {
  QTest::addColumn<QString>("component");
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("kept");
  QTest::newRow("new base address") << "EdURL"
                                    << "https://other.example.org" << false;
  QTest::newRow("base address typed again unchanged") << "EdURL"
                                                      << "https://pbx.example.org" << true;
  QTest::newRow("new login") << "EdLogin"
                             << "operator" << true;
  QTest::newRow("new password") << "EdPassword"
                                << "n3w" << true;
}

// The trusted certificate belongs to the exchange at the base address.
void TestFormConfig::baseAddressChangeForgetsCertificate() {
  QFETCH(QString, component);
  QFETCH(QString, value);
  QFETCH(bool, kept);
  PortConfig->SetPB_HTTP_BASE_URL("https://pbx.example.org");
  PortConfig->SetPB_CERT_SHA256(FakeFingerprint);
  SaveSettings(iniName());
  const TResExtract res = openAndRun([&](TFormConfig *f) {
    auto *edit = f->findChild<QLineEdit *>(component);
    QVERIFY(edit);
    typeInto(edit, value);
    // Any later change keeps what the first one decided.
    QTest::mouseClick(f->SwPerm, Qt::LeftButton);
  });
  const QString expected = kept ? FakeFingerprint : QString();
  QCOMPARE(PortConfig->PB_CERT_SHA256(), expected);
  QCOMPARE(savedKeys().value("CERT_SHA256", "missing"), expected);
  // The switch click counts as no summary change, so iRes is 0 only when the address was retyped
  // unchanged.
  QCOMPARE(res.iRes, component == "EdURL" && kept ? 0 : -1);
}

void TestFormConfig::typedThenClosedIsCommitted_data() {
  QTest::addColumn<bool>("byEscape");
  QTest::newRow("close command") << false;
  QTest::newRow("escape key") << true;
}

// Closing the window while the typed text still sits in the edit commits it
// like leaving the field does.
void TestFormConfig::typedThenClosedIsCommitted() {
  QFETCH(bool, byEscape);
  const TResExtract res = openAndRun([&](TFormConfig *f) {
    f->EdURL->setFocus();
    // selectAll makes the typed text replace the stored address instead of being appended to it.
    f->EdURL->selectAll();
    QTest::keyClicks(f->EdURL, "https://typed.example");
    if (byEscape)
      QTest::keyClick(f->EdURL, Qt::Key_Escape);
  });
  QCOMPARE(res.iRes, -1);
  QCOMPARE(PortConfig->PB_HTTP_BASE_URL(), QString("https://typed.example"));
  QCOMPARE(savedKeys().value("BASE_URL"), QString("https://typed.example"));
}

// The first opening commits a login, which writes the file and returns -1. The file is then
// removed so the second opening can show whether anything gets written.
void TestFormConfig::fillingAtReopenSavesNothing() {
  setPermissions({"Internal"});
  QCOMPARE(openAndRun([](TFormConfig *f) { typeInto(f->EdLogin, "first", TypedThen::Tab); }).iRes, -1);
  QVERIFY(QFile::remove(iniName()));
  // Settings changed behind the dialog's back are shown, not saved.
  PortConfig->SetPB_HTTP_USERNAME("second");
  PortConfig->SetPB_OPEN("Internal");
  PortConfig->SetPB_USEPERM("0");
  const TResExtract res = openAndRun([](TFormConfig *f) {
    QCOMPARE(f->EdLogin->text(), QString("second"));
    QCOMPARE(ComboSelectedText(f->CBBAllow), QString("Internal"));
    QVERIFY(!f->SwPerm->isChecked());
  });
  QCOMPARE(res.iRes, 0);
  QVERIFY(!QFileInfo::exists(iniName()));
}

void TestFormConfig::failedSaveGoesToErrorReport() {
  // A directory where the settings file should be: every save fails.
  QVERIFY(QDir().mkdir(iniName()));
  const int reports = errorReportCount();
  for (int i = 0; i < 2; ++i)
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error report: LarkspanError in Change: "));
  const TResExtract res = openAndRun([](TFormConfig *f) {
    typeInto(f->EdLogin, "someone", TypedThen::Tab);
    QVERIFY(f->isVisible()); // the dialog stays usable
    typeInto(f->EdPassword, "else", TypedThen::Tab);
  });
  QCOMPARE(errorReportCount(), reports + 2);
  // The in-memory settings keep the typed values and report a change, even though neither save
  // reached the disk.
  QCOMPARE(res.iRes, -1); // stored all the same
  QCOMPARE(PortConfig->PB_HTTP_USERNAME(), QString("someone"));
  QVERIFY(QFileInfo(iniName()).isDir());
}

// The test runs inside the open dialog. While the message is up, the settings panel and the start
// button are disabled, and both are enabled again once it closes.
void TestFormConfig::connectionTest() {
  FakeExchange fake;
  QVERIFY2(fake.start(), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  setPermissions({"Before"});
  SeenMessage seen;
  QString titleDuringMessage;
  openAndRun([&](TFormConfig *f) {
    ModalDriver messages;
    answerTestMessage(messages, seen, f);
    QTest::mouseClick(f->BtnStart, Qt::LeftButton);
    QVERIFY(f->PanelCrit->isEnabled());
    QVERIFY(f->BtnStart->isEnabled());
  });
  QVERIFY(seen.shown);
  QCOMPARE(seen.title, QString("Test results"));
  QCOMPARE(seen.text, QString("Test OK"));
  QCOMPARE(seen.buttons, QStringList({"OK"}));
  QVERIFY(!seen.critEnabled);
  QVERIFY(!seen.startEnabled);

  const QList<FakeRequest> gets = fake.requests("GET");
  QStringList paths;
  for (const FakeRequest &r : gets)
    paths << QString::fromLatin1(r.path);
  // The order is fixed: the tenants are asked for first, then the four lists. A single token,
  // taken from the first request, must appear on every GET.
  QCOMPARE(paths, QStringList({"/api/auth/0.1/tenants", "/api/confd/1.1/callpermissions", "/api/confd/1.1/lines",
                               "/api/confd/1.1/devices/unallocated", "/api/confd/1.1/users"}));
  const QByteArray token = gets.first().header("X-Auth-Token");
  QVERIFY(!token.isEmpty());
  for (const FakeRequest &r : gets)
    QCOMPARE(r.header("X-Auth-Token"), token);
  QCOMPARE(m_form->LabelTitre->text(), "Larkspan : configuration, Token= " + QString::fromLatin1(token));

  // The memo: the certificate that nobody vouches for, the token's status,
  // the fingerprint stored, then each request's status and body.
  const QStringList lines = memoLines(m_form);
  // The first seven memo lines are fixed. The subject, issuer, validity and SHA-256 lines come
  // from the fake's certificate, and the fingerprint must match FakeFingerprint.
  QCOMPARE(
      lines.mid(0, 7),
      QStringList({"Certificate of the exchange, not vouched for by any authority of this system:",
                   "  Subject: CN=fake-exchange, O=Larkspan tests", "  Issuer: CN=fake-exchange, O=Larkspan tests",
                   "  Valid from 2026-12-11 13:59:59 UTC to 2126-11-17 13:59:59 UTC", "  SHA-256: " + FakeFingerprint,
                   "OK", "Certificate trusted: from now on this exchange must present it."}));
  // Each status line is searched for after the previous one's index, and found > at rejects a line
  // found at or before it, so the statuses must appear in request order. Each must be followed by
  // a non-empty body line.
  qsizetype at = 0;
  for (const QString &path : paths) {
    const QString status = ">>GET, (" + fake.baseUrl() + path + ") :200";
    const qsizetype found = lines.indexOf(status, at);
    QVERIFY2(found > at, qPrintable(status));
    QVERIFY(!lines.value(found + 1).isEmpty()); // the body follows its status
    at = found;
  }
  QVERIFY(lines.last().contains("\"items\""));
  // The last line is the users body, which the dialog keeps in sList.
  QCOMPARE(m_form->sList, lines.last());

  // The permissions the test read replace the old ones. The certificate's
  // fingerprint is the one setting the test saves, at its first use.
  QVERIFY(!PermMap->contains("Before"));
  QVERIFY(!PermMap->isEmpty());
  QCOMPARE(PortConfig->PB_CERT_SHA256(), FakeFingerprint);
  QCOMPARE(savedKeys().value("CERT_SHA256"), FakeFingerprint);
  QCOMPARE(savedKeys().value("BASE_URL"), fake.baseUrl());
}

// BtnStartClick is called directly, without the modal dialog. Each ModalDriver sits in its own
// block, so it is destroyed before the next test run arms a new one.
void TestFormConfig::wrongPasswordKeepsTitle() {
  FakeExchange fake;
  QVERIFY2(fake.start(), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  SeenMessage first;
  {
    ModalDriver messages;
    answerTestMessage(messages, first, m_form);
    m_form->BtnStartClick();
  }
  QCOMPARE(first.text, QString("Test OK"));
  const QString title = m_form->LabelTitre->text();
  QVERIFY(title.startsWith("Larkspan : configuration, Token= "));
  const qsizetype memoBefore = memoLines(m_form).size();

  PortConfig->SetPB_HTTP_PASSW("wrong");
  fake.clearRequests();
  SeenMessage seen;
  {
    ModalDriver messages;
    answerTestMessage(messages, seen, m_form);
    m_form->BtnStartClick();
  }
  // The memo keeps the first test and adds the token's failure only.
  const QStringList lines = memoLines(m_form);
  // The wrong password fails at the token request, so exactly one memo line is added and no GET is
  // sent. The title keeps the first run's token.
  QCOMPARE(lines.size(), memoBefore + 1);
  const QString failure = lines.last();
  QVERIFY2(failure.startsWith("E: ") && failure.contains("Authentication Failed"), qPrintable(failure));
  QCOMPARE(m_form->LabelTitre->text(), title);
  // The message text is built by ResultText from the code 367 and the failing memo line.
  QCOMPARE(seen.text, ResultText(TResExtract{367, failure}));
  QVERIFY(seen.text.startsWith("HTTP Wazo; err. Status POST E: "));
  QVERIFY(fake.requests("GET").isEmpty());
  QVERIFY(m_form->PanelCrit->isEnabled() && m_form->BtnStart->isEnabled());
}

// One path answers 500. The test fails only when the users list fails. PermMap keeps "Before" only
// when the permissions request is the one that failed, because only a read permission list
// replaces it.
void TestFormConfig::failingRequests_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<bool>("permissionsKept");
  QTest::newRow("lines fail, users succeed") << "/api/confd/1.1/lines" << true << false;
  QTest::newRow("permissions fail") << "/api/confd/1.1/callpermissions" << true << true;
  QTest::newRow("users fail") << "/api/confd/1.1/users" << false << false;
}

void TestFormConfig::failingRequests() {
  QFETCH(QString, path);
  QFETCH(bool, ok);
  QFETCH(bool, permissionsKept);
  FakeExchange fake;
  QVERIFY2(fake.start(), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  QVERIFY(fake.failWith(path, 500));
  setPermissions({"Before"});
  SeenMessage seen;
  {
    ModalDriver messages;
    answerTestMessage(messages, seen, m_form);
    m_form->BtnStartClick();
  }
  // All four lists are requested even after one of them fails.
  QCOMPARE(fake.requests("GET").size(), 1 + 4); // tenants, then four lists: a failure does not stop the others
  const QString failedStatus = ">>GET, (" + fake.baseUrl() + path + ") :500";
  const QStringList lines = memoLines(m_form);
  QVERIFY2(lines.contains(failedStatus), qPrintable(lines.join('\n')));
  if (ok) {
    QCOMPARE(seen.text, QString("Test OK"));
  } else {
    QVERIFY2(seen.text.startsWith("HTTP : err. GET "), qPrintable(seen.text));
    QVERIFY2(seen.text.contains(failedStatus), qPrintable(seen.text));
  }
  QCOMPARE(PermMap->contains("Before"), permissionsKept);
}

// The test refills PermMap but not the combo that is already open. The second opening rebuilds the
// combo from PermMap, sorted with the empty item first, as sortedComboItems orders it. The memo
// carries over unchanged.
void TestFormConfig::listsRefilledAtNextOpening() {
  FakeExchange fake;
  QVERIFY2(fake.start(), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  SeenMessage seen;
  openAndRun([&](TFormConfig *f) {
    ModalDriver messages;
    answerTestMessage(messages, seen, f);
    QTest::mouseClick(f->BtnStart, Qt::LeftButton);
    QCOMPARE(itemsOf(f->CBBAllow), QStringList({""})); // the test refills PermMap only
  });
  QVERIFY(!PermMap->isEmpty());
  QStringList expected = sortedComboItems(QStringList{""} + PermMap->keys());
  const QString memo = m_form->Memo1->toPlainText();
  openAndRun([&](TFormConfig *f) {
    QCOMPARE(itemsOf(f->CBBAllow), expected);
    QCOMPARE(f->Memo1->toPlainText(), memo); // never cleared
  });
}

void TestFormConfig::errorInsideTestReenablesControls() {
  FakeExchange fake;
  QVERIFY2(fake.start(), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  // Two permissions of one name: the permission loader refuses the list.
  QVERIFY(fake.respond("/api/confd/1.1/callpermissions", 200, "application/json",
                       R"({"total": 2, "items": [{"id": 1, "name": "Same"}, {"id": 2, "name": "Same"}]})"));
  ModalDriver messages;
  SeenMessage seen;
  answerTestMessage(messages, seen, m_form);
  // Called directly, the LarkspanError leaves BtnStartClick, yet the controls are enabled again
  // and no message appears. Only two GETs were sent, because the work stops at the permissions.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, m_form->BtnStartClick());
  QVERIFY(m_form->PanelCrit->isEnabled());
  QVERIFY(m_form->BtnStart->isEnabled());
  QVERIFY(!seen.shown);
  QCOMPARE(fake.requests("GET").size(), 1 + 1); // tenants, then the permissions

  // From the button, the error ends in the error report, not in a crash.
  const int reports = errorReportCount();
  QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error report: LarkspanError in BtnStartClick: Duplicate"));
  // Through the button's click, the same exception is caught into the error report. That is why
  // ignoreMessage expects exactly one critical line.
  m_form->BtnStart->click();
  QCOMPARE(errorReportCount(), reports + 1);
  QVERIFY(!seen.shown);
  QVERIFY(m_form->BtnStart->isEnabled());
}

namespace {
const QString Top = QString::fromLatin1(FakeExchange::TopTenant);
const QString Branch = QString::fromLatin1(FakeExchange::BranchTenant);
// Tenant items are shown as the tenant's name followed by its uuid in parentheses, which is the
// text typed in tenantPickedIsSavedAtOnce.
const QString TopItem = "Head office (" + Top + ")";
const QString BranchItem = "Lyon branch (" + Branch + ")";
const QString TenantsPath = QStringLiteral("/api/auth/0.1/tenants");
} // namespace

// A login on the top tenant lists both tenants, its own first. A branch login lists only its own.
// A 401, an HTML page, a JSON array or a 500 leaves only the empty item. In those cases the combo
// shows the stored branch uuid as raw text, since no item matches it. The memo column is a prefix,
// matched with startsWith.
void TestFormConfig::tenantList_data() {
  QTest::addColumn<QString>("login"); // the login's tenant
  QTest::addColumn<bool>("mayList");
  QTest::addColumn<QString>("fault"); // of the tenants answer
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<QString>("shown"); // the combo's text for the setting (the branch)
  QTest::addColumn<QString>("memo");  // the tenant line of the memo
  QTest::newRow("top login: own tenant first") << Top << true << "" << QStringList{"", TopItem, BranchItem}
                                               << BranchItem << "Tenants: " + TopItem + ", " + BranchItem;
  QTest::newRow("branch login sees its own")
      << Branch << true << "" << QStringList{"", BranchItem} << BranchItem << "Tenants: " + BranchItem;
  QTest::newRow("login without the right: 401")
      << Top << false << "" << QStringList{""} << Branch
      << "Tenants: this login may not list them (401); type a tenant uuid if needed";
  QTest::newRow("HTML page with 200") << Top << true << "html" << QStringList{""} << Branch
                                      << "Tenants: the list could not be read (not JSON";
  QTest::newRow("JSON without items") << Top << true << "array" << QStringList{""} << Branch
                                      << "Tenants: the list could not be read (no \"items\" list)";
  QTest::newRow("500") << Top << true << "status" << QStringList{""} << Branch
                       << "Tenants: the list could not be read; type a tenant uuid if needed";
}

// The connection test lists the tenants the login may see; whatever the
// answer, the test goes on, the combo box stays editable, nothing is saved.
void TestFormConfig::tenantList() {
  QFETCH(QString, login);
  QFETCH(bool, mayList);
  QFETCH(QString, fault);
  QFETCH(QStringList, items);
  QFETCH(QString, shown);
  QFETCH(QString, memo);
  FakeExchange fake;
  FakeExchange::Options options;
  options.users = 3;
  options.subtenantUsers = 2;
  // A login on the top tenant passes no loginTenant. Only a branch login names its tenant.
  options.loginTenant = login == Top ? QString() : login;
  options.loginListsTenants = mayList;
  QVERIFY2(fake.start(options), qPrintable(fake.errorString()));
  if (fault == "html")
    QVERIFY(fake.htmlPage(TenantsPath));
  else if (fault == "array")
    QVERIFY(fake.respond(TenantsPath, 200, "application/json", R"(["not", "tenants"])"));
  else if (fault == "status")
    QVERIFY(fake.failWith(TenantsPath, 500));
  fake.configure(*PortConfig);
  PortConfig->SetPB_CERT_SHA256(FakeFingerprint); // trusted already: the test stores nothing
  PortConfig->SetPB_HTTP_TENANT(Branch);
  const int reports = errorReportCount();
  SeenMessage seen;
  const TResExtract res = openAndRun([&](TFormConfig *f) {
    ModalDriver messages;
    answerTestMessage(messages, seen, f);
    QTest::mouseClick(f->BtnStart, Qt::LeftButton);
  });
  QCOMPARE(seen.text, QString("Test OK"));
  QCOMPARE(errorReportCount(), reports);
  QCOMPARE(res.iRes, 0);
  QVERIFY(!QFileInfo::exists(iniName()));
  QCOMPARE(PortConfig->PB_HTTP_TENANT(), Branch);
  QCOMPARE(itemsOf(m_form->CBBTenant), items);
  QVERIFY(m_form->CBBTenant->isEditable() && m_form->CBBTenant->isEnabled());
  QCOMPARE(m_form->CBBTenant->currentText(), shown);
  const QStringList lines = memoLines(m_form);
  const auto line =
      std::find_if(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith("Tenants: "); });
  QVERIFY(line != lines.end());
  QVERIFY2(line->startsWith(memo), qPrintable(*line));
  // Exactly one "Tenants: " line, whatever the answer was.
  QCOMPARE(std::count_if(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith("Tenants: "); }), 1);
  // The tenants go to the authentication service with the test's token, unscoped.
  const QList<FakeRequest> asked = fake.requests("GET", TenantsPath.toLatin1());
  QCOMPARE(asked.size(), 1);
  QCOMPARE(asked.first().header("X-Auth-Token"),
           fake.requests("GET", "/api/confd/1.1/users").first().header("X-Auth-Token"));
  QVERIFY(!asked.first().hasHeader("Wazo-Tenant"));
}

// The Branch row picks by index. Typing an item's full text saves just the uuid inside it. A uuid
// typed with spaces around it is saved without them. Choosing the empty item clears a stored
// branch to "".
void TestFormConfig::tenantPickedIsSavedAtOnce_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("saved");
  QTest::newRow("picked from the list") << "pick" << Branch;
  QTest::newRow("an item's text typed") << BranchItem << Branch;
  QTest::newRow("a uuid typed") << " " + Top + " " << Top;
  QTest::newRow("back to the login's own") << "empty"
                                           << "";
}

void TestFormConfig::tenantPickedIsSavedAtOnce() {
  QFETCH(QString, how);
  QFETCH(QString, saved);
  FakeExchange fake;
  FakeExchange::Options options;
  options.users = 2;
  options.subtenantUsers = 2;
  QVERIFY2(fake.start(options), qPrintable(fake.errorString()));
  fake.configure(*PortConfig);
  PortConfig->SetPB_CERT_SHA256(FakeFingerprint); // trusted already: the test stores nothing
  // Only the "empty" row starts from Branch, so that choosing the empty item is a real change.
  const QString before = how == "empty" ? Branch : QString();
  PortConfig->SetPB_HTTP_TENANT(before);
  QString savedWhileOpen = "<not saved>";
  const TResExtract res = openAndRun([&](TFormConfig *f) {
    SeenMessage seen;
    {
      ModalDriver messages;
      answerTestMessage(messages, seen, f);
      QTest::mouseClick(f->BtnStart, Qt::LeftButton);
    }
    // The fingerprint was already trusted, so the connection test itself wrote nothing. Any file
    // found later comes from the tenant choice.
    QVERIFY(!QFileInfo::exists(iniName()));
    // The message took the activation, and typing into the combo needs the dialog active again.
    f->activateWindow(); // back from the message
    QVERIFY(QTest::qWaitForWindowActive(f));
    if (how == "pick")
      f->CBBTenant->setCurrentIndex(f->CBBTenant->findText(BranchItem));
    else if (how == "empty")
      f->CBBTenant->setCurrentIndex(0);
    else
      typeInto(f->CBBTenant->lineEdit(), how, TypedThen::Tab);
    // An empty tenant in a file that never had one is no line at all.
    if (QFileInfo::exists(iniName()))
      savedWhileOpen = savedKeys().value("TENANT");
  });
  // The tenant is written while the dialog is still open, not only when it closes.
  QCOMPARE(savedWhileOpen, saved);
  QCOMPARE(PortConfig->PB_HTTP_TENANT(), saved);
  // A new tenant makes the summary differ: the caller reloads.
  QCOMPARE(res.iRes, -1);
}

QTEST_MAIN(TestFormConfig)
#include "test_formconfig.moc"

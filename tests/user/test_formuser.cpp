/*
 * Drives the user dialog through a fake exchange that records every request, then checks what the
 * dialog showed and what it sent. The fake is started once; before each test, init loads the lists
 * through REST as a reload would, clears the recorded traffic and builds a fixed parent window
 * holding one reused dialog. openAndRun queues a callback that acts inside the modal dialog, which
 * ShowAndGet opens, and closes the dialog if the callback left it open. Results come from
 * ShowAndGet's result (0 when nothing went out, -1 when something did) and from the recorded
 * requests, which sent() formats. cleanup undoes init in reverse order so that no global outlives
 * what it points at.
 */
#include "APIWazo.h"
#include "FakeExchange.h"
#include "FUser.h"
#include "ModalDriver.h"
#include "OPortDesc.h"
#include "TempWorkDir.h"
#include "Typing.h"

#include <QComboBox>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// The token request path: sent() leaves these requests out, and tokensIssued() counts the POSTs to
// it that carry an Authorization header.
const char *const TokenRequestPath = "/api/auth/0.1/token";
// Loaded once by initTestCase and again by each init; the tests rely on its three users with ids
// 12, 13 and 14.
const QString DialogDataset = QStringLiteral("user/dialog-dataset.json");
// Users of every shape the loaders take: several lines and permissions,
// permissions whose names differ only in case, null and empty members,
// long names, blanks around names, caller ids with and without a number, a
// DID with further numbers.
const QString ShapesDataset = QStringLiteral("user/shapes-dataset.json");

// Texts are taken in index order, so a comparison checks the order as well as the leading blank
// item that stands for "none".
QStringList itemsOf(const QComboBox *combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i)
    items << combo->itemText(i);
  return items;
}

// The user of a table row, as the grid hands it over.
TUser listedUser(const QString &id) {
  // Linear scan over the table's id column; an unknown id gives a default TUser, which
  // untouchedFieldsNeverWritten catches by checking for an empty id.
  const int idField = UserTable->fieldIndex("id");
  for (int r = 0; r < UserTable->rowCount(); ++r)
    if (UserTable->value(r, idField) == id)
      return UserOfTableRow(r);
  return TUser();
}

void choose(QComboBox *combo, const QString &text) {
  // The match is exact and case-sensitive, so "Mobile (allow)" is never taken for "mobile (deny)".
  // A missing text fails the test and returns before the selection changes.
  const int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  QVERIFY2(index >= 0, qPrintable(text));
  combo->setCurrentIndex(index);
}

// One notch of the mouse wheel, downwards, over the middle of a widget.
void wheelDown(QWidget *widget) {
  // The pixel delta is empty and the angle delta is -120 eighths of a degree, which is one
  // standard 15-degree notch. The event is not inverted.
  const QPointF pos(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // Delivered synchronously and without moving the focus, so the combo's reaction can be read on
  // the next line.
  QApplication::sendEvent(widget, &event);
}

// The read of user 12 that the dialog makes before writing a name or permission change. An
// e-mail-only change is written without it.
const QString GetAlice = "GET /api/confd/1.1/users/12";
// Releases incoming call 1, user 12's DID, by routing it nowhere.
const QString ReleaseAlices = R"(PUT /api/confd/1.1/incalls/1 {"destination": {"type": "none"}})";

} // namespace

// Each slot with a _data twin runs once per row that the twin adds.
class TestFormUser : public QObject {
  Q_OBJECT
private slots:
  void initTestCase();
  void init();
  void cleanup();

  void componentsAndPlaces();
  void fieldsFilledFromListedUser();
  void untouchedSendsNothing();
  void edits_data();
  void edits();
  void choices_data();
  void choices();
  void nothingSent_data();
  void nothingSent();
  void refusedEmailKeepsTheEdit_data();
  void refusedEmailKeepsTheEdit();
  void morePermissions();
  void wheelWithFocus();
  void userWithoutDid();
  void valueNotInTheListLeftAlone_data();
  void valueNotInTheListLeftAlone();
  void caseTwinsShownApart();
  void untouchedFieldsNeverWritten_data();
  void untouchedFieldsNeverWritten();
  void secondUserShowsNoneOfTheFirst();

private:
  // Opens the dialog for `user`, runs `act` inside it, then closes it.
  TResExtract openAndRun(const TUser &user, const std::function<void(TFFormUser *)> &act);
  // Another administrator's requests, "METHOD path body", made while the
  // dialog is open.
  void otherAdmin(const QStringList &requests);
  // Loads a dataset into the fake and the lists as a reload leaves them.
  void loadLists(const QString &dataset);
  // Token requests are excluded; lines without a body carry no trailing blank.
  QStringList sent() const; // configuration requests: "METHOD path body"
  int tokensIssued() const;

  // Started once in initTestCase and kept for the whole run; its recorded requests are cleared by
  // loadLists and by some tests.
  FakeExchange m_fake;
  std::unique_ptr<TempWorkDir> m_dir;
  std::unique_ptr<QWidget> m_main;
  // Child of m_main, so resetting m_main destroys it; this pointer is only cleared afterwards.
  TFFormUser *m_form = nullptr;
};

void TestFormUser::initTestCase() {
  FakeExchange::Options options;
  options.dataset = DialogDataset;
  // A fake that fails to start fails initTestCase, so no test runs.
  QVERIFY2(m_fake.start(options), qPrintable(m_fake.errorString()));
}

void TestFormUser::init() {
  m_dir.reset(); // a failed init is not followed by cleanup
  m_dir = std::make_unique<TempWorkDir>();
  // Order matters: the port config must exist before the fake is configured from it, and the user
  // table before loadLists fills it.
  TraceOpen();
  createPortConfig();
  m_fake.configure(*PortConfig);
  CreateUserTable();
  loadLists(DialogDataset);
  // The dialog dataset holds exactly three users; the tests use ids 12, 13 and 14.
  QCOMPARE(UserTable->rowCount(), 3);

  m_main = std::make_unique<QWidget>();
  // A fixed geometry lets componentsAndPlaces check the dialog's centring against a known parent.
  m_main->setGeometry(100, 80, 1017, 700);
  m_main->show();
  m_form = new TFFormUser(m_main.get());
  // The global is set as well and is cleared first in cleanup, so it never points at a destroyed
  // dialog.
  FFormUser = m_form;
}

void TestFormUser::loadLists(const QString &dataset) {
  QVERIFY(m_fake.loadDataset(dataset));
  QString token;
  TResExtract res;
  // Fetches permissions, incoming calls, extensions and users, in that order, each with the same
  // token, then hands each body to its loader. Only the token and the user fetch have their result
  // checked.
  GetToken(*PortConfig, token, res);
  QCOMPARE(res.iRes, 0);
  QString body;
  RestGet(*PortConfig, token, "/api/confd/1.1/callpermissions", body, res);
  LoadPermissions(body);
  RestGet(*PortConfig, token, "/api/confd/1.1/incalls", body, res);
  LoadIncalls(body);
  RestGet(*PortConfig, token, "/api/confd/1.1/extensions", body, res);
  LoadExtensions(body);
  RestGet(*PortConfig, token, "/api/confd/1.1/users", body, res);
  QCOMPARE(res.iRes, 0);
  LoadUsers(body);
  // Setup traffic is cleared here, so a test's request checks see only what the dialog sent.
  QVERIFY(m_fake.clearRequests());
}

void TestFormUser::cleanup() {
  // Teardown runs in the reverse order of init; the temporary directory goes last.
  FFormUser = nullptr;
  m_main.reset();
  m_form = nullptr;
  FreeDirectory();
  releasePortConfig();
  TraceClose();
  m_dir.reset();
}

void TestFormUser::otherAdmin(const QStringList &requests) {
  for (const QString &request : requests) {
    // A request is split on blanks: the first part is the method, the second the path, and the
    // rest is joined back as the body, since JSON bodies contain blanks. "DELETE
    // /api/confd/1.1/users/12" yields an empty body.
    const QStringList parts = request.split(' ');
    QVERIFY2(m_fake.asOtherAdmin(parts.at(0), parts.at(1), parts.mid(2).join(' ').toUtf8()),
             qPrintable(m_fake.errorString()));
  }
}

TResExtract TestFormUser::openAndRun(const TUser &user, const std::function<void(TFFormUser *)> &act) {
  ModalDriver driver;
  // The callback runs while ShowAndGet sits in the dialog's modal loop. It closes the dialog only
  // if the callback left it visible, so a test that closes it or presses Esc itself gets no second
  // close.
  driver.nextOf<TFFormUser>([&](TFFormUser *form) {
    if (!QTest::qWaitForWindowActive(form))
      qWarning("user dialog not active");
    act(form);
    if (form->isVisible())
      form->close();
  });
  // The seeded values show whether ShowAndGet wrote the result: each test expects 0 or -1, never
  // 42.
  TResExtract res{42, "untouched"};
  m_form->ShowAndGet(user, res);
  // Only a warning here; the test's own comparisons then expose a dialog that never ran.
  if (driver.fired() != 1)
    qWarning("the user dialog was not driven");
  return res;
}

QStringList TestFormUser::sent() const {
  QStringList out;
  for (const FakeRequest &r : m_fake.requests()) {
    if (r.path == TokenRequestPath)
      continue;
    QString line = QString::fromLatin1(r.method + ' ' + r.path);
    if (!r.body.isEmpty())
      line += ' ' + QString::fromUtf8(r.body);
    out << line;
  }
  return out;
}

int TestFormUser::tokensIssued() const {
  int n = 0;
  for (const FakeRequest &r : m_fake.requests("POST", TokenRequestPath))
    n += r.hasHeader("Authorization") ? 1 : 0;
  return n;
}

void TestFormUser::componentsAndPlaces() {
  openAndRun(listedUser("12"), [this](TFFormUser *f) {
    QCOMPARE(f->windowTitle(), QString("Larkspan"));
    QCOMPARE(f->size(), QSize(635, 341));
    // A tolerance of one pixel covers halving an odd difference: the heights 700 and 341 differ by
    // 359, so the centres can be half a pixel apart, while the widths 1017 and 635 differ by an
    // even 382.
    QVERIFY(qAbs(f->geometry().center().x() - m_main->geometry().center().x()) <= 1);
    QVERIFY(qAbs(f->geometry().center().y() - m_main->geometry().center().y()) <= 1);
    QCOMPARE(f->PnlTitre->geometry(), QRect(0, 0, 635, 49));
    QCOMPARE(f->LabelTitre->text(), QString("User"));
    QVERIFY(f->LabelTitre->alignment() & Qt::AlignHCenter);
    // Panel1 starts under the 49-pixel title strip and fills the remaining 292 pixels.
    QCOMPARE(f->Panel1->geometry(), QRect(0, 49, 635, 341 - 49));

    // The expected rectangle is in Panel1's coordinates; text is set only for captions, and only
    // captions have their text and 14-pixel font checked.
    struct Place {
      QWidget *widget;
      QRect rect;
      const char *text;
    };
    const Place places[] = {
        {f->lblEdFirstName, {24, 20, 120, 22}, "First name : "},
        {f->EdFirstName, {224, 20, 385, 22}, nullptr},
        {f->Label1, {24, 60, 120, 22}, "Last name : "},
        {f->EdLastName, {224, 60, 390, 22}, nullptr},
        {f->Label7, {24, 100, 120, 22}, "Email:"},
        {f->EdEmail, {224, 100, 390, 22}, nullptr},
        {f->Label3, {24, 140, 120, 22}, "DiD:"},
        {f->CBBDid, {225, 140, 390, 22}, nullptr},
        {f->Label4, {24, 180, 185, 22}, "Permission: "},
        {f->CBBPermission, {225, 180, 390, 22}, nullptr},
        {f->Label5, {24, 220, 193, 22}, "Extension: "},
        {f->CBBExtension, {225, 220, 390, 22}, nullptr},
    };
    for (const Place &p : places) {
      QCOMPARE(p.widget->parentWidget(), f->Panel1);
      QCOMPARE(p.widget->geometry(), p.rect);
      if (p.text) {
        auto *label = qobject_cast<QLabel *>(p.widget);
        QCOMPARE(label->text(), QString(p.text));
        QCOMPARE(label->font().pixelSize(), 14);
      }
    }

    // Focus starts on the DID and moves in the designed order.
    QCOMPARE(QApplication::focusWidget(), f->CBBDid);
    // Starts from the focused DID list; five Tabs then visit the remaining five fields in the
    // expected order.
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, QStringList({"CBBDid", "CBBExtension", "CBBPermission", "EdEmail", "EdFirstName", "EdLastName"}));
  });
}

void TestFormUser::fieldsFilledFromListedUser() {
  // The listed user's DID is checked before opening, so a failure can be told apart from a dialog
  // fault.
  const TUser alice = listedUser("12");
  QCOMPARE(alice.did, QString("0123456789"));
  openAndRun(alice, [](TFFormUser *f) {
    QCOMPARE(f->EdFirstName->text(), QString("Alice"));
    QCOMPARE(f->EdLastName->text(), QString("Martin"));
    QCOMPARE(f->EdEmail->text(), QString("alice.martin@example.com"));
    // The permission list opens with a blank item, which means "no permission".
    QCOMPARE(itemsOf(f->CBBPermission), QStringList({"", "emergency", "Internal", "National"}));
    QCOMPARE(f->CBBPermission->currentText(), QString("Internal"));
    // Her own number and the free ones; Carol's 0123456792 is not offered.
    // The free incoming call with three numbers says so.
    QCOMPARE(itemsOf(f->CBBDid), QStringList({"", "0123456789", "0123456790", "0123456791", "0123456793 (+2)"}));
    QVERIFY(f->LblMorePermissions->isHidden());
    QCOMPARE(f->CBBDid->currentText(), QString("0123456789"));
    // Only the user's own extension is offered, and it is selected.
    QCOMPARE(itemsOf(f->CBBExtension), QStringList({"1001"}));
    QCOMPARE(f->CBBExtension->currentIndex(), 0);
  });
}

void TestFormUser::untouchedSendsNothing() {
  // Six Tabs take the focus once round all six fields; moving through them without editing must
  // count as no change.
  const TResExtract res = openAndRun(listedUser("12"), [](TFFormUser *f) {
    // Looking around changes nothing.
    for (int i = 0; i < 6; ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Q_UNUSED(f);
  });
  QCOMPARE(res.iRes, 0);
  QCOMPARE(res.sRes, QString());
  QVERIFY(m_fake.requests().isEmpty()); // not even a token
}

void TestFormUser::edits_data() {
  // Rows give the line edit's object name, the typed text, the other administrator's requests made
  // after typing and before closing, and the requests expected. The expected values show that the
  // typed text replaces the field's content.
  QTest::addColumn<QString>("edit");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QStringList>("meanwhile");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("e-mail: no read") << "EdEmail"
                                   << "alice@new.example" << QStringList()
                                   << QStringList{
                                          R"(PUT /api/confd/1.1/users/12 {"id": 12, "email": "alice@new.example"})"};
  // The blank is kept: "Alice " joined to "Martin" with a blank gives the caller id "Alice
  // Martin", with two blanks.
  QTest::newRow("blank after the first name")
      << "EdFirstName"
      << "Alice " << QStringList()
      << QStringList{
             GetAlice,
             R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "Alice ", "caller_id": "\"Alice  Martin\""})"};
  QTest::newRow("last name")
      << "EdLastName"
      << "Martin-Roux" << QStringList()
      << QStringList{
             GetAlice,
             R"(PUT /api/confd/1.1/users/12 {"id": 12, "lastname": "Martin-Roux", "caller_id": "\"Alice Martin-Roux\""})"};
  // The read made at closing returns the number <1234>, so the rewritten caller id keeps it and
  // changes only the name.
  QTest::newRow("last name, caller id number given meanwhile: kept")
      << "EdLastName"
      << "Roux" << QStringList{R"(PUT /api/confd/1.1/users/12 {"caller_id": "\"Alice Martin\" <1234>"})"}
      << QStringList{
             GetAlice,
             R"(PUT /api/confd/1.1/users/12 {"id": 12, "lastname": "Roux", "caller_id": "\"Alice Roux\" <1234>"})"};
  // The read finds the user gone, so nothing is written after it.
  QTest::newRow("last name, user deleted meanwhile: nothing written")
      << "EdLastName"
      << "Roux" << QStringList{"DELETE /api/confd/1.1/users/12"} << QStringList{GetAlice};
}

void TestFormUser::edits() {
  QFETCH(QString, edit);
  QFETCH(QString, typed);
  QFETCH(QStringList, meanwhile);
  QFETCH(QStringList, expected);
  const TResExtract res = openAndRun(listedUser("12"), [&](TFFormUser *f) {
    // The other administrator acts after the edit but before openAndRun closes the dialog, so
    // those requests land ahead of the dialog's reads.
    typeInto(f->findChild<QLineEdit *>(edit), typed);
    otherAdmin(meanwhile);
  });
  QCOMPARE(res.iRes, -1); // the caller reloads
  QCOMPARE(tokensIssued(), 1);
  QCOMPARE(sent(), expected);
}

void TestFormUser::choices_data() {
  QTest::addColumn<QString>("userId");
  QTest::addColumn<QString>("combo");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QStringList>("meanwhile");
  QTest::addColumn<QStringList>("expected");
  // Routes incoming call 2 to user 12; it is the final request when a free DID is taken.
  const QString routeFree = R"(PUT /api/confd/1.1/incalls/2 {"destination": {"type": "user", "user_id": 12}})";
  // A permission change reads the user, deletes the link to the held permission, then puts the
  // link to the chosen one.
  QTest::newRow("permission to another") << "12"
                                         << "CBBPermission"
                                         << "National" << QStringList()
                                         << QStringList{GetAlice, "DELETE /api/confd/1.1/users/12/callpermissions/2",
                                                        "PUT /api/confd/1.1/users/12/callpermissions/3"};
  QTest::newRow("permission to none") << "12"
                                      << "CBBPermission"
                                      << "" << QStringList()
                                      << QStringList{GetAlice, "DELETE /api/confd/1.1/users/12/callpermissions/2"};
  // The read shows the link already gone, so no DELETE follows it.
  QTest::newRow("permission removed meanwhile: nothing sent")
      << "12"
      << "CBBPermission"
      << "" << QStringList{"DELETE /api/confd/1.1/users/12/callpermissions/2"} << QStringList{GetAlice};
  QTest::newRow("first permission") << "13"
                                    << "CBBPermission"
                                    << "emergency" << QStringList()
                                    << QStringList{"GET /api/confd/1.1/users/13",
                                                   "PUT /api/confd/1.1/users/13/callpermissions/4"};
  // Carol holds National and emergency; only the one shown is replaced.
  QTest::newRow("the shown of two permissions replaced")
      << "14"
      << "CBBPermission"
      << "Internal" << QStringList()
      << QStringList{"GET /api/confd/1.1/users/14", "DELETE /api/confd/1.1/users/14/callpermissions/3",
                     "PUT /api/confd/1.1/users/14/callpermissions/2"};
  // A DID change reads the old incoming call and releases it, then reads the chosen one and routes
  // it to the user.
  QTest::newRow("DID to a free number") << "12"
                                        << "CBBDid"
                                        << "0123456790" << QStringList()
                                        << QStringList{"GET /api/confd/1.1/incalls/1", ReleaseAlices,
                                                       "GET /api/confd/1.1/incalls/2", routeFree};
  // The read of incoming call 2 shows it routed to user 13, so it is not taken; the old DID is
  // still released.
  QTest::newRow("DID taken meanwhile: only the release")
      << "12"
      << "CBBDid"
      << "0123456790" << QStringList{R"(PUT /api/confd/1.1/incalls/2 {"destination": {"type": "user", "user_id": 13}})"}
      << QStringList{"GET /api/confd/1.1/incalls/1", ReleaseAlices, "GET /api/confd/1.1/incalls/2"};
  QTest::newRow("DID released") << "12"
                                << "CBBDid"
                                << "" << QStringList() << QStringList{"GET /api/confd/1.1/incalls/1", ReleaseAlices};
  // The read shows incoming call 1 routed to user 14, so it is left alone.
  QTest::newRow("DID rerouted meanwhile: not released")
      << "12"
      << "CBBDid"
      << "" << QStringList{R"(PUT /api/confd/1.1/incalls/1 {"destination": {"type": "user", "user_id": 14}})"}
      << QStringList{"GET /api/confd/1.1/incalls/1"};
  QTest::newRow("first DID") << "13"
                             << "CBBDid"
                             << "0123456791" << QStringList()
                             << QStringList{
                                    "GET /api/confd/1.1/incalls/3",
                                    R"(PUT /api/confd/1.1/incalls/3 {"destination": {"type": "user", "user_id": 13}})"};
  // The "(+2)" item selects incoming call 5 as a whole, just like a single-number item.
  QTest::newRow("DID with three numbers")
      << "13"
      << "CBBDid"
      << "0123456793 (+2)" << QStringList()
      << QStringList{"GET /api/confd/1.1/incalls/5",
                     R"(PUT /api/confd/1.1/incalls/5 {"destination": {"type": "user", "user_id": 13}})"};
}

void TestFormUser::choices() {
  QFETCH(QString, userId);
  QFETCH(QString, combo);
  QFETCH(QString, item);
  QFETCH(QStringList, meanwhile);
  QFETCH(QStringList, expected);
  const TResExtract res = openAndRun(listedUser(userId), [&](TFFormUser *f) {
    // Selection is by exact item text, including the "(+2)" suffix.
    choose(f->findChild<QComboBox *>(combo), item);
    otherAdmin(meanwhile);
  });
  QCOMPARE(res.iRes, -1);
  QCOMPARE(tokensIssued(), 1);
  QCOMPARE(sent(), expected);
}

void TestFormUser::nothingSent_data() {
  QTest::addColumn<QString>("action");
  // The wheel rows expect the original DID, and the Esc rows the one just chosen: Esc discards the
  // edit without undoing what is shown.
  QTest::addColumn<QString>("didShown"); // CBBDid's text just before closing
  QTest::newRow("e-mail typed, then Esc") << "email+esc"
                                          << "0123456789";
  QTest::newRow("DID and permission chosen, then Esc") << "choose+esc"
                                                       << "0123456790";
  QTest::newRow("Esc inside the DID list") << "esc-in-combo"
                                           << "0123456790";
  QTest::newRow("wheel over the DID list without focus, then close") << "wheel-did"
                                                                     << "0123456789";
  QTest::newRow("wheel over the permission list without focus, then close") << "wheel-permission"
                                                                            << "0123456789";
}

void TestFormUser::nothingSent() {
  QFETCH(QString, action);
  QFETCH(QString, didShown);
  QString shown;
  QString permission;
  const TResExtract res = openAndRun(listedUser("12"), [&](TFFormUser *f) {
    if (action == "email+esc") {
      typeInto(f->EdEmail, "alice@new.example");
    } else if (action == "choose+esc" || action == "esc-in-combo") {
      choose(f->CBBDid, "0123456790");
      choose(f->CBBPermission, "National");
    } else {
      // The focus is moved to the e-mail field first, so the wheel reaches lists that lack the
      // focus; two notches are sent.
      f->EdEmail->setFocus();
      wheelDown(action == "wheel-did" ? f->CBBDid : f->CBBPermission);
      wheelDown(action == "wheel-did" ? f->CBBDid : f->CBBPermission);
    }
    shown = f->CBBDid->currentText();
    permission = f->CBBPermission->currentText();
    // "esc" matches all three Esc rows; the wheel rows are closed by openAndRun instead.
    if (action.contains("esc"))
      QTest::keyClick(action == "esc-in-combo" ? static_cast<QWidget *>(f->CBBDid) : f->EdEmail, Qt::Key_Escape);
  });
  QCOMPARE(shown, didShown);
  if (action.startsWith("wheel"))
    QCOMPARE(permission, QString("Internal"));
  QCOMPARE(res.iRes, 0);
  QCOMPARE(res.sRes, QString());
  QVERIFY(m_fake.requests().isEmpty()); // not even a token
}

// An address the exchange would refuse is caught in the dialog: closing
// is refused with the field marked and the typed texts kept, nothing goes
// out; Esc then discards it all, or a corrected address goes out with the
// rest of the edit.
void TestFormUser::refusedEmailKeepsTheEdit_data() {
  // The "then" column is "esc" or a corrected address. Only the corrected row sends anything: one
  // PUT that carries the first name, the caller id and the new address together.
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("then");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("double at, then Esc") << "alice@@example"
                                       << "esc" << QStringList();
  QTest::newRow("blank inside, then Esc") << "alice martin@example.com"
                                          << "esc" << QStringList();
  QTest::newRow("no domain, then corrected")
      << "alice@"
      << "alice@new.example"
      << QStringList{GetAlice, R"(PUT /api/confd/1.1/users/12 {"id": 12, "firstname": "Alicia", )"
                               R"("caller_id": "\"Alicia Martin\"", "email": "alice@new.example"})"};
}

void TestFormUser::refusedEmailKeepsTheEdit() {
  QFETCH(QString, typed);
  QFETCH(QString, then);
  QFETCH(QStringList, expected);
  bool stayedOpen = false, marked = false, told = false;
  QString kept;
  const TResExtract res = openAndRun(listedUser("12"), [&](TFFormUser *f) {
    typeInto(f->EdFirstName, "Alicia");
    typeInto(f->EdEmail, typed);
    // The mark is read right after typing, before any attempt to close.
    marked = f->EdEmail->property("invalid").toBool();
    // This close must be refused; the visibility, the problem label and the kept text are read
    // while the dialog is still open.
    f->close();
    stayedOpen = f->isVisible();
    told = f->LblEmailProblem->isVisible();
    kept = f->EdEmail->text();
    if (then == "esc")
      QTest::keyClick(f->EdEmail, Qt::Key_Escape);
    else
      typeInto(f->EdEmail, then);
  });
  QVERIFY(marked);
  QVERIFY(stayedOpen);
  QVERIFY(told);
  QCOMPARE(kept, typed);
  QCOMPARE(sent(), expected);
  // 0 when nothing went out, -1 when the corrected edit was sent.
  QCOMPARE(res.iRes, expected.isEmpty() ? 0 : -1);
}

void TestFormUser::morePermissions() {
  // User 14 holds two permissions; the list shows one, and the note counts and names the other.
  const TResExtract res = openAndRun(listedUser("14"), [](TFFormUser *f) {
    QCOMPARE(f->CBBPermission->currentText(), QString("National"));
    QVERIFY(f->LblMorePermissions->isVisible());
    QCOMPARE(f->LblMorePermissions->text(), QString("+1 more"));
    QCOMPARE(f->LblMorePermissions->toolTip(), QString("emergency"));
    // Left of the permission list, clear of its caption's text.
    const QRect label = f->LblMorePermissions->geometry();
    QVERIFY(label.right() < f->CBBPermission->x());
    // The note must sit between the end of its caption's text and the permission list, on the
    // list's row.
    QVERIFY(label.left() > f->Label4->x() + f->Label4->fontMetrics().horizontalAdvance(f->Label4->text()));
    QCOMPARE(label.y(), f->CBBPermission->y());
  });
  QCOMPARE(res.iRes, 0);
  // The next user holds one permission: the note goes.
  openAndRun(listedUser("12"), [](TFFormUser *f) { QVERIFY(f->LblMorePermissions->isHidden()); });
}

void TestFormUser::wheelWithFocus() {
  // The wheel still works on the list that has the keyboard focus.
  const TResExtract res = openAndRun(listedUser("12"), [](TFFormUser *f) {
    QCOMPARE(QApplication::focusWidget(), f->CBBDid);
    // With the focus on it, one notch moves the DID list from 0123456789 to the next item,
    // 0123456790.
    wheelDown(f->CBBDid);
    QCOMPARE(f->CBBDid->currentText(), QString("0123456790"));
  });
  // That change counts as a DID choice: release and route go out as in the choices rows.
  QCOMPARE(res.iRes, -1);
  QCOMPARE(sent(), QStringList({"GET /api/confd/1.1/incalls/1", ReleaseAlices, "GET /api/confd/1.1/incalls/2",
                                R"(PUT /api/confd/1.1/incalls/2 {"destination": {"type": "user", "user_id": 12}})"}));
}

void TestFormUser::userWithoutDid() {
  const TUser bob = listedUser("13");
  // User 13 has neither DID nor extension.
  QCOMPARE(bob.did, QString());
  QCOMPARE(bob.extensions, QString());
  const TResExtract res = openAndRun(bob, [](TFFormUser *f) {
    QCOMPARE(f->CBBDid->currentIndex(), 0);
    // Every list starts on its blank item. User 14's 0123456792 is not offered, and the extension
    // list holds only a blank.
    QCOMPARE(itemsOf(f->CBBDid), QStringList({"", "0123456790", "0123456791", "0123456793 (+2)"}));
    QCOMPARE(f->CBBPermission->currentIndex(), 0);
    QCOMPARE(itemsOf(f->CBBExtension), QStringList({""}));
    QCOMPARE(f->CBBExtension->currentIndex(), 0);
    QCOMPARE(f->EdLastName->text(), QString());
    QCOMPARE(f->EdEmail->text(), QString());
  });
  QCOMPARE(res.iRes, 0);
  // Opening and closing without a change sends nothing, not even a token request.
  QVERIFY(m_fake.requests().isEmpty());
}

void TestFormUser::valueNotInTheListLeftAlone_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("value");
  QTest::newRow("permission renamed since the reload") << "permission"
                                                       << "Retired";
  // "internal" differs from the listed "Internal" only in case, so it shows that matching is
  // case-sensitive.
  QTest::newRow("permission of another case") << "permission"
                                              << "internal";
  QTest::newRow("DID gone since the reload") << "did"
                                             << "0999";
}

// A value the list cannot show is shown as it is, marked, and closing
// sends nothing for it.
void TestFormUser::valueNotInTheListLeftAlone() {
  QFETCH(QString, field);
  QFETCH(QString, value);
  TUser alice = listedUser("12");
  (field == "did" ? alice.did : alice.call_permissions) = value;
  const TResExtract res = openAndRun(alice, [&](TFFormUser *f) {
    QComboBox *combo = field == "did" ? f->CBBDid : f->CBBPermission;
    // The shown text gets a suffix, while the item's data keeps the raw value.
    QCOMPARE(combo->currentText(), value + " (not in the list)");
    QCOMPARE(combo->currentData().toString(), value);
    // An e-mail edit makes closing write something; the expected request then shows the unmatched
    // value is not written.
    typeInto(f->EdEmail, "alice@new.example");
  });
  QCOMPARE(res.iRes, -1);
  QCOMPARE(sent(), QStringList{R"(PUT /api/confd/1.1/users/12 {"id": 12, "email": "alice@new.example"})"});
}

// "Mobile" and "mobile" are two permissions: both offered, told apart by
// their mode, each selected by its exact name.
void TestFormUser::caseTwinsShownApart() {
  // Replaces the lists with the shapes dataset; user 22 holds "mobile".
  loadLists(ShapesDataset);
  const TResExtract res = openAndRun(listedUser("22"), [](TFFormUser *f) {
    // Each twin is shown with its mode in parentheses, so the two items differ in more than case.
    QCOMPARE(itemsOf(f->CBBPermission), QStringList({"", "emergency", "Internal", "Mobile (allow)", "mobile (deny)"}));
    QCOMPARE(f->CBBPermission->currentText(), QString("mobile (deny)"));
    typeInto(f->EdEmail, "nobody@example.com");
  });
  QCOMPARE(res.iRes, -1);
  QCOMPARE(sent(), QStringList{R"(PUT /api/confd/1.1/users/22 {"id": 22, "email": "nobody@example.com"})"});

  // The first session's requests are cleared so that only the switch between the twins is
  // compared.
  QVERIFY(m_fake.clearRequests());
  openAndRun(listedUser("22"), [](TFFormUser *f) { choose(f->CBBPermission, "Mobile (allow)"); });
  // The held twin's link (6) is deleted and the chosen one's (5) put.
  QCOMPARE(sent(), QStringList({"GET /api/confd/1.1/users/22", "DELETE /api/confd/1.1/users/22/callpermissions/6",
                                "PUT /api/confd/1.1/users/22/callpermissions/5"}));
}

void TestFormUser::untouchedFieldsNeverWritten_data() {
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("listedPermission"); // replaces the listed one when not null
  QTest::addColumn<QString>("listedDid");
  QTest::addColumn<QString>("field");
  // A null string means "keep the listed value"; the test checks with isNull, so an empty but
  // non-null value would replace it.
  const QString keep;
  const struct {
    const char *name;
    const char *user;
    QString permission;
    QString did;
  } shapes[] = {
      {"two lines, two permissions, caller id with number", "21", keep, keep},
      {"empty and null members, case twin held", "22", keep, keep},
      {"long names, three permissions", "23", keep, keep},
      {"blanks around names, DID with a further number", "24", keep, keep},
      {"permission not in the list", "21", QStringLiteral("Retired"), keep},
      {"permission of another case than the list's", "24", QStringLiteral("MOBILE"), keep},
      {"DID not in the list", "22", keep, QStringLiteral("0999")},
  };
  // Seven shapes times six fields make 42 rows, named "shape: field".
  for (const auto &shape : shapes)
    for (const char *field : {"none", "firstname", "lastname", "email", "permission", "did"})
      QTest::addRow("%s: %s", shape.name, field) << shape.user << shape.permission << shape.did << field;
}

// Whatever the user's shape, closing the dialog writes the field that was
// changed and nothing else: no other member of the user, no permission
// link, no incoming call.
void TestFormUser::untouchedFieldsNeverWritten() {
  QFETCH(QString, user);
  QFETCH(QString, listedPermission);
  QFETCH(QString, listedDid);
  QFETCH(QString, field);
  loadLists(ShapesDataset);
  TUser listed = listedUser(user);
  // Guards against listedUser returning a default user for an id the dataset lacks.
  QVERIFY(!listed.id.isEmpty());
  if (!listedPermission.isNull())
    listed.call_permissions = listedPermission;
  if (!listedDid.isNull())
    listed.did = listedDid;
  // Moves to the next item and wraps: with 5 items, index 4 goes to 0. The value always changes,
  // whatever was shown.
  const auto another = [](QComboBox *combo) { combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count()); };
  const TResExtract res = openAndRun(listed, [&](TFFormUser *f) {
    if (field == "firstname") {
      f->EdFirstName->setFocus();
      // The cursor goes to the end without selecting, and an X is appended, so the first name
      // changes by one character even when it is empty.
      f->EdFirstName->end(false);
      QTest::keyClick(f->EdFirstName, Qt::Key_X);
    } else if (field == "lastname")
      typeInto(f->EdLastName, "Changed");
    else if (field == "email")
      typeInto(f->EdEmail, "changed@example.com");
    else if (field == "permission")
      another(f->CBBPermission);
    else if (field == "did")
      another(f->CBBDid);
  });

  // Members a user write may carry: id always, the edited name with the caller id rebuilt from it,
  // or email. A permission or DID change allows only id in user writes.
  QStringList allowed{"id"};
  if (field == "firstname" || field == "lastname")
    allowed << field << "caller_id";
  if (field == "email")
    allowed << "email";
  bool fieldWritten = false;
  for (const FakeRequest &r : m_fake.requests()) {
    const QString what = QString::fromLatin1(r.method + ' ' + r.path);
    // Reads and token requests write nothing and are skipped.
    if (r.method == "GET" || r.method == "POST")
      continue;
    if (r.path.contains("/callpermissions/")) {
      QVERIFY2(field == "permission", qPrintable(what));
      fieldWritten = true;
    } else if (r.path.contains("/incalls/")) {
      QVERIFY2(field == "did", qPrintable(what));
      fieldWritten = true;
    } else {
      // Any other write must target this user, and its body may hold only allowed members.
      QCOMPARE(r.path, QByteArray("/api/confd/1.1/users/") + user.toLatin1());
      const QStringList members = QJsonDocument::fromJson(r.body).object().keys();
      for (const QString &member : members)
        QVERIFY2(allowed.contains(member), qPrintable(what + ' ' + QString::fromUtf8(r.body)));
      fieldWritten = fieldWritten || members.contains(field);
    }
  }
  // "none" must write nothing, and each other edit must write its own field at least once.
  QCOMPARE(fieldWritten, field != "none");
  QCOMPARE(res.iRes, field == "none" ? 0 : -1);
}

void TestFormUser::secondUserShowsNoneOfTheFirst() {
  // A first session edits three fields and is closed, so its writes go out; they are cleared
  // before the second session.
  openAndRun(listedUser("12"), [](TFFormUser *f) {
    typeInto(f->EdEmail, "typed@example.com");
    typeInto(f->EdFirstName, "Typed");
    choose(f->CBBPermission, "emergency");
  });
  QVERIFY(m_fake.clearRequests());
  const TResExtract res = openAndRun(listedUser("14"), [](TFFormUser *f) {
    QCOMPARE(f->EdFirstName->text(), QString("Carol"));
    QCOMPARE(f->EdLastName->text(), QString("Dupont"));
    QCOMPARE(f->EdEmail->text(), QString("carol@example.com"));
    QCOMPARE(f->CBBPermission->currentText(), QString("National"));
    // The reused dialog must hold only user 14's values: its own 0123456792 is offered, and user
    // 12's 0123456789 is not.
    QCOMPARE(itemsOf(f->CBBDid), QStringList({"", "0123456790", "0123456791", "0123456792", "0123456793 (+2)"}));
    QCOMPARE(f->CBBDid->currentText(), QString("0123456792"));
    QCOMPARE(itemsOf(f->CBBExtension), QStringList({"1002"}));
  });
  QCOMPARE(res.iRes, 0);
  QVERIFY(m_fake.requests().isEmpty());
}

// Supplies main, which creates the QApplication the widgets need and runs every slot.
QTEST_MAIN(TestFormUser)
#include "test_formuser.moc"

/*
 * Sets up and drives one program start for widget tests. It starts the fake exchange and writes a
 * settings file into the temporary working directory that points at it. It then builds the main
 * window with the configuration and user dialogs as its children, and shows the window until it
 * signals its first show. openWindows needs the fake already running, because the settings take
 * its address, login, password and fingerprint. Free helpers read the window's grid and status
 * line as they appear on screen.
 */
#include "MainWindowFixture.h"

#include "FConfig.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "traces.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

MainWindowFixture::MainWindowFixture() = default;

MainWindowFixture::~MainWindowFixture() {
  // The dialogs are children of the main window.
  FFormUser = nullptr;
  FormConfig = nullptr;
  m_window.reset();
}

bool MainWindowFixture::startFake(const QString &dataset) {
  if (!fake.startWithDataset(dataset)) {
    qWarning("%s", qPrintable(fake.errorString()));
    return false;
  }
  return true;
}

bool MainWindowFixture::startFakeWithUsers(int users) {
  if (!fake.startWithUsers(users)) {
    qWarning("%s", qPrintable(fake.errorString()));
    return false;
  }
  return true;
}

QString MainWindowFixture::settingsFile() const {
  return dir.filePath(ProgramFileName(QStringLiteral(".ini")));
}

QString MainWindowFixture::traceFile() const {
  return dir.filePath(ProgramFileName(QStringLiteral(".log")));
}

void MainWindowFixture::writeSettings(const QString &baseUrl, const QString &login, const QString &password,
                                      const QString &fingerprint) {
  // Lines end in CRLF under the [API_1] section; for example, login "u" and password "p" give
  // "USERNAME=u\r\nPASSW=p\r\n" before BASE_URL.
  QString text = QStringLiteral("[API_1]\r\nUSERNAME=%1\r\nPASSW=%2\r\nBASE_URL=%3\r\n").arg(login, password, baseUrl);
  // An empty fingerprint writes no CERT_SHA256 key at all, so no certificate counts as trusted.
  if (!fingerprint.isEmpty())
    text += QStringLiteral("CERT_SHA256=") + fingerprint + QStringLiteral("\r\n");
  writeFileBytes(settingsFile(), text.toUtf8());
}

void MainWindowFixture::writeSettingsForFake() {
  writeSettings(fake.baseUrl(), fake.login(), fake.password(), fake.fingerprint());
}

TFMainLarkspan *MainWindowFixture::createWindows() {
  m_window = std::make_unique<TFMainLarkspan>();
  // Both dialogs are parented to the window so they are destroyed with it.
  FormConfig = new TFormConfig(m_window.get());
  FFormUser = new TFFormUser(m_window.get());
  return m_window.get();
}

TFMainLarkspan *MainWindowFixture::openWindows() {
  writeSettingsForFake();
  createWindows();
  if (!showAndWait()) {
    qWarning("the main window did not show");
    return nullptr;
  }
  return window();
}

TFMainLarkspan *MainWindowFixture::startAndOpen(const QString &dataset) {
  return startFake(dataset) ? openWindows() : nullptr;
}

TFMainLarkspan *MainWindowFixture::startAndOpenWithUsers(int users) {
  return startFakeWithUsers(users) ? openWindows() : nullptr;
}

bool MainWindowFixture::showAndWait() {
  // The spy exists before show(), so a signal emitted during show() is already counted and the
  // 20-second wait is skipped.
  QSignalSpy shown(m_window.get(), &TFMainLarkspan::formShown);
  m_window->show();
  return shown.count() > 0 || shown.wait(20000);
}

bool MainWindowFixture::reloadAndWait() {
  QSignalSpy finished(m_window.get(), &TFMainLarkspan::reloadFinished);
  // The click runs the whole reload before it returns.
  QTest::mouseClick(m_window->BtnReload, Qt::LeftButton);
  // True only if exactly one reloadFinished was seen; zero or two give false.
  return finished.count() == 1;
}

QString MainWindowFixture::traceText() const {
  return QString::fromLocal8Bit(readFileBytes(traceFile()));
}

QStringList MainWindowFixture::requestLines() const {
  QStringList lines;
  for (const FakeRequest &r : fake.requests())
    lines << QString::fromLatin1(r.method + ' ' + r.target);
  return lines;
}

QStringList gridColumnTexts(const TFMainLarkspan &window, const QString &field) {
  QStringList texts;
  const TGridColumn *column = window.StringGrid->columnByName(field, Qt::CaseSensitive);
  // An unknown field name yields an empty list, the same as a column with no rows.
  if (!column)
    return texts;
  const int c = window.StringGrid->columnIndex(column);
  for (int r = 0; r < window.StringGrid->RowCount(); ++r)
    texts << window.StringGrid->Cells(c, r);
  return texts;
}

QPoint gridCellCentre(const TFMainLarkspan &window, int row, const QString &field) {
  const int c = window.StringGrid->columnIndex(window.StringGrid->columnByName(field, Qt::CaseSensitive));
  const QModelIndex cell = window.StringGrid->model()->index(row, c);
  // The cell is scrolled into view first so that visualRect gives its on-screen position.
  window.StringGrid->scrollTo(cell);
  return window.StringGrid->visualRect(cell).center();
}

namespace {
QString statusLabel(const TFMainLarkspan &window, const char *name) {
  const auto *bar = window.findChild<QStatusBar *>(QStringLiteral("StatusBar"));
  const auto *label = bar ? bar->findChild<QLabel *>(QString::fromLatin1(name)) : nullptr;
  // A missing or hidden label gives a fixed placeholder, so tests compare strings instead of
  // dereferencing null.
  return label && label->isVisible() ? label->text() : QStringLiteral("(no status line)");
}
} // namespace

QString statusOutcome(const TFMainLarkspan &window) {
  return statusLabel(window, "LabelOutcome");
}

QString statusRowCount(const TFMainLarkspan &window) {
  return statusLabel(window, "LabelRowCount");
}

// Resident memory of the program holding N users from the fake exchange:
// the main window created as the program's entry creates it, in a fresh
// working directory with a settings file pointing at the fake, shown on the
// offscreen platform; its first show runs the reload. Then a second reload
// from the toolbar, since that one replaces lists the program already holds.
//
//   build/bench/bench_memory 20000
//   bench/resident-memory build          (1,000, 5,000 and 20,000 users, three runs each)
//
// Prints one line of figures in MB (10^6 bytes) from /proc/self/status:
// VmRSS after each reload (steady) and VmHWM (peak) over the first load and
// over the second reload alone (the peak is reset in between).

#include "FakeExchange.h"
#include "FConfig.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "LarkspanApplication.h"
#include "Settings.h"
#include "traces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <malloc.h>

namespace {

// One "Vm...:  N kB" figure of this process, in kB.
qint64 statusKb(const char *name) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray key = QByteArray(name) + ':';
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith(key))
      return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

double mb(qint64 kb) {
  return double(kb) * 1024.0 / 1e6;
}

// The kernel's peak figure starts again from the current one.
bool resetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("LARKSPAN_FAKE_EXCHANGE"))
    qputenv("LARKSPAN_FAKE_EXCHANGE", LARKSPAN_FAKE_EXCHANGE_PATH);
  const int users = argc > 1 ? atoi(argv[1]) : 20000;
  // The arguments are the driver's: the program itself reads none.
  int qtArgc = 1;
  TLarkspanApplication app(qtArgc, argv);
  setupLarkspanApplication(app);

  FakeExchange fake;
  if (!fake.startWithUsers(users)) {
    fprintf(stderr, "fake exchange: %s\n", qPrintable(fake.errorString()));
    return 1;
  }
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  QFile ini(SettingsFileName());
  if (!ini.open(QIODevice::WriteOnly) ||
      ini.write(QStringLiteral("[API_1]\r\nBASE_URL=%1\r\nUSERNAME=%2\r\nPASSW=%3\r\nCERT_SHA256=%4\r\n")
                    .arg(fake.baseUrl(), fake.login(), fake.password(), fake.fingerprint())
                    .toUtf8()) < 0)
    return 1;
  ini.close();

  const qint64 before = statusKb("VmRSS");
  auto *mainWindow = new TFMainLarkspan;
  FormConfig = new TFormConfig(mainWindow);
  FFormUser = new TFFormUser(mainWindow);
  QSignalSpy shown(mainWindow, &TFMainLarkspan::formShown);
  mainWindow->show();
  if (!shown.wait(300000) || mainWindow->StringGrid->RowCount() != users) {
    fprintf(stderr, "the first reload did not load %d users: %s\n", users, qPrintable(mainWindow->outcomeText()));
    return 1;
  }
  QCoreApplication::processEvents();
  const qint64 steadyFirst = statusKb("VmRSS");
  const qint64 peakFirst = statusKb("VmHWM");

  const struct mallinfo2 heap = mallinfo2();
  fprintf(stderr,
          "heap after first load: in use %.1f MB (of which mmapped %.1f), free in heap %.1f MB, arenas %.1f MB\n",
          double(heap.uordblks + heap.hblkhd) / 1e6, double(heap.hblkhd) / 1e6, double(heap.fordblks) / 1e6,
          double(heap.arena) / 1e6);
  const bool peakReset = resetPeak();
  QSignalSpy reloaded(mainWindow, &TFMainLarkspan::reloadFinished);
  mainWindow->BtnReload->click(); // runs the whole reload before it returns
  QCoreApplication::processEvents();
  const qint64 steadySecond = statusKb("VmRSS");
  const qint64 peakSecond = peakReset ? statusKb("VmHWM") : -1;
  const qint64 logBytes = QFileInfo(ProgramFileName(QStringLiteral(".log"))).size();

  printf("users %6d  before %6.1f  first load: peak %6.1f steady %6.1f  reload: peak %6.1f steady %6.1f  "
         "(MB resident; log %.1f MB)\n",
         users, mb(before), mb(peakFirst), mb(steadyFirst), mb(peakSecond), mb(steadySecond), double(logBytes) / 1e6);
  fflush(stdout);

  mainWindow->close();
  FFormUser = nullptr;
  FormConfig = nullptr;
  delete mainWindow;
  fake.stop();
  return reloaded.count() == 1 ? 0 : 1;
}

/*
 * Puts a last catch for exceptions around event dispatch, gathers the program-wide setup, and
 * routes SIGTERM into the event loop. A signal handler may only make async-signal-safe calls, so
 * onTermination writes one byte to a socket pair. A QSocketNotifier on the other end then closes
 * the window from inside the loop.
 */
#include "LarkspanApplication.h"

#include "ErrorReport.h"
#include "ErrorReportDialog.h"
#include "Style.h"

#include <QEvent>
#include <QIcon>
#include <QMetaEnum>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The signal handler may only write; the event loop reads the other end.
int terminationPipe[2] = {-1, -1};

void onTermination(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(terminationPipe[0], &byte, 1);
}
} // namespace

TLarkspanApplication::TLarkspanApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TLarkspanApplication::notify(QObject *receiver, QEvent *event) {
  // Read before dispatch: the receiver may be gone when the handler fails.
  const char *className = receiver ? receiver->metaObject()->className() : "nothing";
  const QEvent::Type type = event ? event->type() : QEvent::None;
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    const char *typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    reportException(std::current_exception(),
                    QStringLiteral("%1 event to %2")
                        .arg(typeName ? QString::fromLatin1(typeName) : QString::number(int(type)),
                             QString::fromLatin1(className)));
    // Returning false tells the sender that the event was not handled, and the loop keeps running.
    return false;
  }
}

void setupLarkspanApplication(QApplication &app) {
  QApplication::setApplicationName(QStringLiteral("Larkspan"));
  QApplication::setApplicationVersion(QStringLiteral(LARKSPAN_VERSION));
  // Ties the windows to the installed desktop entry (its name is the id).
  QGuiApplication::setDesktopFileName(QStringLiteral(LARKSPAN_APP_ID));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/larkspan/larkspan.svg")));
  applyLarkspanStyle(app);
  installErrorReportDialog();
}

void closeOnTermination(QWidget *window) {
  // The socket pair is made only once. SOCK_CLOEXEC keeps its ends out of any child process. If
  // socketpair fails, no handler is installed and SIGTERM keeps its default action.
  if (terminationPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0)
    return;
  auto *notifier = new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, window);
  // QPointer becomes null once the window is destroyed, so a byte that arrives later closes
  // nothing.
  QPointer<QWidget> target(window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [target] {
    char byte = 0;
    [[maybe_unused]] const ssize_t read = ::read(terminationPipe[1], &byte, 1);
    if (target)
      target->close();
  });
  struct sigaction action {};
  action.sa_handler = onTermination;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls that the signal interrupts, instead of letting them fail with
  // EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

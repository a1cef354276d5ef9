// Screenshot driver: starts Larkspan's windows exactly as the program's entry
// does, in the current working directory (the settings and trace files are
// named after this program: larkspan-shot.ini names the exchange), plays one
// scene through the widgets' object names and saves the
// main window as a PNG.
//
//   larkspan-shot main OUT.png     demo data sorted by first name
//   larkspan-shot filter OUT.png   filter bar open, "jo" typed as first name
//   larkspan-shot reload OUT.png   activity indicator while a list is awaited
//   larkspan-shot cancel OUT.png   status line after Cancel was pressed
//                                  while a list was awaited
//   larkspan-shot refused OUT.png  status line after the exchange refused an
//                                  e-mail address typed in the user dialog
//   larkspan-shot config OUT.png   the configuration dialog (pictured alone)
//                                  after the password was typed again and
//                                  saved: the line under it says where it
//                                  is kept

#include "FConfig.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "LarkspanApplication.h"
#include "traces.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>

namespace {

template <typename T> T *widget(QObject *root, const char *name) {
  T *found = root->findChild<T *>(QString::fromLatin1(name));
  if (!found) {
    std::fprintf(stderr, "larkspan-shot: no widget named %s\n", name);
    std::exit(2);
  }
  return found;
}

// Polls `ready` while the event loop (or a reload's own wait) runs; gives up
// after `limitMs`.
bool waitUntil(const std::function<bool()> &ready, int limitMs = 30000) {
  for (int waited = 0; waited < limitMs; waited += 50) {
    if (ready())
      return true;
    QTest::qWait(50);
  }
  return ready();
}

bool save(QWidget *window, const QString &file) {
  QTest::qWait(300); // the last repaint and animations settle
  if (!window->grab().save(file)) {
    std::fprintf(stderr, "larkspan-shot: cannot write %s\n", qPrintable(file));
    return false;
  }
  std::printf("larkspan-shot: %s\n", qPrintable(file));
  return true;
}

int traceLines() {
  QFile log(ProgramFileName(QStringLiteral(".log")));
  if (!log.open(QIODevice::ReadOnly))
    return 0;
  return log.readAll().count('\n');
}

} // namespace

int main(int argc, char *argv[]) {
  TLarkspanApplication app(argc, argv);
  setupLarkspanApplication(app);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: larkspan-shot main|filter|reload|cancel|refused|config OUT.png\n");
    return 2;
  }
  const QString scene = args.at(1);
  const QString out = args.at(2);

  auto *window = new TFMainLarkspan;
  FormConfig = new TFormConfig(window);
  FFormUser = new TFFormUser(window);
  window->show();

  bool ok = false;
  if (scene == QLatin1String("cancel")) {
    // As for "reload", from a timer: Cancel is pressed while the users list
    // is held back, then the window is pictured once the reload ended.
    bool pressed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (pressed || !window->isReloading() || traceLines() < 7)
        return;
      pressed = true;
      poll.stop();
      QTest::mouseClick(widget<QPushButton>(window, "BtnCancel"), Qt::LeftButton);
    });
    poll.start(50);
    ok = waitUntil([&] { return pressed && !window->isBusy(); }) && save(window, out);
  } else if (scene == QLatin1String("reload")) {
    // The exchange holds the users list back: picture the indicator while the
    // reload waits for it (token, then three lists of two lines each).
    // The reload waits in an event loop of its own, so the check runs from a
    // timer rather than from this function's wait.
    bool taken = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (taken || !window->isReloading() || traceLines() < 7)
        return;
      taken = true;
      poll.stop();
      ok = save(window, out);
    });
    poll.start(50);
    waitUntil([&] { return taken; });
  } else {
    ok = waitUntil([window] { return !window->isBusy() && window->StringGrid->RowCount() > 0; });
    if (ok) {
      const TGridColumn *first = window->StringGrid->columnByName(QStringLiteral("firstname"), Qt::CaseSensitive);
      QHeaderView *header = window->StringGrid->horizontalHeader();
      const int section = window->StringGrid->columnIndex(first);
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
      if (scene == QLatin1String("filter")) {
        QTest::mouseClick(widget<QPushButton>(window, "BtnFiltres"), Qt::LeftButton);
        waitUntil([window] { return window->LayoutFilters->height() >= 56; }, 2000);
        auto *edit = widget<QLineEdit>(window, "EdFirstName");
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("jo"));
      }
      if (scene == QLatin1String("refused")) {
        // The user dialog is modal: a timer types into it once it shows, then
        // closes it with the window's close (Esc would discard the edit).
        bool edited = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
          auto *dialog = qobject_cast<TFFormUser *>(QApplication::activeModalWidget());
          if (!dialog || edited)
            return;
          edited = true;
          poll.stop();
          dialog->EdEmail->setFocus();
          dialog->EdEmail->selectAll();
          QTest::keyClicks(dialog->EdEmail, QStringLiteral("not an address"));
          dialog->close();
        });
        poll.start(50);
        const TGridColumn *email = window->StringGrid->columnByName(QStringLiteral("email"), Qt::CaseSensitive);
        const QModelIndex cell = window->StringGrid->model()->index(0, window->StringGrid->columnIndex(email));
        QTest::mouseClick(window->StringGrid->viewport(), Qt::LeftButton, {},
                          window->StringGrid->visualRect(cell).center());
        ok = waitUntil([&] {
          return edited && !window->isBusy() && window->outcomeText().startsWith(QLatin1String("Not saved"));
        });
      }
      if (scene == QLatin1String("config")) {
        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
          auto *dialog = qobject_cast<TFormConfig *>(QApplication::activeModalWidget());
          if (!dialog || shown)
            return;
          shown = true;
          poll.stop();
          dialog->EdPassword->setFocus();
          dialog->EdPassword->selectAll();
          QTest::keyClicks(dialog->EdPassword, dialog->EdPassword->text());
          QTest::keyClick(dialog->EdPassword, Qt::Key_Tab); // Enter would run the connection test
          ok = save(dialog, out);
          dialog->close();
        });
        poll.start(50);
        QTest::mouseClick(widget<QToolButton>(window, "BtnConfig"), Qt::LeftButton);
        waitUntil([&] { return shown && !window->isBusy(); });
        ok = ok && shown;
      } else {
        ok = ok && save(window, out);
      }
    }
  }
  if (!ok)
    std::fprintf(stderr, "larkspan-shot: scene %s did not reach its picture\n", qPrintable(scene));

  // Let a held-back reload end before the window goes.
  waitUntil([window] { return !window->isBusy(); });
  window->close();
  FFormUser = nullptr;
  FormConfig = nullptr;
  delete window;
  return ok ? 0 : 1;
}

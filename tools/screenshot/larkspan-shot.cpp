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
//   larkspan-shot refused OUT.png  status line after the exchange refused a
//                                  last name longer than it takes
//   larkspan-shot select OUT.png   the selection mode with a few users checked
//   larkspan-shot nomatch OUT.png  a filter that matches nobody, bar closed
//   larkspan-shot email OUT.png    the user dialog holding an e-mail address
//                                  the exchange would refuse, close refused
//   larkspan-shot history OUT.png  the History window over a few changes
//   larkspan-shot pdf OUT.pdf      the list exported as pdf, extensions "10…"
//   larkspan-shot config OUT.png   the configuration dialog (pictured alone)
//                                  after the password was typed again and
//                                  saved: the line under it says where it
//                                  is kept
//   larkspan-shot untrusted OUT.png status line after a reload refused an
//                                  exchange whose certificate is not trusted yet
//   larkspan-shot question OUT.png the connection test's question about that
//                                  certificate (answered Cancel afterwards)

#include "CertificateQuestion.h"
#include "APIWazo.h"
#include "FConfig.h"
#include "FHistory.h"
#include "FLarkspan.h"
#include "FUser.h"
#include "Journal.h"
#include "LarkspanApplication.h"
#include "OPortDesc.h"
#include "traces.h"
#include "TXLSExport.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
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

// A few changes as the journal records them, on the first users of the
// list: an e-mail edit, a batch that moved three users to another call
// permission (each taken away, then given), a DID given back.
void writeSampleJournal() {
  const TJournal journal;
  const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
  int step = 0;
  const auto add = [&](const TUser &u, const QString &batch, const QString &change, const QString &undoes,
                       const QString &field, const QString &old, const QString &new_, const QString &method,
                       const QString &path) {
    TJournalEntry e =
        JournalEntryFor(*PortConfig, batch, change, undoes, u.id, u.uuid, field, old, new_, method, path, 204);
    e.time = start.addSecs(step++ * 47).toString(Qt::ISODateWithMs);
    journal.append(e, nullptr);
  };
  const QList<TUser> users = UsersOfTable();
  if (users.size() < 4)
    return;
  const QString confd = QStringLiteral("/api/confd/1.1");
  const QString mailChange = NewJournalBatchId();
  const QString newMail = QStringLiteral("claire.new@example.org");
  add(users[0], QString(), mailChange, QString(), QStringLiteral("email"), users[0].email, newMail,
      QStringLiteral("PUT"), confd + QStringLiteral("/users/") + users[0].id);
  const QString batch = NewJournalBatchId();
  for (int i = 1; i < 4; ++i) {
    const QString change = NewJournalBatchId();
    const QString old = users[i].call_permissions.isEmpty() ? QStringLiteral("Internal") : users[i].call_permissions;
    add(users[i], batch, change, QString(), QStringLiteral("call_permission"), old, QString(), QStringLiteral("DELETE"),
        confd + QStringLiteral("/users/%1/callpermissions/2").arg(users[i].id));
    add(users[i], batch, change, QString(), QStringLiteral("call_permission"), QString(), QStringLiteral("National"),
        QStringLiteral("PUT"), confd + QStringLiteral("/users/%1/callpermissions/3").arg(users[i].id));
  }
  add(users[2], QString(), NewJournalBatchId(), QString(), QStringLiteral("did"), QStringLiteral("0140000042"),
      QString(), QStringLiteral("PUT"), confd + QStringLiteral("/incalls/42"));
  add(users[0], QString(), NewJournalBatchId(), mailChange, QStringLiteral("email"), newMail, users[0].email,
      QStringLiteral("PUT"), confd + QStringLiteral("/users/") + users[0].id);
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
    std::fprintf(stderr, "usage: larkspan-shot "
                         "main|filter|reload|cancel|refused|select|nomatch|email|history|pdf|config|untrusted|question OUT\n");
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
      if (pressed || !window->isReloading() || traceLines() < 9)
        return;
      pressed = true;
      poll.stop();
      QTest::mouseClick(widget<QPushButton>(window, "BtnCancel"), Qt::LeftButton);
    });
    poll.start(50);
    ok = waitUntil([&] { return pressed && !window->isReloading(); }) && save(window, out);
  } else if (scene == QLatin1String("reload")) {
    // The exchange holds the users list back: picture the summary's rows and
    // the indicator while the reload waits for it (token, then the summary
    // and three lists of two lines each).
    // The reload waits in an event loop of its own, so the check runs from a
    // timer rather than from this function's wait.
    bool taken = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (taken || !window->isReloading() || traceLines() < 9)
        return;
      taken = true;
      poll.stop();
      ok = save(window, out);
    });
    poll.start(50);
    waitUntil([&] { return taken; });
  } else if (scene == QLatin1String("untrusted") || scene == QLatin1String("question")) {
    ok = waitUntil(
        [window] { return !window->isBusy() && window->outcomeText().startsWith(QLatin1String("Reload failed")); });
    if (ok && scene == QLatin1String("untrusted")) {
      ok = save(window, out);
    } else if (ok) {
      // The dialogs are modal: a timer starts the test, pictures the
      // question, answers Cancel and closes the configuration.
      bool started = false, asked = false, done = false;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *question = qobject_cast<TCertificateQuestion *>(modal)) {
          if (asked)
            return;
          asked = true;
          ok = save(question, out);
          QTest::mouseClick(question->BtnCancel, Qt::LeftButton);
        } else if (auto *config = qobject_cast<TFormConfig *>(modal)) {
          if (!started) {
            started = true;
            // From a timer of its own: the test waits in nested loops, and
            // this one must go on firing meanwhile.
            QTimer::singleShot(0, config, [config] { QTest::mouseClick(config->BtnStart, Qt::LeftButton); });
          } else if (asked && !done) {
            done = true;
            poll.stop();
            config->close();
          }
        }
      });
      poll.start(50);
      QTimer::singleShot(0, window,
                         [window] { QTest::mouseClick(widget<QToolButton>(window, "BtnConfig"), Qt::LeftButton); });
      ok = waitUntil([&] { return done; }) && ok;
    }
  } else if (scene == QLatin1String("history")) {
    ok = waitUntil([window] { return !window->isBusy() && window->StringGrid->RowCount() > 0; });
    writeSampleJournal();
    bool taken = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto *history = qobject_cast<TFormHistory *>(QApplication::activeModalWidget());
      if (!history || taken)
        return;
      taken = true;
      poll.stop();
      history->GridHistory->selectRow(1);
      ok = ok && save(history, out);
      history->close();
    });
    poll.start(50);
    QTest::mouseClick(widget<QToolButton>(window, "BtnHistory"), Qt::LeftButton);
    ok = ok && taken;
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
      if (scene == QLatin1String("select")) {
        QTest::mouseClick(widget<QToolButton>(window, "BtnSelect"), Qt::LeftButton);
        window->StringGrid->setFocus();
        for (int row : {1, 2, 4, 7}) {
          window->StringGrid->setCurrentIndex(window->StringGrid->model()->index(row, 1));
          QTest::keyClick(window->StringGrid, Qt::Key_Space);
        }
      }
      if (scene == QLatin1String("nomatch")) {
        window->resize(1024, 700);
        QTest::mouseClick(widget<QPushButton>(window, "BtnFiltres"), Qt::LeftButton);
        QTest::keyClicks(widget<QLineEdit>(window, "EdLastName"), QStringLiteral("zzq"));
        QTest::mouseClick(widget<QPushButton>(window, "BtnFiltres"), Qt::LeftButton);
        waitUntil([window] { return window->LayoutFilters->isHidden(); }, 2000);
      }
      if (scene == QLatin1String("pdf")) {
        QTest::mouseClick(widget<QPushButton>(window, "BtnFiltres"), Qt::LeftButton);
        QTest::keyClicks(widget<QLineEdit>(window, "EdExtension"), QStringLiteral("10"));
        const QString result = ExportDataSet(*UserTable, out, window->exportTitleLine());
        ok = result == out;
        if (ok)
          std::printf("larkspan-shot: %s\n", qPrintable(out));
      }
      if (scene == QLatin1String("email")) {
        // The dialog keeps the refused address and says why; the picture is
        // of the dialog, taken after its close was refused.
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
          QTest::keyClicks(dialog->EdEmail, QStringLiteral("jose.brown@@example"));
          dialog->close();
          ok = dialog->isVisible() && save(dialog, out);
          QTest::keyClick(dialog->EdEmail, Qt::Key_Escape);
        });
        poll.start(50);
        const TGridColumn *email = window->StringGrid->columnByName(QStringLiteral("email"), Qt::CaseSensitive);
        const QModelIndex cell = window->StringGrid->model()->index(0, window->StringGrid->columnIndex(email));
        QTest::mouseClick(window->StringGrid->viewport(), Qt::LeftButton, {},
                          window->StringGrid->visualRect(cell).center());
        ok = waitUntil([&] { return edited && !window->isBusy(); }) && ok;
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
          dialog->EdLastName->setFocus();
          dialog->EdLastName->selectAll();
          QTest::keyClicks(dialog->EdLastName, QStringLiteral("de la Fontaine").repeated(10));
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
      } else if (scene != QLatin1String("email") && scene != QLatin1String("pdf")) {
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

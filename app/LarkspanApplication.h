#pragma once
// The application object. Its event dispatch is the last net of the global
// error report: an exception that escapes any event handler, ours or a
// dialog's, ends here, is reported, and the event loop goes on.

#include <QApplication>

class TLarkspanApplication final : public QApplication {
  Q_OBJECT
public:
  TLarkspanApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

// Style sheet, palette and the report dialog, for the program and for tests
// that want the program's look.
void setupLarkspanApplication(QApplication &app);

class QWidget;
// SIGTERM (a session that ends, a `kill`) closes `window` as its close
// button does, so that settings, journal and log are closed as on any
// close; the program then ends as it does after a close.
void closeOnTermination(QWidget *window);

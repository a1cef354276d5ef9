#pragma once
// One program start for a widget test: a fresh working directory, the fake
// exchange, a settings file pointing at it, and the three windows created
// the way the program's entry creates them.

#include "FakeExchange.h"
#include "TempWorkDir.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class TFMainLarkspan;

class MainWindowFixture {
public:
  MainWindowFixture();
  ~MainWindowFixture();
  MainWindowFixture(const MainWindowFixture &) = delete;
  MainWindowFixture &operator=(const MainWindowFixture &) = delete;

  TempWorkDir dir;
  FakeExchange fake;

  // Starts the fake with a dataset under tests/data, or generated users.
  bool startFake(const QString &dataset);
  bool startFakeWithUsers(int users);
  // The settings file of this program in the working directory.
  QString settingsFile() const;
  QString traceFile() const;
  // The certificate of that fingerprint trusted, when one is given.
  void writeSettings(const QString &baseUrl, const QString &login, const QString &password,
                     const QString &fingerprint = {});
  // The fake's address, login and password, its certificate trusted.
  void writeSettingsForFake();

  // Main window, then the configuration dialog, then the user dialog.
  TFMainLarkspan *createWindows();
  // The usual start with the fake running: settings pointing at it, the
  // windows created, the main window shown (its reload run). Null, with a
  // warning, when the window did not show.
  TFMainLarkspan *openWindows();
  // The fake started with a dataset under tests/data (or generated users),
  // then openWindows(). Null, with a warning, when a step failed.
  TFMainLarkspan *startAndOpen(const QString &dataset);
  TFMainLarkspan *startAndOpenWithUsers(int users);
  // Shows the main window and waits until its first show has run.
  bool showAndWait();
  // Clicks the reload button and waits until the reload has ended.
  bool reloadAndWait();
  TFMainLarkspan *window() const { return m_window.get(); }

  QString traceText() const;
  // Requests the fake read after `fromSeq` (0: all), as "METHOD target"
  // (the path with its query).
  QStringList requestLines() const;

private:
  std::unique_ptr<TFMainLarkspan> m_window;
};

// The texts of one grid column by field name, in row order.
QStringList gridColumnTexts(const TFMainLarkspan &window, const QString &field);
// The centre of a grid cell by row and field name, in the grid viewport's
// coordinates; the cell is scrolled into sight first.
QPoint gridCellCentre(const TFMainLarkspan &window, int row, const QString &field);

// What the status line shows, read from its widgets as a person sees them:
// the last outcome, and the row count.
QString statusOutcome(const TFMainLarkspan &window);
QString statusRowCount(const TFMainLarkspan &window);

#pragma once
// The main window: toolbar, users grid, filter bar and activity indicator.
// It owns everything program-wide (trace log, PortConfig, UserTable and the
// maps) from its creation to its close, and runs the reload that reads every
// list from the exchange.
//
// Implementation by role: FLarkspan.cpp (window, life cycle, reload),
// FLarkspanGrid.cpp (grid), FLarkspanFilters.cpp (filter bar),
// FLarkspanExport.cpp (export button), FLarkspanKeyboard.cpp (shortcuts,
// keys of the grid and the filter edits), FLarkspanImport.cpp (update from
// a spreadsheet), FLarkspanSelection.cpp (the selection's buttons; the
// selection itself is a GridSelection).

#include "APIWazoHttp.h"
#include "APIWazoReload.h"
#include "SaveDialog.h"
#include "StringGrid.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <functional>

class QAction;
class QFrame;
class QKeyEvent;
class QLayout;
class QMouseEvent;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QToolButton;
class QVariantAnimation;
class TActivityArc;
class TFormBatch;
class TFormHistory;
class TFormImport;
class GridSelection;
class TShapeCircle;

class TFMainLarkspan final : public QMainWindow {
  Q_OBJECT
public:
  explicit TFMainLarkspan(QWidget *parent = nullptr);
  ~TFMainLarkspan() override;

  QScrollArea *VertScrollBox1;
  QWidget *MainLayout1;
  QFrame *ToolBar1;
  QToolButton *BtnReload;
  QToolButton *BtnConfig;
  QToolButton *BntExport;
  TSaveDialog *SaveDialog1;
  TStringGrid *StringGrid;
  TGridColumn *CheckColumn1;
  TShapeCircle *ActivityCircle;
  TActivityArc *ActivityArc;
  QPropertyAnimation *ActivityFloatAni;
  TShapeCircle *ClipCircle;
  // Under the indicator, shown with it: cancels the running operation.
  QPushButton *BtnCancel;
  QFrame *Panel1;
  QPushButton *BtnFiltres;
  QWidget *LayoutFilters;
  QLineEdit *EdFirstName;
  QLineEdit *EdLastName;
  QLabel *Label1;
  QLabel *lblEdFirstName;
  QAction *ClearEditButton1;
  QAction *ClearEditButton2;
  QVariantAnimation *SizeAnimation;
  QLabel *Label5;
  QLineEdit *EdExtension;
  QAction *ClearEditButton3;
  // Changing many users: the selection toggle and its commands, the
  // selection count in the status line, the journal's window.
  QToolButton *BtnSelect;
  QToolButton *BtnSelectAll;
  QToolButton *BtnSelectClear;
  QToolButton *BtnChangeSelected;
  QToolButton *BtnHistory;
  QLabel *LblSelected;
  TFormBatch *FormBatch;
  TFormHistory *FormHistory;
  // "Update from file…": a spreadsheet's changes, after their plan.
  QToolButton *BtnImport;
  TFormImport *FormImport;

  // Users selected, by uuid; kept across sort, filter and reload.
  const QSet<QString> &selectedUuids() const;
  bool selectMode() const;
  // The status line: the last outcome on the left, the row count on the
  // right.
  QStatusBar *StatusBar;
  QLabel *LabelOutcome;
  QLabel *LabelRowCount;
  // Which exchange and tenant the list comes from.
  QLabel *LabelSource;
  // Over the empty grid when the filters let no user through.
  QFrame *PanelNoMatch;
  QLabel *LblNoMatch;
  QPushButton *BtnClearFilters;

  // What the status line says.
  QString outcomeText() const;
  QString rowCountText() const;
  QString sourceText() const;
  // What an exported list is: the exchange and tenant, the date and time,
  // the filters in force (the pdf's title line).
  QString exportTitleLine() const;

  // Copies the selected users (in the selection mode) or the current row
  // to the clipboard as the clipboard export writes them (Ctrl+C).
  void copyRowsToClipboard();
  // Opens an exported file when the export's message is answered so; a
  // test replaces it.
  static void setExportOpener(std::function<void(const QString &)> opener);

  // True until the first reload that loaded the user list.
  bool forceAutoSizeCol() const { return bForceAutoSizeCol; }
  // A reload, a dialog or an export is running: commands take no input and
  // a close waits for its end.
  bool isBusy() const { return m_busy > 0; }
  bool isReloading() const { return m_reloadDepth > 0; }
  // FormClose has run: the program-wide objects are released.
  bool isReleased() const { return m_released; }

signals:
  // Emitted when the outermost reload has ended, also after a failure.
  void reloadFinished();
  // A phase of the running reload is read and shown (the summary's rows,
  // a list's column).
  void reloadPhaseRead(TReloadPhase phase);
  // Emitted when FormShow has run (columns built, reload or dialog done).
  void formShown();

public slots:
  void FormCreate(QObject *Sender);
  void FormShow(QObject *Sender);
  void FormClose(QObject *Sender);
  void BtnReloadClick(QObject *Sender);
  void BtnConfigClick(QObject *Sender);
  void BtnExportXLSXClick(QObject *Sender);
  void BtnFiltresClick(QObject *Sender);
  void BtnCancelClick(QObject *Sender);
  void FilterChange(QObject *Sender);
  void BtnSelectClick(QObject *Sender);
  void BtnSelectAllClick(QObject *Sender);
  void BtnSelectClearClick(QObject *Sender);
  void BtnChangeSelectedClick(QObject *Sender);
  void BtnHistoryClick(QObject *Sender);
  void BtnImportClick(QObject *Sender);

  void RefreshGrid();
  void AutoSizeColumns(TStringGrid *Grid);
  void StringGridApplyStyleLookup(QObject *Sender);
  void StringGridHeaderClick(TGridColumn *Column);
  void StringGridCellClick(TGridColumn *Column, int Row);
  void StringGridMouseMove(QObject *Sender, Qt::KeyboardModifiers Shift, qreal X, qreal Y);

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  friend class TBusyScope;
  void buildWindow();
  void buildToolBar();
  void buildGrid();
  void buildFilterBar();
  void buildActivityIndicator();
  void connectHandlers();
  void buildShortcuts();
  bool keyboardEvent(QObject *watched, QEvent *event);
  void centreActivityIndicator();
  void setupGridColumns();
  void buildStatusBar();
  void showOutcome(const QString &text);
  void showRowCount();
  void showSource();
  void showFilterState();
  void buildNoMatchPanel();
  void placeNoMatchPanel();
  void enterBusy();
  void leaveBusy();
  void releaseAll();
  // `besideDialog`: the reload leaves the window usable even though a
  // dialog of it is open (the history, whose undo led to the reload).
  void runReload(const TReloadOptions &options, bool besideDialog = false);
  void setLiveReload(bool live);
  void showLoading(const QString &text);
  void refreshKeepingCurrent();
  // Fits the widths of the visible columns of these fields that hold text.
  void fitColumns(const QStringList &fields);
  // During a reload that leaves the window usable: shows `line` and runs
  // `then` once the reload has ended (the latest such command wins); false
  // when no such reload runs and the command may go on now.
  bool waitForReload(const QString &line, std::function<void()> then);
  void afterReload();
  void buildSelection(QLayout *toolRow);
  void buildImport(QLayout *toolRow);
  void connectSelection();
  // Selection gestures on the grid; true when the event was one.
  bool selectionKey(QKeyEvent *event);
  bool selectionClick(QMouseEvent *event);
  void dropVanishedSelection();
  void selectionChanged();

  bool bForceAutoSizeCol = false;

  QString m_settingsFile;
  // The outcome of the operation that runs the reload (an update), kept in
  // front of the reload's own.
  QString m_outcomeBeforeReload;

  // The running reload's status line: the outcome kept in front, the
  // command that waits for its end, what is still loading.
  QString m_reloadOutcomePrefix;
  QString m_waitingLine;
  QString m_loadingLine;
  std::function<void()> m_afterReload;
  bool m_liveReload = false;

  int m_busy = 0;
  int m_reloadDepth = 0;
  bool m_closePending = false;
  bool m_closedWhileBusy = false;
  bool m_shown = false;
  bool m_released = false;
  QPointer<QWidget> m_focusBeforeBusy;
  GridSelection *m_selection = nullptr;
};

// Marks an operation that must finish before the window takes input again
// or may close, and that Cancel (or the window's close) cancels.
class TBusyScope {
public:
  explicit TBusyScope(TFMainLarkspan &window) : m_window(window) { m_window.enterBusy(); }
  ~TBusyScope() { m_window.leaveBusy(); }
  TBusyScope(const TBusyScope &) = delete;
  TBusyScope &operator=(const TBusyScope &) = delete;
  bool cancelled() const { return m_cancel.cancelled(); }

private:
  TFMainLarkspan &m_window;
  TCancelScope m_cancel; // after the window's busy mark: it ends first
};

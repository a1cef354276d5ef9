// Main window: components, life cycle, reload and the busy state.
#include "FLarkspan.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "ActivityIndicator.h"
#include "APIWazo.h"
#include "CancelInput.h"
#include "ErrorReport.h"
#include "FConfig.h"
#include "LarkspanError.h"
#include "OPortDesc.h"
#include "Secrets.h"
#include "Settings.h"
#include "traces.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>

#include <utility>

namespace {

template <typename T> T *named(T *object, const char *name) {
  object->setObjectName(QString::fromLatin1(name));
  return object;
}
} // namespace

TFMainLarkspan::TFMainLarkspan(QWidget *parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("FMainLarkspan"));
  buildWindow();
  connectHandlers();
  buildShortcuts();
  guardedCall("FormCreate", [this] { FormCreate(this); });
}

TFMainLarkspan::~TFMainLarkspan() {
  // A window destroyed without having been closed still lets go of what it
  // owns.
  if (!m_released)
    releaseAll();
}

void TFMainLarkspan::buildWindow() {
  resize(1017, 531);
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft()); // where the window goes when restored
  }
  setWindowState(windowState() | Qt::WindowMaximized);

  VertScrollBox1 = named(new QScrollArea(this), "VertScrollBox1");
  VertScrollBox1->setWidgetResizable(true);
  VertScrollBox1->setFrameShape(QFrame::NoFrame);
  VertScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setCentralWidget(VertScrollBox1);

  MainLayout1 = named(new QWidget, "MainLayout1");
  auto *column = new QVBoxLayout(MainLayout1);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  VertScrollBox1->setWidget(MainLayout1);

  buildToolBar();
  buildFilterBar();
  buildGrid();
  column->addWidget(ToolBar1);
  column->addWidget(LayoutFilters);
  column->addWidget(StringGrid, 1);
  buildActivityIndicator();
  buildStatusBar();
  MainLayout1->installEventFilter(this);
}

void TFMainLarkspan::buildStatusBar() {
  // One status line, shared with the selection's count.
  StatusBar = named(statusBar(), "StatusBar");
  StatusBar->setSizeGripEnabled(false);
  LabelOutcome = named(new QLabel(StatusBar), "LabelOutcome");
  LabelRowCount = named(new QLabel(StatusBar), "LabelRowCount");
  LabelSource = named(new QLabel(StatusBar), "LabelSource");
  LabelSource->setTextFormat(Qt::PlainText);
  StatusBar->addWidget(LabelSource);
  // A long reason must not widen the window: the label takes the room there
  // is, the whole text stays in its tool tip.
  LabelOutcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  LabelOutcome->setTextFormat(Qt::PlainText);
  LabelRowCount->setTextFormat(Qt::PlainText);
  StatusBar->addWidget(LabelOutcome, 1);
  StatusBar->addPermanentWidget(LabelRowCount);
}

QString TFMainLarkspan::outcomeText() const {
  return LabelOutcome->text();
}

QString TFMainLarkspan::rowCountText() const {
  return LabelRowCount->text();
}

QString TFMainLarkspan::sourceText() const {
  return LabelSource->text();
}

// "login @ host · tenant", the tenant by the name it was chosen under (its
// uuid when none is known), nothing for the login's own tenant.
void TFMainLarkspan::showSource() {
  if (!PortConfig)
    return;
  const QUrl base(PortConfig->PB_HTTP_BASE_URL().trimmed());
  QString host = base.host();
  if (host.isEmpty())
    host = PortConfig->PB_HTTP_BASE_URL().trimmed();
  else if (base.port() > 0)
    host += QLatin1Char(':') + QString::number(base.port());
  QString text = PortConfig->PB_HTTP_USERNAME() + QStringLiteral(" @ ") + host;
  const QString tenant =
      PortConfig->PB_TENANT_NAME().isEmpty() ? PortConfig->PB_HTTP_TENANT() : PortConfig->PB_TENANT_NAME();
  if (!PortConfig->PB_HTTP_TENANT().isEmpty())
    text += QStringLiteral(" \u00B7 ") + tenant;
  LabelSource->setText(text);
  LabelSource->setToolTip(QStringLiteral("The exchange and tenant the list was read from"));
}

void TFMainLarkspan::showOutcome(const QString &outcome) {
  const QString text = MaskSecrets(outcome);
  LabelOutcome->setText(text);
  LabelOutcome->setToolTip(text);
}

void TFMainLarkspan::showRowCount() {
  if (!UserTable)
    return;
  const int total = UserTable->rowCount();
  QString text = total == 1 ? QStringLiteral("1 user") : QStringLiteral("%1 users").arg(total);
  if (UserTable->filtered())
    text += QStringLiteral(" \u00B7 %1 shown").arg(StringGrid->RowCount());
  LabelRowCount->setText(text);
}

void TFMainLarkspan::buildToolBar() {
  ToolBar1 = named(new QFrame(MainLayout1), "ToolBar1");
  ToolBar1->setFixedHeight(57);
  auto *row = new QHBoxLayout(ToolBar1);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  BtnReload = named(new QToolButton(ToolBar1), "BtnReload");
  BtnReload->setProperty("toolButtonStyleLookup", QStringLiteral("refreshtoolbutton"));
  BtnReload->setIcon(QIcon(QStringLiteral(":/larkspan/refresh.svg")));
  BtnReload->setIconSize(QSize(32, 32));
  BtnReload->setFixedSize(57, 57);
  BtnReload->setToolTip(QStringLiteral("Reload list from PBX"));
  BtnReload->setAutoRaise(true);

  BntExport = named(new QToolButton(ToolBar1), "BntExport");
  BntExport->setText(QStringLiteral("Export"));
  BntExport->setFixedSize(80, 57);
  BntExport->setToolTip(QStringLiteral("Export the list"));
  BntExport->setAutoRaise(true);

  Panel1 = named(new QFrame(ToolBar1), "Panel1");
  Panel1->setFixedSize(120, 57);
  auto *panelColumn = new QVBoxLayout(Panel1);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  panelColumn->setSpacing(0);
  BtnFiltres = named(new QPushButton(Panel1), "BtnFiltres");
  BtnFiltres->setText(QStringLiteral("Filters V"));
  BtnFiltres->setToolTip(QStringLiteral("Open/close the filters interface"));
  BtnFiltres->setFixedSize(120, 25);
  panelColumn->addStretch(1);
  panelColumn->addWidget(BtnFiltres);

  BtnConfig = named(new QToolButton(ToolBar1), "BtnConfig");
  BtnConfig->setProperty("toolButtonStyleLookup", QStringLiteral("optionstoolbutton"));
  BtnConfig->setIcon(QIcon(QStringLiteral(":/larkspan/options.svg")));
  BtnConfig->setIconSize(QSize(32, 32));
  BtnConfig->setFixedSize(57, 57);
  BtnConfig->setToolTip(QStringLiteral("Configuration"));
  BtnConfig->setAutoRaise(true);

  row->addWidget(BtnReload);
  row->addWidget(BntExport);
  buildSelection(row);
  buildImport(row);
  row->addStretch(1);
  row->addWidget(Panel1);
  row->addWidget(BtnConfig);

  SaveDialog1 = named(new TSaveDialog(this), "SaveDialog1");
  SaveDialog1->DefaultExt = QStringLiteral("csv");
}

void TFMainLarkspan::buildActivityIndicator() {
  ActivityCircle = named(new TShapeCircle(MainLayout1), "ActivityCircle");
  ActivityCircle->resize(64, 66);
  ActivityArc = named(new TActivityArc(ActivityCircle), "ActivityArc");
  ActivityArc->setGeometry(ActivityCircle->rect());
  ActivityFloatAni = named(new QPropertyAnimation(ActivityArc, "RotationAngle", this), "ActivityFloatAni");
  ActivityFloatAni->setStartValue(0.0);
  ActivityFloatAni->setEndValue(360.0);
  ActivityFloatAni->setDuration(1000);
  ActivityFloatAni->setLoopCount(-1);
  ActivityFloatAni->start();
  ClipCircle = named(new TShapeCircle(ActivityCircle), "ClipCircle");
  ClipCircle->Margin = 5;
  ClipCircle->setGeometry(ActivityCircle->rect());

  BtnCancel = named(new QPushButton(QStringLiteral("Cancel"), MainLayout1), "BtnCancel");
  BtnCancel->setToolTip(QStringLiteral("Stop the running request (Esc)"));
  BtnCancel->setFocusPolicy(Qt::NoFocus); // Esc works wherever the focus is
  BtnCancel->adjustSize();
  BtnCancel->hide();
  MarkCancelControl(BtnCancel);
  // Wherever the indicator is shown, Cancel comes with it.
  ActivityCircle->installEventFilter(this);
  centreActivityIndicator();
}

void TFMainLarkspan::centreActivityIndicator() {
  ActivityCircle->move((MainLayout1->width() - ActivityCircle->width()) / 2,
                       (MainLayout1->height() - ActivityCircle->height()) / 2);
  ActivityCircle->raise();
  BtnCancel->move((MainLayout1->width() - BtnCancel->width()) / 2,
                  ActivityCircle->geometry().bottom() + 1 + BtnCancel->height() / 2);
  BtnCancel->raise();
}

void TFMainLarkspan::connectHandlers() {
  connect(BtnReload, &QToolButton::clicked, this, guarded("BtnReloadClick", [this] { BtnReloadClick(BtnReload); }));
  connect(BtnConfig, &QToolButton::clicked, this, guarded("BtnConfigClick", [this] { BtnConfigClick(BtnConfig); }));
  connect(BntExport, &QToolButton::clicked, this,
          guarded("BtnExportXLSXClick", [this] { BtnExportXLSXClick(BntExport); }));
  connect(BtnFiltres, &QPushButton::clicked, this, guarded("BtnFiltresClick", [this] { BtnFiltresClick(BtnFiltres); }));
  connect(BtnCancel, &QPushButton::clicked, this, guarded("BtnCancelClick", [this] { BtnCancelClick(BtnCancel); }));
  for (QLineEdit *edit : {EdFirstName, EdLastName, EdExtension})
    connect(edit, &QLineEdit::textChanged, this, guarded("FilterChange", [this, edit] { FilterChange(edit); }));

  connect(StringGrid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    guardedCall("StringGridHeaderClick", [&] {
      if (section >= 0 && section < StringGrid->ColumnCount())
        StringGridHeaderClick(StringGrid->Column(section));
    });
  });
  // A click and a double click both open the row's user.
  auto cellClick = [this](const QModelIndex &index) {
    guardedCall("StringGridCellClick", [&] {
      if (index.isValid())
        StringGridCellClick(StringGrid->Column(index.column()), index.row());
    });
  };
  connect(StringGrid, &QTableView::clicked, this, cellClick);
  connect(StringGrid, &QTableView::doubleClicked, this, cellClick);
  connectSelection();
}

bool TFMainLarkspan::eventFilter(QObject *watched, QEvent *event) {
  if (keyboardEvent(watched, event))
    return true;
  if (watched == MainLayout1 && event->type() == QEvent::Resize) {
    centreActivityIndicator();
  } else if (watched == StringGrid->viewport() && event->type() == QEvent::Resize) {
    placeNoMatchPanel();
  } else if (watched == StringGrid && event->type() == QEvent::KeyPress) {
    bool used = false;
    guardedCall("StringGridKeyDown", [&] { used = selectionKey(static_cast<QKeyEvent *>(event)); });
    if (used)
      return true;
  } else if (watched == StringGrid->viewport() &&
             (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick ||
              event->type() == QEvent::MouseButtonRelease)) {
    bool used = false;
    guardedCall("StringGridSelectClick", [&] { used = selectionClick(static_cast<QMouseEvent *>(event)); });
    if (used)
      return true;
  } else if (watched == ActivityCircle && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    BtnCancel->setVisible(event->type() == QEvent::Show);
  } else if (watched == StringGrid->viewport() && event->type() == QEvent::MouseMove) {
    const auto *move = static_cast<QMouseEvent *>(event);
    guardedCall("StringGridMouseMove", [&] {
      StringGridMouseMove(StringGrid, move->modifiers(), move->position().x(), move->position().y());
    });
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFMainLarkspan::FormCreate(QObject *) {
  ActivityCircle->hide();
  LayoutFilters->hide();
  LayoutFilters->setFixedHeight(0);
  // Hints: Qt shows tool tips application-wide unless a widget turns them off.
  TraceOpen();
  createPortConfig();
  CreateUserTable();
  // The check column shows the selection, tied to the rows by uuid.
  StringGrid->gridModel()->setCheckColumn(StringGrid->columnIndex(CheckColumn1),
                                          UserTable ? UserTable->findField(QStringLiteral("uuid")) : -1,
                                          &selectedUuids());
  m_settingsFile = SettingsFileName();
  LoadSettings(m_settingsFile);
  setWindowTitle(QStringLiteral("Larkspan"));
  StringGrid->viewport()->installEventFilter(this);
  bForceAutoSizeCol = true;
}

void TFMainLarkspan::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  if (m_shown)
    return;
  m_shown = true;
  // After the window is on screen: the first show may open a modal dialog
  // or block on the exchange.
  QTimer::singleShot(0, this, [this] {
    guardedCall("FormShow", [this] { FormShow(this); });
    emit formShown();
  });
}

void TFMainLarkspan::FormShow(QObject *) {
  if (m_released)
    return;
  setupGridColumns();
  if (QFileInfo::exists(m_settingsFile))
    BtnReloadClick(nullptr);
  else
    BtnConfigClick(nullptr);
}

void TFMainLarkspan::BtnReloadClick(QObject *) {
  runReload(TReloadOptions());
}

namespace {
// What is still to come once `phase` has started, as the status line says
// it.
QString stillLoading(TReloadPhase phase) {
  static const std::pair<TReloadPhase, const char *> Parts[] = {
      {TReloadPhase::Summary, "users"},    {TReloadPhase::CallPermissions, "call permissions"},
      {TReloadPhase::Incalls, "DIDs"},     {TReloadPhase::Extensions, "extensions"},
      {TReloadPhase::Users, "caller ids"},
  };
  QStringList parts;
  for (const auto &[from, text] : Parts)
    if (int(from) >= int(phase))
      parts << QLatin1String(text);
  if (parts.isEmpty())
    parts << QStringLiteral("users");
  return QStringLiteral("Loading ") + parts.join(QStringLiteral(", ")) + QChar(0x2026);
}
} // namespace

// The reload runs while the grid and the filter bar stay usable: it shows
// the summary's rows as soon as they are read and each column as its list
// comes. Commands that need the whole list wait for its end (see
// waitForReload). The reloads that follow a change (a single edit, a
// batch, an import) start once its dialog has closed; the one after an undo
// runs beside the open history. A reload started inside another operation
// is locked with it.
void TFMainLarkspan::runReload(const TReloadOptions &options, bool besideDialog) {
  if (m_released)
    return;
  if (isReloading()) {
    showLoading(QStringLiteral("A reload is already running"));
    return;
  }
  const bool live = besideDialog || !isBusy();
  std::optional<TBusyScope> locked;
  std::optional<TCancelScope> cancel;
  if (live)
    cancel.emplace();
  else
    locked.emplace(*this);
  ++m_reloadDepth;
  setLiveReload(live);
  ActivityCircle->show();
  centreActivityIndicator();
  ActivityCircle->repaint();
  // The indicator goes away however the reload ends, an exception included.
  struct Ending {
    TFMainLarkspan &w;
    ~Ending() {
      if (--w.m_reloadDepth == 0) {
        w.setLiveReload(false);
        w.m_loadingLine.clear();
        w.ActivityCircle->hide();
#ifdef __GLIBC__
        // Parsing the lists leaves hundreds of MB of freed heap at 20,000
        // users; give it back instead of keeping it for the program's life.
        malloc_trim(0);
#endif
        emit w.reloadFinished();
        w.afterReload();
      }
    }
  } ending{*this};

  // An update's outcome stays in front of the reload's; a reload of its own
  // replaces the last outcome.
  m_reloadOutcomePrefix = std::exchange(m_outcomeBeforeReload, QString());
  const QString before = m_reloadOutcomePrefix;
  bool outcomeShown = false;
  auto outcome = [&](const QString &text) {
    outcomeShown = true;
    m_loadingLine.clear();
    showOutcome(before.isEmpty() || text.isEmpty() ? before + text : before + QStringLiteral(" \u00B7 ") + text);
  };
  // An exception (a body that is not JSON) ends the reload without an
  // outcome of its own; the error report has the details.
  const auto unread = qScopeGuard([&] {
    if (!outcomeShown)
      outcome(QStringLiteral("Reload failed: the exchange's answer could not be read"));
  });

  TReloadProgress progress;
  connect(&progress, &TReloadProgress::phaseStarted, this,
          [this](TReloadPhase phase) { showLoading(stillLoading(phase)); });
  // Each phase refills the grid, the widths as they are. On the first load
  // the columns a phase fills are fitted then (fitting measures each of
  // their cells), every column once the users list is in; a first reload
  // that ends without it puts back the widths it found.
  const bool fitting = bForceAutoSizeCol;
  QList<int> widthsBefore;
  for (const TGridColumn *column : StringGrid->Columns())
    widthsBefore << StringGrid->columnWidth(column);
  bool usersLoaded = false;
  const auto widthsBack = qScopeGuard([&] {
    if (!fitting || usersLoaded || m_released)
      return;
    const QList<TGridColumn *> columns = StringGrid->Columns();
    for (int c = 0; c < columns.size() && c < widthsBefore.size(); ++c)
      StringGrid->setColumnWidth(columns.at(c), widthsBefore.at(c));
  });
  auto refreshUnfitted = [this] {
    const bool fit = std::exchange(bForceAutoSizeCol, false);
    const auto restoreFit = qScopeGuard([this, fit] { bForceAutoSizeCol = fit; });
    refreshKeepingCurrent();
  };
  // The grid lets go of a replaced table at once.
  connect(&progress, &TReloadProgress::tableReplaced, this, refreshUnfitted);
  connect(&progress, &TReloadProgress::phaseRead, this, [this, refreshUnfitted, fitting](TReloadPhase phase) {
    // The last phase's rows are shown once the reload is over; the
    // summary's came with its table.
    if (phase == TReloadPhase::CallPermissions || phase == TReloadPhase::Incalls || phase == TReloadPhase::Extensions ||
        phase == TReloadPhase::EditedUser)
      refreshUnfitted();
    if (fitting)
      fitColumns(ReloadPhaseFields(phase));
    if (phase != TReloadPhase::Users)
      showLoading(stillLoading(TReloadPhase(int(phase) + 1)));
    emit reloadPhaseRead(phase);
  });

  TReloadResult reload;
  ReloadFromExchange(*PortConfig, reload, &progress, options);
  if (reload.Cancelled) {
    outcome(QStringLiteral("Reload cancelled by the user; the list is as it was"));
    return;
  }
  usersLoaded = reload.UsersLoaded;
  if (reload.UsersLoaded) {
    dropVanishedSelection();
    showSource();
    refreshKeepingCurrent();
    bForceAutoSizeCol = false;
    outcome(QString());
  } else {
    outcome(QStringLiteral("Reload failed: ") + FailureReason(reload.Result, reload.Answer));
  }
}

void TFMainLarkspan::setLiveReload(bool live) {
  m_liveReload = live;
  for (QWidget *w : {static_cast<QWidget *>(StringGrid), LayoutFilters, static_cast<QWidget *>(ToolBar1)})
    SetLiveDuringWait(w, live);
}

void TFMainLarkspan::showLoading(const QString &text) {
  m_loadingLine = text;
  QStringList parts;
  for (const QString &part : {m_reloadOutcomePrefix, m_waitingLine, m_loadingLine})
    if (!part.isEmpty())
      parts << part;
  showOutcome(parts.join(QStringLiteral(" \u00B7 ")));
}

bool TFMainLarkspan::waitForReload(const QString &line, std::function<void()> then) {
  if (!isReloading() || !m_liveReload)
    return false;
  m_waitingLine = line;
  m_afterReload = std::move(then);
  showLoading(m_loadingLine);
  return true;
}

void TFMainLarkspan::afterReload() {
  m_waitingLine.clear();
  m_reloadOutcomePrefix.clear();
  std::function<void()> next = std::exchange(m_afterReload, nullptr);
  if (m_closePending) {
    // Closed during the reload: close now, once the handlers on the stack
    // have returned (an operation around it closes when it ends).
    if (!isBusy()) {
      m_closePending = false;
      QTimer::singleShot(0, this, &QWidget::close);
    }
    return;
  }
  if (next)
    QTimer::singleShot(0, this, [this, next] {
      if (!m_released && isVisible())
        guardedCall("AfterReload", next);
    });
}

void TFMainLarkspan::refreshKeepingCurrent() {
  // The row under the cursor stays the current one while the rows move.
  const QModelIndex current = StringGrid->currentIndex();
  const QString uuid = current.isValid() ? StringGrid->gridModel()->rowKey(current.row()) : QString();
  RefreshGrid();
  if (uuid.isEmpty())
    return;
  for (int r = 0; r < StringGrid->RowCount(); ++r)
    if (StringGrid->gridModel()->rowKey(r) == uuid) {
      const bool autoScroll = StringGrid->hasAutoScroll();
      StringGrid->setAutoScroll(false);
      StringGrid->selectionModel()->setCurrentIndex(StringGrid->model()->index(r, current.column()),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      StringGrid->setAutoScroll(autoScroll);
      break;
    }
}

void TFMainLarkspan::BtnCancelClick(QObject *) {
  CancelOperation();
}

void TFMainLarkspan::BtnConfigClick(QObject *) {
  if (m_released || !FormConfig)
    return;
  if (waitForReload(QStringLiteral("The configuration opens once the list is read"),
                    [this] { BtnConfigClick(BtnConfig); }))
    return;
  TBusyScope busy(*this);
  const TResExtract res = FormConfig->ShowAndGet();
  if (res.iRes == -1)
    BtnReloadClick(nullptr);
}

void TFMainLarkspan::enterBusy() {
  if (m_busy++ > 0)
    return;
  // Input that the trace writer lets through during a request must not
  // start a command, a filter or a row click inside the running operation.
  m_focusBeforeBusy = QApplication::focusWidget();
  for (QWidget *w : {static_cast<QWidget *>(ToolBar1), static_cast<QWidget *>(StringGrid), LayoutFilters})
    w->setEnabled(false);
}

void TFMainLarkspan::leaveBusy() {
  if (--m_busy > 0)
    return;
  for (QWidget *w : {static_cast<QWidget *>(ToolBar1), static_cast<QWidget *>(StringGrid), LayoutFilters})
    w->setEnabled(true);
  if (m_focusBeforeBusy && m_focusBeforeBusy->isEnabled() && isActiveWindow())
    m_focusBeforeBusy->setFocus();
  m_focusBeforeBusy = nullptr;
  if (m_closePending && !isReloading()) {
    // Closed during the operation: close now, once the handlers on the
    // stack have returned.
    m_closePending = false;
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

void TFMainLarkspan::closeEvent(QCloseEvent *event) {
  if (isBusy() || isReloading()) {
    // The running operation ends at once: its request is aborted, nothing
    // more is sent, an open dialog is closed. The window goes now; it lets
    // go of what it owns once the operation has left the stack.
    m_closePending = true;
    m_closedWhileBusy = true;
    event->ignore();
    hide();
    CancelAllOperations();
    for (QWidget *top : QApplication::topLevelWidgets())
      if (top != this && top->isVisible() && top->isModal())
        top->close();
    return;
  }
  if (!m_released)
    guardedCall("FormClose", [this] { FormClose(this); });
  event->accept();
  // A window closed during an operation went hidden then; its close now
  // is no last window closing, so the program ends here.
  if (m_closedWhileBusy)
    QCoreApplication::quit();
}

void TFMainLarkspan::FormClose(QObject *) {
  releaseAll();
}

void TFMainLarkspan::releaseAll() {
  m_released = true;
  StringGrid->gridModel()->detachTable();
  FreeDirectory();
  releasePortConfig();
  TraceClose();
}

/*
 * Installs one application-wide event filter that turns Esc into a click on the window's visible
 * Cancel control. While a request waits, it also drops user input, except on widgets marked as
 * Cancel controls or as live. Widgets are marked through dynamic properties, so the filter finds
 * them by walking parents or by searching a window's buttons. The filter is created by the first
 * MarkCancelControl call and reports itself through SetWaitInputFiltered, which it withdraws when
 * destroyed.
 */
#include "CancelInput.h"

#include "APIWazoHttp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Dynamic property names; an unset property reads as an invalid QVariant, whose toBool is false.
const char *const CancelControl = "larkspanCancelControl";
const char *const LiveInput = "larkspanLiveDuringWait";

// Only these event kinds are filtered; paint, timer and other events always pass, so the program
// keeps running during a wait.
bool isUserInput(QEvent::Type type) {
  switch (type) {
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::MouseMove:
  case QEvent::KeyPress:
  case QEvent::KeyRelease:
  case QEvent::ShortcutOverride:
  case QEvent::Shortcut:
  case QEvent::Wheel:
  case QEvent::ContextMenu:
  case QEvent::TouchBegin:
  case QEvent::TouchUpdate:
  case QEvent::TouchEnd:
  case QEvent::TabletPress:
  case QEvent::TabletRelease:
  case QEvent::TabletMove:
    return true;
  default:
    return false;
  }
}

// The visible, enabled Cancel control of a window, if any.
QAbstractButton *visibleCancelOf(QWidget *window) {
  if (!window)
    return nullptr;
  // The window check excludes buttons of child windows parented to this one, which the recursive
  // findChildren also returns.
  for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
    if (button->property(CancelControl).toBool() && button->isVisible() && button->isEnabled() &&
        button->window() == window)
      return button;
  return nullptr;
}

bool underCancelControl(const QObject *receiver) {
  // Walks up the parent chain, so a marked container lets input through to everything inside it.
  for (const QObject *o = receiver; o; o = o->parent())
    if (o->property(CancelControl).toBool() || o->property(LiveInput).toBool())
      return true;
  return false;
}

class CancelInputFilter final : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject *receiver, QEvent *event) override {
    if (!isUserInput(event->type()) || !receiver->isWidgetType())
      return false; // windows hand input on to their widgets; the choice is made there
    auto *widget = static_cast<QWidget *>(receiver);
    // Esc is handled whether or not a request waits; without a usable Cancel control it falls
    // through to the rules below.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
      if (QAbstractButton *cancel = visibleCancelOf(widget->window())) {
        cancel->click();
        return true;
      }
    }
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        visibleCancelOf(widget->window())) {
      event->accept(); // Esc comes as a key press, not as a dialog's own shortcut
      return true;
    }
    if (!RequestWaiting())
      return false;
    // Returning true swallows the event.
    return !underCancelControl(receiver);
  }
};

void installOnce() {
  // The QPointer clears itself when the filter dies with qApp, so the check sees it gone.
  static QPointer<CancelInputFilter> filter;
  if (filter || !qApp)
    return;
  filter = new CancelInputFilter(qApp);
  qApp->installEventFilter(filter);
  SetWaitInputFiltered(true);
  QObject::connect(filter, &QObject::destroyed, [] { SetWaitInputFiltered(false); });
}

} // namespace

void SetLiveDuringWait(QWidget *widget, bool live) {
  widget->setProperty(LiveInput, live);
}

void MarkCancelControl(QAbstractButton *button) {
  button->setProperty(CancelControl, true);
  installOnce();
}

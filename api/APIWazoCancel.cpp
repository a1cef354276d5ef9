// Cancel of the running operation: the scopes, and the requests that wait.
#include "APIWazoCancel.h"

#include <QList>

namespace {
TCancelScope *innermost = nullptr;
bool inputFiltered = false;

struct Waiting {
  const TCancelScope *scope;
  std::function<void()> abort;
};
// Waits nest: a timer may start a request while another one waits.
QList<Waiting> &waiting() {
  static QList<Waiting> list;
  return list;
}

void abortCancelledWaits() {
  // Aborting finishes a reply, which may end its wait; copy first.
  const QList<Waiting> now = waiting();
  for (const Waiting &w : now)
    if (w.scope && w.scope->cancelled())
      w.abort();
}
} // namespace

class TCancelState {
public:
  static TCancelScope *&top() { return innermost; }
  static void cancel(TCancelScope *scope) { scope->m_cancelled = true; }
  static bool own(const TCancelScope *scope) { return scope->m_cancelled; }
  static const TCancelScope *outer(const TCancelScope *scope) { return scope->m_outer; }
  static bool takeTrace(TCancelScope *scope) {
    // One line per cancelled operation: the scope that was cancelled keeps
    // it, whichever inner scope meets the cancel first.
    for (TCancelScope *s = scope; s; s = s->m_outer) {
      if (!s->m_cancelled)
        continue;
      if (s->m_traced)
        return false;
      s->m_traced = true;
      return true;
    }
    return false;
  }
};

TCancelScope::TCancelScope() : m_outer(innermost) {
  innermost = this;
}

TCancelScope::~TCancelScope() {
  // Scopes end in the reverse order of their start; one that does not (an
  // operation ended inside a nested one) takes itself out where it is.
  if (innermost == this) {
    innermost = m_outer;
    return;
  }
  for (TCancelScope *s = innermost; s; s = s->m_outer)
    if (s->m_outer == this) {
      s->m_outer = m_outer;
      break;
    }
  for (Waiting &w : waiting())
    if (w.scope == this)
      w.scope = m_outer;
}

bool TCancelScope::cancelled() const {
  for (const TCancelScope *s = this; s; s = TCancelState::outer(s))
    if (TCancelState::own(s))
      return true;
  return false;
}

void CancelOperation() {
  if (!innermost)
    return;
  TCancelState::cancel(innermost);
  abortCancelledWaits();
}

void CancelAllOperations() {
  for (TCancelScope *s = innermost; s; s = const_cast<TCancelScope *>(TCancelState::outer(s)))
    TCancelState::cancel(s);
  abortCancelledWaits();
}

bool OperationCancelled() {
  return innermost && innermost->cancelled();
}

bool RequestWaiting() {
  return !waiting().isEmpty();
}

void SetWaitInputFiltered(bool filtered) {
  inputFiltered = filtered;
}

bool waitInputFiltered() {
  return inputFiltered;
}

TWaitRegistration::TWaitRegistration(std::function<void()> abort) {
  waiting().append(Waiting{innermost, std::move(abort)});
  m_index = waiting().size() - 1;
}

TWaitRegistration::~TWaitRegistration() {
  waiting().removeAt(m_index);
}

QString takeCancelTraceLine(const QString &method, const QString &url) {
  if (!innermost || !TCancelState::takeTrace(innermost))
    return {};
  return QStringLiteral("Cancelled by the user: ") + method + QLatin1Char(' ') + url;
}

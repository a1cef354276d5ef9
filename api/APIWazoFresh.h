#pragma once
// Fresh reads of one item before a write that could undo another
// administrator's change. The lists in memory show the exchange as the last
// reload saw it; a write is sent only when a read made with the operation's
// own token shows the item still as the grid showed it.
//
// Each read is one GET, traced by RestGet; failures are values, never
// exceptions (a body that is not JSON is a failed read).

#include "OPortDesc.h"

class TRestSession;

#include <QString>
#include <QStringList>

// Found: the item was read. Missing: the exchange answered 404 (the item
// was deleted meanwhile). Failed: no answer, another status, or a body that
// is not the item.
enum class TFreshState { Found, Missing, Failed };

// One user as the exchange holds it now, the members the update checks.
struct TFreshUser {
  TFreshState state = TFreshState::Failed;
  int status = 0;    // of the answer; 0 when none came
  QString reason;    // why not Found, for the trace log and the status line
  QString firstname; // the members a change compares with what the grid showed
  QString lastname;
  QString email;             // empty for none
  QString callerId;          // "caller_id", e.g. "\"Alice Martin\" <1234>"
  QStringList permissionIds; // every call permission held, in the exchange's order
  QStringList permissionNames;

  bool holdsPermission(const QString &permissionId) const { return permissionIds.contains(permissionId); }
};

// One incoming call as the exchange holds it now.
struct TFreshIncall {
  TFreshState state = TFreshState::Failed;
  int status = 0;
  QString reason;
  QString destinationType; // "none", "user", "group", ...
  QString userId;          // the destination's user_id when its type is "user"
  QStringList numbers;     // every number of the call, in the exchange's order

  // Still routed to that user: a release may go out.
  bool routedTo(const QString &user) const { return destinationType == QLatin1String("user") && userId == user; }
  // Still ringing nobody: routing it to a user may go out.
  bool isFree() const { return destinationType == QLatin1String("none"); }
};

// GET /users/{id} and GET /incalls/{id} with the given token, over the
// session's client when one is given. A reason names the exchange's answer
// ("no answer", "500 ..."), or says that the body is not the item.
TFreshUser ReadUserFresh(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &UserId,
                         TRestSession *Session = nullptr);
TFreshIncall ReadIncallFresh(const TOProtoTypePBX &PortConfig, const QString &Token, const QString &IncallId,
                             TRestSession *Session = nullptr);

// The exchange refuses a longer caller id.
constexpr int MaxCallerIdLength = 160;

// The number part of a caller id, " <1234>" in "\"Alice Martin\" <1234>";
// empty when it has none or is not of the exchange's form.
QString CallerIdNumber(const QString &callerId);
// The caller id for new names that keeps the number of the current one:
// "\"First Last\"" followed by that number.
QString CallerIdFor(const QString &firstname, const QString &lastname, const QString &currentCallerId);

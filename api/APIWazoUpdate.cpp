// Writing one user's changes back to the exchange.

#include "APIWazoData.h"
#include "APIWazoFresh.h"
#include "APIWazoHttp.h"
#include "Journal.h"
#include "LarkspanError.h"
#include "WazoPaths.h"

#include <array>
#include <optional>

namespace {

const QString PutMethod = QStringLiteral("PUT");
const QString DeleteMethod = QStringLiteral("DELETE");

QString messageOf(const std::exception &e) {
  if (auto *le = dynamic_cast<const LarkspanError *>(&e))
    return le->message();
  return QString::fromUtf8(e.what());
}

// The id goes unquoted into JSON bodies and into paths: only a plain
// decimal number may go there.
bool isDecimalId(const QString &id) {
  if (id.isEmpty())
    return false;
  for (QChar c : id)
    if (c < u'0' || c > u'9')
      return false;
  return true;
}

// Why a DID was left as it is, from the fresh read of its incoming call.
QString staleDidNote(const QString &did, const TFreshIncall &fresh, const QString &userId) {
  switch (fresh.state) {
  case TFreshState::Missing:
    return QStringLiteral("DID %1 no longer exists; not changed").arg(did);
  case TFreshState::Failed:
    return QStringLiteral("DID %1 not changed: could not read it (%2)").arg(did, fresh.reason);
  case TFreshState::Found:
    break;
  }
  if (fresh.routedTo(userId))
    return QStringLiteral("DID %1 is already routed to this user; not changed").arg(did);
  if (fresh.isFree())
    return QStringLiteral("DID %1 is already free; not changed").arg(did);
  return QStringLiteral("DID %1 is now routed elsewhere; not changed").arg(did);
}

// The numbers that move with a DID: the incoming call's others.
QStringList otherNumbers(const TFreshIncall &fresh, const QString &did) {
  QStringList others = fresh.numbers;
  others.removeAll(did);
  return others;
}

} // namespace

QString JsonEscape(const QString &text) {
  static const char hex[] = "0123456789ABCDEF";
  QString out;
  out.reserve(text.size() + 8);
  for (QChar c : text) {
    const char16_t u = c.unicode();
    switch (u) {
    case 8:
      out += QLatin1String("\\b");
      break;
    case 9:
      out += QLatin1String("\\t");
      break;
    case 10:
      out += QLatin1String("\\n");
      break;
    case 12:
      out += QLatin1String("\\f");
      break;
    case 13:
      out += QLatin1String("\\r");
      break;
    case u'"':
      out += QLatin1String("\\\"");
      break;
    case u'/':
      out += QLatin1String("\\/");
      break;
    case u'\\':
      out += QLatin1String("\\\\");
      break;
    default:
      if (u < 32 || u > 126) {
        out += QLatin1String("\\u");
        out += QLatin1Char(hex[(u >> 12) & 0xF]);
        out += QLatin1Char(hex[(u >> 8) & 0xF]);
        out += QLatin1Char(hex[(u >> 4) & 0xF]);
        out += QLatin1Char(hex[u & 0xF]);
      } else {
        out += c;
      }
    }
  }
  return out;
}

void UpdateUser(const TUser &listed, const TUser &edited, TResExtract &Result) {
  Result.iRes = 0;
  QString token;
  TResExtract work;

  const bool nameChanged = edited.firstname != listed.firstname || edited.lastname != listed.lastname;
  const bool emailChanged = edited.email != listed.email;
  const bool permChanged = edited.call_permissions != listed.call_permissions;
  const bool didChanged = edited.did != listed.did;

  if ((nameChanged || emailChanged || permChanged || didChanged) &&
      (!isDecimalId(listed.id) || !isDecimalId(edited.id))) {
    const QString why =
        QStringLiteral("user id is not a decimal number: \"%1\"").arg(isDecimalId(listed.id) ? edited.id : listed.id);
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:") + why);
    Result.iRes = catalogue::HttpFailed;
    Result.sRes = why;
    return;
  }

  // What each group left alone, and why (the status line's material);
  // every note is traced when it is made.
  struct {
    QStringList user, names, permission, did;
  } notes;
  auto note = [](QStringList &group, const QString &text) {
    TraceLine(text);
    group << text;
  };

  // Later groups reuse the token of an earlier one; only while none was
  // obtained do they ask again.
  auto haveToken = [&]() {
    if (token.isEmpty())
      GetToken(*PortConfig, token, work);
    else
      work.iRes = 0;
    return work.iRes == 0;
  };

  // One fresh read of the user serves the names and the permission.
  TFreshUser freshUser;
  bool userRead = false;
  bool userGone = false;
  auto readUser = [&]() -> const TFreshUser & {
    if (!userRead) {
      userRead = true;
      freshUser = ReadUserFresh(*PortConfig, token, listed.id);
      if (freshUser.state == TFreshState::Missing) {
        userGone = true;
        note(notes.user, QStringLiteral("User %1 no longer exists; nothing changed").arg(listed.id));
      }
    }
    return freshUser;
  };

  // Every write leaves one journal line per field it changes, before the
  // next request; without a journal nothing is sent.
  const TJournal journal;
  bool journalFailed = false;
  auto send = [&](const QString &path, const QString &body, const QString &method,
                  const QList<std::array<QString, 3>> &fields) {
    if (journalFailed)
      return;
    TRestAnswer answer;
    RestSend(*PortConfig, token, path, body, method, work, nullptr, &answer);
    for (const auto &f : fields) {
      QString why;
      if (!journal.append(JournalEntryFor(*PortConfig, QString(), listed.id, listed.uuid, f[0], f[1], f[2], method,
                                          path, answer.status),
                          &why)) {
        TraceLine(QStringLiteral("Erreur Modif user:  , N°:the journal cannot be written (") + why +
                  QStringLiteral("); nothing more sent"));
        journalFailed = true;
        return;
      }
    }
  };

  bool sent = false;
  try {
    if (!PortConfig && (nameChanged || emailChanged || permChanged || didChanged))
      throw LarkspanError(QStringLiteral("no connection description"));
    QString why;
    if ((nameChanged || emailChanged || permChanged || didChanged) && !journal.writable(&why)) {
      TraceLine(QStringLiteral("Erreur Modif user:  , N°:the journal cannot be written (") + why +
                QStringLiteral("); nothing sent"));
      Result.iRes = catalogue::HttpFailed;
      Result.sRes = QStringLiteral("the journal cannot be written (") + why + u')';
      return;
    }

    bool tokenRefused = false;
    if (nameChanged || emailChanged) {
      GetToken(*PortConfig, token, work);
      if (work.iRes != 0) {
        tokenRefused = true;
      } else {
        sent = true;
        QString body;
        QList<std::array<QString, 3>> fields;
        if (nameChanged) {
          // The caller id keeps the number the exchange holds now.
          const TFreshUser &fresh = readUser();
          if (fresh.state == TFreshState::Failed) {
            note(notes.names,
                 QStringLiteral("Names not changed: could not read user %1 (%2)").arg(listed.id, fresh.reason));
          } else if (fresh.state == TFreshState::Found) {
            body += QLatin1String(", \"firstname\": \"") + JsonEscape(edited.firstname) + u'"';
            body += QLatin1String(", \"lastname\": \"") + JsonEscape(edited.lastname) + u'"';
            if (edited.firstname != listed.firstname)
              fields.append({QStringLiteral("firstname"), listed.firstname, edited.firstname});
            if (edited.lastname != listed.lastname)
              fields.append({QStringLiteral("lastname"), listed.lastname, edited.lastname});
            const QString callerId = CallerIdFor(edited.firstname, edited.lastname, fresh.callerId);
            if (callerId.size() > MaxCallerIdLength)
              note(notes.names, QStringLiteral("Caller id not changed: it would be longer than %1 characters")
                                    .arg(MaxCallerIdLength));
            else
              body += QLatin1String(", \"caller_id\": \"") + JsonEscape(callerId) + u'"';
          }
        }
        if (emailChanged && !userGone) {
          fields.append({QStringLiteral("email"), listed.email, edited.email});
          // The exchange refuses "" as an address; null is how it is cleared.
          if (edited.email.isEmpty())
            body += QLatin1String(", \"email\": null");
          else
            body += QLatin1String(", \"email\": \"") + JsonEscape(edited.email) + u'"';
        }
        if (!body.isEmpty()) {
          body = QLatin1String("{\"id\": ") + listed.id + body + u'}';
          send(wazopaths::user(listed.id), body, PutMethod, fields);
        }
      }
    }

    // Only the permission the grid showed is ever removed; the user may
    // hold others.
    if (!tokenRefused && !userGone && permChanged && haveToken()) {
      sent = true;
      std::optional<TPerm> from, to;
      if (!listed.call_permissions.isEmpty() && PermMap && PermMap->contains(listed.call_permissions))
        from = PermMap->value(listed.call_permissions);
      if (!edited.call_permissions.isEmpty() && PermMap && PermMap->contains(edited.call_permissions))
        to = PermMap->value(edited.call_permissions);
      if (from || to) {
        const TFreshUser &fresh = readUser();
        if (fresh.state == TFreshState::Failed) {
          note(notes.permission,
               QStringLiteral("Permission not changed: could not read user %1 (%2)").arg(listed.id, fresh.reason));
        } else if (fresh.state == TFreshState::Found) {
          if (from && !fresh.holdsPermission(from->id))
            note(notes.permission, QStringLiteral("Permission %1 is no longer held; not removed").arg(from->name));
          else if (from)
            send(wazopaths::userCallPermission(listed.id, from->id), QString(), DeleteMethod,
                 {{QStringLiteral("call_permission"), listed.call_permissions, QString()}});
          if (to && fresh.holdsPermission(to->id))
            note(notes.permission, QStringLiteral("Permission %1 is already held; not added").arg(to->name));
          else if (to)
            send(wazopaths::userCallPermission(edited.id, to->id), QString(), PutMethod,
                 {{QStringLiteral("call_permission"), QString(), edited.call_permissions}});
        }
      }
    }

    // An empty DID stands for "no DID": it is never looked up, so an
    // incoming call stored under the empty number is left alone. Each
    // incoming call is read fresh and changed only while it is as the grid
    // showed it: still routed to this user, or still free.
    if (!tokenRefused && !userGone && didChanged && haveToken()) {
      sent = true;
      std::optional<TDid> from, to;
      if (!listed.did.isEmpty() && DidMap && DidMap->contains(listed.did))
        from = DidMap->value(listed.did);
      if (!edited.did.isEmpty() && DidMap && DidMap->contains(edited.did))
        to = DidMap->value(edited.did);
      if (from) {
        const TFreshIncall fresh = ReadIncallFresh(*PortConfig, token, from->id);
        if (fresh.state != TFreshState::Found || !fresh.routedTo(listed.id)) {
          note(notes.did, staleDidNote(listed.did, fresh, listed.id));
        } else {
          send(wazopaths::incall(from->id), QStringLiteral("{\"destination\": {\"type\": \"none\"}}"), PutMethod,
               {{QStringLiteral("did"), listed.did, QString()}});
          const QStringList others = otherNumbers(fresh, listed.did);
          if (!others.isEmpty())
            note(notes.did, QStringLiteral("DID %1 released with its other numbers %2")
                                .arg(listed.did, others.join(QStringLiteral(", "))));
        }
      }
      if (to) {
        const TFreshIncall fresh = ReadIncallFresh(*PortConfig, token, to->id);
        if (fresh.state != TFreshState::Found || !fresh.isFree()) {
          note(notes.did, staleDidNote(edited.did, fresh, edited.id));
        } else {
          send(wazopaths::incall(to->id),
               QLatin1String("{\"destination\": {\"type\": \"user\", \"user_id\": ") + edited.id + QLatin1String("}}"),
               PutMethod, {{QStringLiteral("did"), QString(), edited.did}});
          const QStringList others = otherNumbers(fresh, edited.did);
          if (!others.isEmpty())
            note(notes.did, QStringLiteral("DID %1 routed to this user with its other numbers %2")
                                .arg(edited.did, others.join(QStringLiteral(", "))));
        }
      }
    }

    if (sent)
      Result.iRes = -1;
  } catch (const std::exception &e) {
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:") + messageOf(e));
  }

  if (Result.iRes != -1)
    Result = work;
}

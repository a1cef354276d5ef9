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

void TUpdateGroup::noteRefusal(const TResExtract &result, const TRestAnswer &answer) {
  if (refused)
    return; // the first refusal is the one that explains the group
  refused = true;
  reason = FailureReason(result, answer);
}

bool TUpdateReport::anyChanged() const {
  for (const TUpdateGroup *g : groups())
    if (g->changed)
      return true;
  return false;
}

QString TUpdateReport::statusText() const {
  if (!tokenFailure.isEmpty())
    return QStringLiteral("Not saved: ") + userName + QStringLiteral(": ") + tokenFailure;
  if (!anyChanged())
    return QStringLiteral("Nothing to save: ") + userName;

  // Groups refused for the same reason (names and e-mail share one request)
  // are named together.
  QStringList problems = user;
  QStringList refusedNames;
  QString refusedReason;
  auto flushRefused = [&] {
    if (!refusedNames.isEmpty())
      problems << refusedNames.join(QStringLiteral(" and ")) + QStringLiteral(" refused: ") + refusedReason;
    refusedNames.clear();
  };
  QStringList saved;
  QStringList sentOnes;
  for (const TUpdateGroup *g : groups()) {
    if (!g->changed)
      continue;
    if (g->sent > 0)
      sentOnes << g->name;
    if (g->refused) {
      if (!refusedNames.isEmpty() && g->reason != refusedReason)
        flushRefused();
      refusedNames << g->name;
      refusedReason = g->reason;
      continue;
    }
    flushRefused();
    if (g->skipped)
      problems << g->notes;
    else if (g->sent > 0)
      saved << g->name;
    else if (!cancelled)
      problems << g->name + QStringLiteral(" not sent");
  }
  flushRefused();

  if (cancelled) {
    problems << QStringLiteral("cancelled by the user; ") +
                    (sentOnes.isEmpty() ? QStringLiteral("nothing sent")
                                        : QStringLiteral("already sent: ") + sentOnes.join(QStringLiteral(", ")));
  } else if (problems.isEmpty()) {
    QStringList details;
    for (const TUpdateGroup *g : groups())
      details << g->notes;
    return QStringLiteral("Saved: ") + userName +
           (details.isEmpty() ? QString() : QStringLiteral(" (") + details.join(QStringLiteral("; ")) + u')');
  } else if (!saved.isEmpty()) {
    // What went through first, then what did not, every reason kept.
    problems.prepend(saved.join(QStringLiteral(", ")) + QStringLiteral(" saved"));
    return QStringLiteral("Saved in part: ") + userName + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
  }
  return QStringLiteral("Not saved: ") + userName + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
}

namespace {
QString fullName(const TUser &user) {
  return QStringList{user.firstname.trimmed(), user.lastname.trimmed()}.join(QLatin1Char(' ')).trimmed();
}
} // namespace

void UpdateUser(const TUser &listed, const TUser &edited, TResExtract &Result, TUpdateReport *Report) {
  TUpdateReport local;
  TUpdateReport &report = Report ? *Report : local;
  report = TUpdateReport();
  report.userName = fullName(listed);

  Result.iRes = 0;
  QString token;
  TResExtract work;

  const bool nameChanged = edited.firstname != listed.firstname || edited.lastname != listed.lastname;
  const bool emailChanged = edited.email != listed.email;
  const bool permChanged = edited.call_permissions != listed.call_permissions;
  const bool didChanged = edited.did != listed.did;
  report.names.changed = nameChanged;
  report.email.changed = emailChanged;
  report.permission.changed = permChanged;
  report.did.changed = didChanged;

  if ((nameChanged || emailChanged || permChanged || didChanged) &&
      (!isDecimalId(listed.id) || !isDecimalId(edited.id))) {
    const QString why =
        QStringLiteral("user id is not a decimal number: \"%1\"").arg(isDecimalId(listed.id) ? edited.id : listed.id);
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:") + why);
    Result.iRes = catalogue::HttpFailed;
    Result.sRes = why;
    report.tokenFailure = why;
    return;
  }

  // What each group left alone, and why (the status line's material);
  // every note is traced when it is made.
  // A note that says a group was left alone makes it "not saved"; the
  // others only add detail.
  struct {
    QStringList &user, &names, &permission, &did;
  } notes{report.user, report.names.notes, report.permission.notes, report.did.notes};
  auto note = [&](QStringList &group, const QString &text, bool leftAlone = true) {
    TraceLine(text);
    group << text;
    for (TUpdateGroup *g : {&report.names, &report.permission, &report.did})
      if (&g->notes == &group && leftAlone)
        g->skipped = true;
  };

  // Later groups reuse the token of an earlier one; only while none was
  // obtained do they ask again.
  auto haveToken = [&]() {
    if (token.isEmpty()) {
      TRestAnswer tokenAnswer;
      GetToken(*PortConfig, token, work, &tokenAnswer);
      if (work.iRes == catalogue::Cancelled)
        report.cancelled = true;
      else if (work.iRes != 0)
        report.tokenFailure = FailureReason(work, tokenAnswer);
      else
        report.tokenFailure.clear();
    } else {
      work.iRes = 0;
    }
    return work.iRes == 0;
  };
  // The token for a later group; without one the group is not sent.
  auto groupToken = [&](TUpdateGroup &group) {
    if (haveToken())
      return true;
    if (!report.cancelled) {
      group.refused = true;
      group.reason = report.tokenFailure;
    }
    return false;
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
  // One request on behalf of the groups given; a refusal marks them all.
  auto send = [&](const QList<TUpdateGroup *> &groups, const QString &path, const QString &body,
                  const QString &method, const QList<std::array<QString, 3>> &fields) {
    if (journalFailed)
      return;
    // Nothing more goes out once the user has cancelled.
    if (OperationCancelled()) {
      report.cancelled = true;
      return;
    }
    TRestAnswer answer;
    RestSend(*PortConfig, token, path, body, method, work, nullptr, &answer);
    // A request cancelled while it waited went out: the exchange may have
    // applied it.
    if (work.iRes == catalogue::Cancelled)
      report.cancelled = true;
    for (TUpdateGroup *g : groups) {
      ++g->sent;
      if (work.iRes != 0 && work.iRes != catalogue::Cancelled)
        g->noteRefusal(work, answer);
    }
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
      report.tokenFailure = Result.sRes;
      return;
    }

    bool tokenRefused = false;
    if (nameChanged || emailChanged) {
      if (!haveToken()) {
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
            // Only the name that changed is sent: the other may have been
            // changed on the exchange since the list was read.
            const bool firstChanged = edited.firstname != listed.firstname;
            const bool lastChanged = edited.lastname != listed.lastname;
            if (firstChanged) {
              body += QLatin1String(", \"firstname\": \"") + JsonEscape(edited.firstname) + u'"';
              fields.append({QStringLiteral("firstname"), listed.firstname, edited.firstname});
            }
            if (lastChanged) {
              body += QLatin1String(", \"lastname\": \"") + JsonEscape(edited.lastname) + u'"';
              fields.append({QStringLiteral("lastname"), listed.lastname, edited.lastname});
            }
            const QString callerId = CallerIdFor(firstChanged ? edited.firstname : fresh.firstname,
                                                 lastChanged ? edited.lastname : fresh.lastname, fresh.callerId);
            if (callerId.size() > MaxCallerIdLength)
              note(notes.names, QStringLiteral("Caller id not changed: it would be longer than %1 characters")
                                    .arg(MaxCallerIdLength),
                 false);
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
          QList<TUpdateGroup *> groups;
          if (nameChanged && !report.names.skipped)
            groups << &report.names;
          if (emailChanged)
            groups << &report.email;
          send(groups, wazopaths::user(listed.id), body, PutMethod, fields);
        }
      }
    }

    // Only the permission the grid showed is ever removed; the user may
    // hold others.
    if (OperationCancelled())
      report.cancelled = true;
    if (!tokenRefused && !userGone && !report.cancelled && permChanged && groupToken(report.permission)) {
      sent = true;
      std::optional<TPerm> from, to;
      if (!listed.call_permissions.isEmpty() && PermMap && PermMap->contains(listed.call_permissions))
        from = PermMap->value(listed.call_permissions);
      if (!edited.call_permissions.isEmpty() && PermMap && PermMap->contains(edited.call_permissions))
        to = PermMap->value(edited.call_permissions);
      else if (!edited.call_permissions.isEmpty())
        note(notes.permission,
             QStringLiteral("permission \"%1\" is not on the exchange; not changed").arg(edited.call_permissions));
      if (from || to) {
        const TFreshUser &fresh = readUser();
        if (fresh.state == TFreshState::Failed) {
          note(notes.permission,
               QStringLiteral("Permission not changed: could not read user %1 (%2)").arg(listed.id, fresh.reason));
        } else if (fresh.state == TFreshState::Found) {
          if (from && !fresh.holdsPermission(from->id))
            note(notes.permission, QStringLiteral("Permission %1 is no longer held; not removed").arg(from->name), false);
          else if (from)
            send({&report.permission}, wazopaths::userCallPermission(listed.id, from->id), QString(), DeleteMethod,
                 {{QStringLiteral("call_permission"), listed.call_permissions, QString()}});
          if (to && fresh.holdsPermission(to->id))
            note(notes.permission, QStringLiteral("Permission %1 is already held; not added").arg(to->name), false);
          else if (to)
            send({&report.permission}, wazopaths::userCallPermission(edited.id, to->id), QString(), PutMethod,
                 {{QStringLiteral("call_permission"), QString(), edited.call_permissions}});
        }
      }
    }

    // An empty DID stands for "no DID": it is never looked up, so an
    // incoming call stored under the empty number is left alone. Each
    // incoming call is read fresh and changed only while it is as the grid
    // showed it: still routed to this user, or still free.
    if (OperationCancelled())
      report.cancelled = true;
    if (!tokenRefused && !userGone && !report.cancelled && didChanged && groupToken(report.did)) {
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
          send({&report.did}, wazopaths::incall(from->id), QStringLiteral("{\"destination\": {\"type\": \"none\"}}"), PutMethod,
               {{QStringLiteral("did"), listed.did, QString()}});
          const QStringList others = otherNumbers(fresh, listed.did);
          if (!others.isEmpty())
            note(notes.did, QStringLiteral("DID %1 released with its other numbers %2")
                                .arg(listed.did, others.join(QStringLiteral(", "))), false);
        }
      }
      if (to && !OperationCancelled()) {
        const TFreshIncall fresh = ReadIncallFresh(*PortConfig, token, to->id);
        if (fresh.state != TFreshState::Found || !fresh.isFree()) {
          note(notes.did, staleDidNote(edited.did, fresh, edited.id));
        } else {
          send({&report.did}, wazopaths::incall(to->id),
               QLatin1String("{\"destination\": {\"type\": \"user\", \"user_id\": ") + edited.id + QLatin1String("}}"),
               PutMethod, {{QStringLiteral("did"), QString(), edited.did}});
          const QStringList others = otherNumbers(fresh, edited.did);
          if (!others.isEmpty())
            note(notes.did, QStringLiteral("DID %1 routed to this user with its other numbers %2")
                                .arg(edited.did, others.join(QStringLiteral(", "))), false);
        }
      }
    }

    if (sent) {
      Result.iRes = -1;
      report.tokenFailure.clear(); // a later group's token failure shows as that group not sent
    }
  } catch (const std::exception &e) {
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:") + messageOf(e));
    if (!sent)
      report.tokenFailure = messageOf(e);
  }

  if (report.names.saved())
    report.userName = fullName(edited);
  if (Result.iRes != -1)
    Result = work;
}

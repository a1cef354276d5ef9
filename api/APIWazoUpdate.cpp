// Writing one user's changes back to the exchange.

#include "APIWazoData.h"
#include "APIWazoFresh.h"
#include "APIWazoHttp.h"
#include "Journal.h"
#include "UserBatch.h"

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

// True as soon as one group changed; statusText uses it to tell a user with nothing to save from
// one whose save went wrong.
bool TUpdateReport::anyChanged() const {
  for (const TUpdateGroup *g : groups())
    if (g->changed)
      return true;
  return false;
}

// The first case that applies decides the text: a token failure, then no changed group, then
// cancellation, then a clean save, then a partial save, and otherwise not saved.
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
  // Turns the pending run of refused names into one problem and starts a new run. A run holds
  // consecutive changed groups with the same reason: two refused with reason R give "A and B
  // refused: R". A different reason, or a changed group that was not refused, closes the run.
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
    // A group that sent anything counts as sent even if it was also refused, so the cancellation
    // line lists it among what already went out.
    if (g->sent > 0)
      sentOnes << g->name;
    if (g->refused) {
      if (!refusedNames.isEmpty() && g->reason != refusedReason)
        flushRefused();
      refusedNames << g->name;
      refusedReason = g->reason;
      continue;
    }
    // A changed group that was not refused ends any run of refusals before it, so refusals are
    // only joined when they are adjacent.
    flushRefused();
    if (g->skipped)
      problems << g->notes;
    else if (g->sent > 0)
      saved << g->name;
    else if (!cancelled)
      problems << g->name + QStringLiteral(" not sent");
  }
  // Closes the run left open by the last refused group.
  flushRefused();

  if (cancelled) {
    problems << QStringLiteral("cancelled by the user; ") +
                    (sentOnes.isEmpty() ? QStringLiteral("nothing sent")
                                        : QStringLiteral("already sent: ") + sentOnes.join(QStringLiteral(", ")));
  } else if (problems.isEmpty()) {
    // The notes of every group, changed or not, go in parentheses after the name.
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

// Result carries the caller's value in and the outcome out. When Report is null, a local report
// takes its place so the steps below need no null checks. Each early return after the change check
// sets report.tokenFailure to explain why nothing was sent.
void UpdateUser(const TUser &listed, const TUser &edited, TResExtract &Result, TUpdateReport *Report) {
  TUpdateReport local;
  TUpdateReport &report = Report ? *Report : local;
  report = TUpdateReport();
  report.userName = fullName(listed);
  // Kept aside so that a batch that started can hand the caller's result back.
  const TResExtract caller = Result;
  Result = TResExtract();

  const TBatchChange change = ChangeOf(listed, edited);
  const bool changed =
      change.setFirstname || change.setLastname || change.setEmail || change.setPermission || change.setDid;
  // No field differs: the report stays empty, Result stays reset, and nothing is sent.
  if (!changed)
    return;
  if (!IsDecimalId(listed.id) || !IsDecimalId(edited.id)) {
    // Names the listed id when that one is not decimal, and otherwise the edited one.
    const QString why =
        QStringLiteral("user id is not a decimal number: \"%1\"").arg(IsDecimalId(listed.id) ? edited.id : listed.id);
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:") + why);
    Result.iRes = catalogue::HttpFailed;
    Result.sRes = why;
    report.tokenFailure = why;
    return;
  }
  if (!PortConfig) {
    const QString why = QStringLiteral("no connection description");
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:") + why);
    report.tokenFailure = why;
    return;
  }
  // Without a journal nothing is sent.
  const TJournal journal;
  QString why;
  if (!journal.writable(&why)) {
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:the journal cannot be written (") + why +
              QStringLiteral("); nothing sent"));
    Result.iRes = catalogue::HttpFailed;
    Result.sRes = QStringLiteral("the journal cannot be written (") + why + u')';
    report.tokenFailure = Result.sRes;
    return;
  }

  // A plan of one user through the engine every writer uses.
  TUserBatch engine(*PortConfig, journal);
  // A plan of this one change. results.value(0) yields a default-constructed result when the
  // engine returns none.
  const QList<TBatchResult> results = engine.run(PlanBatch({change}, true));
  const TBatchResult result = results.value(0);
  const QString userName = report.userName;
  // The engine's report replaces this one, but the name taken from the listed user is kept.
  report = result.report;
  report.userName = userName;
  if (!engine.error().isEmpty()) {
    TraceLine(QStringLiteral("Erreur Modif user:  , N°:") + engine.error());
    // An engine error counts as the report's token failure only when the batch never started.
    if (!result.started)
      report.tokenFailure = engine.error();
  }
  if (result.started) {
    // Once started, Result is the caller's value with iRes set to -1, and each group's own fields
    // tell what happened to it.
    Result = caller;
    Result.iRes = -1;
    report.tokenFailure.clear(); // a later group's token failure shows as that group not sent
  } else {
    // Nothing started, so the token step's result explains why.
    Result = engine.tokenResult();
  }
  // When the names were saved, the report names the user as edited.
  if (report.names.saved())
    report.userName = fullName(edited);
}

#include "HistoryRows.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace {

const QString Arrow = QStringLiteral(" \u2192 ");

QString shown(const QString &value) {
  return value.isEmpty() ? QStringLiteral("(none)") : value;
}

// The path without the service's prefix, which every write shares.
QString shortPath(const QString &path) {
  static const QString Confd = QStringLiteral("/api/confd/1.1");
  return path.startsWith(Confd) ? path.mid(Confd.size()) : path;
}

// Two writes of one field of one user in one change: the first took the
// old value away, the second gave the new one.
bool halves(const TJournalEntry &away, const TJournalEntry &given) {
  return away.isWrite() && given.isWrite() && away.user_id == given.user_id && away.field == given.field &&
         away.batch == given.batch && away.change == given.change && away.undoes == given.undoes &&
         away.new_.isEmpty() && given.old.isEmpty() && !away.old.isEmpty() && !given.new_.isEmpty();
}

QString statusesOf(const QList<TJournalEntry> &writes) {
  const TJournalEntry &first = writes.front();
  if (first.kind == QLatin1String("not_sent"))
    return QStringLiteral("not sent");
  if (first.kind == QLatin1String("ignored"))
    return QStringLiteral("ignored");
  if (!first.isWrite())
    return QString();
  QStringList statuses;
  for (const TJournalEntry &w : writes) {
    const QString s = w.status == 0 ? QStringLiteral("no answer") : QString::number(w.status);
    if (!statuses.contains(s))
      statuses << s;
  }
  return statuses.join(QStringLiteral(", "));
}

QString requestsOf(const QList<TJournalEntry> &writes) {
  // A line that is no request says why, or what it read.
  if (!writes.front().isWrite())
    return writes.front().reason.isEmpty() ? writes.front().source : writes.front().reason;
  QStringList requests;
  for (const TJournalEntry &w : writes)
    requests << QStringLiteral("%1 %2%3%4")
                    .arg(w.method, shortPath(w.path), Arrow,
                         w.status == 0 ? QStringLiteral("no answer") : QString::number(w.status));
  return requests.join(QStringLiteral("; "));
}

// "the change of 10:15:22" or "batch 4fca1078 of 10:15:22", from the first
// line that bears the id.
QString undoneText(const QList<TJournalEntry> &entries, const QString &id) {
  for (const TJournalEntry &e : entries) {
    if (e.batch == id)
      return QStringLiteral("batch %1 of %2").arg(id.left(8), HistoryLocalTime(e.time));
    if (e.change == id)
      return QStringLiteral("the change of %1").arg(HistoryLocalTime(e.time));
  }
  return QStringLiteral("change %1").arg(id.left(8));
}

} // namespace

QString HistoryLocalTime(const QString &journalTime) {
  const QDateTime t = QDateTime::fromString(journalTime, Qt::ISODateWithMs);
  if (!t.isValid())
    return journalTime;
  return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QList<THistoryRow> HistoryRows(const QList<TJournalEntry> &entries,
                               const std::function<QString(const QString &)> &fieldLabel) {
  QList<THistoryRow> rows;
  QList<bool> taken(entries.size(), false);
  // Per line, the next line of the same field of the same user: a journal
  // of many users is read in one pass.
  QList<qsizetype> next(entries.size(), -1);
  QHash<QPair<QString, QString>, qsizetype> later;
  for (qsizetype i = entries.size() - 1; i >= 0; --i) {
    const QPair<QString, QString> key(entries[i].user_id, entries[i].field);
    next[i] = later.value(key, -1);
    later.insert(key, i);
  }
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (taken[i])
      continue;
    THistoryRow row;
    row.writes << entries[i];
    // The giving half follows the taking half before any other write of
    // that field of that user.
    qsizetype j = next[i];
    while (j >= 0 && taken[j])
      j = next[j];
    if (j >= 0 && halves(entries[i], entries[j])) {
      row.writes << entries[j];
      taken[j] = true;
    }
    const TJournalEntry &first = row.writes.front();
    const TJournalEntry &last = row.writes.back();
    row.time = HistoryLocalTime(first.time);
    if (first.kind == QLatin1String("import")) {
      row.field = QStringLiteral("update from file");
      row.change = first.source.section(u'/', -1) + QStringLiteral(": ") + first.counts;
    } else if (!first.field.isEmpty()) {
      row.field = fieldLabel(first.field);
      row.change = shown(first.old) + Arrow + shown(last.new_);
    }
    if (!first.undoes.isEmpty())
      row.undoes = undoneText(entries, first.undoes);
    row.status = statusesOf(row.writes);
    row.request = requestsOf(row.writes);
    rows << row;
  }
  return rows;
}

QString TImportRecord::summary() const {
  return ResultSummary(users, QString());
}

TImportRecord ImportRecordOf(const QList<TJournalEntry> &entries, const QString &batch) {
  TImportRecord record;
  if (batch.isEmpty())
    return record;
  QList<TImportRecordRow> refused, ignored;
  QHash<QString, qsizetype> rowOf;  // change id and field -> index in record.rows
  QHash<QString, qsizetype> userOf; // change id -> index in record.users
  QList<QStringList> resultsOfUser; // per user, its rows' results
  for (const TJournalEntry &e : entries) {
    if (e.batch != batch) {
      if (record.undone.isEmpty() && e.undoes == batch && e.isWrite() && e.status / 100 == 2)
        record.undone = QStringLiteral("undone ") + HistoryLocalTime(e.time);
      continue;
    }
    if (e.kind == QLatin1String("import")) {
      record.import = e;
      continue;
    }
    TImportRecordRow row{e.row, e.user_id, e.user_uuid, e.field, e.old, e.new_, e.reason};
    if (e.kind == QLatin1String("ignored")) {
      ignored << row;
      continue;
    }
    if (e.field.isEmpty()) {
      refused << row;
      continue;
    }
    if (e.isWrite())
      row.result = e.status / 100 == 2 ? QStringLiteral("done")
                                       : QStringLiteral("refused: ") +
                                             (e.reason.isEmpty() ? QStringLiteral("HTTP %1").arg(e.status) : e.reason);
    if (!userOf.contains(e.change)) {
      userOf.insert(e.change, record.users.size());
      record.users << TBatchResult();
      resultsOfUser << QStringList();
    }
    resultsOfUser[userOf.value(e.change)] << row.result;
    const QString key = e.change + u'\n' + e.field;
    const auto it = rowOf.constFind(key);
    if (it == rowOf.constEnd()) {
      rowOf.insert(key, record.rows.size());
      record.rows << row;
      continue;
    }
    // The second write of one field (a permission or DID taken, then
    // given): the row goes to its new value, and the first refusal stays.
    TImportRecordRow &first = record.rows[*it];
    if (!row.new_.isEmpty())
      first.new_ = row.new_;
    if (!first.result.startsWith(QLatin1String("refused")))
      first.result = row.result;
  }
  // A user's outcome from its rows' results, as the run gave them.
  for (qsizetype i = 0; i < record.users.size(); ++i) {
    const QStringList &results = resultsOfUser.at(i);
    auto any = [&results](const char *prefix) {
      return std::any_of(results.begin(), results.end(),
                         [prefix](const QString &r) { return r.startsWith(QLatin1String(prefix)); });
    };
    record.users[i].outcome = any("refused")            ? TBatchResult::Refused
                              : any("skipped as stale") ? TBatchResult::Stale
                              : any("not sent")         ? TBatchResult::NotSent
                                                        : TBatchResult::Done;
  }
  record.rows += refused;
  record.rows += ignored;
  return record;
}

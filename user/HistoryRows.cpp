#include "HistoryRows.h"

#include <QDateTime>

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
  return away.user_id == given.user_id && away.field == given.field && away.batch == given.batch &&
         away.change == given.change && away.undoes == given.undoes && away.new_.isEmpty() && given.old.isEmpty() &&
         !away.old.isEmpty() && !given.new_.isEmpty();
}

QString statusesOf(const QList<TJournalEntry> &writes) {
  QStringList statuses;
  for (const TJournalEntry &w : writes) {
    const QString s = w.status == 0 ? QStringLiteral("no answer") : QString::number(w.status);
    if (!statuses.contains(s))
      statuses << s;
  }
  return statuses.join(QStringLiteral(", "));
}

QString requestsOf(const QList<TJournalEntry> &writes) {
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
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (taken[i])
      continue;
    THistoryRow row;
    row.writes << entries[i];
    // The giving half follows the taking half before any other write of
    // that field of that user.
    for (qsizetype j = i + 1; j < entries.size(); ++j) {
      const TJournalEntry &e = entries[j];
      if (taken[j] || e.user_id != entries[i].user_id || e.field != entries[i].field)
        continue;
      if (halves(entries[i], e)) {
        row.writes << e;
        taken[j] = true;
      }
      break;
    }
    const TJournalEntry &first = row.writes.front();
    const TJournalEntry &last = row.writes.back();
    row.time = HistoryLocalTime(first.time);
    row.field = fieldLabel(first.field);
    row.change = shown(first.old) + Arrow + shown(last.new_);
    if (!first.undoes.isEmpty())
      row.undoes = undoneText(entries, first.undoes);
    row.status = statusesOf(row.writes);
    row.request = requestsOf(row.writes);
    rows << row;
  }
  return rows;
}

/*
 * Writes and reads the write journal. JournalEntryFor fills an entry with the time and the
 * connection's login and tenant, JournalLine turns it into one JSON line with its members in a
 * fixed order, and TJournal appends lines with secrets masked, opening and closing the file on
 * each call. ReadJournal parses the file back line by line and sets aside the lines that are not
 * JSON objects. Legacy write lines without a change id get one derived from their batch or from
 * the lines next to them.
 */
#include "Journal.h"

#include "APIWazoData.h"
#include "OPortDesc.h"
#include "SafeFile.h"
#include "Secrets.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The longest time between two lines of one single edit written before
// change ids were recorded.
constexpr qint64 LegacyEditSpanMs = 10000;

int openForAppend(const QString &fileName, QString *why) {
  // Holds who changed which user: owner only, like the trace log.
  return openPrivateForAppend(fileName, why);
}

QString quoted(const QString &text) {
  return u'"' + JsonEscape(text) + u'"';
}

// At most 15 digits, so the id stays below 2^53 and reads back exactly through textOf's double:
// "42" is written as 42, while "abc" or a 20-digit id is written as a quoted string.
bool isDecimal(const QString &text) {
  if (text.isEmpty() || text.size() > 15)
    return false;
  for (QChar c : text)
    if (c < u'0' || c > u'9')
      return false;
  return true;
}

// Numbers come back as whole digits, as for an id or a status written bare; booleans, null,
// objects and missing members give the empty text.
QString textOf(const QJsonValue &value) {
  if (value.isString())
    return value.toString();
  if (value.isDouble())
    return QString::number(qint64(value.toDouble()));
  return QString();
}

} // namespace

QString JournalFileName() {
  return ProgramFileName(QStringLiteral(".journal"));
}

// Opening creates the file when it is missing, so this check also leaves an empty journal behind.
bool TJournal::writable(QString *why) const {
  const int fd = openForAppend(m_fileName, why);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool TJournal::append(const TJournalEntry &entry, QString *why) const {
  return append(QList<TJournalEntry>{entry}, why);
}

// An empty list writes nothing and does not touch the file. All the lines are built first, so a
// single write carries them.
bool TJournal::append(const QList<TJournalEntry> &entries, QString *why) const {
  if (entries.isEmpty())
    return true;
  QByteArray lines;
  for (const TJournalEntry &entry : entries)
    lines += MaskSecrets(JournalLine(entry)).toUtf8() + '\n';
  const int fd = openForAppend(m_fileName, why);
  if (fd < 0)
    return false;
  const int error = writeFully(fd, lines);
  const bool closed = ::close(fd) == 0;
  // A failed close also counts as a failure, since the data may not have reached the file; the
  // reason uses the write's error, or else close's errno.
  if (error != 0 || !closed) {
    if (why)
      *why = QStringLiteral("cannot write to %1: %2")
                 .arg(m_fileName, QString::fromLocal8Bit(std::strerror(error != 0 ? error : errno)));
    return false;
  }
  return true;
}

// Optional members are left out when empty, and row is left out when not positive, so a write line
// carries only the members of a plain write.
QString JournalLine(const TJournalEntry &e) {
  // Members in the order a reader of the file expects them; ids and the
  // status as numbers.
  const QString userId = isDecimal(e.user_id) ? e.user_id : quoted(e.user_id);
  return QStringLiteral("{\"time\": ") + quoted(e.time) + QStringLiteral(", \"login\": ") + quoted(e.login) +
         QStringLiteral(", \"tenant\": ") + quoted(e.tenant) + QStringLiteral(", \"batch\": ") + quoted(e.batch) +
         QStringLiteral(", \"change\": ") + quoted(e.change) +
         (e.undoes.isEmpty() ? QString() : QStringLiteral(", \"undoes\": ") + quoted(e.undoes)) +
         QStringLiteral(", \"user_id\": ") + userId + QStringLiteral(", \"user_uuid\": ") + quoted(e.user_uuid) +
         QStringLiteral(", \"field\": ") + quoted(e.field) + QStringLiteral(", \"old\": ") + quoted(e.old) +
         QStringLiteral(", \"new\": ") + quoted(e.new_) + QStringLiteral(", \"method\": ") + quoted(e.method) +
         QStringLiteral(", \"path\": ") + quoted(e.path) + QStringLiteral(", \"status\": ") +
         QString::number(e.status) + (e.kind.isEmpty() ? QString() : QStringLiteral(", \"kind\": ") + quoted(e.kind)) +
         (e.row <= 0 ? QString() : QStringLiteral(", \"row\": ") + QString::number(e.row)) +
         (e.reason.isEmpty() ? QString() : QStringLiteral(", \"reason\": ") + quoted(e.reason)) +
         (e.source.isEmpty() ? QString() : QStringLiteral(", \"source\": ") + quoted(e.source)) +
         (e.counts.isEmpty() ? QString() : QStringLiteral(", \"counts\": ") + quoted(e.counts)) + u'}';
}

TJournalContents ReadJournal(const QString &fileName) {
  TJournalContents contents;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    return contents;
  // Every line is counted, blank ones included, so the numbers given for unreadable lines match
  // the file.
  int number = 0;
  while (!file.atEnd()) {
    QByteArray line = file.readLine();
    ++number;
    if (line.endsWith('\n'))
      line.chop(1);
    // A line saved with CR-LF endings is parsed, and reported when unreadable, without the CR.
    if (line.endsWith('\r'))
      line.chop(1);
    if (line.trimmed().isEmpty())
      continue;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      contents.unreadable.append({number, QString::fromUtf8(line)});
      continue;
    }
    const QJsonObject o = doc.object();
    TJournalEntry e;
    e.time = textOf(o.value(QStringLiteral("time")));
    e.login = textOf(o.value(QStringLiteral("login")));
    e.tenant = textOf(o.value(QStringLiteral("tenant")));
    e.batch = textOf(o.value(QStringLiteral("batch")));
    e.change = textOf(o.value(QStringLiteral("change")));
    e.undoes = textOf(o.value(QStringLiteral("undoes")));
    e.user_id = textOf(o.value(QStringLiteral("user_id")));
    e.user_uuid = textOf(o.value(QStringLiteral("user_uuid")));
    e.field = textOf(o.value(QStringLiteral("field")));
    e.old = textOf(o.value(QStringLiteral("old")));
    e.new_ = textOf(o.value(QStringLiteral("new")));
    e.method = textOf(o.value(QStringLiteral("method")));
    e.path = textOf(o.value(QStringLiteral("path")));
    e.status = o.value(QStringLiteral("status")).toInt();
    e.kind = textOf(o.value(QStringLiteral("kind")));
    e.row = o.value(QStringLiteral("row")).toInt();
    e.reason = textOf(o.value(QStringLiteral("reason")));
    e.source = textOf(o.value(QStringLiteral("source")));
    e.counts = textOf(o.value(QStringLiteral("counts")));
    if (e.change.isEmpty() && e.isWrite()) {
      // A line from before change ids: a batch's user is one change; a
      // single edit is the run of lines of one user next to each other,
      // written within seconds (the requests of one edit follow each other).
      if (!e.batch.isEmpty()) {
        e.change = e.batch + u'/' + e.user_id;
      } else {
        const TJournalEntry *before = contents.entries.isEmpty() ? nullptr : &contents.entries.constLast();
        const bool sameEdit =
            before && before->batch.isEmpty() && before->user_id == e.user_id &&
            before->change.startsWith(QLatin1String("line-")) &&
            std::abs(QDateTime::fromString(before->time, Qt::ISODateWithMs)
                         .msecsTo(QDateTime::fromString(e.time, Qt::ISODateWithMs))) <= LegacyEditSpanMs;
        e.change = sameEdit ? before->change : QStringLiteral("line-") + QString::number(number);
      }
    }
    contents.entries.append(e);
  }
  return contents;
}

// Kind, row, reason, source and counts stay empty, which makes the entry a write line.
TJournalEntry JournalEntryFor(const TOProtoTypePBX &port, const QString &batch, const QString &change,
                              const QString &undoes, const QString &userId, const QString &userUuid,
                              const QString &field, const QString &old, const QString &new_, const QString &method,
                              const QString &path, int status) {
  TJournalEntry e;
  e.time = JournalTimeNow();
  e.login = JournalLogin(port);
  e.tenant = JournalTenant(port);
  e.batch = batch;
  e.change = change;
  e.undoes = undoes;
  e.user_id = userId;
  e.user_uuid = userUuid;
  e.field = field;
  e.old = old;
  e.new_ = new_;
  e.method = method;
  e.path = path;
  e.status = status;
  return e;
}

// UTC with milliseconds, the form ReadJournal parses back when it groups legacy lines.
QString JournalTimeNow() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString NewJournalBatchId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString JournalLogin(const TOProtoTypePBX &port) {
  return port.PB_HTTP_USERNAME();
}

QString JournalTenant(const TOProtoTypePBX &port) {
  // Empty: the login's own tenant.
  return port.PB_HTTP_TENANT();
}

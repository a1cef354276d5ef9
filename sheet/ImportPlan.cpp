/*
 * Compares a read spreadsheet with the listed users and builds a plan. For each row, the plan
 * holds either the field changes to send or a refusal with its reasons, plus read-only cells that
 * differ and are ignored. PlanImport maps header cells to known columns, matches every data row to
 * a user by uuid or id, and counts DID requests across rows. Only then does it check each row's
 * editable fields against the permission and DID maps. TImportPlan renders the result as a count
 * line, an exportable snapshot, batch changes and journal entries.
 */
#include "ImportPlan.h"

#include "CellText.h"
#include "EmailAddress.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// Count is the number of columns, sizing ColumnFields and PlanImport's at[] lookup.
enum Column { FirstName, LastName, Email, Permission, Extension, CallerId, Did, OutgoingCallerId, Id, Uuid, Count };

// The export's header of each column (the field name with spaces), in the
// list's field order.
const char *const ColumnFields[Count] = {"firstname",  "lastname",  "email", "call_permissions",
                                         "extensions", "caller_id", "did",   "outgoing_caller_id",
                                         "id",         "uuid"};

// Matching ignores case and surrounding blanks and accepts spaces for underscores: " Outgoing
// Caller ID " gives OutgoingCallerId; an unknown header gives -1.
int columnOfHeader(const QString &header) {
  const QString h = header.trimmed().toLower();
  for (int c = 0; c < Count; ++c) {
    const QString field = QLatin1String(ColumnFields[c]);
    if (h == field || h == QString(field).replace(u'_', u' '))
      return c;
  }
  return -1;
}

QString userNamed(const QString &userId, const QHash<QString, int> &byId, const QList<TImportUser> &users) {
  const auto it = byId.constFind(userId);
  // An id not among the users still yields a readable name, "user " and the id.
  return it == byId.constEnd() ? QStringLiteral("user ") + userId : BatchUserLabel(users.at(*it).user);
}

} // namespace

QList<TImportUser> ImportUsersOfTable() {
  QList<TImportUser> users;
  if (!UserTable)
    return users;
  // A negative index means the table lacks the column, and its users keep empty caller-id values.
  const int callerId = UserTable->findField(QStringLiteral("caller_id"));
  const int outgoing = UserTable->findField(QStringLiteral("outgoing_caller_id"));
  const int rows = UserTable->rowCount();
  users.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    TImportUser u;
    u.user = UserOfTableRow(r);
    if (callerId >= 0)
      u.callerId = UserTable->value(r, callerId);
    if (outgoing >= 0)
      u.outgoingCallerId = UserTable->value(r, outgoing);
    users << u;
  }
  return users;
}

// Counts field changes, not items: two users with three changes each give 6.
int TImportPlan::fieldChangeCount() const {
  int n = 0;
  for (const TImportItem &item : items)
    n += int(item.changes.size());
  return n;
}

QString TImportPlan::countsText() const {
  // A planning error replaces the counts entirely.
  if (!error.isEmpty())
    return error;
  // With 10 rows read, 3 users with 5 changes, 6 unchanged and 1 refused: "10 rows: 3 users to
  // change (5 fields), 6 unchanged, 1 refused".
  QString text = QStringLiteral("%1 rows: %2 users to change (%3 fields), %4 unchanged, %5 refused")
                     .arg(rowsRead)
                     .arg(items.size())
                     .arg(fieldChangeCount())
                     .arg(unchanged)
                     .arg(refused.size());
  if (!ignored.isEmpty())
    text += QStringLiteral(", %1 read-only cells ignored").arg(ignored.size());
  if (!extraColumns.isEmpty())
    text += QStringLiteral("; columns ignored: ") + extraColumns.join(QStringLiteral(", "));
  return text;
}

TExportSnapshot TImportPlan::snapshot() const {
  TExportSnapshot s;
  for (const char *h : {"row", "user", "field", "old", "new", "plan"})
    s.columns << TExportColumn{QLatin1String(h), 30};
  // The row-number column is narrowed; the other five stay 30 wide.
  s.columns[0].width = 6;
  auto add = [&s](int row, const QString &who, const QString &field, const QString &old, const QString &new_,
                  const QString &what) { s.rows << TExportRow{QString::number(row), who, field, old, new_, what}; };
  // Rows come grouped by outcome (changes, then refusals, then ignored cells), not in sheet order.
  for (const TImportItem &item : items)
    for (const TBatchFieldChange &c : item.changes)
      add(item.row, item.label, c.field, c.old, c.new_, QStringLiteral("change"));
  for (const TImportRefusal &r : refused)
    add(r.row, r.label, QString(), QString(), QString(), QStringLiteral("refused: ") + r.reason);
  for (const TImportIgnored &i : ignored)
    add(i.row, i.label, i.column, i.old, i.new_, QStringLiteral("ignored: read-only"));
  return s;
}

// Each item becomes one batch change that sets only the fields the plan changes. The names tested
// here must match those PlanImport records, such as "call_permission" rather than the column
// header.
QList<TBatchChange> TImportPlan::batchChanges() const {
  QList<TBatchChange> changes;
  for (const TImportItem &item : items) {
    TBatchChange c;
    c.listed = item.listed;
    c.row = item.row;
    for (const TBatchFieldChange &f : item.changes) {
      if (f.field == QLatin1String("firstname")) {
        c.setFirstname = true;
        c.firstname = f.new_;
      } else if (f.field == QLatin1String("lastname")) {
        c.setLastname = true;
        c.lastname = f.new_;
      } else if (f.field == QLatin1String("email")) {
        c.setEmail = true;
        c.email = f.new_;
      } else if (f.field == QLatin1String("call_permission")) {
        c.setPermission = true;
        c.permission = f.new_;
      } else if (f.field == QLatin1String("did")) {
        c.setDid = true;
        c.did = f.new_;
      }
    }
    changes << c;
  }
  return changes;
}

QList<TJournalEntry> TImportPlan::journalRecord(const QString &source) const {
  QList<TJournalEntry> lines;
  // One summary line, plus one line per refusal and per ignored cell; the changes themselves are
  // not listed.
  lines.reserve(1 + refused.size() + ignored.size());
  TJournalEntry import;
  import.kind = QStringLiteral("import");
  import.source = source;
  import.counts = countsText();
  lines << import;
  for (const TImportRefusal &r : refused) {
    TJournalEntry e;
    e.kind = QStringLiteral("not_sent");
    e.row = r.row;
    e.user_id = r.userId;
    e.user_uuid = r.userUuid;
    e.reason = QStringLiteral("refused: ") + r.reason;
    lines << e;
  }
  for (const TImportIgnored &i : ignored) {
    TJournalEntry e;
    e.kind = QStringLiteral("ignored");
    e.row = i.row;
    e.user_id = i.listed.id;
    e.user_uuid = i.listed.uuid;
    e.field = i.column;
    e.old = i.old;
    e.new_ = i.new_;
    e.reason = QStringLiteral("ignored: read-only column");
    lines << e;
  }
  // Every line has a change id, these too; none of them is undone.
  for (TJournalEntry &e : lines)
    e.change = NewJournalBatchId();
  return lines;
}

TImportPlan PlanImport(const TSheetRead &sheet, const QList<TImportUser> &users, const TPermMap &permissions,
                       const TDidMap &dids) {
  TImportPlan plan;
  // A failed read passes its reason on as the plan's error, which countsText shows instead of
  // counts.
  if (!sheet.ok) {
    plan.error = sheet.why;
    return plan;
  }
  if (sheet.rows.isEmpty()) {
    plan.error = QStringLiteral("The file holds no rows.");
    return plan;
  }
  // Header: column of the list -> cell index.
  int at[Count];
  // -1 marks a column the sheet lacks; the cell lambdas then return an empty string.
  std::fill(std::begin(at), std::end(at), -1);
  const QStringList &header = sheet.rows.constFirst().cells;
  for (int i = 0; i < header.size(); ++i) {
    const int c = columnOfHeader(header[i]);
    // A repeated header of a known column is treated like an unknown one: the first is used, the
    // repeat is listed as extra unless blank.
    if (c < 0 || at[c] >= 0) {
      if (!header[i].trimmed().isEmpty())
        plan.extraColumns << header[i];
      continue;
    }
    at[c] = i;
    plan.columns << header[i];
  }
  // Without a uuid or id column no row could be matched, so nothing is planned.
  if (at[Uuid] < 0 && at[Id] < 0) {
    plan.error = QStringLiteral("The file has no \"uuid\" or \"id\" column to find the users by.");
    return plan;
  }
  // The header row is not counted.
  plan.rowsRead = int(sheet.rows.size()) - 1;

  QHash<QString, int> byUuid, byId;
  byUuid.reserve(users.size());
  byId.reserve(users.size());
  // A repeated uuid or id keeps the last user's index, since insert replaces the earlier entry.
  for (int i = 0; i < users.size(); ++i) {
    byUuid.insert(users[i].user.uuid, i);
    byId.insert(users[i].user.id, i);
  }

  // Which user each row is, first: duplicates are known before any row is
  // planned.
  struct Match {
    const TSheetRow *row = nullptr;
    int user = -1;
    QString fault;
  };
  QList<Match> matches;
  matches.reserve(sheet.rows.size());
  QHash<int, QList<int>> rowsOfUser;
  // Starts at 1 to skip the header; the row pointers stay valid because the const sheet is not
  // changed here.
  for (qsizetype r = 1; r < sheet.rows.size(); ++r) {
    const TSheetRow &row = sheet.rows[r];
    auto cell = [&row, &at](int c) { return at[c] >= 0 && at[c] < row.cells.size() ? row.cells[at[c]] : QString(); };
    Match m;
    m.row = &row;
    const QString uuid = cell(Uuid).trimmed();
    const QString id = cell(Id).trimmed();
    // A non-blank uuid decides alone; the id is used only when the uuid cell is blank, so a row
    // with a wrong uuid and a right id is refused.
    if (!uuid.isEmpty()) {
      m.user = byUuid.value(uuid, -1);
      if (m.user < 0)
        m.fault = QStringLiteral("unknown uuid ") + uuid;
    } else if (!id.isEmpty()) {
      m.user = byId.value(id, -1);
      if (m.user < 0)
        m.fault = QStringLiteral("unknown id ") + id;
    } else {
      m.fault = QStringLiteral("no uuid or id");
    }
    // Keeps each user's sheet row numbers, so a duplicate's refusal can list all of them.
    if (m.user >= 0)
      rowsOfUser[m.user] << row.number;
    matches << m;
  }

  // DIDs asked for by more than one row: none of them can have it.
  QHash<QString, int> didAskers;
  if (at[Did] >= 0)
    for (const Match &m : matches) {
      if (m.user < 0 || at[Did] >= m.row->cells.size())
        continue;
      const QString did = m.row->cells[at[Did]].trimmed();
      // Only rows asking for a DID their user lacks count, since keeping one's own DID is no
      // request. Two rows asking for the same new DID give it a count of 2, and both are refused
      // below.
      if (!did.isEmpty() && did != users[m.user].user.did)
        ++didAskers[did];
    }

  for (const Match &m : matches) {
    const TSheetRow &row = *m.row;
    auto cell = [&row, &at](int c) { return at[c] >= 0 && at[c] < row.cells.size() ? row.cells[at[c]] : QString(); };
    if (m.user < 0) {
      // The refusal names the row by its uuid, else its id, else "row N".
      const QString who = !cell(Uuid).trimmed().isEmpty() ? cell(Uuid).trimmed() : cell(Id).trimmed();
      plan.refused << TImportRefusal{row.number, who.isEmpty() ? QStringLiteral("row %1").arg(row.number) : who,
                                     m.fault, cell(Id).trimmed(), cell(Uuid).trimmed()};
      continue;
    }
    const TImportUser &current = users[m.user];
    const TUser &u = current.user;
    const QString label = BatchUserLabel(u);
    const QList<int> &same = rowsOfUser[m.user];
    // Every row of a user matched more than once is refused, the first included, so no row wins by
    // position.
    if (same.size() > 1) {
      QStringList numbers;
      for (int n : same)
        numbers << QString::number(n);
      plan.refused << TImportRefusal{row.number, label,
                                     QStringLiteral("duplicate rows for one user (rows ") +
                                         numbers.join(QStringLiteral(", ")) + u')',
                                     u.id, u.uuid};
      continue;
    }

    // A cell as the sheet means it, against what the grid shows: our csv
    // and txt exports put an apostrophe before a value a spreadsheet would
    // run as a formula, and a spreadsheet that opens such a file keeps it
    // as text, in any format it saves to. The cell is the current value
    // when it is, with or without that mark; otherwise the value unmarked.
    auto meant = [&cell](int c, const QString &now) {
      const QString raw = cell(c);
      return raw == now ? raw : restoreFormula(raw);
    };
    TImportItem item;
    item.row = row.number;
    item.listed = u;
    item.label = label;
    QStringList faults;
    auto change = [&item](const char *field, const QString &old, const QString &new_) {
      item.changes << TBatchFieldChange{QLatin1String(field), old, new_};
    };
    const QString firstname = meant(FirstName, u.firstname);
    // A cell that differs from the grid is a change; the first name may change but not become
    // blank.
    if (at[FirstName] >= 0 && firstname != u.firstname) {
      if (firstname.trimmed().isEmpty())
        faults << QStringLiteral("the first name cannot be emptied");
      else
        change("firstname", u.firstname, firstname);
    }
    const QString lastname = meant(LastName, u.lastname);
    // The last name has no check and may be emptied.
    if (at[LastName] >= 0 && lastname != u.lastname)
      change("lastname", u.lastname, lastname);
    if (at[Email] >= 0) {
      // Trimmed before comparing, so surrounding blanks alone make no change; an empty cell clears
      // the address.
      const QString email = meant(Email, u.email).trimmed();
      if (email != u.email) {
        if (!email.isEmpty() && !IsAcceptedEmail(email))
          faults << QStringLiteral("invalid e-mail ") + email;
        else
          change("email", u.email, email);
      }
    }
    if (at[Permission] >= 0) {
      const QString permission = meant(Permission, u.call_permissions).trimmed();
      if (permission != u.call_permissions) {
        // An empty permission clears it; any other must be a key of the permission map.
        if (!permission.isEmpty() && !permissions.contains(permission))
          faults << QStringLiteral("unknown permission ") + permission;
        else
          change("call_permission", u.call_permissions, permission);
      }
    }
    if (at[Did] >= 0) {
      const QString did = meant(Did, u.did).trimmed();
      // Checks run in order: clearing always passes; otherwise the DID must exist, be unrouted or
      // routed to this user, and be asked for by this row alone.
      if (did != u.did) {
        const auto found = dids.constFind(did);
        if (did.isEmpty()) {
          change("did", u.did, did);
        } else if (found == dids.constEnd()) {
          faults << QStringLiteral("unknown DID ") + did;
        } else if (!found->user_id.isEmpty() && found->user_id != u.id) {
          faults << QStringLiteral("DID %1 is routed to %2").arg(did, userNamed(found->user_id, byId, users));
        } else if (didAskers.value(did) > 1) {
          faults << QStringLiteral("DID %1 is asked for by %2 rows").arg(did).arg(didAskers.value(did));
        } else {
          change("did", u.did, did);
        }
      }
    }
    // One fault refuses the whole row, so none of its valid changes is sent either.
    if (!faults.isEmpty()) {
      plan.refused << TImportRefusal{row.number, label, faults.join(QStringLiteral("; ")), u.id, u.uuid};
      continue;
    }
    // Read-only columns are compared only for accepted rows, and differences are only reported.
    const std::pair<int, QString> readOnly[] = {{Extension, u.extensions},
                                                {CallerId, current.callerId},
                                                {OutgoingCallerId, current.outgoingCallerId},
                                                {Id, u.id},
                                                {Uuid, u.uuid}};
    for (const auto &[c, now] : readOnly) {
      if (at[c] < 0)
        continue;
      // Id and uuid are compared trimmed, as they were when matching; other read-only cells go
      // through meant like editable ones.
      const QString value = c == Id || c == Uuid ? cell(c).trimmed() : meant(c, now);
      // A blank id or uuid beside the other one is how the row was found.
      if ((c == Id || c == Uuid) && value.isEmpty())
        continue;
      if (value != now)
        plan.ignored << TImportIgnored{row.number, label, u, header[at[c]], now, value};
    }
    // A matched row with no change counts as unchanged, even when it had ignored read-only cells.
    if (item.changes.isEmpty())
      ++plan.unchanged;
    else
      plan.items << item;
  }
  return plan;
}

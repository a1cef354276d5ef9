// The reload in phases: summary rows first, then the four lists.
#include "APIWazoReload.h"

#include "HeldToken.h"
#include "JsonReading.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Hands the heap's free pages back to the system. The lists come in blocks
// of their announced length, made apart from the heap, while what the list
// before left free in the heap stays counted as resident: without this, a
// reload at 60,000 users peaked some 50 MB higher.
void releaseFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The fields the summary view gives, and the member each comes from.
const std::pair<const char *, const char *> SummaryFields[] = {
    {"firstname", "firstname"}, {"lastname", "lastname"}, {"email", "email"}, {"extensions", "extension"}, {"id", "id"},
    {"uuid", "uuid"},
};

// A member as the loaders read it: absent and null give no value.
std::optional<QString> memberText(const QJsonObject &item, const char *member) {
  const QLatin1String key(member);
  const QJsonValue v = item.value(key);
  if (v.isUndefined() || v.isNull())
    return std::nullopt;
  return jsonread::text(v, key);
}

// Calls onItem for every element of a list body's "items", streamed when
// the body allows it. False when the body is no such list.
bool eachItem(const QByteArray &body, const std::function<void(const QJsonValue &)> &onItem) {
  try {
    switch (jsonread::forEachItem(body, [&](const QJsonValue &item) {
      onItem(item);
      return true;
    })) {
    case jsonread::ItemsPass::NoDocument:
      return false;
    case jsonread::ItemsPass::Read:
      return true;
    case jsonread::ItemsPass::Whole:
      break;
    }
    const std::optional<QJsonObject> root = jsonread::parseBody(body);
    if (!root)
      return false;
    for (const QJsonValue &item : jsonread::array(*root, QLatin1String("items")))
      onItem(item);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// The rows of a summary body in a new table with the settings of `shown`.
// The columns the summary lacks keep what `shown` holds for the same uuid.
// A user without uuid, or whose uuid came before, is left out; nullptr when
// the body is no list of users.
std::unique_ptr<TMemTable> summaryTable(const QByteArray &body, const TMemTable &shown) {
  std::unique_ptr<TMemTable> fresh(NewUserTable(&shown));
  const int uuidField = fresh->findField(QStringLiteral("uuid"));
  const int shownUuid = shown.findField(QStringLiteral("uuid"));
  QHash<QString, int> shownRow;
  if (shownUuid >= 0) {
    shownRow.reserve(shown.rowCount());
    for (int r = 0; r < shown.rowCount(); ++r)
      shownRow.insert(shown.value(r, shownUuid), r);
  }
  struct Given {
    int field; // of fresh
    const char *member;
    int from; // the same field of shown
  };
  QList<Given> given;
  for (const auto &[field, member] : SummaryFields)
    given.append({fresh->findField(QLatin1String(field)), member, shown.findField(QLatin1String(field))});
  QList<std::pair<int, int>> carried; // field of fresh, field of shown
  for (int f = 0; f < fresh->fieldCount(); ++f) {
    bool fromSummary = false;
    for (const auto &g : given)
      fromSummary = fromSummary || g.field == f;
    if (!fromSummary)
      carried.append({f, shown.findField(fresh->field(f).name)});
  }

  QSet<QString> seen;
  const bool list = eachItem(body, [&](const QJsonValue &element) {
    if (!element.isObject())
      return;
    const QJsonObject item = element.toObject();
    std::optional<QString> uuid;
    try {
      uuid = memberText(item, "uuid");
    } catch (const std::exception &) {
      return;
    }
    if (!uuid || uuid->isEmpty() || seen.contains(*uuid))
      return;
    seen.insert(*uuid);
    const int row = fresh->appendRow();
    const auto before = shownRow.constFind(*uuid);
    const bool wasShown = before != shownRow.constEnd();
    for (const auto &[field, member, from] : given) {
      try {
        if (const std::optional<QString> v = memberText(item, member)) {
          // An unchanged value shares the text the shown table holds, so
          // that the two tables together cost little more than one.
          if (wasShown && from >= 0 && !shown.isNull(before.value(), from) && shown.value(before.value(), from) == *v)
            fresh->setValue(row, field, shown.value(before.value(), from));
          else
            fresh->setValue(row, field, *v);
        }
      } catch (const std::exception &) {
        // a member of another kind stays empty until the full list
      }
    }
    if (!wasShown)
      return;
    for (const auto &[field, from] : carried)
      if (from >= 0 && !shown.isNull(before.value(), from))
        fresh->setValue(row, field, shown.value(before.value(), from));
  });
  if (!list || uuidField < 0)
    return nullptr;
  return fresh;
}

// The call permission column from a callpermissions body, whose items list
// their users: each user shows one of its permissions, the one it showed
// when that one is still among them, else the first in the list's order.
// Until the full users list is read, that is as near as the lists come.
void fillPermissionColumn(const QByteArray &body) {
  TMemTable &table = *UserTable;
  const int uuidField = table.findField(QStringLiteral("uuid"));
  const int permField = table.findField(QStringLiteral("call_permissions"));
  if (uuidField < 0 || permField < 0)
    return;
  QHash<QString, QStringList> held; // uuid -> permission names
  const bool list = eachItem(body, [&](const QJsonValue &element) {
    if (!element.isObject())
      return;
    const QJsonObject item = element.toObject();
    try {
      const std::optional<QString> name = memberText(item, "name");
      if (!name)
        return;
      for (const QJsonValue &user : jsonread::array(item, QLatin1String("users")))
        if (user.isObject())
          if (const std::optional<QString> uuid = memberText(user.toObject(), "uuid"))
            held[*uuid].append(*name);
    } catch (const std::exception &) {
      // a permission that cannot be read names no user
    }
  });
  if (!list)
    return;
  for (int r = 0; r < table.rowCount(); ++r) {
    const QStringList names = held.value(table.value(r, uuidField));
    if (names.isEmpty())
      table.setNull(r, permField);
    else if (!names.contains(table.value(r, permField)))
      table.setValue(r, permField, names.first());
  }
}

// The DID column from DidMap, as LoadUsers fills it.
void fillDidColumn() {
  TMemTable &table = *UserTable;
  const int idField = table.findField(QStringLiteral("id"));
  const int didField = table.findField(QStringLiteral("did"));
  if (idField < 0 || didField < 0)
    return;
  const QHash<QString, QString> didOf = DidsByUser(DidMap);
  for (int r = 0; r < table.rowCount(); ++r) {
    const auto did = didOf.constFind(table.value(r, idField));
    if (table.isNull(r, idField) || did == didOf.constEnd())
      table.setNull(r, didField);
    else
      table.setValue(r, didField, did.value());
  }
}

// The row of one user item read alone (GET /users/{id}); its DID from the
// incoming calls the item names, DidMap being older than the edit.
void loadEditedRow(const QByteArray &body) {
  try {
    const std::optional<QJsonObject> item = jsonread::parseBody(body);
    if (!item)
      return;
    const QString id = jsonread::text(*item, QLatin1String("id"));
    QHash<QString, QString> didOf;
    for (const QJsonValue &incall : jsonread::array(*item, QLatin1String("incalls"))) {
      const QJsonArray numbers =
          jsonread::array(jsonread::object(incall, QLatin1String("incall")), QLatin1String("extensions"));
      if (numbers.isEmpty())
        continue;
      const QString number =
          jsonread::text(jsonread::object(numbers.at(0), QLatin1String("extension")), QLatin1String("exten"));
      if (!number.isEmpty() && (!didOf.contains(id) || number < didOf.value(id)))
        didOf.insert(id, number);
    }
    LoadUserRow(*item, didOf);
  } catch (const std::exception &) {
    // the reload that goes on shows the user anyway
  }
}

} // namespace

QStringList ReloadPhaseFields(TReloadPhase phase) {
  switch (phase) {
  case TReloadPhase::Summary: {
    QStringList fields;
    for (const auto &[field, member] : SummaryFields)
      fields << QLatin1String(field);
    return fields;
  }
  case TReloadPhase::CallPermissions:
    return {QStringLiteral("call_permissions")};
  case TReloadPhase::Incalls:
    return {QStringLiteral("did")};
  default:
    return {};
  }
}

void ReloadFromExchange(TOProtoTypePBX &PortConfig, TReloadResult &Reload, TReloadProgress *Progress,
                        const TReloadOptions &Options) {
  Reload = TReloadResult();
  TResExtract &res = Reload.Result;
  const auto started = [Progress](TReloadPhase phase) {
    if (Progress)
      emit Progress->phaseStarted(phase);
  };
  const auto read = [Progress](TReloadPhase phase) {
    releaseFreeHeap();
    if (Progress)
      emit Progress->phaseRead(phase);
  };
  // A cancelled request ends the reload before its (empty) body is loaded.
  const auto cancelled = [&] {
    Reload.Cancelled = res.iRes == catalogue::Cancelled;
    return Reload.Cancelled;
  };

  THeldToken token;
  {
    QString text;
    started(TReloadPhase::Token);
    GetToken(PortConfig, text, res, &Reload.Answer, &Reload.Presented);
    if (cancelled() || res.iRes != 0)
      return;
    token.take(text);
    read(TReloadPhase::Token);
  }
  // Before each request: a token too old for the request to start in time
  // is renewed. False when the new one is refused or cancelled; the reload
  // then ends with that answer, as if its first token had failed.
  const auto tokenFresh = [&] {
    if (!token.due())
      return true;
    TraceLine(token.renewalLine());
    QString text;
    GetToken(PortConfig, text, res, &Reload.Answer);
    if (cancelled() || res.iRes != 0)
      return false;
    token.take(text);
    return true;
  };

  // Each body is held as UTF-8, as it came, and only until the next
  // request: nothing reads a list's text once it is loaded.
  QByteArray body;
  if (!Options.editedUserId.isEmpty()) {
    if (!tokenFresh())
      return;
    started(TReloadPhase::EditedUser);
    RestGetUtf8(PortConfig, token.use(), wazopaths::user(Options.editedUserId), body, res);
    if (cancelled())
      return;
    if (res.iRes == 0)
      loadEditedRow(body);
    read(TReloadPhase::EditedUser);
  }

  // The table shown before the summary's, until the full list replaces it.
  std::unique_ptr<TMemTable> previous;
  const auto putBack = [&] {
    if (!previous)
      return;
    std::unique_ptr<TMemTable> shown(std::exchange(UserTable, previous.release()));
    if (Progress)
      emit Progress->tableReplaced();
  };
  auto restore = qScopeGuard([&] {
    try {
      putBack();
    } catch (...) {
      // already leaving with an error: the table is back, the view refills later
    }
  });

  if (!tokenFresh())
    return;
  started(TReloadPhase::Summary);
  RestGetUtf8(PortConfig, token.use(), wazopaths::UsersSummary, body, res);
  if (cancelled())
    return;
  // Refused (an exchange without the view) or failed: the reload goes on
  // as it would without it.
  if (res.iRes == 0 && UserTable) {
    if (std::unique_ptr<TMemTable> fresh = summaryTable(body, *UserTable)) {
      previous.reset(std::exchange(UserTable, fresh.release()));
      Reload.SummaryRead = true;
      if (Progress)
        emit Progress->tableReplaced();
    }
  }
  read(TReloadPhase::Summary);

  if (!tokenFresh())
    return;
  started(TReloadPhase::CallPermissions);
  RestGetUtf8(PortConfig, token.use(), wazopaths::CallPermissions, body, res);
  if (cancelled())
    return;
  LoadPermissionsUtf8(body);
  if (Reload.SummaryRead)
    fillPermissionColumn(body);
  read(TReloadPhase::CallPermissions);

  if (!tokenFresh())
    return;
  started(TReloadPhase::Incalls);
  RestGetUtf8(PortConfig, token.use(), wazopaths::Incalls, body, res);
  if (cancelled())
    return;
  LoadIncallsUtf8(body);
  if (Reload.SummaryRead)
    fillDidColumn();
  read(TReloadPhase::Incalls);

  if (!tokenFresh())
    return;
  started(TReloadPhase::Extensions);
  RestGetUtf8(PortConfig, token.use(), wazopaths::Extensions, body, res);
  if (cancelled())
    return;
  LoadExtensionsUtf8(body);
  read(TReloadPhase::Extensions);

  if (!tokenFresh())
    return;
  started(TReloadPhase::Users);
  RestGetUtf8(PortConfig, token.use(), wazopaths::Users, body, res, nullptr, &Reload.Answer);
  if (cancelled())
    return;
  if (res.iRes == 0) {
    Reload.Answer = TRestAnswer(); // its bytes are not needed past the status
    // Once the list is read whole, the table kept for a cancel or a failed
    // body goes before the rows are filled, not after.
    LoadUsersUtf8(std::move(body), [&] {
      previous.reset();
      releaseFreeHeap();
    });
    Reload.UsersLoaded = true;
    previous.reset(); // the full list stands; nothing to put back
  } else {
    putBack();
  }
  read(TReloadPhase::Users);
}

// The user table: creation, the load of the users list joined with the
// incoming calls, and the release of the table and the maps.

#include "APIWazoData.h"
#include "JsonReading.h"
#include "LarkspanError.h"

#include <functional>

TMemTable *UserTable = nullptr;
TMorePermMap *MorePermMap = nullptr;

namespace {

struct FieldDef {
  const char *name;
  int size;
};

// Field order is the order of the grid's columns. Adding a column:
// - a row here: the field's name (the user item's JSON member; the header
//   shows it with '_' as ' ') and its width;
// - a member that is not a plain text member of the user item (nested,
//   joined with a map): its setter in UserReader below;
// - a field the user dialog or the writes need: a member of TUser
//   (APIWazoData.h) and its row in UserMembers below, which the grid, the
//   table reads and the tests use to hand a user over;
// - a field the administrator edits: its component in user/FUser.cpp, its
//   request in UpdateUser (APIWazoUpdate.cpp) and in the batches
//   (UserBatch.cpp);
// - the fake exchange serves it (tools/fake-exchange/FakeData.cpp), and the
//   fixtures under tests/data that list users carry it.
const FieldDef UserFields[] = {
    {"firstname", 80},  {"lastname", 80},  {"email", 80}, {"call_permissions", 80},
    {"extensions", 20}, {"caller_id", 80}, {"did", 20},   {"outgoing_caller_id", 80},
    {"id", 5},          {"uuid", 80},
};

// TUser's members by table field name.
const struct {
  const char *name;
  QString TUser::*member;
} UserMembers[] = {
    {"id", &TUser::id},
    {"firstname", &TUser::firstname},
    {"lastname", &TUser::lastname},
    {"uuid", &TUser::uuid},
    {"email", &TUser::email},
    {"call_permissions", &TUser::call_permissions},
    {"extensions", &TUser::extensions},
    {"did", &TUser::did},
};

QString messageOf(const std::exception &e) {
  if (auto *le = dynamic_cast<const LarkspanError *>(&e))
    return le->message();
  return QString::fromUtf8(e.what());
}

} // namespace

// Several incoming calls may ring one user; the lowest number is taken so
// that the choice does not vary between runs. Incoming calls that ring no
// user (empty user_id) are left out: they are the free DIDs, not the DIDs
// of a user without id.
QHash<QString, QString> DidsByUser(const TDidMap *Dids) {
  QHash<QString, QString> index;
  if (!Dids)
    return index;
  index.reserve(Dids->size());
  for (auto it = Dids->cbegin(); it != Dids->cend(); ++it) {
    const TDid &did = it.value();
    if (did.user_id.isEmpty())
      continue;
    auto found = index.find(did.user_id);
    if (found == index.end())
      index.insert(did.user_id, did.extension_exten);
    else if (did.extension_exten < found.value())
      found.value() = did.extension_exten;
  }
  return index;
}

namespace {
// The fields and the first sort; throws what the table refuses.
void addUserFields(TMemTable &table) {
  for (const FieldDef &f : UserFields) {
    const QString name = QLatin1String(f.name);
    table.addField(name, f.size, QString(name).replace(u'_', u' '));
  }
  table.setIndexFieldNames(QStringLiteral("extensions"));
  // Numbers keep the text order ("100, 20, 3"); names sort as people read
  // them. The service lists equal last names in varying order: the id keeps
  // them in one order from one reload to the next.
  table.setCollator(UserCollator());
  table.setTextOrder(table.fieldIndex(QStringLiteral("extensions")), true);
  table.setTextOrder(table.fieldIndex(QStringLiteral("did")), true);
  table.setTieField(table.fieldIndex(QStringLiteral("id")));
}
} // namespace

TMemTable *NewUserTable(const TMemTable *SettingsFrom) {
  auto *table = new TMemTable;
  table->setFilterCaseInsensitive(true);
  table->setFilterAccentInsensitive(true);
  addUserFields(*table);
  if (SettingsFrom) {
    table->setIndexFieldNames(SettingsFrom->indexFieldNames());
    table->setFilterCaseInsensitive(SettingsFrom->filterCaseInsensitive());
    table->setFilterAccentInsensitive(SettingsFrom->filterAccentInsensitive());
    table->setFilter(SettingsFrom->filter());
    table->setFiltered(SettingsFrom->filtered());
  }
  return table;
}

void CreateUserTable() {
  if (UserTable || PermMap || DidMap || ExtMap || MorePermMap)
    FreeDirectory();
  MorePermMap = new TMorePermMap;
  PermMap = new TPermMap;
  DidMap = new TDidMap;
  ExtMap = new TExtMap;
  UserTable = new TMemTable;
  UserTable->setFilterCaseInsensitive(true);
  UserTable->setFilterAccentInsensitive(true); // names are typed without their accents
  try {
    addUserFields(*UserTable);
  } catch (const std::exception &e) {
    TraceLine(QStringLiteral("Erreur N°:") + messageOf(e));
  }
}

QCollator UserCollator() {
  QLocale locale;
  if (locale.language() == QLocale::C)
    locale = QLocale(QLocale::English);
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

void LoadUsers(const QString &Text) {
  LoadUsersUtf8(Text.toUtf8());
}

namespace {

// What one users body puts into the table and MorePermMap, held aside until
// the body is known to be JSON: a body refused keeps the rows as they were.
struct StagedUsers {
  struct Cell {
    int row;
    int field;
    QString value;
  };
  int rows = 0;
  // In blocks of a fixed size, each made once: a single vector grown by
  // doubling held its old and new block together, and small blocks left
  // the heap too fragmented to give back once the table was filled.
  static constexpr size_t BlockCells = size_t(1) << 16;
  std::vector<std::vector<Cell>> cells;

  void add(int row, int field, const QString &value) {
    // The first block grows as needed, so that one user read alone (after
    // an edit) takes a few cells, not a whole block.
    if (cells.empty()) {
      cells.emplace_back();
    } else if (cells.back().size() == BlockCells) {
      cells.emplace_back();
      cells.back().reserve(BlockCells);
    }
    cells.back().push_back({row, field, value});
  }
  template <typename F> void forEachCell(F &&f) const {
    for (const std::vector<Cell> &block : cells)
      for (const Cell &cell : block)
        f(cell);
  }
  std::vector<std::pair<QString, QStringList>> morePermissions;
  QString failureLine; // the trace line of a user that could not be read
};

// Reads users one at a time into a StagedUsers. The first user that cannot
// be read ends the reading; the users before it, and the fields of it read
// before the failure, stay.
class UserReader {
public:
  UserReader(const TMemTable &table, const QHash<QString, QString> &didOf) : m_didOf(didOf) {
    // One setter per table field, in the table's field order, tied by name.
    for (int f = 0; f < table.fieldCount(); ++f) {
      const QString name = table.field(f).name;
      Setter set;
      if (name == QLatin1String("did")) {
        set = [this](int row, int field, const QJsonObject &, const QString &userId) {
          if (userId.isEmpty())
            return;
          auto it = m_didOf.constFind(userId);
          if (it != m_didOf.constEnd())
            put(row, field, it.value());
        };
      } else if (name == QLatin1String("call_permissions")) {
        set = [this](int row, int field, const QJsonObject &user, const QString &userId) {
          const QJsonArray perms = jsonread::array(user, QLatin1String("call_permissions"));
          if (perms.isEmpty())
            return;
          const QJsonObject first = jsonread::object(perms.at(0), QLatin1String("call permission"));
          put(row, field, jsonread::text(first, QLatin1String("name")));
          if (perms.size() < 2 || userId.isEmpty())
            return;
          QStringList more;
          for (qsizetype i = 1; i < perms.size(); ++i)
            more << jsonread::text(jsonread::object(perms.at(i), QLatin1String("call permission")),
                                   QLatin1String("name"));
          m_staged.morePermissions.emplace_back(userId, std::move(more));
        };
      } else if (name == QLatin1String("extensions")) {
        set = [this](int row, int field, const QJsonObject &user, const QString &) {
          const QJsonArray lines = jsonread::array(user, QLatin1String("lines"));
          if (lines.isEmpty())
            return;
          const QJsonObject line = jsonread::object(lines.at(0), QLatin1String("line"));
          const QJsonArray extens = jsonread::array(line, QLatin1String("extensions"));
          if (extens.isEmpty())
            return;
          const QJsonObject first = jsonread::object(extens.at(0), QLatin1String("extension"));
          put(row, field, jsonread::text(first, QLatin1String("exten")));
        };
      } else {
        const QByteArray key = name.toLatin1();
        set = [this, key](int row, int field, const QJsonObject &user, const QString &) {
          const QLatin1String k(key);
          const QJsonValue v = user.value(k);
          if (v.isUndefined() || v.isNull())
            return;
          put(row, field, jsonread::text(v, k));
        };
      }
      m_steps.push_back({f, name, std::move(set)});
    }
  }
  UserReader(const UserReader &) = delete;
  UserReader &operator=(const UserReader &) = delete;

  // False once a user could not be read: the reading is over.
  bool read(const QJsonValue &element) {
    try {
      const QJsonObject user = jsonread::object(element, QLatin1String("user"));
      const int row = m_staged.rows++;
      const QString userId = jsonread::text(user, QLatin1String("id"));
      for (const Step &step : m_steps) {
        m_lastField = step.name;
        step.set(row, step.field, user, userId);
      }
      return true;
    } catch (const std::exception &e) {
      if (!m_lastField.isEmpty())
        m_staged.failureLine = QStringLiteral("Erreur lecture users lecture: ") + m_lastField +
                               QStringLiteral(" , N°:") + messageOf(e) + QStringLiteral(" : ");
      return false;
    }
  }

  void restart() {
    m_staged = StagedUsers();
    m_lastField.clear();
  }

  StagedUsers &staged() { return m_staged; }

private:
  using Setter = std::function<void(int row, int field, const QJsonObject &user, const QString &userId)>;
  struct Step {
    int field;
    QString name;
    Setter set;
  };

  void put(int row, int field, const QString &value) { m_staged.add(row, field, value); }

  const QHash<QString, QString> &m_didOf;
  std::vector<Step> m_steps;
  StagedUsers m_staged;
  QString m_lastField; // the field most recently reached, for the failure line
};

} // namespace

void LoadUsersUtf8(QByteArray Text, const std::function<void()> &beforeFill) {
  const jsonread::ReplacementReport report("users");
  if (!UserTable)
    throw LarkspanError(QStringLiteral("UserTable used before CreateUserTable"));
  TMemTable &table = *UserTable;
  const QHash<QString, QString> didOf = DidsByUser(DidMap);
  UserReader reader(table, didOf);
  const auto read = [&reader](const QJsonValue &item) { return reader.read(item); };
  switch (jsonread::forEachItem(Text, read)) {
  case jsonread::ItemsPass::NoDocument:
    return;
  case jsonread::ItemsPass::Read:
    break;
  case jsonread::ItemsPass::Whole: {
    reader.restart();
    const std::optional<QJsonObject> root = jsonread::parseBody(Text);
    Text.clear(); // a caller that moved the body in lets it go before the table fills
    if (!root)
      return;
    QJsonArray items;
    try {
      items = jsonread::array(*root, QLatin1String("items"));
    } catch (const std::exception &) {
      // No list of users: the table is emptied, and no line, as for an
      // element that is no user before any field.
    }
    for (const QJsonValue &element : std::as_const(items))
      if (!read(element))
        break;
    break;
  }
  }
  Text.clear();

  if (beforeFill)
    beforeFill();
  StagedUsers &staged = reader.staged();
  table.clearRows();
  if (MorePermMap)
    MorePermMap->clear();
  table.reserveRows(staged.rows);
  for (int r = 0; r < staged.rows; ++r)
    table.appendRow();
  staged.forEachCell([&table](const StagedUsers::Cell &cell) { table.setValue(cell.row, cell.field, cell.value); });
  staged.cells = {};
  if (MorePermMap)
    for (auto &[userId, more] : staged.morePermissions)
      MorePermMap->insert(userId, std::move(more));
  if (!staged.failureLine.isEmpty())
    TraceLine(staged.failureLine);
}

bool LoadUserRow(const QJsonObject &Item, const QHash<QString, QString> &DidOf) {
  if (!UserTable)
    return false;
  TMemTable &table = *UserTable;
  const int uuidField = table.findField(QStringLiteral("uuid"));
  const QString uuid = jsonread::text(Item.value(QLatin1String("uuid")), QLatin1String("uuid"));
  if (uuidField < 0 || uuid.isEmpty())
    return false;
  int row = -1;
  for (int r = 0; r < table.rowCount() && row < 0; ++r)
    if (table.value(r, uuidField) == uuid)
      row = r;
  if (row < 0)
    return false;
  UserReader reader(table, DidOf);
  if (!reader.read(Item))
    return false;
  for (int f = 0; f < table.fieldCount(); ++f)
    table.setNull(row, f);
  reader.staged().forEachCell(
      [&table, row](const StagedUsers::Cell &cell) { table.setValue(row, cell.field, cell.value); });
  return true;
}

void FreeDirectory() {
  delete UserTable;
  UserTable = nullptr;
  delete DidMap;
  DidMap = nullptr;
  delete PermMap;
  PermMap = nullptr;
  delete ExtMap;
  ExtMap = nullptr;
  delete MorePermMap;
  MorePermMap = nullptr;
}

QString *UserField(TUser &user, QStringView name) {
  for (const auto &m : UserMembers)
    if (name == QLatin1String(m.name))
      return &(user.*m.member);
  return nullptr;
}

TUser UserOfTableRow(int row) {
  TUser u;
  if (!UserTable || row < 0 || row >= UserTable->rowCount())
    return u;
  for (int f = 0; f < UserTable->fieldCount(); ++f)
    if (QString *member = UserField(u, UserTable->field(f).name))
      *member = UserTable->value(row, f);
  return u;
}

QList<TUser> UsersOfTable() {
  QList<TUser> users;
  const int rows = UserTable ? UserTable->rowCount() : 0;
  users.reserve(rows);
  for (int r = 0; r < rows; ++r)
    users << UserOfTableRow(r);
  return users;
}

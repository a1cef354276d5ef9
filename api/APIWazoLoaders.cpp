// The reference maps: call permissions, incoming calls, extensions.

#include "APIWazoData.h"
#include "JsonReading.h"
#include "LarkspanError.h"

#include <exception>

TPermMap *PermMap = nullptr;
TDidMap *DidMap = nullptr;
TExtMap *ExtMap = nullptr;

namespace {

template <typename Map> Map &created(Map *map, const char *name) {
  if (!map)
    throw LarkspanError(QStringLiteral("%1 used before CreateUserTable").arg(QLatin1String(name)));
  return *map;
}

const QLatin1String kItems("items");
const QLatin1String kId("id");

TDid readIncall(const QJsonValue &element) {
  using namespace jsonread;
  const QJsonObject item = object(element, QLatin1String("incoming call"));
  TDid did;
  did.id = text(item, kId);

  const QLatin1String userKeys[] = {QLatin1String("user_id"), QLatin1String("user_firstname"),
                                    QLatin1String("user_lastname")};
  QString *userFields[] = {&did.user_id, &did.user_firstname, &did.user_lastname};
  const bool hasDestination = present(item, QLatin1String("destination"));
  const QJsonObject destination =
      hasDestination ? object(item.value(QLatin1String("destination")), QLatin1String("destination")) : QJsonObject();
  for (int i = 0; i < 3; ++i)
    *userFields[i] = text(hasDestination ? destination : item, userKeys[i]);

  const QLatin1String extensionsKey("extensions");
  if (!present(item, extensionsKey)) {
    did.extension_id = text(item, QLatin1String("extension_id"));
    did.extension_exten = text(item, QLatin1String("extension_exten"));
  } else {
    const QJsonArray extensions = array(item, extensionsKey);
    if (!extensions.isEmpty()) {
      const QJsonObject first = object(extensions.at(0), QLatin1String("extension"));
      did.extension_id = text(first, kId);
      did.extension_exten = text(first, QLatin1String("exten"));
      for (qsizetype i = 1; i < extensions.size(); ++i)
        did.other_numbers << text(object(extensions.at(i), QLatin1String("extension")), QLatin1String("exten"));
    }
  }
  did.compl_number = text(item, QLatin1String("compl_number"));
  return did;
}

TExt readExtension(const QJsonValue &element) {
  using namespace jsonread;
  const QJsonObject item = object(element, QLatin1String("extension"));
  TExt ext;
  ext.id = text(item, kId);
  ext.exten = text(item, QLatin1String("exten"));
  const QJsonArray lines = array(item, QLatin1String("lines"));
  if (!lines.isEmpty())
    ext.line_id = text(object(lines.at(0), QLatin1String("line")), kId);
  return ext;
}

// Reads the items of a list body into a fresh map with add(map, item),
// which may throw, and puts it in place of the old one once the body is
// known to be JSON: a body refused leaves the map as it was. An item that
// cannot be read ends the reading, keeping the items before it; quiet, the
// failure goes no further, otherwise it is thrown once the map is in place.
// An empty or blank body empties the map when keepOnNoDocument is false.
template <typename Map, typename Add>
void loadList(const QByteArray &body, Map &map, Add add, bool quiet, bool keepOnNoDocument) {
  Map fresh;
  std::exception_ptr failure;
  const auto take = [&](const QJsonValue &item) {
    try {
      add(fresh, item);
      return true;
    } catch (const std::exception &) {
      failure = std::current_exception();
      return false;
    }
  };
  switch (jsonread::forEachItem(body, take)) {
  case jsonread::ItemsPass::NoDocument:
    if (!keepOnNoDocument)
      map.clear();
    return;
  case jsonread::ItemsPass::Read:
    break;
  case jsonread::ItemsPass::Whole: {
    fresh.clear();
    failure = nullptr;
    const std::optional<QJsonObject> root = jsonread::parseBody(body);
    if (!root)
      return;
    try {
      const QJsonArray items = jsonread::array(*root, kItems);
      for (const QJsonValue &element : items)
        if (!take(element))
          break;
    } catch (const std::exception &) {
      failure = std::current_exception();
    }
    break;
  }
  }
  map.swap(fresh);
  if (failure && !quiet)
    std::rethrow_exception(failure);
}

// The incalls and extensions lists. An item without a number is skipped
// and a number already present keeps its first entry: a second incoming
// call without extension, or the same extension number in two contexts,
// must not drop every later item. An item that cannot be read ends the pass
// quietly, keeping what was read (RestGet has already traced the body).
template <typename Map, typename Read, typename Key>
void guardedPass(const QByteArray &body, Map &map, Read read, Key key) {
  loadList(
      body, map,
      [&](Map &fresh, const QJsonValue &element) {
        auto record = read(element);
        const QString &k = key(record);
        if (k.isEmpty() || fresh.contains(k))
          return;
        fresh.insert(k, std::move(record));
      },
      true, false);
}

} // namespace

void LoadPermissions(const QString &Text) {
  LoadPermissionsUtf8(Text.toUtf8());
}

void LoadPermissionsUtf8(const QByteArray &Text) {
  const jsonread::ReplacementReport report("call permissions");
  TPermMap &map = created(PermMap, "PermMap");
  loadList(
      Text, map,
      [](TPermMap &fresh, const QJsonValue &element) {
        const QJsonObject item = jsonread::object(element, QLatin1String("call permission"));
        const QLatin1String kName("name");
        if (!jsonread::present(item, kName) || !jsonread::present(item, kId))
          return;
        TPerm perm;
        perm.id = jsonread::text(item, kId);
        perm.name = jsonread::text(item, kName);
        if (jsonread::present(item, QLatin1String("mode")))
          perm.mode = jsonread::text(item, QLatin1String("mode"));
        if (fresh.contains(perm.name))
          throw LarkspanError(QStringLiteral("Duplicate call permission name: %1").arg(perm.name));
        fresh.insert(perm.name, perm);
      },
      false, true);
}

void LoadIncalls(const QString &Text) {
  LoadIncallsUtf8(Text.toUtf8());
}

void LoadIncallsUtf8(const QByteArray &Text) {
  const jsonread::ReplacementReport report("incalls");
  TDidMap &map = created(DidMap, "DidMap");
  guardedPass(Text, map, readIncall, [](const TDid &d) -> const QString & { return d.extension_exten; });
}

void LoadExtensions(const QString &Text) {
  LoadExtensionsUtf8(Text.toUtf8());
}

void LoadExtensionsUtf8(const QByteArray &Text) {
  const jsonread::ReplacementReport report("extensions");
  TExtMap &map = created(ExtMap, "ExtMap");
  guardedPass(Text, map, readExtension, [](const TExt &e) -> const QString & {
    // Extensions of incoming calls and groups belong to no line.
    static const QString none;
    return e.line_id.isEmpty() ? none : e.exten;
  });
}

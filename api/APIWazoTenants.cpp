// The tenants a login may see, as the authentication service lists them.
#include "APIWazoData.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

// Fills Tenants from the body of a tenants list. On false, Why says what was wrong and Tenants is
// left empty.
bool ReadTenants(const QString &Text, QList<TTenant> &Tenants, QString &Why) {
  Tenants.clear();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(Text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    Why = QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset);
    return false;
  }
  // A document that is not an object gives an empty object here, so items is undefined and the
  // check below refuses it.
  const QJsonValue items = doc.object().value(QStringLiteral("items"));
  if (!doc.isObject() || !items.isArray()) {
    Why = QStringLiteral("no \"items\" list");
    return false;
  }
  for (const QJsonValue &v : items.toArray()) {
    const QJsonObject o = v.toObject();
    const QString uuid = o.value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty())
      continue; // nothing to send for it
    const QString name = o.value(QStringLiteral("name")).toString();
    // A tenant without a name shows its uuid as its name.
    Tenants.append({uuid, name.isEmpty() ? uuid : name, o.value(QStringLiteral("parent_uuid")).toString()});
  }
  QSet<QString> listed;
  for (const TTenant &t : std::as_const(Tenants))
    listed.insert(t.uuid);
  // The top tenants the login sees: those that are their own parent, or whose parent is not in
  // this list.
  const auto own = [&listed](const TTenant &t) { return t.parent_uuid == t.uuid || !listed.contains(t.parent_uuid); };
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Top tenants come first, then each group goes by name in the locale's order, ignoring case.
  // Equal names keep the list's order.
  std::stable_sort(Tenants.begin(), Tenants.end(), [&](const TTenant &a, const TTenant &b) {
    if (own(a) != own(b))
      return own(a);
    return collator.compare(a.name, b.name) < 0;
  });
  return true;
}

/*
 * Builds an in-memory telephony dataset from a JSON description, renders it as the REST service's
 * JSON replies, and applies the writes the tests send. fromJson reads tenants, then users, lines,
 * extensions, incalls, call permissions and devices, places every item in a known tenant and
 * refuses links to unknown items; toJson writes the data back in the same member names. The render
 * methods share reverse-link maps that buildReverseLinks rebuilds lazily, and listBody keeps a
 * cache of unpaged list bodies. putUser, putIncall, linkCallPermission and deleteUser call
 * changed() after each change, which drops both, so the next render sees the new data.
 */
#include "FakeData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Links are LinkBase followed by the resource name, a slash and the id, so rel "users" and id 12
// give an href ending in "users/12".
const QString LinkBase = QStringLiteral("https://127.0.0.1/api/confd/1.1/");

// An absent optional text becomes JSON null rather than an empty string.
QJsonValue optText(const std::optional<QString> &value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonArray links(const QString &rel, const QString &id) {
  return QJsonArray{
      QJsonObject{{QStringLiteral("rel"), rel}, {QStringLiteral("href"), LinkBase + rel + QLatin1Char('/') + id}}};
}

QJsonArray links(const QString &rel, qint64 id) {
  return links(rel, QString::number(id));
}

// Ids are written as plain JSON numbers in list order.
QJsonArray idArray(const QList<qint64> &ids) {
  QJsonArray result;
  for (qint64 id : ids)
    result.append(id);
  return result;
}

// Compact output has no spaces or newlines, so a reply body is one line.
QByteArray compact(const QJsonObject &object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// notFound("User", 99) gives status 404 and the single message "Resource Not Found - User was not
// found ('id': 99)".
FakeReply notFound(const QString &what, qint64 id) {
  return {404, errorArray(QStringLiteral("Resource Not Found - %1 was not found ('id': %2)").arg(what).arg(id))};
}

// A JSON integer, refusing fractions and other types.
std::optional<qint64> integerOf(const QJsonValue &value) {
  // Only JSON numbers pass; 3.0 gives 3, while 3.5 gives nothing because casting back does not
  // reproduce it, and the string "3" gives nothing because it is not a number.
  if (!value.isDouble())
    return std::nullopt;
  const double d = value.toDouble();
  const auto i = static_cast<qint64>(d);
  if (static_cast<double>(i) != d)
    return std::nullopt;
  return i;
}

// Reads a member list of ids from a dataset item.
bool readIds(const QJsonObject &object, const QString &member, QList<qint64> &ids, QString *error) {
  // A missing or null member is an empty list, not an error; items may be bare ids or objects with
  // an "id" member, so [1, {"id": 2}] gives 1 and 2.
  const QJsonValue value = object.value(member);
  if (value.isUndefined() || value.isNull())
    return true;
  if (!value.isArray()) {
    *error = QStringLiteral("'%1' must be an array of ids").arg(member);
    return false;
  }
  for (const QJsonValue &v : value.toArray()) {
    const auto id = integerOf(v.isObject() ? v.toObject().value(QStringLiteral("id")) : v);
    if (!id) {
      *error = QStringLiteral("'%1' holds something else than an id").arg(member);
      return false;
    }
    ids.append(*id);
  }
  return true;
}

// A missing member, a non-string or an empty string all count as no value.
std::optional<QString> readOptText(const QJsonObject &object, const QString &member) {
  const QJsonValue value = object.value(member);
  if (!value.isString() || value.toString().isEmpty())
    return std::nullopt;
  return value.toString();
}

// Each item needs a unique integer id; readItems sets id and tenant before calling read, so read
// can use the id. A missing member reads as an empty array and adds nothing, and a non-object item
// has no id and is refused.
template <class T>
bool readItems(const QJsonObject &dataset, const QString &member, QMap<qint64, T> &into, QString *error,
               bool (*read)(const QJsonObject &, T &, QString *)) {
  for (const QJsonValue &v : dataset.value(member).toArray()) {
    const QJsonObject object = v.toObject();
    const auto id = integerOf(object.value(QStringLiteral("id")));
    if (!id) {
      *error = QStringLiteral("an item of '%1' has no integer id").arg(member);
      return false;
    }
    if (into.contains(*id)) {
      *error = QStringLiteral("id %1 appears twice in '%2'").arg(*id).arg(member);
      return false;
    }
    T item;
    item.id = *id;
    item.tenant = object.value(QStringLiteral("tenant_uuid")).toString();
    if (!read(object, item, error)) {
      *error = QStringLiteral("%1 %2: %3").arg(member).arg(*id).arg(*error);
      return false;
    }
    into.insert(*id, item);
  }
  return true;
}

// The caller id, when missing or empty, is built from the names in quotes; a first name "Ann" with
// no last name gives "\"Ann\"", the trim removing the space left by the empty last name.
bool readUser(const QJsonObject &o, FakeUser &u, QString *error) {
  u.uuid = o.value(QStringLiteral("uuid")).toString();
  u.firstname = o.value(QStringLiteral("firstname")).toString();
  u.lastname = readOptText(o, QStringLiteral("lastname"));
  u.email = readOptText(o, QStringLiteral("email"));
  u.callerId = o.value(QStringLiteral("caller_id")).toString();
  if (u.callerId.isEmpty())
    u.callerId = QLatin1Char('"') + (u.firstname + QLatin1Char(' ') + u.lastname.value_or(QString())).trimmed() +
                 QLatin1Char('"');
  u.outgoingCallerId = readOptText(o, QStringLiteral("outgoing_caller_id"));
  // The lines are read before the call permissions, and a failure in the first skips the second.
  return readIds(o, QStringLiteral("lines"), u.lineIds, error) &&
         readIds(o, QStringLiteral("call_permissions"), u.permissionIds, error);
}

bool readLine(const QJsonObject &o, FakeLine &l, QString *error) {
  l.name = o.value(QStringLiteral("name")).toString(QStringLiteral("line%1").arg(l.id));
  l.context = o.value(QStringLiteral("context")).toString(QStringLiteral("default"));
  return readIds(o, QStringLiteral("extensions"), l.extensionIds, error);
}

bool readExtension(const QJsonObject &o, FakeExtension &e, QString *error) {
  // A number such as 1001 is refused; exten must be given as a string.
  const QJsonValue exten = o.value(QStringLiteral("exten"));
  if (!exten.isString()) {
    *error = QStringLiteral("'exten' must be a string");
    return false;
  }
  e.exten = exten.toString();
  e.context = o.value(QStringLiteral("context")).toString(QStringLiteral("default"));
  return true;
}

bool readIncall(const QJsonObject &o, FakeIncall &i, QString *error) {
  i.destination = o.value(QStringLiteral("destination")).toObject();
  // An incall without a destination object is routed nowhere, stored as type none.
  if (i.destination.isEmpty())
    i.destination = QJsonObject{{QStringLiteral("type"), QStringLiteral("none")}};
  return readIds(o, QStringLiteral("extensions"), i.extensionIds, error);
}

bool readCallPermission(const QJsonObject &o, FakeCallPermission &p, QString *) {
  p.name = o.value(QStringLiteral("name")).toString();
  // A permission without a mode denies; non-string extensions become empty strings.
  p.mode = o.value(QStringLiteral("mode")).toString(QStringLiteral("deny"));
  for (const QJsonValue &v : o.value(QStringLiteral("extensions")).toArray())
    p.extensions.append(v.toString());
  p.description = readOptText(o, QStringLiteral("description"));
  return true;
}

const QRegularExpression &callerIdPattern() {
  // Matches a quoted name optionally followed by a space and digits in angle brackets, with an
  // optional plus; "\"A\" <1001>" and "\"B\"" match, while "Ann" without quotes does not.
  static const QRegularExpression re(QStringLiteral(R"re(^"(.*)"( <\+?\d+>)?$)re"));
  return re;
}

const QRegularExpression &emailPattern() {
  static const QRegularExpression re(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s.]+$)"));
  return re;
}

// As the service words a refused member: "Input Error - email: ['Not a valid
// email address.']"; a nested member's refusal is a dictionary.
QString fieldError(const QString &field, const QString &message) {
  // fieldError("email", "Not a valid email address.") gives "Input Error - email: ['Not a valid
  // email address.']".
  return QStringLiteral("Input Error - %1: ['%2']").arg(field, message);
}

// The dictionary text is placed as given, such as "{'type': ['Missing data for required
// field.']}", without the square-bracket list.
QString nestedError(const QString &field, const QString &dictionary) {
  return QStringLiteral("Input Error - %1: %2").arg(field, dictionary);
}

} // namespace

// Error replies are a JSON array holding the one message.
QByteArray errorArray(const QString &message) {
  return QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact);
}

// The steps run in a fixed order: tenants and their parents, then the five id-keyed lists, then
// devices, then tenant placement, then link checks. The first failure sets *error and returns no
// data.
std::optional<FakeData> FakeData::fromJson(const QJsonObject &dataset, QString *error) {
  FakeData data;
  data.tenantUuid =
      dataset.value(QStringLiteral("tenant_uuid")).toString(QStringLiteral("6f3c2e1a-44b0-4d8e-9a51-0c7d2b9e4f10"));
  for (const QJsonValue &v : dataset.value(QStringLiteral("tenants")).toArray()) {
    const QJsonObject o = v.toObject();
    FakeTenant t{o.value(QStringLiteral("uuid")).toString(), o.value(QStringLiteral("name")).toString(),
                 o.value(QStringLiteral("slug")).toString(), o.value(QStringLiteral("parent_uuid")).toString()};
    // A tenant without uuid, or one listed twice, stops the read.
    if (t.uuid.isEmpty() || data.hasTenant(t.uuid)) {
      *error = QStringLiteral("a tenant without uuid, or one that appears twice");
      return std::nullopt;
    }
    // The top tenant is made its own parent, so it always passes the parent check and starts every
    // subtree.
    if (t.uuid == data.tenantUuid)
      t.parentUuid = t.uuid;
    data.tenants.append(t);
  }
  // When the file does not list the top tenant, one is added at the front with a fixed name and
  // slug.
  if (!data.hasTenant(data.tenantUuid))
    data.tenants.prepend(
        {data.tenantUuid, QStringLiteral("Head office"), QStringLiteral("headoffice"), data.tenantUuid});
  // Parents are checked only after all tenants are read, so a child may come before its parent in
  // the file.
  for (const FakeTenant &t : std::as_const(data.tenants))
    if (!data.hasTenant(t.parentUuid)) {
      *error = QStringLiteral("tenant %1 names unknown parent %2").arg(t.uuid, t.parentUuid);
      return std::nullopt;
    }
  if (!readItems(dataset, QStringLiteral("users"), data.users, error, readUser) ||
      !readItems(dataset, QStringLiteral("lines"), data.lines, error, readLine) ||
      !readItems(dataset, QStringLiteral("extensions"), data.extensions, error, readExtension) ||
      !readItems(dataset, QStringLiteral("incalls"), data.incalls, error, readIncall) ||
      !readItems(dataset, QStringLiteral("callpermissions"), data.callPermissions, error, readCallPermission))
    return std::nullopt;
  // Devices have string ids and are kept in file order, without the duplicate check the other
  // lists get.
  for (const QJsonValue &v : dataset.value(QStringLiteral("devices")).toArray()) {
    const QJsonObject o = v.toObject();
    data.devices.append({o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("tenant_uuid")).toString(),
                         o.value(QStringLiteral("mac")).toString(), o.value(QStringLiteral("ip")).toString()});
  }
  // Every item belongs to a known tenant; the top one when the file names none.
  const auto place = [&](QString &tenant, const QString &what, const QString &id) {
    if (tenant.isEmpty())
      tenant = data.tenantUuid;
    if (data.hasTenant(tenant))
      return true;
    *error = QStringLiteral("%1 %2 names unknown tenant %3").arg(what, id, tenant);
    return false;
  };
  // An item with no tenant is moved to the top tenant here, before anything renders it.
  for (FakeUser &u : data.users)
    if (!place(u.tenant, QStringLiteral("user"), QString::number(u.id)))
      return std::nullopt;
  for (FakeLine &l : data.lines)
    if (!place(l.tenant, QStringLiteral("line"), QString::number(l.id)))
      return std::nullopt;
  for (FakeExtension &e : data.extensions)
    if (!place(e.tenant, QStringLiteral("extension"), QString::number(e.id)))
      return std::nullopt;
  for (FakeIncall &i : data.incalls)
    if (!place(i.tenant, QStringLiteral("incall"), QString::number(i.id)))
      return std::nullopt;
  for (FakeCallPermission &p : data.callPermissions)
    if (!place(p.tenant, QStringLiteral("call permission"), QString::number(p.id)))
      return std::nullopt;
  for (FakeDevice &d : data.devices)
    if (!place(d.tenant, QStringLiteral("device"), d.id))
      return std::nullopt;
  // Dangling links would make the rendered lists lie; refuse them early.
  for (const FakeUser &u : std::as_const(data.users)) {
    // Only links from users to lines and permissions, and from lines and incalls to extensions,
    // are checked; a missing target would otherwise render as an empty default item.
    for (qint64 id : u.lineIds)
      if (!data.lines.contains(id)) {
        *error = QStringLiteral("user %1 names unknown line %2").arg(u.id).arg(id);
        return std::nullopt;
      }
    for (qint64 id : u.permissionIds)
      if (!data.callPermissions.contains(id)) {
        *error = QStringLiteral("user %1 names unknown call permission %2").arg(u.id).arg(id);
        return std::nullopt;
      }
  }
  for (const FakeLine &l : std::as_const(data.lines))
    for (qint64 id : l.extensionIds)
      if (!data.extensions.contains(id)) {
        *error = QStringLiteral("line %1 names unknown extension %2").arg(l.id).arg(id);
        return std::nullopt;
      }
  for (const FakeIncall &i : std::as_const(data.incalls))
    for (qint64 id : i.extensionIds)
      if (!data.extensions.contains(id)) {
        *error = QStringLiteral("incall %1 names unknown extension %2").arg(i.id).arg(id);
        return std::nullopt;
      }
  return data;
}

// Writes the data back under the members fromJson reads, optional texts as null and the defaulted
// caller id as a plain value; the top tenant is written too, since it is in tenants.
QJsonObject FakeData::toJson() const {
  QJsonArray tenantsOut, usersOut, linesOut, extensionsOut, incallsOut, permissionsOut, devicesOut;
  for (const FakeTenant &t : tenants)
    tenantsOut.append(QJsonObject{{QStringLiteral("uuid"), t.uuid},
                                  {QStringLiteral("name"), t.name},
                                  {QStringLiteral("slug"), t.slug},
                                  {QStringLiteral("parent_uuid"), t.parentUuid}});
  for (const FakeUser &u : users)
    usersOut.append(QJsonObject{{QStringLiteral("id"), u.id},
                                {QStringLiteral("tenant_uuid"), u.tenant},
                                {QStringLiteral("uuid"), u.uuid},
                                {QStringLiteral("firstname"), u.firstname},
                                {QStringLiteral("lastname"), optText(u.lastname)},
                                {QStringLiteral("email"), optText(u.email)},
                                {QStringLiteral("caller_id"), u.callerId},
                                {QStringLiteral("outgoing_caller_id"), optText(u.outgoingCallerId)},
                                {QStringLiteral("lines"), idArray(u.lineIds)},
                                {QStringLiteral("call_permissions"), idArray(u.permissionIds)}});
  for (const FakeLine &l : lines)
    linesOut.append(QJsonObject{{QStringLiteral("id"), l.id},
                                {QStringLiteral("tenant_uuid"), l.tenant},
                                {QStringLiteral("name"), l.name},
                                {QStringLiteral("context"), l.context},
                                {QStringLiteral("extensions"), idArray(l.extensionIds)}});
  for (const FakeExtension &e : extensions)
    extensionsOut.append(QJsonObject{{QStringLiteral("id"), e.id},
                                     {QStringLiteral("tenant_uuid"), e.tenant},
                                     {QStringLiteral("exten"), e.exten},
                                     {QStringLiteral("context"), e.context}});
  for (const FakeIncall &i : incalls)
    incallsOut.append(QJsonObject{{QStringLiteral("id"), i.id},
                                  {QStringLiteral("tenant_uuid"), i.tenant},
                                  {QStringLiteral("destination"), i.destination},
                                  {QStringLiteral("extensions"), idArray(i.extensionIds)}});
  for (const FakeCallPermission &p : callPermissions)
    permissionsOut.append(QJsonObject{{QStringLiteral("id"), p.id},
                                      {QStringLiteral("tenant_uuid"), p.tenant},
                                      {QStringLiteral("name"), p.name},
                                      {QStringLiteral("mode"), p.mode},
                                      {QStringLiteral("extensions"), QJsonArray::fromStringList(p.extensions)},
                                      {QStringLiteral("description"), optText(p.description)}});
  for (const FakeDevice &d : devices)
    devicesOut.append(QJsonObject{{QStringLiteral("id"), d.id},
                                  {QStringLiteral("tenant_uuid"), d.tenant},
                                  {QStringLiteral("mac"), d.mac},
                                  {QStringLiteral("ip"), d.ip}});
  return {{QStringLiteral("tenant_uuid"), tenantUuid},
          {QStringLiteral("tenants"), tenantsOut},
          {QStringLiteral("users"), usersOut},
          {QStringLiteral("lines"), linesOut},
          {QStringLiteral("extensions"), extensionsOut},
          {QStringLiteral("incalls"), incallsOut},
          {QStringLiteral("callpermissions"), permissionsOut},
          {QStringLiteral("devices"), devicesOut}};
}

// Called after every change to the data, so the next render rebuilds the reverse links and no
// cached list body outlives the data it was built from.
void FakeData::changed() {
  m_linksValid = false;
  m_listCache.clear();
}

// Rebuilds the maps from lines, extensions and permissions back to what names them only when
// changed() has marked them stale; the maps are rebuilt while the method is const, so they are
// members the const methods may write.
void FakeData::buildReverseLinks() const {
  if (m_linksValid)
    return;
  m_lineUser.clear();
  m_extensionLine.clear();
  m_extensionIncall.clear();
  m_userIncalls.clear();
  m_permissionUsers.clear();
  // Users are iterated in id order, so each permission's list of users is in ascending user id.
  for (const FakeUser &u : users) {
    for (qint64 id : u.lineIds)
      m_lineUser.insert(id, u.id);
    for (qint64 id : u.permissionIds)
      m_permissionUsers[id].append(u.id);
  }
  for (const FakeLine &l : lines)
    for (qint64 id : l.extensionIds)
      m_extensionLine.insert(id, l.id);
  for (const FakeIncall &i : incalls) {
    for (qint64 id : i.extensionIds)
      m_extensionIncall.insert(id, i.id);
    // Only incalls routed to a user are indexed by that user; the user id is read as a number and
    // cast to an integer.
    if (i.destination.value(QStringLiteral("type")).toString() == QLatin1String("user"))
      m_userIncalls[static_cast<qint64>(i.destination.value(QStringLiteral("user_id")).toDouble())].append(i.id);
  }
  m_linksValid = true;
}

// An extension shows at most one line and one incall, taken from the reverse maps; other kinds of
// use are always null.
QJsonObject FakeData::renderExtension(const FakeExtension &e) const {
  buildReverseLinks();
  QJsonArray lineRefs;
  if (m_extensionLine.contains(e.id)) {
    const qint64 lineId = m_extensionLine.value(e.id);
    lineRefs.append(
        QJsonObject{{QStringLiteral("id"), lineId}, {QStringLiteral("links"), links(QStringLiteral("lines"), lineId)}});
  }
  QJsonValue incallRef = QJsonValue::Null;
  if (m_extensionIncall.contains(e.id)) {
    const qint64 incallId = m_extensionIncall.value(e.id);
    incallRef = QJsonObject{{QStringLiteral("id"), incallId},
                            {QStringLiteral("links"), links(QStringLiteral("incalls"), incallId)}};
  }
  return {{QStringLiteral("id"), e.id},
          {QStringLiteral("tenant_uuid"), e.tenant},
          {QStringLiteral("exten"), e.exten},
          {QStringLiteral("context"), e.context},
          {QStringLiteral("commented"), false},
          {QStringLiteral("enabled"), true},
          {QStringLiteral("links"), links(QStringLiteral("extensions"), e.id)},
          {QStringLiteral("conference"), QJsonValue::Null},
          {QStringLiteral("group"), QJsonValue::Null},
          {QStringLiteral("incall"), incallRef},
          {QStringLiteral("lines"), lineRefs},
          {QStringLiteral("outcall"), QJsonValue::Null},
          {QStringLiteral("parking_lot"), QJsonValue::Null},
          {QStringLiteral("queue"), QJsonValue::Null}};
}

namespace {
// The ids' order is kept, and each extension is looked up by id, giving a default item for an id
// that is absent.
QJsonArray extensionRefs(const QMap<qint64, FakeExtension> &extensions, const QList<qint64> &ids) {
  QJsonArray result;
  for (qint64 id : ids) {
    const FakeExtension e = extensions.value(id);
    result.append(QJsonObject{{QStringLiteral("id"), e.id},
                              {QStringLiteral("exten"), e.exten},
                              {QStringLiteral("context"), e.context},
                              {QStringLiteral("links"), links(QStringLiteral("extensions"), e.id)}});
  }
  return result;
}

// The short form of a user used inside line and call permission replies.
QJsonObject userRef(const FakeUser &u) {
  return {{QStringLiteral("id"), u.id},
          {QStringLiteral("uuid"), u.uuid},
          {QStringLiteral("firstname"), u.firstname},
          {QStringLiteral("lastname"), optText(u.lastname)},
          {QStringLiteral("links"), links(QStringLiteral("users"), u.id)}};
}

// Every forward of every user is disabled with no destination.
QJsonObject forward() {
  return {{QStringLiteral("enabled"), false}, {QStringLiteral("destination"), QJsonValue::Null}};
}
} // namespace

// The full user reply: names and texts from the data, permissions and lines expanded, incalls from
// the reverse map, and every other member fixed.
QJsonObject FakeData::renderUser(const FakeUser &u) const {
  buildReverseLinks();
  QJsonArray permissionRefs;
  for (qint64 id : u.permissionIds)
    permissionRefs.append(QJsonObject{{QStringLiteral("id"), id},
                                      {QStringLiteral("name"), callPermissions.value(id).name},
                                      {QStringLiteral("links"), links(QStringLiteral("callpermissions"), id)}});
  QJsonArray lineItems;
  for (qint64 id : u.lineIds) {
    const FakeLine l = lines.value(id);
    lineItems.append(
        QJsonObject{{QStringLiteral("id"), l.id},
                    {QStringLiteral("name"), l.name},
                    {QStringLiteral("context"), l.context},
                    {QStringLiteral("provisioning_code"), QString::number(100000 + l.id % 900000)},
                    {QStringLiteral("position"), 1},
                    {QStringLiteral("endpoint_sip"),
                     QJsonObject{{QStringLiteral("uuid"), QStringLiteral("%1").arg(l.id, 8, 16, QLatin1Char('0')) +
                                                              QStringLiteral("-5ec7-4e0c-9d1c-3a2b1c0d9e8f")},
                                 {QStringLiteral("label"), l.name},
                                 {QStringLiteral("name"), l.name}}},
                    {QStringLiteral("endpoint_sccp"), QJsonValue::Null},
                    {QStringLiteral("endpoint_custom"), QJsonValue::Null},
                    {QStringLiteral("extensions"), extensionRefs(extensions, l.extensionIds)},
                    {QStringLiteral("links"), links(QStringLiteral("lines"), l.id)}});
  }
  QJsonArray incallRefs;
  // m_userIncalls is valid here because buildReverseLinks ran at the top of this method.
  for (qint64 id : m_userIncalls.value(u.id))
    incallRefs.append(
        QJsonObject{{QStringLiteral("id"), id},
                    {QStringLiteral("extensions"), extensionRefs(extensions, incalls.value(id).extensionIds)},
                    {QStringLiteral("links"), links(QStringLiteral("incalls"), id)}});
  return {{QStringLiteral("id"), u.id},
          {QStringLiteral("uuid"), u.uuid},
          {QStringLiteral("tenant_uuid"), u.tenant},
          {QStringLiteral("firstname"), u.firstname},
          {QStringLiteral("lastname"), optText(u.lastname)},
          {QStringLiteral("email"), optText(u.email)},
          {QStringLiteral("timezone"), QJsonValue::Null},
          {QStringLiteral("language"), QJsonValue::Null},
          {QStringLiteral("description"), QJsonValue::Null},
          {QStringLiteral("caller_id"), u.callerId},
          {QStringLiteral("outgoing_caller_id"), optText(u.outgoingCallerId)},
          {QStringLiteral("mobile_phone_number"), QJsonValue::Null},
          {QStringLiteral("username"), QJsonValue::Null},
          {QStringLiteral("password"), QJsonValue::Null},
          {QStringLiteral("music_on_hold"), QJsonValue::Null},
          {QStringLiteral("preprocess_subroutine"), QJsonValue::Null},
          {QStringLiteral("userfield"), QJsonValue::Null},
          {QStringLiteral("call_transfer_enabled"), false},
          {QStringLiteral("dtmf_hangup_enabled"), false},
          {QStringLiteral("call_record_enabled"), false},
          {QStringLiteral("call_record_outgoing_external_enabled"), false},
          {QStringLiteral("call_record_outgoing_internal_enabled"), false},
          {QStringLiteral("call_record_incoming_internal_enabled"), false},
          {QStringLiteral("call_record_incoming_external_enabled"), false},
          {QStringLiteral("online_call_record_enabled"), false},
          {QStringLiteral("supervision_enabled"), true},
          {QStringLiteral("ring_seconds"), 30},
          {QStringLiteral("simultaneous_calls"), 5},
          {QStringLiteral("call_permission_password"), QJsonValue::Null},
          {QStringLiteral("subscription_type"), 0},
          {QStringLiteral("created_at"), QStringLiteral("2024-09-02T08:15:00.000000+00:00")},
          {QStringLiteral("enabled"), true},
          {QStringLiteral("links"), links(QStringLiteral("users"), u.id)},
          {QStringLiteral("agent"), QJsonValue::Null},
          {QStringLiteral("call_permissions"), permissionRefs},
          {QStringLiteral("call_pickup_target_users"), QJsonArray()},
          {QStringLiteral("fallbacks"), QJsonObject{{QStringLiteral("noanswer_destination"), QJsonValue::Null},
                                                    {QStringLiteral("busy_destination"), QJsonValue::Null},
                                                    {QStringLiteral("congestion_destination"), QJsonValue::Null},
                                                    {QStringLiteral("fail_destination"), QJsonValue::Null}}},
          {QStringLiteral("forwards"), QJsonObject{{QStringLiteral("busy"), forward()},
                                                   {QStringLiteral("noanswer"), forward()},
                                                   {QStringLiteral("unconditional"), forward()}}},
          {QStringLiteral("groups"), QJsonArray()},
          {QStringLiteral("incalls"), incallRefs},
          {QStringLiteral("lines"), lineItems},
          {QStringLiteral("queues"), QJsonArray()},
          {QStringLiteral("schedules"), QJsonArray()},
          {QStringLiteral("switchboards"), QJsonArray()},
          {QStringLiteral("voicemail"), QJsonValue::Null},
          {QStringLiteral("func_key_template_id"), QJsonValue::Null}};
}

// The summary view: the user's own members and its main line's first
// extension; members without a value are null, an empty last name or e-mail
// too. A user without a line has null line members.
QJsonObject FakeData::renderUserSummary(const FakeUser &u) const {
  // The summary needs no reverse links: it reads only the user's first line and that line's first
  // extension, both looked up directly.
  const auto nullIfEmpty = [](const std::optional<QString> &v) {
    return v && !v->isEmpty() ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
  };
  QJsonValue exten(QJsonValue::Null), context(QJsonValue::Null), provisioning(QJsonValue::Null),
      protocol(QJsonValue::Null);
  // A first line id absent from lines leaves every line member null, just as a user without lines
  // does.
  if (!u.lineIds.isEmpty() && lines.contains(u.lineIds.first())) {
    const FakeLine &l = *lines.find(u.lineIds.first());
    provisioning = QString::number(100000 + l.id % 900000);
    protocol = QStringLiteral("sip");
    if (!l.extensionIds.isEmpty() && extensions.contains(l.extensionIds.first())) {
      const FakeExtension &e = *extensions.find(l.extensionIds.first());
      exten = e.exten;
      context = e.context;
    }
  }
  return {{QStringLiteral("id"), u.id},
          {QStringLiteral("uuid"), u.uuid},
          {QStringLiteral("firstname"), u.firstname},
          {QStringLiteral("lastname"), nullIfEmpty(u.lastname)},
          {QStringLiteral("email"), nullIfEmpty(u.email)},
          {QStringLiteral("extension"), exten},
          {QStringLiteral("context"), context},
          {QStringLiteral("provisioning_code"), provisioning},
          {QStringLiteral("protocol"), protocol},
          {QStringLiteral("enabled"), true},
          {QStringLiteral("subscription_type"), 0},
          {QStringLiteral("is_webrtc"), false}};
}

// A line lists at most one user, the one the reverse map gives, and its caller_id_num is its first
// extension's number or null.
QJsonObject FakeData::renderLine(const FakeLine &l) const {
  buildReverseLinks();
  QJsonArray userRefs;
  if (m_lineUser.contains(l.id))
    userRefs.append(userRef(users.value(m_lineUser.value(l.id))));
  const QString exten = l.extensionIds.isEmpty() ? QString() : extensions.value(l.extensionIds.first()).exten;
  return {{QStringLiteral("id"), l.id},
          {QStringLiteral("tenant_uuid"), l.tenant},
          {QStringLiteral("name"), l.name},
          {QStringLiteral("context"), l.context},
          {QStringLiteral("protocol"), QStringLiteral("sip")},
          {QStringLiteral("provisioning_code"), QString::number(100000 + l.id % 900000)},
          {QStringLiteral("provisioning_extension"), QString::number(100000 + l.id % 900000)},
          {QStringLiteral("position"), 1},
          {QStringLiteral("device_slot"), 1},
          {QStringLiteral("device_id"), QJsonValue::Null},
          {QStringLiteral("registrar"), QStringLiteral("default")},
          {QStringLiteral("caller_id_name"), QJsonValue::Null},
          {QStringLiteral("caller_id_num"), exten.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(exten)},
          {QStringLiteral("links"), links(QStringLiteral("lines"), l.id)},
          {QStringLiteral("endpoint_sip"),
           QJsonObject{{QStringLiteral("label"), l.name}, {QStringLiteral("name"), l.name}}},
          {QStringLiteral("endpoint_sccp"), QJsonValue::Null},
          {QStringLiteral("endpoint_custom"), QJsonValue::Null},
          {QStringLiteral("application"), QJsonValue::Null},
          {QStringLiteral("extensions"), extensionRefs(extensions, l.extensionIds)},
          {QStringLiteral("users"), userRefs}};
}

// A destination of type user gets the user's names added, empty for an unknown user, and a null
// ring_time when none was stored; other destinations are sent as stored.
QJsonObject FakeData::renderIncall(const FakeIncall &i) const {
  QJsonObject destination = i.destination;
  if (destination.value(QStringLiteral("type")).toString() == QLatin1String("user")) {
    const auto userId = static_cast<qint64>(destination.value(QStringLiteral("user_id")).toDouble());
    const FakeUser u = users.value(userId);
    destination.insert(QStringLiteral("user_firstname"), u.firstname);
    destination.insert(QStringLiteral("user_lastname"), optText(u.lastname));
    if (!destination.contains(QStringLiteral("ring_time")))
      destination.insert(QStringLiteral("ring_time"), QJsonValue::Null);
  }
  return {{QStringLiteral("id"), i.id},
          {QStringLiteral("tenant_uuid"), i.tenant},
          {QStringLiteral("preprocess_subroutine"), QJsonValue::Null},
          {QStringLiteral("greeting_sound"), QJsonValue::Null},
          {QStringLiteral("caller_id_mode"), QJsonValue::Null},
          {QStringLiteral("caller_id_name"), QJsonValue::Null},
          {QStringLiteral("description"), QJsonValue::Null},
          {QStringLiteral("destination"), destination},
          {QStringLiteral("extensions"), extensionRefs(extensions, i.extensionIds)},
          {QStringLiteral("schedules"), QJsonArray()},
          {QStringLiteral("links"), links(QStringLiteral("incalls"), i.id)}};
}

// The users holding the permission come from the reverse map, in ascending user id.
QJsonObject FakeData::renderCallPermission(const FakeCallPermission &p) const {
  buildReverseLinks();
  QJsonArray userRefs;
  for (qint64 id : m_permissionUsers.value(p.id))
    userRefs.append(userRef(users.value(id)));
  return {{QStringLiteral("id"), p.id},
          {QStringLiteral("tenant_uuid"), p.tenant},
          {QStringLiteral("name"), p.name},
          {QStringLiteral("password"), QJsonValue::Null},
          {QStringLiteral("mode"), p.mode},
          {QStringLiteral("extensions"), QJsonArray::fromStringList(p.extensions)},
          {QStringLiteral("enabled"), true},
          {QStringLiteral("description"), optText(p.description)},
          {QStringLiteral("links"), links(QStringLiteral("callpermissions"), p.id)},
          {QStringLiteral("groups"), QJsonArray()},
          {QStringLiteral("outcalls"), QJsonArray()},
          {QStringLiteral("users"), userRefs}};
}

// Besides id, tenant, ip and mac, every member is a fixed value, and each device reports itself as
// new and not configured.
QJsonObject FakeData::renderDevice(const FakeDevice &d) const {
  return {{QStringLiteral("id"), d.id},
          {QStringLiteral("tenant_uuid"), d.tenant},
          {QStringLiteral("ip"), d.ip},
          {QStringLiteral("mac"), d.mac},
          {QStringLiteral("sn"), QJsonValue::Null},
          {QStringLiteral("plugin"), QStringLiteral("wazo-yealink-v86")},
          {QStringLiteral("vendor"), QStringLiteral("Yealink")},
          {QStringLiteral("model"), QStringLiteral("T54W")},
          {QStringLiteral("version"), QStringLiteral("96.86.0.70")},
          {QStringLiteral("description"), QJsonValue::Null},
          {QStringLiteral("status"), QStringLiteral("not_configured")},
          {QStringLiteral("template_id"), QJsonValue::Null},
          {QStringLiteral("options"), QJsonValue::Null},
          {QStringLiteral("is_new"), true},
          {QStringLiteral("links"), links(QStringLiteral("devices"), d.id)}};
}

// Items whose tenant is outside scope are left out; the id-keyed lists come in ascending id order
// and devices in file order.
QList<QJsonObject> FakeData::renderAll(List list, const TenantSet &scope, bool summary) const {
  QList<QJsonObject> items;
  switch (list) {
  case List::Users:
    // The summary lists the same users in the same order as the full list.
    for (const FakeUser &u : users)
      if (scope.contains(u.tenant))
        items.append(summary ? renderUserSummary(u) : renderUser(u));
    break;
  case List::Lines:
    for (const FakeLine &l : lines)
      if (scope.contains(l.tenant))
        items.append(renderLine(l));
    break;
  case List::Extensions:
    for (const FakeExtension &e : extensions)
      if (scope.contains(e.tenant))
        items.append(renderExtension(e));
    break;
  case List::Incalls:
    for (const FakeIncall &i : incalls)
      if (scope.contains(i.tenant))
        items.append(renderIncall(i));
    break;
  case List::CallPermissions:
    for (const FakeCallPermission &p : callPermissions)
      if (scope.contains(p.tenant))
        items.append(renderCallPermission(p));
    break;
  case List::UnallocatedDevices:
    for (const FakeDevice &d : devices)
      if (scope.contains(d.tenant))
        items.append(renderDevice(d));
    break;
  }
  return items;
}

// Returns the tenant and all its descendants, or an empty set for an unknown uuid. With A the top,
// B under A and C under B listed before B, the first pass adds only B, the second adds C and the
// third adds nothing and ends the loop.
TenantSet FakeData::subtree(const QString &uuid) const {
  TenantSet result;
  if (!hasTenant(uuid))
    return result;
  result.insert(uuid);
  // Parents come before their children in no particular order: repeat until stable.
  for (bool grew = true; grew;) {
    grew = false;
    for (const FakeTenant &t : tenants)
      if (!result.contains(t.uuid) && result.contains(t.parentUuid)) {
        result.insert(t.uuid);
        grew = true;
      }
  }
  return result;
}

bool FakeData::hasTenant(const QString &uuid) const {
  return tenant(uuid) != nullptr;
}

// Searches the tenant list in order; the pointer stays valid only while tenants is not changed.
const FakeTenant *FakeData::tenant(const QString &uuid) const {
  for (const FakeTenant &t : tenants)
    if (t.uuid == uuid)
      return &t;
  return nullptr;
}

// Builds a list reply holding the total and the requested slice of the items visible in scope,
// only users having a summary view.
QByteArray FakeData::listBody(List list, const QUrlQuery &query, const TenantSet &scope) {
  bool limitOk = false, offsetOk = false;
  const int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&limitOk);
  const int offset = query.queryItemValue(QStringLiteral("offset")).toInt(&offsetOk);
  // A request is paged when limit is a number of at least zero or offset is above zero; a negative
  // limit alone leaves it unpaged.
  const bool paged = (limitOk && limit >= 0) || (offsetOk && offset > 0);
  const bool summary = list == List::Users && query.queryItemValue(QStringLiteral("view")) == QLatin1String("summary");
  QStringList scopeKey(scope.begin(), scope.end());
  scopeKey.sort();
  // The key joins the list's number, "s:" for the summary or ":" otherwise, and the sorted tenant
  // uuids, so one scope given in any order finds one entry.
  const QString cacheKey = QString::number(int(list)) + (summary ? QStringLiteral("s:") : QStringLiteral(":")) +
                           scopeKey.join(QLatin1Char(','));
  // Only unpaged bodies are cached and served again; changed() empties the cache after any write.
  if (!paged && m_listCache.contains(cacheKey))
    return m_listCache.value(cacheKey);

  const QList<QJsonObject> all = renderAll(list, scope, summary);
  QJsonArray items;
  const int from = offsetOk ? qMax(0, offset) : 0;
  // With 5 items, offset 1 and limit 2, from is 1 and to is min(5, 3) = 3, giving items 1 and 2; a
  // negative offset starts at 0.
  const int to = (limitOk && limit >= 0) ? qMin<qsizetype>(all.size(), qsizetype(from) + limit) : all.size();
  for (int k = from; k < to; ++k)
    items.append(all.at(k));
  // total counts every item in scope, not only the slice returned.
  const QByteArray body = compact(QJsonObject{{QStringLiteral("total"), all.size()}, {QStringLiteral("items"), items}});
  if (!paged)
    m_listCache.insert(cacheKey, body);
  return body;
}

// Any view passes for lists other than users; users take none or "summary".
bool FakeData::knownView(List list, const QString &view) {
  return view.isEmpty() || list != List::Users || view == QLatin1String("summary");
}

// An item outside the visible tenants gets the same 404 as one that is absent, so other tenants'
// ids stay hidden; the device case always ends in 404.
FakeReply FakeData::item(List list, qint64 id, const TenantSet &visible) {
  switch (list) {
  case List::Users:
    if (users.contains(id) && visible.contains(users.value(id).tenant))
      return {200, compact(renderUser(users.value(id)))};
    return notFound(QStringLiteral("User"), id);
  case List::Lines:
    if (lines.contains(id) && visible.contains(lines.value(id).tenant))
      return {200, compact(renderLine(lines.value(id)))};
    return notFound(QStringLiteral("Line"), id);
  case List::Extensions:
    if (extensions.contains(id) && visible.contains(extensions.value(id).tenant))
      return {200, compact(renderExtension(extensions.value(id)))};
    return notFound(QStringLiteral("Extension"), id);
  case List::Incalls:
    if (incalls.contains(id) && visible.contains(incalls.value(id).tenant))
      return {200, compact(renderIncall(incalls.value(id)))};
    return notFound(QStringLiteral("Incall"), id);
  case List::CallPermissions:
    if (callPermissions.contains(id) && visible.contains(callPermissions.value(id).tenant))
      return {200, compact(renderCallPermission(callPermissions.value(id)))};
    return notFound(QStringLiteral("CallPermission"), id);
  case List::UnallocatedDevices:
    break;
  }
  return notFound(QStringLiteral("Device"), id);
}

// The user must exist and be visible, the body must be a JSON object, each field present must pass
// its check, and the e-mail must not belong to another user; only then are the fields present in
// the body written.
FakeReply FakeData::putUser(qint64 id, const QByteArray &body, const TenantSet &visible) {
  if (!users.contains(id) || !visible.contains(users.value(id).tenant))
    return notFound(QStringLiteral("User"), id);
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return {400, errorArray(QStringLiteral("Input Error - _schema: ['Invalid input type.']"))};
  const QJsonObject in = doc.object();

  QStringList errors;
  // A field that is absent is not checked; a null one fails only if it may not be null, a
  // non-string fails, and a text longer than the limit fails.
  auto text = [&](const QString &field, bool nullable, int maxLength) {
    if (!in.contains(field))
      return;
    const QJsonValue v = in.value(field);
    if (v.isNull()) {
      if (!nullable)
        errors << fieldError(field, QStringLiteral("Field may not be null."));
    } else if (!v.isString()) {
      errors << fieldError(field, QStringLiteral("Not a valid string."));
    } else if (v.toString().size() > maxLength) {
      errors << fieldError(field, QStringLiteral("Longer than maximum length %1.").arg(maxLength));
    }
  };
  text(QStringLiteral("firstname"), false, 128);
  text(QStringLiteral("lastname"), true, 128);
  text(QStringLiteral("email"), true, 254);
  text(QStringLiteral("caller_id"), false, 160);
  text(QStringLiteral("outgoing_caller_id"), true, 80);
  // An e-mail given as a string must also match the pattern, so {"email": "x"} gives 400 with
  // "Input Error - email: ['Not a valid email address.']"; an empty string fails too, and clearing
  // the address takes null.
  const QJsonValue email = in.value(QStringLiteral("email"));
  if (email.isString() && !emailPattern().match(email.toString()).hasMatch())
    errors << fieldError(QStringLiteral("email"), QStringLiteral("Not a valid email address."));
  const QJsonValue callerId = in.value(QStringLiteral("caller_id"));
  if (callerId.isString() && !callerIdPattern().match(callerId.toString()).hasMatch())
    errors << fieldError(QStringLiteral("caller_id"), QStringLiteral("String does not match expected pattern."));
  // All field errors are returned together in one array, such as a null firstname and an over-long
  // caller_id giving two messages.
  if (!errors.isEmpty())
    return {400, QJsonDocument(QJsonArray::fromStringList(errors)).toJson(QJsonDocument::Compact)};
  // An address another user holds, in any letter case, is refused.
  if (email.isString() && !email.toString().isEmpty())
    for (auto other = users.cbegin(); other != users.cend(); ++other)
      if (other.key() != id && other->email && other->email->compare(email.toString(), Qt::CaseInsensitive) == 0)
        return {400, errorArray(
                         QStringLiteral("Resource Error - User already exists ('email': '%1')").arg(email.toString()))};

  // Empty texts come back as null, as the real service stores them.
  auto optional = [&](const QString &field) -> std::optional<QString> {
    // Null and empty strings are stored as no value.
    const QJsonValue v = in.value(field);
    if (v.isNull() || v.toString().isEmpty())
      return std::nullopt;
    return v.toString();
  };
  // Fields absent from the body keep their values; the caller id is written as given, the pattern
  // check above having passed.
  FakeUser &u = users[id];
  if (in.contains(QStringLiteral("firstname")))
    u.firstname = in.value(QStringLiteral("firstname")).toString();
  if (in.contains(QStringLiteral("lastname")))
    u.lastname = optional(QStringLiteral("lastname"));
  if (in.contains(QStringLiteral("email")))
    u.email = optional(QStringLiteral("email"));
  if (in.contains(QStringLiteral("caller_id")))
    u.callerId = callerId.toString();
  if (in.contains(QStringLiteral("outgoing_caller_id")))
    u.outgoingCallerId = optional(QStringLiteral("outgoing_caller_id"));
  changed();
  return {204, {}};
}

// Only destination is looked at; a body without it returns 204 and changes nothing, so changed()
// is not called.
FakeReply FakeData::putIncall(qint64 id, const QByteArray &body, const TenantSet &visible) {
  if (!incalls.contains(id) || !visible.contains(incalls.value(id).tenant))
    return notFound(QStringLiteral("Incall"), id);
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return {400, errorArray(QStringLiteral("Input Error - _schema: ['Invalid input type.']"))};
  const QJsonObject in = doc.object();
  if (!in.contains(QStringLiteral("destination")))
    return {204, {}};

  const QString field = QStringLiteral("destination");
  const QJsonValue value = in.value(field);
  // Any non-object, null included, is refused with the message the service gives for null.
  if (!value.isObject())
    return {400, errorArray(fieldError(field, QStringLiteral("Field may not be null.")))};
  const QJsonObject destination = value.toObject();
  const QString type = destination.value(QStringLiteral("type")).toString();
  QJsonObject stored;
  // A none destination is stored as its type alone, dropping any other member sent.
  if (type == QLatin1String("none")) {
    stored = QJsonObject{{QStringLiteral("type"), type}};
  } else if (type == QLatin1String("user")) {
    // The service takes the id as a number or as its text.
    const QJsonValue idValue = destination.value(QStringLiteral("user_id"));
    bool isText = false;
    const qint64 textId = idValue.toString().toLongLong(&isText);
    // The id may be text that parses as a number, such as "12", or a JSON integer; anything else
    // counts as missing.
    const auto userId = isText ? std::optional<qint64>(textId) : integerOf(idValue);
    if (!userId)
      return {400, errorArray(nestedError(field, QStringLiteral("{'user_id': ['Missing data for required field.']}")))};
    // A user that does not exist or is outside the visible tenants is refused with the same
    // message.
    if (!users.contains(*userId) || !visible.contains(users.value(*userId).tenant))
      return {
          400,
          errorArray(
              QStringLiteral("Input Error - field 'actionarg1': User was not found ('actionarg1': %1)").arg(*userId))};
    stored = QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("user_id"), *userId}};
    const QJsonValue ringTime = destination.value(QStringLiteral("ring_time"));
    // Only the user id and a numeric ring_time are stored; any other ring_time becomes null.
    stored.insert(QStringLiteral("ring_time"), ringTime.isDouble() ? ringTime : QJsonValue(QJsonValue::Null));
  } else if (type == QLatin1String("group")) {
    // A group destination needs an integer group_id and is then stored as sent.
    if (!integerOf(destination.value(QStringLiteral("group_id"))))
      return {400,
              errorArray(nestedError(field, QStringLiteral("{'group_id': ['Missing data for required field.']}")))};
    stored = destination;
  } else if (type == QLatin1String("hangup") || type == QLatin1String("voicemail") || type == QLatin1String("queue") ||
             type == QLatin1String("ivr") || type == QLatin1String("application") ||
             type == QLatin1String("conference") || type == QLatin1String("custom") ||
             type == QLatin1String("extension") || type == QLatin1String("sound") ||
             type == QLatin1String("switchboard")) {
    // These types are stored as sent, without checking their members.
    stored = destination;
  } else {
    // An empty type gets the missing-data message, any other unknown type the message listing the
    // allowed types.
    return {400,
            errorArray(nestedError(
                field, type.isEmpty() ? QStringLiteral("{'type': ['Missing data for required field.']}")
                                      : QStringLiteral("{'type': ['Must be one of: application, conference, custom, "
                                                       "extension, group, hangup, ivr, none, outcall, queue, sound, "
                                                       "switchboard, user, voicemail.']}")))};
  }
  incalls[id].destination = stored;
  changed();
  return {204, {}};
}

// Links or unlinks one permission for one user; both must exist and be visible, or the first that
// fails gives the 404.
FakeReply FakeData::linkCallPermission(qint64 userId, qint64 permissionId, bool link, const TenantSet &visible) {
  if (!users.contains(userId) || !visible.contains(users.value(userId).tenant))
    return notFound(QStringLiteral("User"), userId);
  if (!callPermissions.contains(permissionId) || !visible.contains(callPermissions.value(permissionId).tenant))
    return notFound(QStringLiteral("CallPermission"), permissionId);
  QList<qint64> &ids = users[userId].permissionIds;
  // Linking twice stores the id once; unlinking removes every copy and still answers 204 when
  // there was none.
  if (link && !ids.contains(permissionId))
    ids.append(permissionId);
  else if (!link)
    ids.removeAll(permissionId);
  changed();
  return {204, {}};
}

// Removes a visible user and sends each incall routed to that user to type none, so no incall
// keeps the removed user's id.
FakeReply FakeData::deleteUser(qint64 id, const TenantSet &visible) {
  if (!users.contains(id) || !visible.contains(users.value(id).tenant))
    return notFound(QStringLiteral("User"), id);
  users.remove(id);
  for (FakeIncall &i : incalls)
    if (i.destination.value(QStringLiteral("type")).toString() == QLatin1String("user") &&
        static_cast<qint64>(i.destination.value(QStringLiteral("user_id")).toDouble()) == id)
      i.destination = QJsonObject{{QStringLiteral("type"), QStringLiteral("none")}};
  changed();
  return {204, {}};
}

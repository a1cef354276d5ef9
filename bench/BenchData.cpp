/*
 * Builds synthetic JSON bodies for benchmarks: a users list and an incalls list, each as total
 * plus items. Every record comes from a fixed text with the index substituted in, and each body
 * reserves an estimated size per record so that large bodies are built without repeated
 * reallocation.
 */
#include "BenchData.h"

#include <QStringList>

namespace benchdata {

namespace {

const char *const FirstNames[] = {"John", "Jane", "Joanna", "Émile", "Marc", "Alice",
                                  "Bob",  "Zoé",  "Jo",     "Karim", "Lena", "Olga"};
const char *const LastNames[] = {"Smith",  "Johnson", "Durand", "Martin", "O'Brien", "Watson",
                                 "Nguyen", "Müller",  "Rossi",  "Dupont", "Garcia",  "Stone"};

QString name(const char *const *list, int count, int i) {
  // Spreads names across neighbouring indexes: for i = 1 with 12 names, (7 + 0) % 12 = 7 picks
  // "Zoé". The term i / count moves the pattern by one for each further round of count users.
  return QString::fromUtf8(list[(i * 7 + i / count) % count]);
}

} // namespace

QString usersBody(int users) {
  QString out;
  out.reserve(users * 520);
  out += QStringLiteral("{\"total\": %1, \"items\": [").arg(users);
  for (int i = 1; i <= users; ++i) {
    const QString first = name(FirstNames, 12, i);
    // The last name gets i % 97 appended; for user 1, index 6 gives "Nguyen1".
    const QString last = name(LastNames, 12, i + 5) + QString::number(i % 97);
    if (i > 1)
      out += u',';
    // Each arg fills the lowest remaining placeholder: %1 the index, %2 a uuid whose last group is
    // i zero-padded to 12 digits, %3 and %4 the first and last names, %5 the extension 10000 + i
    // and %6 the permission i % 5.
    out += QStringLiteral(
               "{\"id\": %1, \"uuid\": \"%2\", \"tenant_uuid\": "
               "\"8f4b3c1e-0d7a-4e52-9a57-3c0e3c5d2b11\", \"firstname\": \"%3\", "
               "\"lastname\": \"%4\", \"email\": \"user%1@example.com\", \"timezone\": null, "
               "\"language\": \"fr_FR\", \"caller_id\": \"\\\"%3 %4\\\"\", "
               "\"outgoing_caller_id\": null, \"enabled\": true, \"lines\": [{\"id\": %1, "
               "\"name\": \"line%1\", \"endpoint_sip\": {\"id\": \"e%1\"}, \"extensions\": "
               "[{\"id\": %1, \"exten\": \"%5\", \"context\": \"default\"}]}], "
               "\"call_permissions\": [{\"id\": %6, \"name\": \"Perm%6\"}], \"groups\": []}")
               .arg(i)
               .arg(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')))
               .arg(first, last)
               .arg(10000 + i)
               .arg(i % 5);
  }
  out += QStringLiteral("]}");
  return out;
}

QString incallsBody(int users) {
  QString out;
  out.reserve(users * 260);
  out += QStringLiteral("{\"total\": %1, \"items\": [").arg(users);
  // Incalls are listed from the highest index down. The comma goes before every record except the
  // first, which is the one with i == users.
  for (int i = users; i >= 1; --i) {
    if (i < users)
      out += u',';
    out += QStringLiteral("{\"id\": %1, \"destination\": {\"type\": \"user\", \"user_id\": %1, "
                          "\"user_firstname\": \"F\", \"user_lastname\": \"L\", "
                          "\"ring_time\": null}, \"extensions\": [{\"id\": %2, \"exten\": "
                          "\"0%3\", \"context\": \"from-extern\"}]}")
               .arg(i)
               .arg(100000 + i)
               .arg(123000000 + i);
  }
  out += QStringLiteral("]}");
  return out;
}

} // namespace benchdata

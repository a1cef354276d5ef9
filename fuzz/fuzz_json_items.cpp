#include "FuzzCommon.h"
#include "JsonReading.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>

// The item-by-item reading of a list body against the whole-body parse:
// what it reads must be what QJsonDocument reads, item for item, also when
// the reader stops taking items early (the first byte says after how many).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  const int handOver = size > 0 ? data[0] % 8 : 0; // 0: every item
  QJsonArray items;
  const jsonread::ItemsPass pass = jsonread::forEachItem(body, [&](const QJsonValue &item) {
    items.append(item);
    return handOver == 0 || items.size() < handOver;
  });
  if (pass != jsonread::ItemsPass::Read)
    return 0;
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    abort();
  const QJsonValue whole = doc.object().value(QLatin1String("items"));
  if (!whole.isArray())
    abort();
  const QJsonArray all = whole.toArray();
  const qsizetype expected = handOver == 0 ? all.size() : std::min<qsizetype>(all.size(), handOver);
  if (items.size() != expected)
    abort();
  for (qsizetype i = 0; i < expected; ++i)
    if (items.at(i) != all.at(i))
      abort();
  return 0;
}

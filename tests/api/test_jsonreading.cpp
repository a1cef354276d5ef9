/*
 * Checks jsonread::forEachItem, which hands each element of a body's top-level "items" array to a
 * callback and reports the pass as Read, Whole or NoDocument. readItems gathers what the callback
 * receives and can decline after a set count. checkAgainstWholeParse then reparses every Read body
 * with QJsonDocument and requires the same array. The data rows pair bodies with their expected
 * outcome. The nesting test walks up through depths to find where both readers stop. The last test
 * makes sure that declining early does not stop the rest of the body from being checked.
 */
#include "JsonReading.h"

#include <QJsonDocument>
#include <QTest>

// The item-by-item reading of list bodies, held against the whole-body
// parse it stands for: whatever it vouches for, QJsonDocument must read the
// same way.
class TestJsonReading : public QObject {
  Q_OBJECT
private slots:
  void itemsOneByOne_data();
  void itemsOneByOne();
  void nestingLimitOfTheParser();
  void declinedItemsAreStillChecked_data();
  void declinedItemsAreStillChecked();
};

Q_DECLARE_METATYPE(jsonread::ItemsPass)

namespace {

using jsonread::ItemsPass;

// Outcome of one pass plus the items the callback received, in order; items is filled whatever the
// outcome, so it also shows what was handed over before a Whole.
struct Reading {
  ItemsPass pass;
  QJsonArray items;
};

// handOver is how many items the callback accepts; the default -1 accepts every item.
Reading readItems(const QByteArray &body, int handOver = -1) {
  Reading r;
  r.pass = jsonread::forEachItem(body, [&](const QJsonValue &item) {
    r.items.append(item);
    // The item is appended before the test, so the item on which false is returned is still kept:
    // with handOver 1, the first item is appended, size 1 is not below 1, and false comes back at
    // once.
    return handOver < 0 || r.items.size() < handOver;
  });
  return r;
}

// A Read must be what the whole document says: an object with an "items"
// array holding the same items.
void checkAgainstWholeParse(const QByteArray &body, const Reading &r) {
  // Whole and NoDocument make no claim about the body, so only a Read is held to the whole parse.
  if (r.pass != ItemsPass::Read)
    return;
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
  QCOMPARE(err.error, QJsonParseError::NoError);
  QVERIFY(doc.isObject());
  const QJsonValue items = doc.object().value(QLatin1String("items"));
  QVERIFY(items.isArray());
  // QJsonArray equality compares element by element, so both order and values must agree with what
  // QJsonDocument read.
  QCOMPARE(r.items, items.toArray());
}

// nested(3) gives "[[[]]]": depth opening brackets followed by as many closing ones, so depth
// counts array levels.
QByteArray nested(int depth) {
  return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

void TestJsonReading::itemsOneByOne_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<ItemsPass>("pass");
  // count is compared only for Read rows; -1 marks rows where it is unused.
  QTest::addColumn<int>("count");
  const auto read = ItemsPass::Read;
  const auto whole = ItemsPass::Whole;

  QTest::newRow("plain list") << QByteArray(R"({"items": [{"id": 1}, {"id": 2}], "total": 2})") << read << 2;
  QTest::newRow("empty list") << QByteArray(R"({"total": 0, "items": []})") << read << 0;
  QTest::newRow("no blanks") << QByteArray(R"({"items":[{"id":1},{"id":2}]})") << read << 2;
  QTest::newRow("every JSON blank around every token")
      << QByteArray(" \r\n\t{ \r\n\t\"items\" \r\n\t: \r\n\t[ \r\n\t{} \r\n\t, \r\n\t[] \r\n\t] \r\n\t} \r\n\t") << read
      << 2;
  QTest::newRow("items of every kind") << QByteArray(R"({"items": [1, -2.5e3, "x", null, true, false, {}, []]})")
                                       << read << 8;
  QTest::newRow("brackets and quotes inside strings")
      << QByteArray(R"({"note": "]}\"{[", "items": [{"a\"]": "}\\", "b": "\\\"]"}, "[\\\\"], "z": "\\"})") << read << 2;
  QTest::newRow("escapes and UTF-8 in items")
      << QByteArray("{\"items\": [{\"name\": \"Zo\xC3\xAB \\u00e9\\ud83d\\ude00\", \"\\u0069d\": 1}]}") << read << 1;
  // Member "a" holds its own "items" one level down; only the top-level member counts, so one item
  // is read, not two.
  QTest::newRow("other members of every kind")
      << QByteArray(R"({"a": {"items": [9]}, "b": [[{}]], "c": null, "d": 1e5, "items": [1], "e": "s"})") << read << 1;
  // Blank and empty bodies give NoDocument, an outcome apart from Whole.
  QTest::newRow("blank") << QByteArray(" \r\n") << ItemsPass::NoDocument << 0;
  QTest::newRow("empty") << QByteArray() << ItemsPass::NoDocument << 0;

  // Left to the whole parse: bodies it refuses, and bodies it reads another
  // way than a plain list.
  QTest::newRow("not JSON") << QByteArray("Internal Server Error") << whole << -1;
  QTest::newRow("top-level array") << QByteArray(R"([{"id": 1}])") << whole << -1;
  QTest::newRow("truncated item") << QByteArray(R"({"items": [{"id": 1}, {"id": )") << whole << -1;
  QTest::newRow("truncated after items") << QByteArray(R"({"items": [{"id": 1}])") << whole << -1;
  QTest::newRow("unterminated string") << QByteArray(R"({"items": ["a\"]})") << whole << -1;
  QTest::newRow("item not JSON") << QByteArray(R"({"items": [{"id": 1}, {"id": tru}, {"id": 3}]})") << whole << -1;
  QTest::newRow("brackets of two kinds") << QByteArray(R"({"items": [{"id": [1}], 2]})") << whole << -1;
  QTest::newRow("two items without a comma") << QByteArray(R"({"items": [{"id": 1} {"id": 2}]})") << whole << -1;
  QTest::newRow("comma after the last item") << QByteArray(R"({"items": [{"id": 1},]})") << whole << -1;
  QTest::newRow("comma after the last member") << QByteArray(R"({"items": [], })") << whole << -1;
  QTest::newRow("member without colon") << QByteArray(R"({"items" [1]})") << whole << -1;
  QTest::newRow("other member not JSON") << QByteArray(R"({"items": [1], "total": 1x})") << whole << -1;
  QTest::newRow("invalid UTF-8 in another member")
      << QByteArray("{\"items\": [1], \"n\": \"\xC3\x28\"}") << whole << -1;
  QTest::newRow("invalid UTF-8 in an item") << QByteArray("{\"items\": [\"\xFF\"]}") << whole << -1;
  QTest::newRow("text after the object") << QByteArray(R"({"items": []} x)") << whole << -1;
  QTest::newRow("second object after the first") << QByteArray(R"({"items": []}{})") << whole << -1;
  QTest::newRow("no items") << QByteArray(R"({"total": 0})") << whole << -1;
  QTest::newRow("empty object") << QByteArray("{}") << whole << -1;
  QTest::newRow("items null") << QByteArray(R"({"items": null})") << whole << -1;
  QTest::newRow("items an object") << QByteArray(R"({"items": {"id": 1}})") << whole << -1;
  QTest::newRow("items twice") << QByteArray(R"({"items": [1], "items": [2]})") << whole << -1;
  // The key decodes to "items" but is spelled with an escape; the expected outcome for it is
  // Whole, not Read.
  QTest::newRow("items key written with an escape") << QByteArray(R"({"\u0069tems": [1]})") << whole << -1;
  QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"items\": [1]}") << whole << -1;
  // The explicit length 14 keeps the trailing NUL byte in the array; the constructor without a
  // length would stop at it.
  QTest::newRow("NUL after the object") << QByteArray("{\"items\": []}\0", 14) << whole << -1;
}

void TestJsonReading::itemsOneByOne() {
  QFETCH(QByteArray, body);
  QFETCH(ItemsPass, pass);
  QFETCH(int, count);
  const Reading r = readItems(body);
  QCOMPARE(r.pass, pass);
  if (pass == ItemsPass::Read)
    QCOMPARE(r.items.size(), count);
  checkAgainstWholeParse(body, r);
}

// Depths 1000 to 1039 are tried, one extra array level each time, each set inside a list of one
// item.
void TestJsonReading::nestingLimitOfTheParser() {
  // An item is parsed as deep in its piece as in the body, so it reaches
  // the parser's nesting limit exactly where the whole body does.
  int lastRead = -1, firstRefused = -1;
  for (int depth = 1000; depth < 1040; ++depth) {
    const QByteArray body = "{\"items\": [" + nested(depth) + "]}";
    const Reading r = readItems(body);
    // However deep the item, the body is never NoDocument: it is either read or left to the whole
    // parse.
    QVERIFY(r.pass != ItemsPass::NoDocument);
    checkAgainstWholeParse(body, r);
    const bool parses = !QJsonDocument::fromJson(body).isNull();
    // The item reader must agree with QJsonDocument at every depth: Read exactly when fromJson
    // returns a document.
    QCOMPARE(r.pass == ItemsPass::Read, parses);
    if (parses)
      lastRead = depth;
    else if (firstRefused < 0)
      firstRefused = depth;
  }
  // Only the first refusal is recorded, so firstRefused equal to lastRead + 1 holds only if the
  // readable depths end exactly where the refusals start, with at least one of each in the range.
  QVERIFY2(lastRead > 0 && firstRefused == lastRead + 1, "the limit is within the depths tried");
}

void TestJsonReading::declinedItemsAreStillChecked_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<ItemsPass>("pass");
  // With handOver 1 the callback declines after the first item, yet a broken later item or member
  // still turns the outcome into Whole.
  QTest::newRow("later items fine") << QByteArray(R"({"items": [1, 2, 3], "total": 3})") << ItemsPass::Read;
  QTest::newRow("later item not JSON") << QByteArray(R"({"items": [1, 2, {"x": }]})") << ItemsPass::Whole;
  QTest::newRow("later member not JSON") << QByteArray(R"({"items": [1, 2], "total": -})") << ItemsPass::Whole;
}

void TestJsonReading::declinedItemsAreStillChecked() {
  QFETCH(QByteArray, body);
  QFETCH(ItemsPass, pass);
  const Reading r = readItems(body, 1);
  QCOMPARE(r.pass, pass);
  // Items stay {1} in every row: no item reaches the callback after it has returned false.
  QCOMPARE(r.items, QJsonArray({1}));
}

// The test needs no application object, so the appless main is enough.
QTEST_APPLESS_MAIN(TestJsonReading)
#include "test_jsonreading.moc"

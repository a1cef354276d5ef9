/*
 * Checks TMemTable, an in-memory table of named fields whose cells hold text or null. The rows a
 * reader sees come from visibleRows. That list follows the sort set by setIndexFieldNames and,
 * once setFiltered is on, the LIKE and AND expression given to setFilter. Options change how text
 * compares: a collator, text order for one field, a tie field, and case and accent folding for the
 * filter. The tests require the view to follow changes to values, rows, sort and filter at once.
 * Specs or expressions that are refused must throw LarkspanError and keep the setting in force.
 */
#include "LarkspanError.h"
#include "MemTable.h"

#include <QCollator>
#include <QTest>

#include <algorithm>

// Rows given as (firstname, lastname, extensions); "~" stands for null.
struct Person {
  const char *first;
  const char *last;
  // A "~" in any of these makes makePeople leave that cell unset, so it stays null.
  const char *ext;
};

class TestMemTable : public QObject {
  Q_OBJECT
private slots:
  void fields();
  void nullDistinctFromEmpty();
  void longValuesKeptWhole();
  void sort_data();
  void sort();
  void sortIsStableBothWays();
  void collatedSort_data();
  void collatedSort();
  void equalNamesKeepOneOrderAcrossReloads();
  void sortSpecRefused_data();
  void sortSpecRefused();
  void filter_data();
  void filter();
  void filterIgnoringAccents_data();
  void filterIgnoringAccents();
  void filterSwitchAndCaseOption();
  void malformedFilterRefused_data();
  void malformedFilterRefused();
  void quotedTextStaysAPattern();
  void sortAndFilterSurviveRefill();
  void visibleRowsFollowChanges();
};

namespace {

// Fields are added only to a table without any, so the helper can refill a cleared table with the
// same three fields in the same order.
void makePeople(TMemTable &t, const QList<Person> &people) {
  if (t.fieldCount() == 0) {
    t.addField("firstname", 80, "firstname");
    t.addField("lastname", 80, "lastname");
    t.addField("extensions", 20, "extensions");
  }
  for (const Person &p : people) {
    const int row = t.appendRow();
    const char *vals[] = {p.first, p.last, p.ext};
    for (int f = 0; f < 3; ++f)
      if (QByteArray(vals[f]) != "~")
        t.setValue(row, f, QString::fromUtf8(vals[f]));
  }
}

// Visible rows as the texts of one field, joined by "|".
QString column(const TMemTable &t, int field) {
  QStringList out;
  for (int row : t.visibleRows())
    out << (t.isNull(row, field) ? QStringLiteral("~") : t.value(row, field));
  return out.join(u'|');
}

// Each row serves some filter case: mixed case, É and é, an apostrophe in O'Brien, "%" and "_" in
// Stone%_x, a null first name, a null extension, and an emoji outside the basic plane.
const QList<Person> People = {
    {"John", "Smith", "1001"},     {"jane", "Johnson", "1205"}, {"Joanna", "O'Brien", "2001"},
    {"Jo Ann", "Anderson", "105"}, {"Émile", "Durand", "3000"}, {"émilie", "Martin", "1500"},
    {"Jan", "Watson", "15"},       {"Jn", "Nobody", "~"},       {"Bob", "Stone%_x", "1"},
    {"~", "Nameless", "20"},       {"X😀Z", "Emoji", "99"},
};

} // namespace

void TestMemTable::fields() {
  TMemTable t;
  // addField returns the index of the new field, counting from 0 in order of addition.
  QCOMPARE(t.addField("firstname", 80, "firstname"), 0);
  QCOMPARE(t.addField("call_permissions", 80, "call permissions"), 1);
  QCOMPARE(t.fieldCount(), 2);
  QCOMPARE(t.field(1).name, QString("call_permissions"));
  QCOMPARE(t.field(1).size, 80);
  QCOMPARE(t.field(1).displayLabel, QString("call permissions"));
  // findField ignores case and returns -1 when nothing matches; fieldIndex throws for an unknown
  // name instead.
  QCOMPARE(t.findField("CALL_Permissions"), 1);
  QCOMPARE(t.findField("nosuch"), -1);
  QCOMPARE(t.fieldIndex("FirstName"), 0);
  QVERIFY_THROWS_EXCEPTION(LarkspanError, t.fieldIndex("nosuch"));
  // A name that differs only in case from an existing field is refused.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, t.addField("FIRSTNAME", 10, "x"));

  // A field added after rows exist starts null in every row.
  t.appendRow();
  const int late = t.addField("late", 5, "late");
  QVERIFY(t.isNull(0, late));
}

void TestMemTable::nullDistinctFromEmpty() {
  TMemTable t;
  t.addField("a", 10, "a");
  const int r = t.appendRow();
  QVERIFY(t.isNull(r, 0));
  // value returns a null QString for a null cell, which cannot be told from empty text;
  // valueOrNull keeps the two apart.
  QCOMPARE(t.value(r, 0), QString());
  QVERIFY(!t.valueOrNull(r, 0).has_value());

  t.setValue(r, 0, QString(""));
  QVERIFY(!t.isNull(r, 0));
  QCOMPARE(t.valueOrNull(r, 0), std::optional<QString>(QString("")));

  t.setValue(r, 0, QString()); // a null QString is still a value, the empty text
  QVERIFY(!t.isNull(r, 0));

  t.setNull(r, 0);
  QVERIFY(t.isNull(r, 0));
  // Only row 0 and field 0 exist, so row 1 and field 1 are both out of range and throw.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, t.value(1, 0));
  QVERIFY_THROWS_EXCEPTION(LarkspanError, t.value(0, 1));
}

void TestMemTable::longValuesKeptWhole() {
  // A cut id would send an update to another user.
  TMemTable t;
  t.addField("id", 5, "id");
  const int r = t.appendRow();
  t.setValue(r, 0, "1234567");
  QCOMPARE(t.value(r, 0), QString("1234567"));
  // The field keeps its declared size of 5 while the value keeps all seven characters.
  QCOMPARE(t.field(0).size, 5);
}

void TestMemTable::sort_data() {
  QTest::addColumn<QStringList>("values");
  QTest::addColumn<QString>("spec");
  QTest::addColumn<QString>("expected");
  const QStringList ext = {"20", "100", "3"};
  // With no collator the values compare as text: "100" < "20" < "3", since '1' < '2' < '3'.
  QTest::newRow("text order of numbers") << ext << "v" << "100|20|3";
  QTest::newRow("descending") << ext << "v:D" << "3|20|100";
  QTest::newRow("explicit ascending") << ext << "v:A" << "100|20|3";
  QTest::newRow("field name in any case") << ext << "V" << "100|20|3";
  // An empty spec leaves the rows in the order they were appended.
  QTest::newRow("storage order without spec") << ext << "" << "20|100|3";
  QTest::newRow("case folded, exact text breaks ties")
      << QStringList{"bob", "Bob", "alice", "Alice", "Carl"} << "v" << "Alice|alice|Bob|bob|Carl";
  QTest::newRow("accented letters fold alike")
      << QStringList{"émile", "Zoé", "Émile", "adam"} << "v" << "adam|Zoé|Émile|émile";
  QTest::newRow("null sorts as empty, first")
      << QStringList{"b", "~", "", "a"} << "v" << "~||a|b";
  QTest::newRow("null last descending") << QStringList{"b", "~", "a"} << "v:D" << "b|a|~";
}

void TestMemTable::sort() {
  QFETCH(QStringList, values);
  QFETCH(QString, spec);
  QFETCH(QString, expected);
  TMemTable t;
  t.addField("v", 20, "v");
  for (const QString &v : values) {
    const int r = t.appendRow();
    if (v != "~")
      t.setValue(r, 0, v);
  }
  t.setIndexFieldNames(spec);
  QCOMPARE(t.indexFieldNames(), spec);
  QCOMPARE(column(t, 0), expected);
}

void TestMemTable::sortIsStableBothWays() {
  TMemTable t;
  t.addField("k", 5, "k");
  t.addField("tag", 5, "tag");
  const char *rows[][2] = {{"b", "1"}, {"a", "2"}, {"B", "3"}, {"a", "4"}, {"b", "5"}, {"a", "6"}};
  for (auto &r : rows) {
    const int i = t.appendRow();
    t.setValue(i, 0, r[0]);
    t.setValue(i, 1, r[1]);
  }
  t.setIndexFieldNames("k");
  // Ascending, the three "a" rows keep their order 2, 4, 6; "B" and "b" fold alike and exact text
  // puts B (3) before b (1, 5).
  QCOMPARE(column(t, 1), QString("2|4|6|3|1|5"));
  // Descending reverses the keys, not the rows of equal keys.
  t.setIndexFieldNames("k:D");
  QCOMPARE(column(t, 1), QString("1|5|3|2|4|6"));
}

// Names sorted as a reader of the given language looks for them; the
// number column stays in text order under the same collator.
void TestMemTable::collatedSort_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QString>("expected");
  QTest::newRow("English: accents beside their letter")
      << "en_US" << QStringList{"Brown", "Bernard", "Béranger", "André", "Becker"}
      << "André|Becker|Béranger|Bernard|Brown";
  QTest::newRow("English: case ignored") << "en_US" << QStringList{"zoé", "Adam", "émile", "Bruno", "adams"}
                                         << "Adam|adams|Bruno|émile|zoé";
  QTest::newRow("English: equal but for case, capital first")
      << "en_US" << QStringList{"bernard", "Bernard", "Bernardi"} << "Bernard|bernard|Bernardi";
  QTest::newRow("French: accented initial with its letter")
      << "fr_FR" << QStringList{"Martin", "Élodie", "Etienne", "Zoé", "Eric"} << "Élodie|Eric|Etienne|Martin|Zoé";
  QTest::newRow("German: Ö with O") << "de_DE" << QStringList{"Paul", "Ozzy", "Öztürk", "Zander", "Ozon"}
                                    << "Ozon|Öztürk|Ozzy|Paul|Zander";
  QTest::newRow("Swedish: Ö after Z") << "sv_SE" << QStringList{"Paul", "Ozzy", "Öztürk", "Zander", "Ozon"}
                                      << "Ozon|Ozzy|Paul|Zander|Öztürk";
  QTest::newRow("Danish: Ø and Å after Z")
      << "da_DK" << QStringList{"Åberg", "Østergaard", "Zeuthen", "Olsen", "Andersen"}
      << "Andersen|Olsen|Zeuthen|Østergaard|Åberg";
  QTest::newRow("Turkish: Ç after C") << "tr_TR" << QStringList{"Dursun", "Çelik", "Cuma", "Celik"}
                                      << "Celik|Cuma|Çelik|Dursun";
  QTest::newRow("English: Ç with C") << "en_US" << QStringList{"Dursun", "Çelik", "Cuma", "Celik"}
                                     << "Celik|Çelik|Cuma|Dursun";
  QTest::newRow("Polish: Ł after L") << "pl_PL" << QStringList{"Mazur", "Łukasz", "Lis", "Lupa"}
                                     << "Lis|Lupa|Łukasz|Mazur";
}

void TestMemTable::collatedSort() {
  QFETCH(QString, locale);
  QFETCH(QStringList, names);
  QFETCH(QString, expected);
  TMemTable t;
  t.addField("name", 80, "name");
  t.addField("ext", 20, "ext");
  QCollator collator{QLocale(locale)};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The collator, set case-insensitive, replaces the built-in comparison for name.
  t.setCollator(collator);
  // ext is set to text order; with ext taking 20, 100, 3, 1000 and 2 in turn, the check at the end
  // needs "100" first.
  t.setTextOrder(1, true);
  const QStringList exts = {"20", "100", "3", "1000", "2"};
  for (int i = 0; i < names.size(); ++i) {
    const int r = t.appendRow();
    t.setValue(r, 0, names[i]);
    t.setValue(r, 1, exts[i % exts.size()]);
  }
  t.setIndexFieldNames("name");
  QCOMPARE(column(t, 0), expected);
  // Descending must give the exact reverse, so each row's names must all sort as distinct under
  // its collator.
  QStringList reversed = expected.split(u'|');
  std::reverse(reversed.begin(), reversed.end());
  t.setIndexFieldNames("name:D");
  QCOMPARE(column(t, 0), reversed.join(u'|'));
  t.setIndexFieldNames("ext");
  QVERIFY(column(t, 1).startsWith(QLatin1String("100|")));
}

// The exchange lists users of one last name in varying order; sorted by
// last name they come out in one order, by id, whichever way they came in
// and in both directions.
void TestMemTable::equalNamesKeepOneOrderAcrossReloads() {
  TMemTable t;
  t.addField("lastname", 80, "lastname");
  t.addField("id", 5, "id");
  t.setCollator(QCollator(QLocale(QLocale::English)));
  // Rows with equal last names are ordered by id, and the expected 9, 12, 100 is the numeric order
  // of the ids, not their text order.
  t.setTieField(1);
  const QList<std::pair<const char *, const char *>> firstLoad = {
      {"André", "12"}, {"Blanc", "3"}, {"André", "9"}, {"André", "100"}, {"Blanc", "25"}};
  QList<std::pair<const char *, const char *>> secondLoad = firstLoad;
  std::reverse(secondLoad.begin(), secondLoad.end());
  // Reversing and then swapping the first and third entries gives André 9, André 100, Blanc 25,
  // Blanc 3, André 12, an order unlike the first load.
  std::swap(secondLoad[0], secondLoad[2]);
  for (const auto &load : {firstLoad, secondLoad}) {
    t.clearRows();
    for (const auto &[name, id] : load) {
      const int r = t.appendRow();
      t.setValue(r, 0, QString::fromUtf8(name));
      t.setValue(r, 1, QString::fromUtf8(id));
    }
    t.setIndexFieldNames("lastname");
    QCOMPARE(column(t, 1), QString("9|12|100|3|25"));
    t.setIndexFieldNames("lastname:D");
    // In descending order the names reverse but the ids within a name stay ascending.
    QCOMPARE(column(t, 1), QString("3|25|9|12|100"));
  }
}

void TestMemTable::sortSpecRefused_data() {
  QTest::addColumn<QString>("spec");
  QTest::newRow("unknown field") << "nosuch";
  QTest::newRow("unknown direction") << "v:X";
  QTest::newRow("two fields") << "v;w";
}

void TestMemTable::sortSpecRefused() {
  QFETCH(QString, spec);
  TMemTable t;
  t.addField("v", 5, "v");
  t.setIndexFieldNames("v:D");
  // Each refused spec throws and leaves the earlier "v:D" in force.
  QVERIFY_THROWS_EXCEPTION(LarkspanError, t.setIndexFieldNames(spec));
  QCOMPARE(t.indexFieldNames(), QString("v:D"));
}

void TestMemTable::filter_data() {
  QTest::addColumn<QString>("expression");
  QTest::addColumn<QString>("firstnames");

  // The filter bar appends "%" to what is typed and turns "*" into "%".
  QTest::newRow("j") << "firstname LIKE 'j%'" << "John|jane|Joanna|Jo Ann|Jan|Jn";
  QTest::newRow("jo") << "firstname LIKE 'jo%'" << "John|Joanna|Jo Ann";
  QTest::newRow("JO upper case") << "firstname LIKE 'JO%'" << "John|Joanna|Jo Ann";
  QTest::newRow("trailing blank is part of the pattern") << "firstname LIKE 'jo %'" << "Jo Ann";
  QTest::newRow("contains son") << "lastname LIKE '%son%'" << "jane|Jo Ann|Jan";
  // The pattern needs a leading 1 with a 5 somewhere after it: 1205, 105, 1500 and 15 match, while
  // 1001 has no 5.
  QTest::newRow("1*5: begins with 1, a 5 later") << "extensions LIKE '1%5%'" << "jane|Jo Ann|émilie|Jan";
  // Inside the quotes, two quotes stand for one, so the pattern begins with O'B.
  QTest::newRow("quote matched as itself") << "lastname LIKE 'O''B%'" << "Joanna";
  QTest::newRow("underscore is one character") << "firstname LIKE 'J_n%'" << "jane|Jan";
  // Jn has no character after the "n", and the underscore must match exactly one, so nothing
  // matches.
  QTest::newRow("underscore needs a character") << "firstname LIKE 'Jn_%'" << "";
  QTest::newRow("E acute matches e acute") << "firstname LIKE 'é%'" << "Émile|émilie";
  // Without a wildcard the whole text must match; case folding makes É and é match, and émilie is
  // too long.
  QTest::newRow("e acute matches E acute") << "firstname LIKE 'ÉMILE'" << "Émile";
  // Accent folding is off here, so 'e' matches neither É nor é.
  QTest::newRow("plain e is not e acute") << "firstname LIKE 'e%'" << "";
  // 😀 takes two UTF-16 code units, yet the underscore matches it as one character.
  QTest::newRow("underscore is one character outside the basic plane")
      << "firstname LIKE 'X_Z'" << "X😀Z";
  QTest::newRow("percent and underscore in the data are plain text to a literal pattern")
      << "lastname LIKE 'Stone%'" << "Bob";
  QTest::newRow("without wildcard the whole text must match") << "firstname LIKE 'jo'" << "";
  // Two o's are needed, case folded: Johnson and Nobody have two; O'Brien, Anderson, Watson and
  // Stone%_x have one each.
  QTest::newRow("back-tracking over several runs") << "lastname LIKE '%o%o%'" << "jane|Jn";
  // The null first name reads as empty text and is the only value matching the empty pattern.
  QTest::newRow("null field is the empty text") << "firstname LIKE ''" << "~";
  QTest::newRow("jo and extension 1, no blank before AND")
      << "firstname LIKE 'jo%'AND extensions LIKE '1%'" << "John|Jo Ann";
  QTest::newRow("three conditions")
      << "firstname LIKE 'j%'AND lastname LIKE '%o%'AND extensions LIKE '1%'" << "jane|Jo Ann|Jan";
  QTest::newRow("keywords and field names in any case")
      << "FirstName like 'jo%' and EXTENSIONS LIKE '1%'" << "John|Jo Ann";
  // The lone % also matches Jn, whose extension is null, since null reads as empty text.
  QTest::newRow("percent alone matches every row, null included") << "extensions LIKE '%'" << "John|jane|Joanna|Jo Ann|Émile|émilie|Jan|Jn|Bob|~|X😀Z";
  QTest::newRow("blank expression shows everything")
      << "   " << "John|jane|Joanna|Jo Ann|Émile|émilie|Jan|Jn|Bob|~|X😀Z";
}

void TestMemTable::filter() {
  QFETCH(QString, expression);
  QFETCH(QString, firstnames);
  TMemTable t;
  t.setFilterCaseInsensitive(true);
  makePeople(t, People);
  t.setFilter(expression);
  t.setFiltered(true);
  // filter() gives back the expression exactly as set.
  QCOMPARE(t.filter(), expression);
  QCOMPARE(column(t, 0), firstnames);
}

void TestMemTable::filterIgnoringAccents_data() {
  QTest::addColumn<QString>("expression");
  QTest::addColumn<QString>("firstnames");

  QTest::newRow("jose finds José, Joséphine and a decomposed josé") << "firstname LIKE 'jose%'"
                                                                    << "José|Joséphine|jose\u0301";
  QTest::newRow("accent typed in the pattern folds too") << "firstname LIKE 'JOSÉ%'"
                                                         << "José|Joséphine|jose\u0301";
  QTest::newRow("francois finds François") << "firstname LIKE 'francois%'"
                                           << "François";
  QTest::newRow("muller finds Müller, not Mueller") << "lastname LIKE 'muller%'"
                                                    << "José";
  QTest::newRow("nunez finds Núñez") << "lastname LIKE 'nunez%'"
                                     << "Joséphine";
  QTest::newRow("letters with a stroke") << "firstname LIKE 'lukasz%'AND lastname LIKE 'walesa%'"
                                         << "Łukasz";
  QTest::newRow("contains, accents inside") << "lastname LIKE '%lesa%'"
                                            << "Łukasz";
  QTest::newRow("o finds Ø") << "lastname LIKE 'orsted%'"
                             << "Zoë";
  QTest::newRow("underscore is one letter with its accent, in either form") << "firstname LIKE 'jos_'"
                                                                            << "José|jose\u0301|Josh";
  QTest::newRow("whole text, composed pattern against decomposed value") << "firstname LIKE 'josé'"
                                                                         << "José|jose\u0301";
  QTest::newRow("Greek tonos and case") << "firstname LIKE 'ελενη%'"
                                        << "Ελένη";
  QTest::newRow("a vowel sign is no accent") << "firstname LIKE 'कम%'"
                                             << "";
  QTest::newRow("the vowel sign matches itself") << "firstname LIKE 'कु%'"
                                                 << "कुमार";
}

void TestMemTable::filterIgnoringAccents() {
  QFETCH(QString, expression);
  QFETCH(QString, firstnames);
  TMemTable t;
  t.setFilterCaseInsensitive(true);
  t.setFilterAccentInsensitive(true);
  makePeople(t, {{"José", "Müller", "1"},
                 {"Joséphine", "Núñez", "2"},
                 {"jose\u0301", "Martin", "3"}, // decomposed: e and a combining acute
                 {"Josh", "Mueller", "4"},
                 {"François", "Lefèvre", "5"},
                 {"Łukasz", "Wałęsa", "6"},
                 {"Zoë", "Ørsted", "7"},
                 {"Ελένη", "Παππά", "8"},
                 {"कुमार", "~", "9"}});
  t.setFilter(expression);
  t.setFiltered(true);
  QCOMPARE(t.filter(), expression); // kept as set: only the comparison folds
  QCOMPARE(column(t, 0), firstnames);
}

void TestMemTable::filterSwitchAndCaseOption() {
  TMemTable t;
  makePeople(t, People);
  t.setFilter("firstname LIKE 'j%'");
  // setFilter alone does not filter; the full row list stays until setFiltered is on.
  QCOMPARE(t.visibleRows().size(), People.size()); // switch off: no filtering
  t.setFiltered(true);
  // Matching is case-sensitive by default, so only "jane" begins with a lowercase j.
  QCOMPARE(column(t, 0), QString("jane")); // case-sensitive by default
  t.setFilterCaseInsensitive(true);
  QVERIFY(t.filterCaseInsensitive());
  QCOMPARE(column(t, 0), QString("John|jane|Joanna|Jo Ann|Jan|Jn"));
  t.setFilter("firstname LIKE 'emil%'");
  // Accents count by default, so "emil" matches neither Émile nor émilie.
  QCOMPARE(column(t, 0), QString()); // accents count by default
  t.setFilterAccentInsensitive(true);
  QVERIFY(t.filterAccentInsensitive());
  QCOMPARE(column(t, 0), QString("Émile|émilie"));
  t.setFilterCaseInsensitive(false);
  // With accents folded but case kept, É becomes E, which no longer matches the lowercase e in the
  // pattern; émilie still does.
  QCOMPARE(column(t, 0), QString("émilie"));
  // A null expression shows every row again while the switch stays on.
  t.setFilter(QString());
  QCOMPARE(t.visibleRows().size(), People.size());
}

void TestMemTable::malformedFilterRefused_data() {
  QTest::addColumn<QString>("expression");
  QTest::newRow("pattern not quoted") << "firstname LIKE jo%";
  QTest::newRow("unterminated pattern") << "firstname LIKE 'jo%";
  QTest::newRow("lone quote inside") << "firstname LIKE 'O'Brien'";
  QTest::newRow("unknown field") << "nosuch LIKE 'a%'";
  QTest::newRow("other operator") << "firstname = 'a'";
  QTest::newRow("OR is not supported") << "firstname LIKE 'a%' OR lastname LIKE 'b%'";
  QTest::newRow("dangling AND") << "firstname LIKE 'a%'AND ";
  // AND must be followed by a blank before the next field name.
  QTest::newRow("AND glued to the field") << "firstname LIKE 'a%'ANDlastname LIKE 'b%'";
  QTest::newRow("no field") << "LIKE 'a%'";
  QTest::newRow("field glued to LIKE") << "firstnameLIKE 'a%'";
  QTest::newRow("leading AND") << "AND firstname LIKE 'a%'";
  // Nothing may follow the closing quote but AND.
  QTest::newRow("text after the pattern") << "firstname LIKE 'a%' 1";
  QTest::newRow("parenthesis") << "(firstname LIKE 'a%')";
}

void TestMemTable::malformedFilterRefused() {
  QFETCH(QString, expression);
  TMemTable t;
  t.setFilterCaseInsensitive(true);
  makePeople(t, People);
  t.setFilter("firstname LIKE 'jo%'");
  t.setFiltered(true);
  try {
    t.setFilter(expression);
    QFAIL("malformed filter accepted");
  } catch (const LarkspanError &e) {
    // The message must quote the refused expression.
    QVERIFY2(e.message().contains(expression), qPrintable(e.message()));
  }
  // The previous expression stays in force.
  QCOMPARE(t.filter(), QString("firstname LIKE 'jo%'"));
  QCOMPARE(column(t, 0), QString("John|Joanna|Jo Ann"));
}

void TestMemTable::quotedTextStaysAPattern() {
  // Text that looks like a second condition, quoted the way the filter bar
  // quotes it, matches only itself.
  TMemTable t;
  t.setFilterCaseInsensitive(true);
  const QString tricky = "x' AND lastname LIKE '%";
  makePeople(t, {{"x", "a", "1"}, {"x' AND lastname LIKE '%", "b", "2"}, {"xy", "c", "3"}});
  QString quoted = tricky;
  // Doubling every quote, the way the filter bar quotes input, keeps the whole text inside one
  // pattern.
  quoted.replace("'", "''");
  t.setFilter("firstname LIKE '" + quoted + "'");
  t.setFiltered(true);
  // Only row b matches: row x would match if the text were read as a second condition, and xy
  // lacks the quoted part.
  QCOMPARE(column(t, 1), QString("b"));
}

void TestMemTable::sortAndFilterSurviveRefill() {
  TMemTable t;
  t.setFilterCaseInsensitive(true);
  makePeople(t, People);
  t.setIndexFieldNames("extensions:D");
  t.setFilter("firstname LIKE 'j%'");
  t.setFiltered(true);
  // The j rows sorted descending as text: "15" comes after "2001" but before "1205", since '5' >
  // '2'; Jn's null extension is last.
  QCOMPARE(column(t, 2), QString("2001|15|1205|105|1001|~"));
  t.clearRows();
  QCOMPARE(t.rowCount(), 0);
  QVERIFY(t.visibleRows().isEmpty());
  makePeople(t, {{"Jack", "A", "7"}, {"Zed", "B", "8"}, {"jill", "C", "9"}});
  QCOMPARE(t.indexFieldNames(), QString("extensions:D"));
  // After clearRows the new rows keep the earlier sort and filter: Zed is filtered out, and jill
  // (9) comes before Jack (7).
  QCOMPARE(column(t, 0), QString("jill|Jack"));
}

void TestMemTable::visibleRowsFollowChanges() {
  TMemTable t;
  t.setFilterCaseInsensitive(true);
  makePeople(t, {{"b", "x", "2"}, {"a", "y", "1"}});
  t.setIndexFieldNames("firstname");
  QCOMPARE(column(t, 0), QString("a|b"));
  // A value set later moves its row and enters or leaves the filter.
  t.setValue(0, 0, "0");
  // Row 0 changes from "b" to "0" and moves to the front at once, since "0" sorts before "a".
  QCOMPARE(column(t, 0), QString("0|a"));
  t.setFilter("firstname LIKE 'a%'");
  t.setFiltered(true);
  QCOMPARE(column(t, 0), QString("a"));
  t.setValue(0, 0, "ab");
  // Changing row 0 to "ab" brings it into the filter, after "a".
  QCOMPARE(column(t, 0), QString("a|ab"));
  const int r = t.appendRow();
  t.setValue(r, 0, "Aa");
  // "Aa" folds to "aa" and sorts between "a" and "ab"; case folding also lets it pass the filter.
  QCOMPARE(column(t, 0), QString("a|Aa|ab"));
  t.setNull(r, 0);
  // A null reads as empty text, which does not match 'a%', so the row leaves the view.
  QCOMPARE(column(t, 0), QString("a|ab"));
}

// The test needs no application object, so the appless main is enough.
QTEST_APPLESS_MAIN(TestMemTable)
#include "test_memtable.moc"

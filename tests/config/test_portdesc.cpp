/*
 * Unit tests for the port description TOProtoTypePBX and the text helpers used with it. Each test
 * builds a fresh object and changes it in one of four ways. It writes through the property table,
 * where each PropInfo entry has a name plus read and write functions, or it calls ConfPort,
 * FromString or GetProp. It then checks the stored values or the PortToString summary. Nothing is
 * shared between tests, and QTEST_APPLESS_MAIN runs them without a QApplication.
 */
#include "LarkspanError.h"
#include "OPortDesc.h"

#include <QMap>
#include <QTest>

class TestPortDesc : public QObject {
  Q_OBJECT
private slots:
  void defaults();
  void propertyTables();
  void writeRules_data();
  void writeRules();
  void confPort_data();
  void confPort();
  void portToString_data();
  void portToString();
  void fromString_data();
  void fromString();
  void fromStringStopsAtBadEscape();
  void percentDecode_data();
  void percentDecode();
  void delimitedField_data();
  void delimitedField();
  void stripQuotes_data();
  void stripQuotes();
  void getProp();
};

// Checks the values a freshly built object starts with. The loop also requires every PB_HTTP
// property, encoding and PB_NOM to read back as an empty string.
void TestPortDesc::defaults() {
  TOProtoTypePBX p;
  QCOMPARE(p.PB_TYPEPORT(), 3);
  QCOMPARE(p.PB_TLNADDRESS(), QString("127.0.0.1"));
  QCOMPARE(p.PB_TLNNUMPORT(), QString("23"));
  QCOMPARE(p.PB_FILEREP(), QString("c:\\"));
  QCOMPARE(p.PB_FILETYPE(), QString("*.TAX"));
  QVERIFY(p.PB_FILESUPP());
  QCOMPARE(p.PB_NUM(), 1);
  for (const PropInfo &prop : p.properties()) {
    const QString name(prop.name);
    if (name.startsWith("PB_HTTP") || name == "encoding" || name == "PB_NOM")
      QCOMPARE(prop.read(p), QString());
  }
}

void TestPortDesc::propertyTables() {
  // Each neighbouring pair must compare strictly below zero ignoring case. That proves the table
  // is sorted and that no two names are equal even when case differs.
  QCOMPARE(TPortDesc::basePropertyTable().size(), size_t(38));
  const auto &all = TOProtoTypePBX::pbxPropertyTable();
  QCOMPARE(all.size(), size_t(48));
  for (size_t i = 1; i < all.size(); ++i)
    QVERIFY(QString(all[i - 1].name).compare(all[i].name, Qt::CaseInsensitive) < 0);
}

void TestPortDesc::writeRules_data() {
  QTest::addColumn<QString>("property");
  QTest::addColumn<QString>("written");
  QTest::addColumn<QString>("stored");
  // Each row writes the text through the named property's write function and expects read to
  // return the stored value. A port that is not a number, or that overflows, keeps the previous
  // "23", while "0080" becomes "80". Trimming removes blanks and control characters, the plain
  // username keeps its blanks, and PB_NOM is trimmed before the cut: 2 blanks plus 100 n give 80
  // n.
  QTest::newRow("port not a number") << "PB_TLNNUMPORT" << "abc" << "23";
  QTest::newRow("port leading zeros") << "PB_TLNNUMPORT" << "0080" << "80";
  QTest::newRow("port too large") << "PB_TLNNUMPORT" << "99999999999" << "23";
  QTest::newRow("trimmed") << "PB_TLNADDRESS" << "  host  " << "host";
  QTest::newRow("trimmed control chars") << "PB_FTPREP" << "\t\x01" "dir\r\n" << "dir";
  QTest::newRow("plain keeps blanks") << "PB_HTTP_USERNAME" << "  host  " << "  host  ";
  QTest::newRow("tenant trimmed") << "PB_HTTP_TENANT" << " \t6f3c2e1a-44b0 \r\n" << "6f3c2e1a-44b0";
  QTest::newRow("name cut to 80") << "PB_NOM" << ("  " + QString(100, 'n')) << QString(80, 'n');
}

void TestPortDesc::writeRules() {
  QFETCH(QString, property);
  QFETCH(QString, written);
  QFETCH(QString, stored);
  TOProtoTypePBX p;
  for (const PropInfo &prop : p.properties()) {
    // The name match is exact and case-sensitive. Returning after the first match means QFAIL is
    // reached only when no property has that name.
    if (property == prop.name) {
      prop.write(p, written);
      QCOMPARE(prop.read(p), stored);
      return;
    }
  }
  QFAIL("no such property");
}

void TestPortDesc::confPort_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("resultType");
  QTest::addColumn<QString>("first");  // address or directory
  QTest::addColumn<QString>("second"); // port or pattern
  QTest::newRow("COM detected") << "COM3" << 6 << 0 << "127.0.0.1" << "23";
  QTest::newRow("ftp detected") << "  ftp://server" << -1 << 4 << "127.0.0.1" << "23";
  QTest::newRow("oxe detected") << "oxe://x" << 7 << 5 << "127.0.0.1" << "23";
  QTest::newRow("file detected") << "file://x" << 9 << 3 << "file:" << "//x";
  QTest::newRow("nothing detected is telnet") << "host:99" << 99 << 1 << "host" << "99";
  QTest::newRow("telnet without port") << "pbx-host" << 1 << 1 << "pbx-host" << "23";
  QTest::newRow("telnet with port") << "10.0.0.5:2323" << 1 << 1 << "10.0.0.5" << "2323";
  // File paths are split after the last backslash into directory and pattern. With no backslash,
  // the directory is empty.
  QTest::newRow("files") << "d:\\data\\calls.txt" << 3 << 3 << "d:\\data\\" << "calls.txt";
  QTest::newRow("files without directory") << "calls.txt" << 3 << 3 << "" << "calls.txt";
}

void TestPortDesc::confPort() {
  QFETCH(QString, in);
  QFETCH(int, type);
  QFETCH(int, resultType);
  QFETCH(QString, first);
  QFETCH(QString, second);
  TOProtoTypePBX p;
  p.ConfPort(in, type);
  QCOMPARE(p.PB_TYPEPORT(), resultType);
  // Only the fields that belong to the resulting type are checked. For non-file types, the
  // untouched file directory shows that ConfPort left the other group alone.
  if (resultType == 3) {
    QCOMPARE(p.PB_FILEREP(), first);
    QCOMPARE(p.PB_FILETYPE(), second);
  } else {
    QCOMPARE(p.PB_TLNADDRESS(), first);
    QCOMPARE(p.PB_TLNNUMPORT(), second);
    QCOMPARE(p.PB_FILEREP(), QString("c:\\")); // untouched
  }
}

using Settings = QMap<QString, QString>;
// Registering the map lets it be used as a test data column.
Q_DECLARE_METATYPE(Settings)

void TestPortDesc::portToString_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<Settings>("settings");
  QTest::addColumn<QString>("summary");
  // The expected summary is the type name, a colon, then the non-empty listed values joined by
  // commas. The values are sorted ignoring case and listed once when equal ignoring case. A value
  // containing a comma, blank or quote is quoted, with inner quotes doubled. Permission fields
  // never appear, and for types 0 and 7 the username is not listed.
  QTest::newRow("http empty") << 9 << Settings{} << "API HTTP/HTTPS:";
  QTest::newRow("login and port") << 9 << Settings{{"PB_HTTP_USERNAME", "admin"}, {"PB_HTTP_NUMPORT", "443"}}
                                  << "API HTTP/HTTPS:443,admin";
  QTest::newRow("data default quoted") << 9 << Settings{{"PB_HTTP_DATA", "{\"expiration\": 6}"}}
                                       << "API HTTP/HTTPS:\"{\"\"expiration\"\": 6}\"";
  QTest::newRow("permissions never listed")
      << 9 << Settings{{"PB_OPEN", "Internal"}, {"PB_CLOSE", "x"}, {"PB_USEPERM", "1"}, {"PB_CONNEXION", "c"}}
      << "API HTTP/HTTPS:";
  QTest::newRow("same value once") << 9 << Settings{{"PB_HTTP_USERNAME", "Admin"}, {"PB_HTTP_PASSW", "admin"}}
                                   << "API HTTP/HTTPS:admin";
  QTest::newRow("comma quoted") << 9 << Settings{{"PB_HTTP_PASSW", "a,b"}} << "API HTTP/HTTPS:\"a,b\"";
  QTest::newRow("case ignored in order")
      << 9 << Settings{{"PB_HTTP_USERNAME", "beta"}, {"PB_HTTP_PASSW", "Alpha"}, {"PB_HTTP_URL", "Gamma"}}
      << "API HTTP/HTTPS:Alpha,beta,Gamma";
  QTest::newRow("tenant listed") << 9
                                 << Settings{{"PB_HTTP_USERNAME", "admin"}, {"PB_HTTP_TENANT", "2b7e4c90-1f"}}
                                 << "API HTTP/HTTPS:2b7e4c90-1f,admin";
  QTest::newRow("wazo type") << 13 << Settings{{"PB_HTTP_USERNAME", "u"}} << "API WAZO:u";
  QTest::newRow("type 0") << 0 << Settings{{"PB_HTTP_USERNAME", "u"}} << "???:";
  QTest::newRow("type 7") << 7 << Settings{{"PB_HTTP_USERNAME", "u"}} << "FTP/SQLite:";
  QTest::newRow("type above 13") << 20 << Settings{} << ":";
  QTest::newRow("files after construction") << 3 << Settings{} << "Fichiers:*.TAX,c:\\";
  QTest::newRow("files with blank") << 3 << Settings{{"PB_FILEREP", "c:\\my dir\\"}} << "Fichiers:*.TAX,\"c:\\my dir\\\"";
}

void TestPortDesc::portToString() {
  QFETCH(int, type);
  QFETCH(Settings, settings);
  QFETCH(QString, summary);
  TOProtoTypePBX p;
  for (auto it = settings.begin(); it != settings.end(); ++it)
    for (const PropInfo &prop : p.properties())
      if (it.key() == prop.name)
        prop.write(p, it.value());
  // The type is set after the property writes, so every row starts from the same defaults whatever
  // the type.
  p.SetPB_TYPEPORT(type);
  QCOMPARE(p.PortToString(), summary);
}

void TestPortDesc::fromString_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("delim");
  QTest::addColumn<QString>("property");
  QTest::addColumn<QString>("value");
  // With no delimiter, items are lines ending in CRLF or LF. Names match ignoring case, and values
  // are percent-decoded with + read as a blank. The first item for a name wins, PB_NUM stays 1,
  // and an integer that is not a number becomes 0. Booleans read back as True or False.
  QTest::newRow("plus is blank") << "PB_NOM=Main+PBX" << "" << "PB_NOM" << "Main PBX";
  QTest::newRow("num unchanged") << "PB_NUM=7" << "" << "PB_NUM" << "1";
  QTest::newRow("name case ignored") << "pb_nom=x" << "" << "PB_NOM" << "x";
  QTest::newRow("escape") << "PB_HTTP_DATA=50%25" << "" << "PB_HTTP_DATA" << "50%";
  QTest::newRow("lines") << "PB_OPEN=a\r\nPB_CLOSE=b\nPB_USEPERM=0" << "" << "PB_CLOSE" << "b";
  QTest::newRow("first item counts") << "PB_OPEN=a\nPB_OPEN=b" << "" << "PB_OPEN" << "a";
  QTest::newRow("integer") << "PB_TYPEPORT=9" << "" << "PB_TYPEPORT" << "9";
  QTest::newRow("integer not a number") << "PB_TYPEPORT=x" << "" << "PB_TYPEPORT" << "0";
  QTest::newRow("boolean word") << "PB_FTPSUPP=TRUE" << "" << "PB_FTPSUPP" << "True";
  QTest::newRow("boolean number") << "PB_FILESUPP=0" << "" << "PB_FILESUPP" << "False";
  QTest::newRow("write rule applies") << "PB_TLNNUMPORT=abc" << "" << "PB_TLNNUMPORT" << "23";
  QTest::newRow("encoding cannot be set") << "encoding=UTF7" << "" << "encoding" << "";
  // With a delimiter, a quoted item may contain it and a doubled quote stands for one quote.
  // Blanks stay part of the item, so " PB_CLOSE" matches no property and PB_CLOSE stays empty.
  QTest::newRow("delimited") << "PB_OPEN=a;PB_CLOSE=b" << ";" << "PB_CLOSE" << "b";
  QTest::newRow("quoted item") << "\"PB_OPEN=a;b\";PB_CLOSE=c" << ";" << "PB_OPEN" << "a;b";
  QTest::newRow("doubled quote") << "\"PB_OPEN=a\"\"b\"" << ";" << "PB_OPEN" << "a\"b";
  QTest::newRow("blanks are part of items") << "PB_OPEN=a ; PB_CLOSE=c" << ";" << "PB_OPEN" << "a ";
  QTest::newRow("blank before name") << "PB_OPEN=a; PB_CLOSE=c" << ";" << "PB_CLOSE" << "";
}

void TestPortDesc::fromString() {
  QFETCH(QString, text);
  QFETCH(QString, delim);
  QFETCH(QString, property);
  QFETCH(QString, value);
  TOProtoTypePBX p;
  p.FromString(text, delim.isEmpty() ? QChar() : delim.at(0));
  for (const PropInfo &prop : p.properties())
    if (property == prop.name)
      QCOMPARE(prop.read(p), value);
}

// FromString throws on the lone percent and does not undo its work. The item before it stays
// written, the item after it is never read, and PB_NUM keeps 1.
void TestPortDesc::fromStringStopsAtBadEscape() {
  TOProtoTypePBX p;
  try {
    p.FromString("PB_BDLOGIN=ok\nPB_HTTP_DATA=50%\nPB_OPEN=later", QChar());
    QFAIL("no error");
  } catch (const LarkspanError &e) {
    QCOMPARE(e.message(), QString("HTTP decode err. / 50%"));
  }
  QCOMPARE(p.PB_BDLOGIN(), QString("ok")); // written before the failure
  QCOMPARE(p.PB_OPEN(), QString());       // after it: not reached
  QCOMPARE(p.PB_NUM(), 1);
}

void TestPortDesc::percentDecode_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<QString>("out");
  QTest::addColumn<bool>("fails");
  // Each %XX becomes one character of that code, so "%C3%a9" yields two characters rather than
  // one. "%%" yields a single percent, and non-ASCII input passes through unchanged. The three
  // failing rows are bad hex, a single digit and a percent at the end.
  QTest::newRow("hex") << "%41%42" << "AB" << false;
  QTest::newRow("lower hex") << "%e9t%C3%a9" << QString::fromUtf8("étÃ©") << false;
  QTest::newRow("double percent") << "100%%" << "100%" << false;
  QTest::newRow("plus") << "a+b" << "a b" << false;
  QTest::newRow("latin1 kept") << QString::fromUtf8("café") << QString::fromUtf8("café") << false;
  QTest::newRow("not hex") << "%zz" << "" << true;
  QTest::newRow("one digit") << "%4" << "" << true;
  QTest::newRow("alone at end") << "50%" << "" << true;
}

void TestPortDesc::percentDecode() {
  QFETCH(QString, in);
  QFETCH(QString, out);
  QFETCH(bool, fails);
  // A row that decodes must not expect failure. A row that throws must expect it, and the message
  // must end with the whole input.
  try {
    QCOMPARE(PercentDecode(in), out);
    QVERIFY(!fails);
  } catch (const LarkspanError &e) {
    QVERIFY(fails);
    QCOMPARE(e.message(), "HTTP decode err. / " + in);
  }
}

void TestPortDesc::delimitedField_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("n");
  QTest::addColumn<bool>("unquote");
  QTest::addColumn<QString>("field");
  // Fields are counted from 1. Asking beyond the last field, or reading empty text, gives an empty
  // string. In the last row, field 10 of PortTypeNames, unquoted, is the same name PortToString
  // prints for type 9.
  QTest::newRow("second") << "a,b,c" << 2 << false << "b";
  QTest::newRow("last") << "a,b,c" << 3 << false << "c";
  QTest::newRow("beyond") << "a,b,c" << 4 << false << "";
  QTest::newRow("no delimiter") << "abc" << 1 << false << "abc";
  QTest::newRow("no delimiter beyond") << "abc" << 2 << false << "";
  QTest::newRow("empty") << "" << 1 << false << "";
  QTest::newRow("unquoted") << "\"a\",\"b c\"" << 2 << true << "b c";
  QTest::newRow("type name") << QString::fromLatin1(PortTypeNames) << 10 << true << "API HTTP/HTTPS";
}

void TestPortDesc::delimitedField() {
  QFETCH(QString, text);
  QFETCH(int, n);
  QFETCH(bool, unquote);
  QFETCH(QString, field);
  QCOMPARE(GetDelimitedField(text, ',', n, unquote), field);
}

void TestPortDesc::stripQuotes_data() {
  QTest::addColumn<QString>("in");
  QTest::addColumn<bool>("trim");
  QTest::addColumn<bool>("keepSingle");
  QTest::addColumn<QString>("out");
  // A leading double quote is removed even when no closing quote follows. Single quotes are
  // removed unless keepSingle is set. Trimming applies to the text inside the quotes, so "\" abc
  // \"" gives "abc", and a lone quote leaves nothing.
  QTest::newRow("double") << "\"abc\"" << false << false << "abc";
  QTest::newRow("only opening") << "\"abc" << false << false << "abc";
  QTest::newRow("single") << "'abc'" << false << false << "abc";
  QTest::newRow("single kept") << "'abc'" << false << true << "'abc'";
  QTest::newRow("trim") << "\" abc \"" << true << false << "abc";
  QTest::newRow("empty") << "" << true << false << "";
  QTest::newRow("lone quote") << "\"" << false << false << "";
}

void TestPortDesc::stripQuotes() {
  QFETCH(QString, in);
  QFETCH(bool, trim);
  QFETCH(bool, keepSingle);
  QFETCH(QString, out);
  QCOMPARE(StripQuotes(in, trim, keepSingle), out);
}

namespace {
// A record backed by a map. A name that is not in the map throws, like a missing column, while a
// name mapped to nullopt stands for a null field.
class MapRecord : public TDataRecord {
public:
  QMap<QString, std::optional<QString>> fields;
  std::optional<QString> fieldValue(const QString &name) const override {
    if (!fields.contains(name))
      throw LarkspanError("Field '" + name + "' not found");
    return fields.value(name);
  }
};
} // namespace

void TestPortDesc::getProp() {
  MapRecord rec;
  // Every PB_ property is first inserted as null, so GetProp finds a field for each one and
  // changes only the three given values.
  for (const PropInfo &prop : TOProtoTypePBX::pbxPropertyTable())
    if (QString(prop.name).contains("PB_"))
      rec.fields.insert(prop.name, std::nullopt);
  rec.fields["PB_HTTP_USERNAME"] = QString("admin");
  rec.fields["PB_TYPEPORT"] = QString("9");
  rec.fields["PB_NOM"] = QString("  pbx  ");
  TOProtoTypePBX p;
  // A return of 0 means success here. PB_NOM passes through its write rule and is trimmed, and the
  // text "9" is parsed into the integer type.
  QCOMPARE(p.GetProp(rec), 0);
  QCOMPARE(p.PB_HTTP_USERNAME(), QString("admin"));
  QCOMPARE(p.PB_TYPEPORT(), 9);
  QCOMPARE(p.PB_NOM(), QString("pbx"));
  QCOMPARE(p.PB_TLNADDRESS(), QString("127.0.0.1")); // null field: unchanged

  // Once PB_VERSION is gone from the record, fieldValue throws. The test expects GetProp to let
  // that LarkspanError through instead of catching it.
  rec.fields.remove("PB_VERSION");
  QVERIFY_THROWS_EXCEPTION(LarkspanError, p.GetProp(rec));
}

QTEST_APPLESS_MAIN(TestPortDesc)
#include "test_portdesc.moc"

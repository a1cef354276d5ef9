/*
 * Table-driven check of IsAcceptedEmail: rule_data lists one address per row with the verdict
 * expected, and rule runs the function on each row and compares the two. The rows pin down the
 * edges of the rule. They cover which characters a plain or quoted local part may hold and which
 * domain forms pass: dotted names, a bare lower-case localhost and bracketed IPv4 literals. They
 * also fix the label and total length limits, and reject blanks, dots and at signs out of place.
 */
#include "EmailAddress.h"

#include <QTest>

// The exchange's e-mail rule, case by case: the configuration service's own
// validator accepts or refuses each row as the table says.
class TestEmailAddress : public QObject {
  Q_OBJECT
private slots:
  void rule_data();
  void rule();
};

void TestEmailAddress::rule_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<bool>("accepted");

  // Built by repetition so the length edges below are exact: 64 characters for a local part, 63
  // for a single domain label.
  const QString local64 = QString(64, QLatin1Char('a'));
  const QString label63 = QString(63, QLatin1Char('b'));

  QTest::newRow("plain") << QStringLiteral("alice.martin@example.com") << true;
  QTest::newRow("plus tag") << QStringLiteral("zoe.andre+pbx@example.org") << true;
  QTest::newRow("specials") << QStringLiteral("a!#$%&'*+/=?^_`{|}~-b@example.com") << true;
  QTest::newRow("accented local part") << QStringLiteral("jos\u00e9.andr\u00e9@example.com") << true;
  QTest::newRow("cyrillic local part") << QStringLiteral("\u0438\u0432\u0430\u043d@example.com") << true;
  // The same é as two rows up, written as e plus a combining acute accent, is refused while the
  // precomposed letter passes, so the verdict depends on how the letter is encoded.
  QTest::newRow("combining mark") << QStringLiteral("jose\u0301@example.com") << false;
  QTest::newRow("quoted local part") << QStringLiteral("\"john.o'doe\"@example.com") << true;
  // Quoting admits an escaped quote and an at sign (rows below) but neither a blank nor a tab.
  QTest::newRow("quoted with a blank") << QStringLiteral("\"john doe\"@example.com") << false;
  QTest::newRow("quoted with escaped quote") << QStringLiteral("\"a\\\"b\"@example.com") << true;
  QTest::newRow("quoted holding an at") << QStringLiteral("\"a@b\"@example.com") << true;
  QTest::newRow("quoted with a tab") << QStringLiteral("\"a\tb\"@example.com") << false;
  QTest::newRow("localhost") << QStringLiteral("root@localhost") << true;
  // Only the lower-case spelling of localhost passes without a dot; any other dotless domain is
  // refused, as the no-dot row shows.
  QTest::newRow("Localhost") << QStringLiteral("root@Localhost") << false;
  QTest::newRow("address literal") << QStringLiteral("a@[192.168.0.1]") << true;
  // A literal needs exactly four parts, each at most 255.
  QTest::newRow("address literal 256") << QStringLiteral("a@[192.168.0.256]") << false;
  QTest::newRow("address literal three parts") << QStringLiteral("a@[10.0.1]") << false;
  QTest::newRow("numeric top level") << QStringLiteral("a@example.123") << true;
  QTest::newRow("hyphen top level") << QStringLiteral("a@example.-x") << true;
  // The top level needs at least two characters, but digits and a leading hyphen are allowed
  // there.
  QTest::newRow("one-letter top level") << QStringLiteral("a@example.c") << false;
  QTest::newRow("no dot in domain") << QStringLiteral("a@example") << false;
  QTest::newRow("trailing dot") << QStringLiteral("a@example.com.") << false;
  QTest::newRow("double at") << QStringLiteral("jose.brown@@example") << false;
  QTest::newRow("two ats") << QStringLiteral("a@b@example.com") << false;
  QTest::newRow("no at") << QStringLiteral("example.com") << false;
  QTest::newRow("empty") << QString() << false;
  QTest::newRow("empty local part") << QStringLiteral("@example.com") << false;
  QTest::newRow("leading dot") << QStringLiteral(".a@example.com") << false;
  QTest::newRow("double dot") << QStringLiteral("a..b@example.com") << false;
  QTest::newRow("blank inside") << QStringLiteral("jose andre@example.com") << false;
  QTest::newRow("trailing blank") << QStringLiteral("a@example.com ") << false;
  QTest::newRow("label starts with hyphen") << QStringLiteral("a@-example.com") << false;
  QTest::newRow("label of 63") << (QStringLiteral("a@") + label63 + QStringLiteral(".com")) << true;
  // 63 b's plus one more make a 64-character label, one past the 63 the row above accepts.
  QTest::newRow("label of 64") << (QStringLiteral("a@") + label63 + QStringLiteral("b.com")) << false;
  QTest::newRow("underscore in domain") << QStringLiteral("a@ex_ample.com") << false;
  QTest::newRow("accented domain") << QStringLiteral("a@b\u00fccher.example") << true;
  QTest::newRow("long local part") << (local64 + QStringLiteral("@example.com")) << true;
  // 242 a's plus the 12 characters of "@example.com" make 254 in all, accepted; with 243 the total
  // is 255, refused.
  QTest::newRow("254 characters") << (QString(242, QLatin1Char('a')) + QStringLiteral("@example.com")) << true;
  QTest::newRow("255 characters") << (QString(243, QLatin1Char('a')) + QStringLiteral("@example.com")) << false;
}

void TestEmailAddress::rule() {
  QFETCH(QString, address);
  QFETCH(bool, accepted);
  // Each row passes only when the boolean verdict equals the expected one exactly.
  QCOMPARE(IsAcceptedEmail(address), accepted);
}

QTEST_APPLESS_MAIN(TestEmailAddress)
#include "test_emailaddress.moc"

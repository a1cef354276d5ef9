#include "EmailAddress.h"

#include <QChar>
#include <QList>
#include <QUrl>

namespace {

using CodePoints = QList<uint>;

constexpr qsizetype MaxLength = 254;
constexpr qsizetype MaxLabelLength = 63;

// The exchange matches its ASCII letter ranges without regard to case, and
// its case-blind matching also lets in four letters outside ASCII that fold
// to an ASCII one.
char32_t foldToAscii(char32_t c) {
  switch (c) {
  case 0x0130: // capital I with dot above
    return U'i';
  case 0x0131: // dotless i
    return U'I';
  case 0x017F: // long s
    return U's';
  case 0x212A: // Kelvin sign
    return U'k';
  default:
    return c;
  }
}

bool isAsciiLetter(char32_t c) {
  c = foldToAscii(c);
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool isAsciiDigit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

bool isAnyDigit(char32_t c) {
  return QChar::category(c) == QChar::Number_DecimalDigit;
}

// A word character as the exchange's matcher sees it: a letter or a number
// of any script, or the underscore (combining marks are not).
bool isWordChar(char32_t c) {
  if (c == U'_')
    return true;
  switch (QChar::category(c)) {
  case QChar::Letter_Uppercase:
  case QChar::Letter_Lowercase:
  case QChar::Letter_Titlecase:
  case QChar::Letter_Modifier:
  case QChar::Letter_Other:
  case QChar::Number_DecimalDigit:
  case QChar::Number_Letter:
  case QChar::Number_Other:
    return true;
  default:
    return false;
  }
}

bool isAtomChar(char32_t c) {
  static const QString Specials = QStringLiteral("-!#$%&'*+/=?^`{}|~");
  return isWordChar(c) || (c < 0x80 && Specials.contains(QChar(char16_t(c))));
}

bool isDotAtom(const CodePoints &s) {
  if (s.isEmpty() || s.front() == U'.' || s.back() == U'.')
    return false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == U'.') {
      if (s[i - 1] == U'.')
        return false;
    } else if (!isAtomChar(s[i])) {
      return false;
    }
  }
  return true;
}

// Inside the quotes: ASCII but NUL, tab, LF, CR, the blank, the quote and the
// backslash; a backslash escapes any ASCII character but NUL, LF and CR.
bool isQuotedText(char32_t c) {
  c = foldToAscii(c);
  return c != 0 && c != 9 && c != 10 && c != 13 && c != U' ' && c != U'"' && c != U'\\' && c < 0x80;
}

bool isEscapable(char32_t c) {
  c = foldToAscii(c);
  return c != 0 && c != 10 && c != 13 && c < 0x80;
}

bool isQuotedString(const CodePoints &s) {
  if (s.size() < 2 || s.front() != U'"' || s.back() != U'"')
    return false;
  for (qsizetype i = 1; i < s.size() - 1; ++i) {
    if (s[i] == U'\\') {
      if (i + 1 >= s.size() - 1 || !isEscapable(s[i + 1]))
        return false;
      ++i;
    } else if (!isQuotedText(s[i])) {
      return false;
    }
  }
  return true;
}

bool isLabelChar(char32_t c) {
  return isAsciiLetter(c) || isAsciiDigit(c);
}

// One name before a dot: 1 to 63 letters, digits and hyphens, a letter or
// digit at each end.
bool isLabel(const CodePoints &s) {
  if (s.isEmpty() || s.size() > MaxLabelLength || !isLabelChar(s.front()) || !isLabelChar(s.back()))
    return false;
  for (uint c : s)
    if (!isLabelChar(c) && c != U'-')
      return false;
  return true;
}

// The last name: at least two letters, digits or hyphens.
bool isTopLevel(const CodePoints &s) {
  if (s.size() < 2)
    return false;
  for (uint c : s)
    if (!isLabelChar(c) && c != U'-')
      return false;
  return true;
}

QList<CodePoints> splitOnDots(const CodePoints &s) {
  QList<CodePoints> parts(1);
  for (uint c : s) {
    if (c == U'.')
      parts.append(CodePoints());
    else
      parts.back().append(c);
  }
  return parts;
}

bool isDomainName(const CodePoints &s) {
  const QList<CodePoints> parts = splitOnDots(s);
  if (parts.size() < 2 || !isTopLevel(parts.back()))
    return false;
  for (qsizetype i = 0; i < parts.size() - 1; ++i)
    if (!isLabel(parts[i]))
      return false;
  return true;
}

bool isOctet(const CodePoints &s) {
  if (s.isEmpty() || s.size() > 3)
    return false;
  for (uint c : s)
    if (!isAnyDigit(c))
      return false;
  if (s.size() < 3)
    return true;
  if (s[0] == U'0' || s[0] == U'1')
    return true;
  if (s[0] != U'2')
    return false;
  if (s[1] >= U'0' && s[1] <= U'4')
    return true;
  return s[1] == U'5' && s[2] >= U'0' && s[2] <= U'5';
}

bool isAddressLiteral(const CodePoints &s) {
  if (s.size() < 2 || s.front() != U'[' || s.back() != U']')
    return false;
  const QList<CodePoints> octets = splitOnDots(s.mid(1, s.size() - 2));
  if (octets.size() != 4)
    return false;
  for (const CodePoints &o : octets)
    if (!isOctet(o))
      return false;
  return true;
}

bool isDomain(const QString &domain) {
  if (domain == QLatin1String("localhost"))
    return true;
  const CodePoints points = domain.toUcs4();
  if (isDomainName(points) || isAddressLiteral(points))
    return true;
  bool ascii = true;
  for (uint c : points)
    ascii = ascii && c < 0x80;
  if (ascii)
    return false;
  const QString ace = QUrl::toAce(domain);
  return !ace.isEmpty() && isDomainName(ace.toUcs4());
}

} // namespace

bool IsAcceptedEmail(const QString &address) {
  const CodePoints points = address.toUcs4();
  if (points.isEmpty() || points.size() > MaxLength)
    return false;
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  if (at < 0)
    return false;
  const CodePoints local = address.left(at).toUcs4();
  if (!isDotAtom(local) && !isQuotedString(local))
    return false;
  return isDomain(address.mid(at + 1));
}

/*
 * Adds and strips the apostrophe that keeps a spreadsheet from running a cell as a formula;
 * restoreFormula undoes neutraliseFormula for every value.
 */
#include "CellText.h"

namespace {
bool marked(QChar c) {
  switch (c.unicode()) {
  case u'=':
  case u'+':
  case u'-':
  case u'@':
  case u'\t':
  case u'\r':
  case u'\'':
    return true;
  default:
    return false;
  }
}
} // namespace

QString neutraliseFormula(const QString &value) {
  if (value.isEmpty() || !marked(value.front()))
    return value;
  return QLatin1Char('\'') + value;
}

QString restoreFormula(const QString &cell) {
  // "'=1" gives "=1", while "'abc" stays as it is.
  if (cell.size() >= 2 && cell.front() == QLatin1Char('\'') && marked(cell.at(1)))
    return cell.mid(1);
  return cell;
}

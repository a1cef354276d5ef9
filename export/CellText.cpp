#include "CellText.h"

#include "traces.h"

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
  if (cell.size() >= 2 && cell.front() == QLatin1Char('\'') && marked(cell.at(1)))
    return cell.mid(1);
  return cell;
}

QString fitSpreadsheetCell(const QString &value, bool *cut) {
  if (cut)
    *cut = value.size() > MaxSpreadsheetCell;
  if (value.size() <= MaxSpreadsheetCell)
    return value;
  const QString marker = QStringLiteral("\u2026 [cut from %1 characters]").arg(value.size());
  qsizetype keep = MaxSpreadsheetCell - marker.size();
  if (value.at(keep - 1).isHighSurrogate())
    --keep; // never half a pair
  return value.left(keep) + marker;
}

void traceCutCells(int count) {
  if (count > 0)
    TraceLine(QStringLiteral("Export: %1 values longer than %2 characters were cut, each ending with a marker")
                  .arg(count)
                  .arg(MaxSpreadsheetCell));
}

/*
 * Builds an export snapshot from a memory table and writes it under a wait cursor. It also
 * supplies the texts the export button shows: the save-dialog filter, its conversion to
 * QFileDialog name filters, and the outcome message, caption and button. exportSnapshotOf turns
 * fields into columns and the listed storage rows into rows of values, and ExportDataSet adds the
 * title line before writing.
 */
#include "TXLSExport.h"

#include "ExportFile.h"
#include "MemTable.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

// The wait cursor while the export runs, when there is a window system.
class TWaitCursor {
public:
  // A wait cursor needs a GUI application; under a plain QCoreApplication, or with none, the cast
  // yields null and the cursor is left alone.
  TWaitCursor() : m_on(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr) {
    if (m_on)
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  }
  // Restores only what the constructor set, so the override stays balanced whether the export
  // returns or throws.
  ~TWaitCursor() {
    if (m_on)
      QGuiApplication::restoreOverrideCursor();
  }
  TWaitCursor(const TWaitCursor &) = delete;
  TWaitCursor &operator=(const TWaitCursor &) = delete;

private:
  bool m_on;
};

} // namespace

TExportSnapshot exportSnapshotOf(const TMemTable &dataset) {
  // Uses the table's visible rows, so the export follows the current filter and sort order.
  return exportSnapshotOf(dataset, dataset.visibleRows());
}

TExportSnapshot exportSnapshotOf(const TMemTable &dataset, const QVector<int> &visible) {
  TExportSnapshot s;
  const int fields = dataset.fieldCount();
  s.columns.reserve(fields);
  for (int f = 0; f < fields; ++f) {
    const TMemField &field = dataset.field(f);
    TExportColumn column;
    column.header = field.displayLabel.isEmpty() ? field.name : field.displayLabel;
    column.width = qMin(field.size, ExportStyle::MaxColumnWidth);
    s.columns.append(column);
  }
  s.rows.reserve(visible.size());
  // Each row holds one entry per field, null where the table has no value; the .xlsx writer writes
  // such cells blank.
  for (const int r : visible) {
    TExportRow row;
    row.reserve(fields);
    for (int f = 0; f < fields; ++f)
      row.append(dataset.valueOrNull(r, f));
    s.rows.append(std::move(row));
  }
  return s;
}

QString ExportDataSet(const TMemTable &dataset, const QString &fileName, const QString &titleLine) {
  // The guard lives until the return, so the cursor covers both the snapshot and the write.
  const TWaitCursor wait;
  TExportSnapshot snapshot = exportSnapshotOf(dataset);
  snapshot.titleLine = titleLine;
  return exportSnapshot(snapshot, fileName);
}

QString exportSaveDialogFilter() {
  return QStringLiteral("Excel 2007 file(*.xlsx)|*.xlsx|OpenOffice Calc(*.ods)|*.ods|"
                        "Excel file(*.xls)|*.xls|Comma sep. file (*.csv) |*.csv|"
                        "HTML file (*.html)|*.html|JSON file|*.json|Acrobat file PDF|*.pdf|");
}

QStringList nameFiltersFromFilterText(const QString &filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  // Parts are taken in label/pattern pairs, and the empty part after the final '|' has no partner
  // and is dropped. "JSON file" gains " (*.json)", while "Excel 2007 file(*.xlsx)" already ends
  // with its pattern and is kept.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString label = parts[i].trimmed();
    const QString pattern = parts[i + 1].trimmed();
    if (pattern.isEmpty())
      continue;
    // QFileDialog reads the patterns from the last parentheses of the label.
    const QString suffix = QLatin1Char('(') + pattern + QLatin1Char(')');
    filters.append(label.endsWith(suffix) ? label : label + QLatin1Char(' ') + suffix);
  }
  return filters;
}

QString exportOutcomeMessage(const QString &result, const QString &fileName) {
  // Only a leading '@' marks a failure, and that character is cut from the text shown.
  if (!result.isEmpty() && result.startsWith(QLatin1Char('@')))
    return QStringLiteral("Error: ") + result.mid(1);
  return QStringLiteral("Exported to ") + fileName;
}

QString exportMessageCaption() {
  return QStringLiteral("Users list export");
}

QStringList exportMessageButtons() {
  return {QStringLiteral("OK")};
}

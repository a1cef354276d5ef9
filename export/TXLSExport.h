#pragma once
// List export: writes a data set, as filtered and sorted, to a file whose
// extension picks the format (.xlsx .xls .ods .csv .html .json .pdf, .clp
// for the clipboard, anything else tab-separated text).
//
// The main window's export button needs only this header:
//
//   SaveDialog1->Filter = exportSaveDialogFilter();  // shown through nameFiltersFromFilterText
//   ... run it; on cancel stop ...
//   const QString result = ExportDataSet(*UserTable, name);
//   ShowMessageButtons(this, exportMessageCaption(),
//                      exportOutcomeMessage(result, name), exportMessageButtons());

#include "ExportWriter.h"

#include <QString>
#include <QStringList>

class TMemTable;

// Returns `fileName` when the export ran to its end, otherwise "@" followed
// by the error message (which names the file and the cause). An existing
// file is replaced only by a complete new one.
QString ExportDataSet(const TMemTable &dataset, const QString &fileName, const QString &titleLine = QString());

// The rows the table shows, in its order, one column per field: header
// text the display label (the name when it has none), width the declared
// size capped at 30.
TExportSnapshot exportSnapshotOf(const TMemTable &dataset);
// The same for the given storage rows, in that order.
TExportSnapshot exportSnapshotOf(const TMemTable &dataset, const QVector<int> &rows);

// The save dialog's filter in "label|pattern|label|pattern|" form: seven
// entries, xlsx, ods, xls, csv, html, json, pdf.
QString exportSaveDialogFilter();
// Converts any "label|pattern|..." filter text to QFileDialog name filters.
QStringList nameFiltersFromFilterText(const QString &filter);

// "Error: " and the message when `result` starts with "@", otherwise
// "Exported to " and the chosen name.
QString exportOutcomeMessage(const QString &result, const QString &fileName);
QString exportMessageCaption();     // "Users list export"
QStringList exportMessageButtons(); // {"OK"}

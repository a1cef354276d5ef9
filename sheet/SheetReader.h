#pragma once
// Reads the first sheet of a spreadsheet file into rows of texts: .xlsx
// (shared and inline strings, numbers), .ods (repeated cells and rows,
// spaces, tabs and line breaks in cells), .csv and .txt (comma, semicolon
// or tab, UTF-8 with or without a byte-order mark, or UTF-16; quoted fields
// with line breaks). The program's own exports and the same files saved
// again by a spreadsheet program read back as the values they hold.
//
// Rows whose cells are all empty are left out; every other row keeps its
// number in the file (from 1, the header's row included).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TSheetRow {
  int number = 0; // in the file, from 1
  QStringList cells;
};

struct TSheetRead {
  bool ok = false;
  QString why; // when not ok: why the file could not be read
  QList<TSheetRow> rows;
};

// By the file name's extension, in any letter case; a zip file is read as
// a workbook whatever its extension says.
TSheetRead ReadSheetFile(const QString &path);

TSheetRead ReadXlsxSheet(const QString &path);
TSheetRead ReadOdsSheet(const QString &path);
// Delimited text in any of the encodings above; the separator is the one
// of tab, semicolon and comma that the header line holds most of outside
// quotes. Cells are as the file holds them, with the export's marks against
// formulas (the plan reads them).
TSheetRead ReadDelimitedText(const QByteArray &bytes);

// The text of delimited bytes: byte-order mark first, then UTF-16 without
// a mark when every other byte of the start is zero, then UTF-8, and
// Windows-1252 when the bytes are not UTF-8.
QString DecodeDelimitedText(const QByteArray &bytes);

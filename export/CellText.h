#pragma once
// Cells of delimited text (csv, tab text, the clipboard) that a spreadsheet
// would run as a formula. A value that begins with "=", "+", "-", "@", a tab
// or a carriage return gets a leading apostrophe, the way spreadsheets mark
// a cell as text; so does a value that already begins with an apostrophe,
// so that reading the file back gives every value exactly as it was.

#include <QString>

// The value as written to a delimited cell.
QString neutraliseFormula(const QString &value);
// The inverse for a cell read back from such a file: one leading
// apostrophe is dropped when the character after it is one that
// neutraliseFormula marks; any other text is returned as it is.
QString restoreFormula(const QString &cell);

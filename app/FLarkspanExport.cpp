// Main window: the export button and the copy of rows to the clipboard.
#include "FLarkspan.h"

#include "APIWazo.h"
#include "ExportFile.h"
#include "GridSelection.h"
#include "SimpleMessDlg.h"
#include "TXLSExport.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QUrl>

namespace {
// A function-local static, so the opener exists from its first use; it stays empty until
// setExportOpener sets it, and BtnExportXLSXClick then falls back to the desktop's handler.
std::function<void(const QString &)> &exportOpener() {
  static std::function<void(const QString &)> opener;
  return opener;
}
} // namespace

// Passing an empty function brings back opening through QDesktopServices.
void TFMainLarkspan::setExportOpener(std::function<void(const QString &)> opener) {
  exportOpener() = std::move(opener);
}

// What the exported list is: where it comes from, when it was written and
// the filters that narrow it.
QString TFMainLarkspan::exportTitleLine() const {
  // The parts are joined with " · ", so a filtered list reads like "Larkspan users · source · date
  // time · filters: first name “Al”, extension “12”"; the source part is left out when sourceText
  // is empty.
  QStringList parts{QStringLiteral("Larkspan users")};
  if (!sourceText().isEmpty())
    parts << sourceText();
  parts << QLocale().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  QStringList filters;
  const std::pair<const QLineEdit *, QString> edits[] = {{EdFirstName, QStringLiteral("first name")},
                                                         {EdLastName, QStringLiteral("last name")},
                                                         {EdExtension, QStringLiteral("extension")}};
  // An edit counts only while the table is filtered and the edit holds text; with no table, or no
  // filter in force, the line says "no filter".
  for (const auto &[edit, name] : edits)
    if (UserTable && UserTable->filtered() && !edit->text().isEmpty())
      filters << QStringLiteral("%1 \u201C%2\u201D").arg(name, edit->text());
  parts << (filters.isEmpty() ? QStringLiteral("no filter")
                              : QStringLiteral("filters: ") + filters.join(QStringLiteral(", ")));
  return parts.join(QStringLiteral(" \u00B7 "));
}

void TFMainLarkspan::BtnExportXLSXClick(QObject *) {
  if (m_released || !UserTable)
    return;
  // The export writes every column: it waits for the whole list.
  if (waitForReload(QStringLiteral("The export starts once the list is read"),
                    [this] { BtnExportXLSXClick(BntExport); }))
    return;
  // The busy mark lasts to the end of the method, across the save dialog, the writing and the
  // message.
  TBusyScope busy(*this);
  SaveDialog1->Filter = exportSaveDialogFilter();
  if (!SaveDialog1->Execute(this))
    return;
  const QString fileName = SaveDialog1->FileName;
  const QString result = ExportDataSet(*UserTable, fileName, exportTitleLine());
  // A file written can be opened from the message at once.
  QStringList buttons = exportMessageButtons();
  // A result starting with '@' is a message, not a file written, and a writer that writes no file
  // offers nothing to open either.
  const bool written = !result.startsWith(QLatin1Char('@')) && exportWriterFor(exportFormatFor(fileName))->writesFile();
  if (written)
    buttons << QStringLiteral("Open file");
  const int answer = ShowMessageButtons(this, exportMessageCaption(), exportOutcomeMessage(result, fileName), buttons);
  // "Open file" is appended last, so the answer is compared with the last button's index.
  if (written && answer == buttons.size() - 1) {
    if (exportOpener())
      exportOpener()(fileName);
    else
      QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
  }
}

void TFMainLarkspan::copyRowsToClipboard() {
  if (m_released || !UserTable)
    return;
  QVector<int> rows;
  // In the selection mode with at least one user selected, the selection gives the table rows;
  // otherwise the current grid row is turned from a view row into its storage row, and with no
  // current row nothing is copied and no outcome is shown.
  if (selectMode() && !selectedUuids().isEmpty()) {
    rows = m_selection->tableRows(*UserTable);
  } else {
    const QModelIndex current = StringGrid->currentIndex();
    const int stored = current.isValid() ? StringGrid->gridModel()->storageRow(current.row()) : -1;
    if (stored < 0)
      return;
    rows << stored;
  }
  const QString result = exportSnapshot(exportSnapshotOf(*UserTable, rows), QStringLiteral("rows.clp"));
  // As in the export, a leading '@' marks a message, shown without the '@'.
  if (result.startsWith(QLatin1Char('@')))
    showOutcome(result.mid(1));
  else
    showOutcome(rows.size() == 1 ? QStringLiteral("Copied 1 user to the clipboard")
                                 : QStringLiteral("Copied %1 users to the clipboard").arg(rows.size()));
}

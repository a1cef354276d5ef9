// Main window: the export button.
#include "FLarkspan.h"

#include "APIWazo.h"
#include "SimpleMessDlg.h"
#include "TXLSExport.h"

#include <QToolButton>

void TFMainLarkspan::BtnExportXLSXClick(QObject *) {
  if (m_released || !UserTable)
    return;
  // The export writes every column: it waits for the whole list.
  if (waitForReload(QStringLiteral("The export starts once the list is read"),
                    [this] { BtnExportXLSXClick(BntExport); }))
    return;
  TBusyScope busy(*this);
  SaveDialog1->Filter = exportSaveDialogFilter();
  if (!SaveDialog1->Execute(this))
    return;
  const QString fileName = SaveDialog1->FileName;
  const QString result = ExportDataSet(*UserTable, fileName);
  ShowMessageButtons(this, exportMessageCaption(), exportOutcomeMessage(result, fileName), exportMessageButtons());
}

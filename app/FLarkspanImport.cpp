// Main window: "Update from file…", the spreadsheet import.
#include "FLarkspan.h"

#include "APIWazo.h"
#include "ErrorReport.h"
#include "FImport.h"

#include <QLayout>
#include <QToolButton>

void TFMainLarkspan::buildImport(QLayout *toolRow) {
  BtnImport = new QToolButton(ToolBar1);
  BtnImport->setObjectName(QStringLiteral("BtnImport"));
  BtnImport->setText(QStringLiteral("Update from file…"));
  BtnImport->setToolTip(QStringLiteral("Send the changes made to an exported list in a spreadsheet, after their plan"));
  BtnImport->setFixedSize(130, 57);
  BtnImport->setAutoRaise(true);
  toolRow->addWidget(BtnImport);
  FormImport = new TFormImport(this);
  connect(BtnImport, &QToolButton::clicked, this, guarded("BtnImportClick", [this] { BtnImportClick(BtnImport); }));
}

void TFMainLarkspan::BtnImportClick(QObject *) {
  if (m_released || !UserTable)
    return;
  // The plan compares the file with every column: it waits for the whole
  // list.
  if (waitForReload(QStringLiteral("The update from file opens once the list is read"),
                    [this] { BtnImportClick(BtnImport); }))
    return;
  TResExtract res;
  {
    TBusyScope busy(*this);
    FormImport->ShowAndGet(res);
  }
  // Once the window has closed: the reload leaves the window usable.
  if (res.iRes == -1 && !m_closedWhileBusy)
    BtnReloadClick(nullptr);
}

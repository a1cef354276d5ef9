// What the main window tells at a glance: where the list comes from, why
// an empty grid is empty, a filter in force behind a closed bar, checked
// rows, Ctrl+C, and the offer to open an exported file.
#include "APIWazo.h"
#include "FLarkspan.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "TXLSExport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>

class TestGlance : public QObject {
  Q_OBJECT
private slots:
  void init();
  void cleanup();
  void statusLineNamesTheExchange();
  void filterThatMatchesNothing();
  void checkedRowsStandOut();
  void copyRows_data();
  void copyRows();
  void exportOffersToOpenTheFile_data();
  void exportOffersToOpenTheFile();

private:
  std::unique_ptr<MainWindowFixture> f;
  TFMainLarkspan *w = nullptr;
};

namespace {
// The clipboard's text for these grid rows, as the clipboard export writes it.
QString clipboardExportOf(const TFMainLarkspan &w, const QList<int> &gridRows) {
  QVector<int> stored;
  for (int row : gridRows)
    stored << w.StringGrid->gridModel()->storageRow(row);
  // The clipboard is cleared so that its text afterwards comes only from this export.
  QGuiApplication::clipboard()->clear();
  // A ".clp" name sends the export to the clipboard, not to a file, so its text becomes the
  // expected copy.
  const QString result = ExportDataSet(*UserTable, QStringLiteral("expected.clp"));
  Q_UNUSED(result);
  const QStringList all = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
  QStringList lines{all.first()};
  for (int row : gridRows)
    lines << all.at(row + 1); // the export writes the rows the grid shows, in its order
  // For rows {1, 5} the result is the header, row 1 and row 5, each followed by CR LF.
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}
} // namespace

void TestGlance::init() {
  f.reset(); // a failed init is not followed by cleanup
  f = std::make_unique<MainWindowFixture>();
  w = f->startAndOpen(QStringLiteral("app/grid-users.json"));
  QVERIFY(w);
  // Every test starts from the eight-user grid, which the row numbers in copyRows_data rely on.
  QCOMPARE(w->StringGrid->RowCount(), 8);
}

void TestGlance::cleanup() {
  // Both hooks are reset so the next test's export does not reach a lambda whose captured locals
  // are gone.
  TFMainLarkspan::setExportOpener({});
  TSaveDialog::setAsker({});
  f.reset();
  w = nullptr;
}

void TestGlance::statusLineNamesTheExchange() {
  const QUrl base(f->fake.baseUrl());
  QCOMPARE(w->sourceText(), QStringLiteral("%1 @ 127.0.0.1:%2").arg(f->fake.login()).arg(base.port()));
  QVERIFY(w->LabelSource->isVisible());
}

void TestGlance::filterThatMatchesNothing() {
  QVERIFY(!w->PanelNoMatch->isVisible());
  QVERIFY(!w->BtnFiltres->property("filterActive").toBool());
  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  QTest::keyClicks(w->EdLastName, QStringLiteral("zzz"));
  // "zzz" matches no last name, so the grid empties and the no-match panel takes its place.
  QCOMPARE(w->StringGrid->RowCount(), 0);
  QVERIFY(w->PanelNoMatch->isVisible());
  QCOMPARE(w->LblNoMatch->text(), QStringLiteral("No user matches these filters"));
  // The bar open shows the filter itself; closed, the button says it.
  QVERIFY(!w->BtnFiltres->property("filterActive").toBool());
  QTest::mouseClick(w->BtnFiltres, Qt::LeftButton);
  // The button is marked only when the bar is closed while a filter is still in force.
  QVERIFY(w->BtnFiltres->property("filterActive").toBool());
  QCOMPARE(w->BtnFiltres->text(), QStringLiteral("Filters V"));

  // One click empties every edit, drops the filter and clears the mark on the button.
  QTest::mouseClick(w->BtnClearFilters, Qt::LeftButton);
  QCOMPARE(w->StringGrid->RowCount(), 8);
  QCOMPARE(w->EdLastName->text(), QString());
  QVERIFY(!w->PanelNoMatch->isVisible());
  QVERIFY(!w->BtnFiltres->property("filterActive").toBool());
}

void TestGlance::checkedRowsStandOut() {
  const QAbstractItemModel *model = w->StringGrid->model();
  const int name = w->StringGrid->columnIndex(w->StringGrid->columnByName(QStringLiteral("lastname")));
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  QVERIFY(w->BtnSelect->isChecked());
  w->StringGrid->setFocus();
  w->StringGrid->setCurrentIndex(model->index(5, name));
  // In selection mode Space checks the current row, and only checked rows get a background.
  QTest::keyClick(w->StringGrid, Qt::Key_Space);
  QCOMPARE(w->selectedUuids().size(), 1);
  QVERIFY(model->data(model->index(5, name), Qt::BackgroundRole).isValid());
  QVERIFY(!model->data(model->index(1, name), Qt::BackgroundRole).isValid());
  // Out of the selection mode the selection is kept but not shown.
  QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  // Leaving the selection mode keeps the checked rows but removes their background.
  QVERIFY(!model->data(model->index(5, name), Qt::BackgroundRole).isValid());
}

void TestGlance::copyRows_data() {
  QTest::addColumn<bool>("selecting");
  QTest::addColumn<QList<int>>("checked"); // grid rows checked in the selection mode
  QTest::addColumn<int>("current");
  QTest::addColumn<QList<int>>("copied");
  QTest::newRow("the current row") << false << QList<int>() << 3 << QList<int>{3};
  // Rows checked as 5 then 1 are copied as 1 then 5, in the order the grid shows them.
  QTest::newRow("the selected rows, in the grid's order") << true << QList<int>{5, 1} << 0 << QList<int>{1, 5};
  QTest::newRow("selection mode with nothing selected: the current row") << true << QList<int>() << 6 << QList<int>{6};
}

void TestGlance::copyRows() {
  QFETCH(bool, selecting);
  QFETCH(QList<int>, checked);
  QFETCH(int, current);
  QFETCH(QList<int>, copied);
  // The expected text is built before any row is checked, because clipboardExportOf overwrites the
  // clipboard.
  const QString expected = clipboardExportOf(*w, copied);
  const QAbstractItemModel *model = w->StringGrid->model();
  if (selecting)
    QTest::mouseClick(w->BtnSelect, Qt::LeftButton);
  w->StringGrid->setFocus();
  for (int row : checked) {
    w->StringGrid->setCurrentIndex(model->index(row, 1));
    QTest::keyClick(w->StringGrid, Qt::Key_Space);
  }
  w->StringGrid->setCurrentIndex(model->index(current, 1));
  // Planting "before" makes the comparison prove that Ctrl+C replaced the clipboard text.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::keySequence(w->StringGrid, QKeySequence::Copy);
  QCOMPARE(QGuiApplication::clipboard()->text(), expected);
}

void TestGlance::exportOffersToOpenTheFile_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QStringList>("buttons");
  QTest::newRow("a file") << "users.xlsx" << QStringList{"OK", "Open file"};
  // An export to the clipboard has no file to open, so only OK is offered.
  QTest::newRow("the clipboard") << "users.clp" << QStringList{"OK"};
  QTest::newRow("a failure") << "no-such-folder/users.ods" << QStringList{"OK"};
}

void TestGlance::exportOffersToOpenTheFile() {
  QFETCH(QString, fileName);
  QFETCH(QStringList, buttons);
  const QString path = f->dir.filePath(fileName);
  // The asker returns the path at once, so no save dialog is shown.
  TSaveDialog::setAsker([path](QWidget *, const QStringList &, const QString &) { return path; });
  QStringList opened;
  // The opener records the file instead of opening it.
  TFMainLarkspan::setExportOpener([&opened](const QString &file) { opened << file; });
  QStringList shown;
  ModalDriver driver;
  driver.nextNamed(QStringLiteral("messageDialog"), [&](QWidget *dialog) {
    // The buttons are found by name, button0, button1 and so on, until a name is missing.
    for (int i = 0;; ++i) {
      auto *button = dialog->findChild<QPushButton *>(QStringLiteral("button%1").arg(i));
      if (!button)
        break;
      shown << button->text();
    }
    // The last button is clicked: "Open file" when it is offered, which should call the opener
    // once with the path, and otherwise OK.
    dialog->findChild<QPushButton *>(QStringLiteral("button%1").arg(shown.size() - 1))->click();
  });
  QTest::mouseClick(w->BntExport, Qt::LeftButton);
  QCOMPARE(shown, buttons);
  QCOMPARE(opened, buttons.size() > 1 ? QStringList{path} : QStringList());
}

QTEST_MAIN(TestGlance)
#include "test_glance.moc"

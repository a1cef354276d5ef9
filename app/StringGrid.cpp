/*
 * Implements the grid's model and view. The model maps each shown row to a storage row of the
 * table and each column to a field, and answers display, check state and background queries
 * through that mapping. The view fixes the behaviour: whole-row single selection, no editing, and
 * a movable, interactive header whose sizes are copied back into the columns. replaceRows is the
 * only way rows change, and it reports them as insertions, removals and data changes.
 * checksChanged repaints the check and background roles after the selection set changes outside
 * the model.
 */
#include "StringGrid.h"

#include "MemTable.h"

#include <QColor>
#include <QFont>
#include <QHeaderView>

#include <algorithm>

QString inertBidiControls(const QString &text) {
  static const std::pair<char16_t, const char *> Controls[] = {
      {u'\u061C', "ALM"}, {u'\u200E', "LRM"}, {u'\u200F', "RLM"}, {u'\u202A', "LRE"},
      {u'\u202B', "RLE"}, {u'\u202C', "PDF"}, {u'\u202D', "LRO"}, {u'\u202E', "RLO"},
      {u'\u2066', "LRI"}, {u'\u2067', "RLI"}, {u'\u2068', "FSI"}, {u'\u2069', "PDI"}};
  const auto nameOf = [](QChar c) -> const char * {
    for (const auto &[code, name] : Controls)
      if (c.unicode() == code)
        return name;
    return nullptr;
  };
  // Text with no control is returned as it is, without building a new string.
  if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return nameOf(c) != nullptr; }))
    return text;
  QString shown;
  shown.reserve(text.size() + 8);
  for (QChar c : text) {
    if (const char *name = nameOf(c))
      shown += QLatin1Char('[') + QLatin1String(name) + QLatin1Char(']');
    else
      shown += c;
  }
  return shown;
}
namespace {
// A checked row stands out from both alternating row colours.
constexpr QRgb CheckedRowColour = 0x1d5a6e;
} // namespace

TGridColumn::TGridColumn(const QString &name, const QString &header, int width, QObject *owner)
    : QObject(owner), Header(header), InitialWidth(width), Width(width) {
  setObjectName(name);
}

int TStringGridModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

int TStringGridModel::columnCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_columns.size());
}

const QString &TStringGridModel::cell(int column, int row) const {
  // A reference is returned, so cells out of range need a static empty string that outlives the
  // call.
  static const QString empty;
  if (!m_table || column < 0 || column >= m_fieldOfColumn.size() || row < 0 || row >= m_rows.size())
    return empty;
  const int field = m_fieldOfColumn[column];
  const int stored = m_rows[row];
  // A stored index past the table's end, as after the table shrank and before the next refill,
  // reads as empty.
  if (field < 0 || stored >= m_table->rowCount())
    return empty;
  return m_table->value(stored, field);
}

QVariant TStringGridModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid())
    return QVariant();
  if (role == Qt::BackgroundRole) {
    // The colour needs the checks shown as well as the row checked, so hiding the column removes
    // the highlight while the set is kept.
    if (m_checksShown && m_checked && m_checked->contains(rowKey(index.row())))
      return QColor(CheckedRowColour);
    return QVariant();
  }
  // Only the check state is given in the check column, so no text is drawn beside the box.
  if (index.column() == m_checkColumn && m_checked) {
    if (role == Qt::CheckStateRole)
      return m_checked->contains(rowKey(index.row())) ? Qt::Checked : Qt::Unchecked;
    return QVariant();
  }
  if (role != Qt::DisplayRole)
    return QVariant();
  return inertBidiControls(cell(index.column(), index.row()));
}

void TStringGridModel::setCheckColumn(int column, int keyField, const QSet<QString> *checked) {
  m_checkColumn = column;
  m_keyField = keyField;
  m_checked = checked;
  checksChanged();
}

QString TStringGridModel::rowKey(int row) const {
  if (!m_table || m_keyField < 0 || row < 0 || row >= m_rows.size() || m_rows[row] >= m_table->rowCount())
    return QString();
  return m_table->value(m_rows[row], m_keyField);
}

int TStringGridModel::storageRow(int row) const {
  if (!m_table || row < 0 || row >= m_rows.size() || m_rows[row] >= m_table->rowCount())
    return -1;
  return m_rows[row];
}

void TStringGridModel::setChecksShown(bool shown) {
  m_checksShown = shown;
  checksChanged();
}

void TStringGridModel::checksChanged() {
  // Nothing is emitted without a check column, rows or columns, because the last index of an empty
  // range would be -1.
  if (m_checkColumn >= 0 && !m_rows.isEmpty() && !m_columns.isEmpty())
    emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, int(m_columns.size()) - 1),
                     {Qt::CheckStateRole, Qt::BackgroundRole});
}

QVariant TStringGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
    return QAbstractTableModel::headerData(section, orientation, role);
  const TGridColumn *column = m_columns[section];
  switch (role) {
  case Qt::DisplayRole:
    return column->Header;
  case Qt::FontRole: {
    // Until headersRestyled has run, no font is given and the header uses its own.
    if (!m_headerStyled)
      return QVariant();
    QFont font = m_headerFont;
    font.setBold(column->HeaderBold);
    return font;
  }
  default:
    return QVariant();
  }
}

Qt::ItemFlags TStringGridModel::flags(const QModelIndex &index) const {
  // Selectable, never editable; checks change through the window only.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TStringGridModel::appendColumn(TGridColumn *column) {
  const int at = int(m_columns.size());
  beginInsertColumns(QModelIndex(), at, at);
  m_columns.append(column);
  m_fieldOfColumn.append(-1);
  endInsertColumns();
}

void TStringGridModel::replaceRows(const TMemTable *table, QVector<int> rows, QVector<int> fieldOfColumn) {
  // A short field list is padded with -1, so columns added after it was built show nothing rather
  // than reading past its end.
  fieldOfColumn.resize(m_columns.size(), -1);
  const int before = int(m_rows.size());
  const int after = int(rows.size());
  auto take = [&] {
    m_table = table;
    m_rows = std::move(rows);
    m_fieldOfColumn = std::move(fieldOfColumn);
  };
  // Example: 10 rows before and 4 after removes rows 4 to 9 and then updates rows 0 to 3; 10
  // before and 12 after inserts rows 10 and 11 and updates rows 0 to 9. take() runs between begin
  // and end, so the view sees the count change at the moment it was told of.
  if (after < before) {
    beginRemoveRows(QModelIndex(), after, before - 1);
    take();
    endRemoveRows();
  } else if (after > before) {
    beginInsertRows(QModelIndex(), before, after - 1);
    take();
    endInsertRows();
  } else {
    take();
  }
  const int kept = std::min(before, after);
  // Rows kept at the same index may now show other users, so their text is repainted.
  if (kept > 0 && !m_columns.isEmpty())
    emit dataChanged(index(0, 0), index(kept - 1, int(m_columns.size()) - 1), {Qt::DisplayRole});
}

void TStringGridModel::detachTable() {
  // An empty row list removes every shown row and clears the table pointer, so no cell reads the
  // released table.
  replaceRows(nullptr, {}, {});
}

void TStringGridModel::headersRestyled(const QFont &font) {
  m_headerFont = font;
  m_headerStyled = true;
  if (!m_columns.isEmpty())
    emit headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
}

TStringGrid::TStringGrid(QWidget *parent) : QTableView(parent), m_model(new TStringGridModel(this)) {
  setModel(m_model);
  setAlternatingRowColors(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(true);
  setShowGrid(true);
  setSortingEnabled(false); // the table sorts; the view only reports header clicks
  setWordWrap(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  QHeaderView *header = horizontalHeader();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setMinimumSectionSize(5); // declared widths go down to 5
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  viewport()->setMouseTracking(true);
  // A hidden section reports size 0; its column remembers its width.
  connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    // Only positive sizes are kept, so hiding a column, which reports 0, does not erase the width
    // it returns to.
    if (size > 0 && logical >= 0 && logical < ColumnCount())
      Column(logical)->Width = size;
  });
}

TGridColumn *TStringGrid::columnByName(const QString &name, Qt::CaseSensitivity cs) const {
  for (TGridColumn *column : Columns())
    if (column->objectName().compare(name, cs) == 0)
      return column;
  return nullptr;
}

void TStringGrid::AddColumn(TGridColumn *column) {
  m_model->appendColumn(column);
  horizontalHeader()->resizeSection(ColumnCount() - 1, column->InitialWidth);
}

int TStringGrid::columnWidth(const TGridColumn *column) const {
  const int index = columnIndex(column);
  // A hidden section's size is 0, so the column's remembered Width is given instead.
  return isColumnHidden(index) ? column->Width : horizontalHeader()->sectionSize(index);
}

void TStringGrid::setColumnWidth(const TGridColumn *column, int width) {
  horizontalHeader()->resizeSection(columnIndex(column), width);
}

bool TStringGrid::isColumnVisible(const TGridColumn *column) const {
  return !isColumnHidden(columnIndex(column));
}

// The lookup boxes' models: the list snapshot and the narrowing model.
#include "untDbLookupModels.h"

#include <algorithm>

namespace {

// Integers of any width, not null: their text is their decimal form.
bool IsIntegerKey(const QVariant& AValue)
{
    // Null keys are never indexed by value; they fall through to the text path in the callers,
    // where KeyText turns them into a null string.
    if (IsNullValue(AValue))
        return false;
    // The types listed here are kept in FRowOfNumber by toLongLong(). Every other type is looked
    // up by its text.
    switch (AValue.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
        return true;
    default:
        return false;
    }
}

bool IsNumber(const QVariant& AValue)
{
    // Only these types are right-aligned in the list's data(). Text that merely looks numeric
    // stays left-aligned.
    switch (AValue.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

QString ShownValueText(const QVariant& AValue)
{
    if (IsNullValue(AValue))
        return QString();
    // Booleans are handled before toString() so that they read "True"/"False" rather than
    // QVariant's lower-case "true"/"false".
    if (AValue.metaType().id() == QMetaType::Bool)
        return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return AValue.toString();
}

bool SameLookupKey(const QVariant& A, const QVariant& B)
{
    if (IsNullValue(A) || IsNullValue(B))
        return IsNullValue(A) && IsNullValue(B);
    // As soon as one side is text, both sides compare by shown text with case ignored. For
    // example, the int 7 and the QString "7" are the same key, and so are "abc" and "ABC".
    if (A.metaType().id() == QMetaType::QString || B.metaType().id() == QMetaType::QString)
        return ShownValueText(A).compare(ShownValueText(B), Qt::CaseInsensitive) == 0;
    return ShownValueText(A) == ShownValueText(B);
}

// ---------------------------------------------------------------------------

TLookupListModel::TLookupListModel(QObject* AParent)
    : QAbstractTableModel(AParent)
{
}

void TLookupListModel::SetListSource(TQuery* AList, const QString& AKeyField,
                                     const QList<TLookupColumn>& AColumns)
{
    // The old query's signals are dropped first, so a list that is no longer the source cannot
    // trigger Rebuild.
    for (const QMetaObject::Connection& Connection : std::as_const(FConnections))
        disconnect(Connection);
    FConnections.clear();
    FList = AList;
    FKeyField = AKeyField;
    FColumns = AColumns;
    if (FList) {
        const auto Changed = [this] { Rebuild(); };
        FConnections << connect(FList, &TQuery::activeChanged, this, Changed)
                     << connect(FList, &TQuery::dataReset, this, Changed)
                     << connect(FList, &TQuery::rowChanged, this, Changed);
    }
    // Rebuild runs even for a null AList, which leaves the model with no rows.
    Rebuild();
}

bool TLookupListModel::HasCaptions() const
{
    for (const TLookupColumn& Column : FColumns) {
        if (!Column.Caption.isEmpty())
            return true;
    }
    return false;
}

QString TLookupListModel::KeyText(const QVariant& AKey)
{
    if (IsNullValue(AKey))
        return QString();
    // Text keys compare as the query's Locate does: letter case ignored.
    if (AKey.metaType().id() == QMetaType::QString)
        return AKey.toString().toLower();
    // Other non-text keys use their shown text. A Boolean key becomes "True" or "False" here, in
    // its original case.
    return ShownValueText(AKey);
}

void TLookupListModel::Rebuild()
{
    // The reset brackets the whole rebuild. A TLookupFilterModel on this list refilters when it
    // sees modelReset.
    beginResetModel();
    FKeys.clear();
    FTexts.clear();
    FFolded.clear();
    FRowOfKey.clear();
    FRowOfNumber.clear();
    // Both lookup caches are cleared and rebuilt lazily on the next search, not here.
    FKeyIndexBuilt = false;
    if (FList && FList->Active()) {
        const TField* Key = FList->FindField(FKeyField);
        QVector<int> ColumnFields;
        for (const TLookupColumn& Column : std::as_const(FColumns)) {
            const TField* Field = FList->FindField(Column.FieldName);
            // A list column whose field the query lacks keeps -1, and its cells show empty text.
            ColumnFields.append(Field ? Field->Index() : -1);
        }
        const int Rows = FList->RecordCount();
        const int Columns = FColumns.size();
        FKeys.reserve(Rows);
        // FTexts is flat, with Columns entries per row. For example, with 3 columns, row 2 column
        // 1 sits at index 2*3+1 = 7.
        FTexts.reserve(Rows * Columns);
        for (int Row = 0; Row < Rows; ++Row) {
            // Without the key field every key is null, so no row can ever be found by key.
            const QVariant KeyValue = Key ? FList->ValueAt(Row, Key->Index()) : QVariant();
            FKeys.append(KeyValue);
            for (int Column = 0; Column < Columns; ++Column) {
                const int Field = ColumnFields.at(Column);
                FTexts.append(Field >= 0 ? ShownValueText(FList->ValueAt(Row, Field)) : QString());
            }
        }
    }
    endResetModel();
}

void TLookupListModel::EnsureFolded() const
{
    // Equal sizes mean the folded copy matches the current texts. Rebuild empties FFolded, and the
    // next call refills it.
    if (FFolded.size() == FTexts.size())
        return;
    FFolded.clear();
    FFolded.reserve(FTexts.size());
    for (const QString& Text : FTexts)
        FFolded.append(Text.toLower());
}

void TLookupListModel::EnsureKeyIndex() const
{
    if (FKeyIndexBuilt)
        return;
    // The flag is set before filling, and Rebuild clears it, so the index is built once per
    // snapshot.
    FKeyIndexBuilt = true;
    for (int Row = 0; Row < FKeys.size(); ++Row) {
        const QVariant& KeyValue = FKeys.at(Row);
        if (IsIntegerKey(KeyValue)) {
            // When a key is duplicated, the first row with it wins, here and in FRowOfKey.
            if (!FRowOfNumber.contains(KeyValue.toLongLong()))
                FRowOfNumber.insert(KeyValue.toLongLong(), Row);
        } else {
            const QString KeyString = KeyText(KeyValue);
            // Null keys give a null string and are left out of the index.
            if (!KeyString.isNull() && !FRowOfKey.contains(KeyString))
                FRowOfKey.insert(KeyString, Row);
        }
    }
}

int TLookupListModel::RowOfKey(const QVariant& AKey) const
{
    if (IsNullValue(AKey))
        return -1;
    EnsureKeyIndex();
    // A key is found by its text (letter case ignored); integer keys are kept
    // by value, which finds the same rows: an integer's text is its decimal form.
    if (IsIntegerKey(AKey)) {
        // An integer key missing from FRowOfNumber still goes on to the text index, which holds
        // rows whose key is text such as "5".
        const auto Found = FRowOfNumber.constFind(AKey.toLongLong());
        if (Found != FRowOfNumber.constEnd())
            return Found.value();
    }
    const QString KeyString = KeyText(AKey);
    if (KeyString.isNull())
        return -1;
    const auto Found = FRowOfKey.constFind(KeyString);
    if (Found != FRowOfKey.constEnd())
        return Found.value();
    // A text key can find an integer-keyed row. The round trip rejects forms whose decimal text
    // differs: "042" parses to 42, but "42" != "042", so the result is -1.
    if (!FRowOfNumber.isEmpty()) {
        bool Ok = false;
        const qlonglong Number = KeyString.toLongLong(&Ok);
        if (Ok && QString::number(Number) == KeyString)
            return FRowOfNumber.value(Number, -1);
    }
    return -1;
}

int TLookupListModel::RowOfText(const QString& AText, int AColumn) const
{
    if (AColumn < 0 || AColumn >= FColumns.size())
        return -1;
    EnsureFolded();
    const QString Folded = AText.toLower();
    // This is a linear scan for an exact match of the whole folded text, not a substring match. It
    // returns the first matching row.
    for (int Row = 0; Row < FKeys.size(); ++Row) {
        if (FFolded.at(Row * FColumns.size() + AColumn) == Folded)
            return Row;
    }
    return -1;
}

QVariant TLookupListModel::KeyAt(int ARow) const
{
    return ARow >= 0 && ARow < FKeys.size() ? FKeys.at(ARow) : QVariant();
}

QString TLookupListModel::TextAt(int ARow, int AColumn) const
{
    if (ARow < 0 || ARow >= FKeys.size() || AColumn < 0 || AColumn >= FColumns.size())
        return QString();
    return FTexts.at(ARow * FColumns.size() + AColumn);
}

const QString& TLookupListModel::FoldedTextAt(int ARow, int AColumn) const
{
    EnsureFolded();
    // There is no bounds check here. Callers must pass a row below rowCount() and a column below
    // columnCount(), as Refilter does.
    return FFolded.at(ARow * FColumns.size() + AColumn);
}

QString TLookupListModel::TextOfKey(const QVariant& AKey, int AColumn) const
{
    return TextAt(RowOfKey(AKey), AColumn);
}

QVariant TLookupListModel::ValueAt(int ARow, const QString& AFieldName) const
{
    // The value is read from the query itself rather than from the snapshot, so any field is
    // available, not only the shown columns.
    if (!FList || !FList->Active() || ARow < 0 || ARow >= FList->RecordCount())
        return QVariant();
    const TField* Field = FList->FindField(AFieldName);
    return Field ? FList->ValueAt(ARow, Field->Index()) : QVariant();
}

int TLookupListModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FKeys.size();
}

int TLookupListModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FColumns.size();
}

QVariant TLookupListModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid())
        return QVariant();
    if (ARole == Qt::DisplayRole)
        return TextAt(AIndex.row(), AIndex.column());
    if (ARole == Qt::TextAlignmentRole) {
        // Alignment follows the type of the query's raw value, not the shown text.
        const QVariant Value = ValueAt(AIndex.row(), FColumns.at(AIndex.column()).FieldName);
        return IsNumber(Value) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return QVariant();
}

QVariant TLookupListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    // Captions are only given for horizontal headers. Vertical headers get nothing.
    if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 && ASection < FColumns.size())
        return FColumns.at(ASection).Caption;
    return QVariant();
}

// ---------------------------------------------------------------------------

TLookupFilterModel::TLookupFilterModel(QObject* AParent)
    : QAbstractTableModel(AParent)
{
}

void TLookupFilterModel::SetSourceList(TLookupListModel* AList)
{
    // Every connection from the old list to this model is cut before the new list is attached.
    if (FList)
        disconnect(FList, nullptr, this, nullptr);
    FList = AList;
    if (FList) {
        // A rebuilt source list renumbers its rows, so the row list is made again with the same
        // filter and sort.
        connect(FList, &QAbstractItemModel::modelReset, this, &TLookupFilterModel::Refilter);
        connect(FList, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    Refilter();
}

void TLookupFilterModel::SetFilter(const QString& AText, int AColumn)
{
    // An unchanged filter causes no reset, so the view keeps its current row and scroll position.
    if (AText == FFilterText && AColumn == FFilterColumn)
        return;
    FFilterText = AText;
    FFoldedFilter = AText.toLower();
    FFilterColumn = AColumn;
    Refilter();
}

void TLookupFilterModel::Refilter()
{
    beginResetModel();
    FRows.clear();
    const int Count = FList ? FList->rowCount() : 0;
    // An empty filter, or a column out of range, leaves every source row in the view.
    const bool Narrow = !FFoldedFilter.isEmpty() && FList && FFilterColumn >= 0
                        && FFilterColumn < FList->columnCount();
    FRows.reserve(Narrow ? 64 : Count);
    for (int Row = 0; Row < Count; ++Row) {
        // Matching is a case-folded substring test. For example, the filter "ab" keeps "Cabin".
        if (!Narrow || FList->FoldedTextAt(Row, FFilterColumn).contains(FFoldedFilter))
            FRows.append(Row);
    }
    if (FSortColumn >= 0 && FList && FSortColumn < FList->columnCount()) {
        const int Column = FSortColumn;
        const bool Descending = FSortOrder == Qt::DescendingOrder;
        TLookupListModel* List = FList;
        std::stable_sort(FRows.begin(), FRows.end(), [List, Column, Descending](int A, int B) {
            const QString& TextA = List->FoldedTextAt(A, Column);
            const QString& TextB = List->FoldedTextAt(B, Column);
            bool OkA = false;
            bool OkB = false;
            const qlonglong NumberA = TextA.toLongLong(&OkA);
            const qlonglong NumberB = TextB.toLongLong(&OkB);
            // When both texts parse as integers they compare by value, so "9" comes before "10".
            // Otherwise the folded texts compare as strings, so "10a" comes before "9".
            const int Order = (OkA && OkB) ? (NumberA < NumberB ? -1 : (NumberA > NumberB ? 1 : 0))
                                           : TextA.compare(TextB);
            // stable_sort keeps the list's order among equal texts, and the order is inverted for
            // a descending sort.
            return Descending ? Order > 0 : Order < 0;
        });
    }
    endResetModel();
}

int TLookupFilterModel::SourceRow(int ARow) const
{
    // Out-of-range rows map to -1.
    return ARow >= 0 && ARow < FRows.size() ? FRows.at(ARow) : -1;
}

int TLookupFilterModel::RowOfSource(int ASourceRow) const
{
    // This is a linear search. It gives -1 when the source row has been filtered out.
    return ASourceRow < 0 ? -1 : int(FRows.indexOf(ASourceRow));
}

int TLookupFilterModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FRows.size();
}

int TLookupFilterModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() || !FList ? 0 : FList->columnCount();
}

QVariant TLookupFilterModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid() || !FList)
        return QVariant();
    // An out-of-range row maps to -1, which gives an invalid source index, and the source's data()
    // returns an empty value for it.
    return FList->data(FList->index(SourceRow(AIndex.row()), AIndex.column()), ARole);
}

QVariant TLookupFilterModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    return FList ? FList->headerData(ASection, AOrientation, ARole) : QVariant();
}

void TLookupFilterModel::sort(int AColumn, Qt::SortOrder AOrder)
{
    // The sort column and order are stored, so every later narrowing keeps the same sort.
    FSortColumn = AColumn;
    FSortOrder = AOrder;
    Refilter();
}

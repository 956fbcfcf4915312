// The grid's column model over a query model.
#include "untDbGridModel.h"

#include "untQueryModel.h"

// Resets are passed on as they come, and a source change is widened to every grid column of the
// changed rows, because grid columns find their source columns by field name and not by position;
// for example, source rows 3 to 5 changing emits cells (3,0) to (5,n-1).
TDBGridModel::TDBGridModel(TQueryModel* ASource, QObject* AParent)
    : QAbstractTableModel(AParent), FSource(ASource)
{
    connect(FSource, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(FSource, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    connect(FSource, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
                // With no columns, FColumns.size() - 1 would be -1 and the corner index invalid,
                // so nothing is emitted then.
                if (!FColumns.isEmpty())
                    emit dataChanged(index(ATopLeft.row(), 0), index(ABottomRight.row(), FColumns.size() - 1));
            });
}

void TDBGridModel::AddColumn(const TGridColumn& AColumn)
{
    // The new column's index is captured by the list's reset handler; it stays right because
    // columns are only ever appended here.
    const int Index = FColumns.size();
    TLookupListModel* List = nullptr;
    if (AColumn.Editor == TGridEditorKind::Lookup) {
        // The list is parented to this model and so is deleted with it; only lookup columns get
        // one.
        List = new TLookupListModel(this);
        List->SetListSource(AColumn.ListSource, AColumn.KeyField, AColumn.ListColumns);
        // A refreshed list may show other texts for the same keys.
        connect(List, &QAbstractItemModel::modelReset, this, [this, Index] {
            if (rowCount() > 0)
                emit dataChanged(index(0, Index), index(rowCount() - 1, Index), {Qt::DisplayRole});
        });
    }
    // Both lists grow inside one insert bracket, so FColumns and FLists keep the same length and
    // views see the column only when both hold it.
    beginInsertColumns(QModelIndex(), Index, Index);
    FColumns.append(AColumn);
    FLists.append(List);
    endInsertColumns();
}

// Names match exactly, case included; the first match wins and -1 means none.
int TDBGridModel::IndexOfColumn(const QString& AName) const
{
    for (int I = 0; I < FColumns.size(); ++I) {
        if (FColumns.at(I).Name == AName)
            return I;
    }
    return -1;
}

int TDBGridModel::IndexOfField(const QString& AFieldName) const
{
    for (int I = 0; I < FColumns.size(); ++I) {
        // Field names, unlike column names, match regardless of case.
        if (FColumns.at(I).FieldName.compare(AFieldName, Qt::CaseInsensitive) == 0)
            return I;
    }
    return -1;
}

int TDBGridModel::SourceColumn(int AColumn) const
{
    // An out-of-range grid column gives -1; otherwise the source is asked afresh by field name on
    // each call.
    if (AColumn < 0 || AColumn >= FColumns.size())
        return -1;
    return FSource->ColumnOf(FColumns.at(AColumn).FieldName);
}

int TDBGridModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FSource->rowCount();
}

int TDBGridModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FColumns.size();
}

QVariant TDBGridModel::data(const QModelIndex& AIndex, int ARole) const
{
    // An invalid index has column -1, which SourceColumn already maps to -1, so both cases end in
    // the same empty answer.
    const int Source = SourceColumn(AIndex.column());
    if (!AIndex.isValid() || Source < 0)
        return QVariant();
    const TGridColumn& Column = FColumns.at(AIndex.column());
    const QModelIndex SourceIndex = FSource->index(AIndex.row(), Source);
    switch (ARole) {
    case Qt::DisplayRole:
        switch (Column.Editor) {
        case TGridEditorKind::Text:
            return ShownValueText(FSource->data(SourceIndex, Qt::DisplayRole));
        case TGridEditorKind::Lookup:
            // A lookup cell holds a key (EditRole); its list turns that key into the text of its
            // ListFieldIndex column. FLists has a list here because AddColumn makes one for every
            // lookup column.
            return FLists.at(AIndex.column())->TextOfKey(FSource->data(SourceIndex, Qt::EditRole),
                                                         Column.ListFieldIndex);
        case TGridEditorKind::CheckBox:
            return QVariant();  // a check cell shows its state, no text
        }
        return QVariant();
    case Qt::CheckStateRole: {
        if (Column.Editor != TGridEditorKind::CheckBox)
            return QVariant();
        const QVariant Value = FSource->data(SourceIndex, Qt::EditRole);
        // A null value is partly checked; otherwise toBool decides, so 0 gives Unchecked and 1
        // gives Checked.
        return IsNullValue(Value) ? Qt::PartiallyChecked : (Value.toBool() ? Qt::Checked : Qt::Unchecked);
    }
    case Qt::EditRole:
        return FSource->data(SourceIndex, Qt::EditRole);
    case Qt::TextAlignmentRole: {
        // Only text cells of integer or auto-increment fields are right-aligned; a field the query
        // does not have gives a null pointer and the default alignment.
        const TField* Field = FSource->Query()->Fields().value(Source);
        if (Column.Editor == TGridEditorKind::Text && Field
            && (Field->Kind() == TFieldKind::Integer || Field->Kind() == TFieldKind::AutoInc))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    }
    default:
        return QVariant();
    }
}

QString TDBGridModel::ShownText(const QModelIndex& AIndex) const
{
    // Check cells have no display text, so their raw value is turned into text instead.
    if (AIndex.isValid() && FColumns.at(AIndex.column()).Editor == TGridEditorKind::CheckBox)
        return ShownValueText(data(AIndex, Qt::EditRole));
    return data(AIndex, Qt::DisplayRole).toString();
}

bool TDBGridModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    const int Source = SourceColumn(AIndex.column());
    if (!AIndex.isValid() || Source < 0)
        return false;
    QVariant Value = AValue;
    // A check change is refused for non-check columns, for a partly checked state and for cells
    // that are not editable; otherwise Qt::Checked becomes true and Qt::Unchecked false.
    if (ARole == Qt::CheckStateRole) {
        // Checked or unchecked, where the cell may be changed; nothing makes it null.
        const int State = AValue.toInt();
        if (FColumns.at(AIndex.column()).Editor != TGridEditorKind::CheckBox || State == Qt::PartiallyChecked
            || !(flags(AIndex) & Qt::ItemIsEditable))
            return false;
        Value = QVariant(State == Qt::Checked);
    } else if (ARole != Qt::EditRole) {
        return false;
    }
    return FSource->setData(FSource->index(AIndex.row(), Source), Value, Qt::EditRole);
}

QVariant TDBGridModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= FColumns.size())
        return QVariant();
    if (ARole == Qt::DisplayRole) {
        const TGridColumn& Column = FColumns.at(ASection);
        // An empty caption falls back to the field name.
        return Column.Caption.isEmpty() ? Column.FieldName : Column.Caption;
    }
    return QVariant();
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // A check cell is user-checkable even when read-only; setData then refuses it through the
    // editable flag.
    if (FColumns.at(AIndex.column()).Editor == TGridEditorKind::CheckBox)
        Flags |= Qt::ItemIsUserCheckable;
    const int Source = SourceColumn(AIndex.column());
    // Editable needs both the column's own Editable setting and an editable source cell.
    if (Source >= 0 && FColumns.at(AIndex.column()).Editable
        && (FSource->flags(FSource->index(AIndex.row(), Source)) & Qt::ItemIsEditable))
        Flags |= Qt::ItemIsEditable;
    return Flags;
}

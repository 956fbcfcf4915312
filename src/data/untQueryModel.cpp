// Adapter from TQuery to Qt's model/view.
#include "untQueryModel.h"

#include "untDataError.h"
#include "untQuery.h"

TQueryModel::TQueryModel(TQuery* AQuery, QObject* AParent)
    : QAbstractTableModel(AParent), FQuery(AQuery)
{
    connect(FQuery, &TQuery::activeChanged, this, [this] { Reset(); });
    connect(FQuery, &TQuery::dataReset, this, [this] { Reset(); });
    connect(FQuery, &TQuery::fieldValueChanged, this, [this](int ARow, int AField) {
        const QModelIndex Changed = index(ARow, AField);
        emit dataChanged(Changed, Changed);
    });
    connect(FQuery, &TQuery::rowChanged, this, [this](int ARow) {
        if (ARow >= 0 && columnCount() > 0)
            emit dataChanged(index(ARow, 0), index(ARow, columnCount() - 1));
    });
}

void TQueryModel::Reset()
{
    beginResetModel();
    endResetModel();
}

int TQueryModel::ColumnOf(const QString& AFieldName) const
{
    const TField* Field = FQuery->FindField(AFieldName);
    return Field ? FQuery->Fields().indexOf(const_cast<TField*>(Field)) : -1;
}

int TQueryModel::rowCount(const QModelIndex& AParent) const
{
    if (AParent.isValid() || !FQuery->Active())
        return 0;
    return FQuery->RecordCount();
}

int TQueryModel::columnCount(const QModelIndex& AParent) const
{
    if (AParent.isValid())
        return 0;
    return FQuery->Fields().size();
}

QVariant TQueryModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid() || (ARole != Qt::DisplayRole && ARole != Qt::EditRole))
        return QVariant();
    const QVariant Value = FQuery->ValueAt(AIndex.row(), AIndex.column());
    if (!Value.isValid() || Value.isNull())
        return QVariant();
    return Value;
}

bool TQueryModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    if (!AIndex.isValid() || ARole != Qt::EditRole)
        return false;
    try {
        if (AIndex.row() != FQuery->RecNo())
            FQuery->MoveTo(AIndex.row());
        FQuery->Fields().at(AIndex.column())->SetValue(AValue);
        FLastError.clear();
        return true;
    } catch (const TDataError& Error) {
        FLastError = Error.Message();
        emit editFailed(FLastError);
        return false;
    }
}

QVariant TQueryModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0
        && ASection < FQuery->Fields().size())
        return FQuery->Fields().at(ASection)->FieldName();
    return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
}

Qt::ItemFlags TQueryModel::flags(const QModelIndex& AIndex) const
{
    Qt::ItemFlags Flags = QAbstractTableModel::flags(AIndex);
    if (AIndex.isValid() && FQuery->Writable()
        && !FQuery->Fields().at(AIndex.column())->ReadOnly())
        Flags |= Qt::ItemIsEditable;
    return Flags;
}

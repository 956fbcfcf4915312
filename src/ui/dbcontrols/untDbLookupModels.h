// The models behind the lookup boxes, without widgets: the rows of a list
// query with their keys and shown texts (TLookupListModel), and the drop-down's
// narrowed and sorted view of them (TLookupFilterModel). The grid's lookup
// columns share them.
#pragma once

#include "untQuery.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>

// The text a list entry or a grid cell shows for a value: "" for null, "True"
// or "False" for a Boolean, else its text.
QString ShownValueText(const QVariant& AValue);
// Whether two keys are the same: both null, or the same text (letter case
// ignored when either is text).
bool SameLookupKey(const QVariant& A, const QVariant& B);

struct TLookupColumn
{
    QString FieldName;
    QString Caption;  // the drop-down's column header; none shown when all are empty
};

// The rows of a list query as the lookup boxes need them: keys, the texts of the
// list columns, and an index from key to row. Rebuilt whenever the query is
// opened, closed or changed, so reopening the list (a refresh) is followed.
class TLookupListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TLookupListModel(QObject* AParent = nullptr);

    void SetListSource(TQuery* AList, const QString& AKeyField, const QList<TLookupColumn>& AColumns);
    TQuery* ListSource() const { return FList; }
    const QString& KeyField() const { return FKeyField; }
    const QList<TLookupColumn>& Columns() const { return FColumns; }
    bool HasCaptions() const;

    // The row whose key equals AKey (text without regard to letter case); -1.
    int RowOfKey(const QVariant& AKey) const;
    // The first row whose text in AColumn equals AText, letter case ignored; -1.
    int RowOfText(const QString& AText, int AColumn) const;
    QVariant KeyAt(int ARow) const;
    QString TextAt(int ARow, int AColumn) const;
    // The text in lower case, for narrowing and searching.
    const QString& FoldedTextAt(int ARow, int AColumn) const;
    // The text shown for a key ("" when no entry has it).
    QString TextOfKey(const QVariant& AKey, int AColumn) const;
    // A field of the list query in the given row (any field, not only the shown ones).
    QVariant ValueAt(int ARow, const QString& AFieldName) const;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

    void Rebuild();

private:
    static QString KeyText(const QVariant& AKey);
    // The lower-case texts are made when first asked for: only narrowing and
    // searching by text need them, and lists of thousands are reopened often.
    void EnsureFolded() const;
    // Likewise the rows by key, made at the first search: the window opens
    // with lists of thousands that no key is looked up in yet.
    void EnsureKeyIndex() const;

    QPointer<TQuery> FList;
    QString FKeyField;
    QList<TLookupColumn> FColumns;
    QVector<QVariant> FKeys;
    QVector<QString> FTexts;   // row by row, one per column
    mutable QVector<QString> FFolded;
    mutable bool FKeyIndexBuilt = false;
    mutable QHash<QString, int> FRowOfKey;
    // Integer keys by their value, which spares making a text of each.
    mutable QHash<qlonglong, int> FRowOfNumber;
    QList<QMetaObject::Connection> FConnections;
};

// The drop-down's view of a TLookupListModel: the rows that match the typed
// text, in the list's order or sorted by a column. Narrowing makes a new row
// list and resets the view once, which stays fast for thousands of entries.
class TLookupFilterModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TLookupFilterModel(QObject* AParent = nullptr);

    void SetSourceList(TLookupListModel* AList);
    TLookupListModel* SourceList() const { return FList; }
    // Rows whose text in AColumn contains AText (letter case ignored); "" for all.
    void SetFilter(const QString& AText, int AColumn);
    const QString& FilterText() const { return FFilterText; }

    int SourceRow(int ARow) const;
    int RowOfSource(int ASourceRow) const;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    void sort(int AColumn, Qt::SortOrder AOrder = Qt::AscendingOrder) override;

private:
    void Refilter();

    QPointer<TLookupListModel> FList;
    QString FFilterText;
    QString FFoldedFilter;
    int FFilterColumn = 0;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    QVector<int> FRows;
};

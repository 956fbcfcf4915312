// The grid's columns over a query model, without widgets: which field each
// column shows, its header, its editor kind and flags, and the text of each
// cell as shown.
#pragma once

#include "untDbLookupModels.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

class TQueryModel;

enum class TGridEditorKind { Text, CheckBox, Lookup };

struct TGridColumn
{
    QString Name;        // the column's name (grid view and field)
    QString FieldName;
    QString Caption;     // header; the field name when empty
    int Width = -1;      // -1: the toolkit's default
    TGridEditorKind Editor = TGridEditorKind::Text;
    bool Editable = true;
    bool Focusable = true;
    // Lookup columns: the list, its key and the columns of the drop-down.
    TQuery* ListSource = nullptr;
    QString KeyField;
    QList<TLookupColumn> ListColumns;
    int ListFieldIndex = 0;  // the list column whose text the cell shows
};

// The grid's columns over a TQueryModel: their order, headers and flags, and
// what each cell shows: a text cell its text, a lookup cell the text of its
// list entry (Qt::DisplayRole), a check cell its state (Qt::CheckStateRole,
// null being partly checked). Views, keyboard search, copying and assistive
// technology read them from here; the delegates only draw them.
class TDBGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TDBGridModel(TQueryModel* ASource, QObject* AParent = nullptr);

    TQueryModel* Source() const { return FSource; }
    void AddColumn(const TGridColumn& AColumn);
    // The list behind a lookup column; nullptr for other columns.
    TLookupListModel* ListOf(int AColumn) const { return FLists.value(AColumn); }
    // A cell as text, as shown: a check cell as "True" or "False" ("" for null).
    QString ShownText(const QModelIndex& AIndex) const;
    const TGridColumn& Column(int AIndex) const { return FColumns.at(AIndex); }
    int ColumnCount() const { return FColumns.size(); }
    int IndexOfColumn(const QString& AName) const;
    int IndexOfField(const QString& AFieldName) const;
    // The query's field index behind a grid column; -1 when the query has none.
    int SourceColumn(int AColumn) const;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

private:
    TQueryModel* FSource;
    QList<TGridColumn> FColumns;
    QList<TLookupListModel*> FLists;  // per column; nullptr where it is no lookup
};

// TQueryModel: a TQuery as a Qt table model, for grids and widget mappers. It
// shows the query's static rows and stores edits into the current row; it never
// writes to the database (only the query's Post does).
#pragma once

#include <QAbstractTableModel>
#include <QString>

class TQuery;

class TQueryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TQueryModel(TQuery* AQuery, QObject* AParent = nullptr);

    TQuery* Query() const { return FQuery; }
    // The column of a field, letter case ignored; -1 if the query has none.
    int ColumnOf(const QString& AFieldName) const;
    // The message of the last edit the query refused ("" after one it took).
    const QString& LastError() const { return FLastError; }

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

signals:
    // An edit that the query refused (a value its field cannot take, or a post
    // of the row being left that the server refused). Qt's views cannot carry
    // exceptions, so the window learns of it here and shows it.
    void editFailed(const QString& AMessage);

private:
    void Reset();

    TQuery* FQuery;
    QString FLastError;
};

// TDBDataSource and TFieldDataLink: how a data-bound control follows the current
// row of a query and stores its value into that row. A control shows its field
// whenever the query announces a change, remembers an edit the administrator
// made, and stores it when asked (focus loss, a pick, or the data source's
// UpdateRecord before the row is posted). Storing never writes to the database.
#pragma once

#include "untQuery.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

class QWidget;
class TFieldDataLink;

// The bridge between one query and the controls bound to it.
class TDBDataSource : public QObject
{
    Q_OBJECT
public:
    explicit TDBDataSource(QObject* AParent = nullptr);
    explicit TDBDataSource(TQuery* ADataSet, QObject* AParent = nullptr);

    TQuery* DataSet() const { return FDataSet; }
    void SetDataSet(TQuery* ADataSet);

    // Every bound control that holds a change not yet stored stores it; the
    // first refusal is thrown (TDataError) and the controls after it keep theirs.
    void UpdateRecord();
    // Whether a bound control holds a change not yet stored into the row.
    bool EditorsModified() const;
    // Whether the row holds a change not yet written: stored or still in an editor.
    bool PendingChange() const;

signals:
    void dataSetChanged();
    // The pending-change state may have changed (an editor, the row's state or values).
    void pendingChanged();

private:
    friend class TFieldDataLink;
    void AddLink(TFieldDataLink* ALink);
    void RemoveLink(TFieldDataLink* ALink);

    QPointer<TQuery> FDataSet;
    QList<TFieldDataLink*> FLinks;
    QList<QMetaObject::Connection> FConnections;
};

// The link of one control to one field of a data source's query.
class TFieldDataLink : public QObject
{
    Q_OBJECT
public:
    explicit TFieldDataLink(QWidget* AControl);
    ~TFieldDataLink() override;

    QWidget* Control() const { return FControl; }

    TDBDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDBDataSource* ADataSource);
    const QString& FieldName() const { return FFieldName; }
    void SetFieldName(const QString& AFieldName);

    TQuery* DataSet() const;
    // The bound field while its query is open; nullptr otherwise. Looked up by
    // name each time: a query without declared fields makes them anew per opening.
    TField* Field() const;
    // The query is open and has a current row.
    bool HasRow() const;
    // A current row whose field may be changed.
    bool CanModify() const;
    // The field's value in the current row; an invalid QVariant without one.
    QVariant FieldValue() const;
    // The field's value as an editor shows it ("" for null or without a row).
    QString FieldText() const;

    // Whether the control holds a change not yet stored.
    bool Modified() const { return FModified; }
    // The administrator changed the control: the row goes into edit state (the
    // first change only) and the control counts as modified. Throws when the
    // row cannot be edited.
    void Modify();
    // As Modify, but a refusal is shown in the error box and the control shows
    // the row's value again. False then.
    bool TryModify();
    // Stores a held change through OnUpdateData; throws its refusal, in which
    // case the control keeps its change.
    void UpdateRecord();
    // As UpdateRecord, but a refusal is shown in the error box and the control
    // goes back to the row's value. False when that happened.
    bool TryUpdateRecord();
    // Drops the control's change and shows the row's value again.
    void Reset();
    // Stores AValue into the field at once (a click, a pick), marking the row as
    // edited; a refusal is shown and the control shows the row's value. False then.
    bool StoreNow(const QVariant& AValue);

    // Shows the field's value (and whether it can be edited) in the control.
    std::function<void()> OnDataChange;
    // Stores the control's value into the field (Field()->SetValue); may throw.
    std::function<void()> OnUpdateData;

signals:
    void modifiedChanged(bool AModified);

private:
    void Connect();
    void Disconnect();
    void DataChanged();
    void SetModified(bool AModified);

    QWidget* FControl;
    QPointer<TDBDataSource> FDataSource;
    QString FFieldName;
    bool FModified = false;
    bool FStoring = false;
    // What the control last showed: an opening announces the new row twice
    // (opened, row changed), and the second changes nothing.
    bool FShownActive = false;
    int FShownRow = -1;
    int FShownState = -1;
    QList<QMetaObject::Connection> FConnections;
};

// What every data-bound control has: its link to a field, and the field's name,
// which each control also declares as its DataField property for the forms.
class TFieldBound
{
public:
    TFieldDataLink* DataLink() const { return FDataLink; }
    QString DataField() const { return FDataLink->FieldName(); }
    void SetDataField(const QString& AFieldName) { FDataLink->SetFieldName(AFieldName); }
    void SetDataSource(TDBDataSource* ADataSource) { FDataLink->SetDataSource(ADataSource); }

protected:
    explicit TFieldBound(QWidget* AControl) : FDataLink(new TFieldDataLink(AControl)) {}
    ~TFieldBound() = default;

    TFieldDataLink* const FDataLink;   // owned by the control, as its child
};

// Shows a failure that a control caught (a refused value) in the error box, once
// control is back in the event loop.
void ShowControlError(const QString& AMessage, QWidget* AControl);
// The message of the exception being handled (call inside a catch block).
QString CurrentExceptionMessage();

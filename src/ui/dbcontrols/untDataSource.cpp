// Data sources and field links of the data-bound controls.
#include "untDataSource.h"

#include "untDataError.h"
#include "untMessages.h"
#include "untQuery.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <exception>

TDBDataSource::TDBDataSource(QObject* AParent)
    : QObject(AParent)
{
}

TDBDataSource::TDBDataSource(TQuery* ADataSet, QObject* AParent)
    : QObject(AParent)
{
    SetDataSet(ADataSet);
}

void TDBDataSource::SetDataSet(TQuery* ADataSet)
{
    if (FDataSet == ADataSet)
        return;
    for (const QMetaObject::Connection& Connection : std::as_const(FConnections))
        disconnect(Connection);
    FConnections.clear();
    FDataSet = ADataSet;
    if (FDataSet) {
        const auto Pending = [this] { emit pendingChanged(); };
        FConnections << connect(FDataSet, &TQuery::activeChanged, this, Pending)
                     << connect(FDataSet, &TQuery::stateChanged, this, Pending)
                     << connect(FDataSet, &TQuery::fieldValueChanged, this, Pending)
                     << connect(FDataSet, &TQuery::rowChanged, this, Pending)
                     << connect(FDataSet, &TQuery::dataReset, this, Pending);
    }
    emit dataSetChanged();
    emit pendingChanged();
}

void TDBDataSource::UpdateRecord()
{
    // A copy: storing may make a control rebind.
    const QList<TFieldDataLink*> Links = FLinks;
    for (TFieldDataLink* Link : Links) {
        if (FLinks.contains(Link))
            Link->UpdateRecord();
    }
}

bool TDBDataSource::EditorsModified() const
{
    for (const TFieldDataLink* Link : FLinks) {
        if (Link->Modified())
            return true;
    }
    return false;
}

bool TDBDataSource::PendingChange() const
{
    if (!FDataSet)
        return false;
    const TDataSetState State = FDataSet->State();
    if (State != TDataSetState::Edit && State != TDataSetState::Insert)
        return false;
    return FDataSet->Modified() || EditorsModified();
}

void TDBDataSource::AddLink(TFieldDataLink* ALink)
{
    if (FLinks.contains(ALink))
        return;
    FLinks.append(ALink);
    connect(ALink, &TFieldDataLink::modifiedChanged, this, &TDBDataSource::pendingChanged);
}

void TDBDataSource::RemoveLink(TFieldDataLink* ALink)
{
    FLinks.removeAll(ALink);
    disconnect(ALink, nullptr, this, nullptr);
}

TFieldDataLink::TFieldDataLink(QWidget* AControl)
    : QObject(AControl), FControl(AControl)
{
}

TFieldDataLink::~TFieldDataLink()
{
    if (FDataSource)
        FDataSource->RemoveLink(this);
}

void TFieldDataLink::SetDataSource(TDBDataSource* ADataSource)
{
    if (FDataSource == ADataSource)
        return;
    Disconnect();
    if (FDataSource)
        FDataSource->RemoveLink(this);
    FDataSource = ADataSource;
    if (FDataSource)
        FDataSource->AddLink(this);
    Connect();
    DataChanged();
}

void TFieldDataLink::SetFieldName(const QString& AFieldName)
{
    if (FFieldName == AFieldName)
        return;
    FFieldName = AFieldName;
    DataChanged();
}

TQuery* TFieldDataLink::DataSet() const
{
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

TField* TFieldDataLink::Field() const
{
    TQuery* Query = DataSet();
    if (!Query || !Query->Active() || FFieldName.isEmpty())
        return nullptr;
    return Query->FindField(FFieldName);
}

bool TFieldDataLink::HasRow() const
{
    TQuery* Query = DataSet();
    return Query && Query->Active() && Query->RecNo() >= 0;
}

bool TFieldDataLink::CanModify() const
{
    const TField* F = Field();
    return F && HasRow() && DataSet()->Writable() && !F->ReadOnly();
}

QVariant TFieldDataLink::FieldValue() const
{
    const TField* F = Field();
    if (!F || !HasRow())
        return QVariant();
    return F->Value();
}

QString TFieldDataLink::FieldText() const
{
    const TField* F = Field();
    if (!F || !HasRow())
        return QString();
    return F->AsString();
}

void TFieldDataLink::Modify()
{
    if (FModified)
        return;
    TQuery* Query = DataSet();
    if (!Query || !CanModify())
        throw TDataError(QStringLiteral("Cannot modify a field without a current row (%1)").arg(FFieldName));
    Query->Edit();
    SetModified(true);
}

void TFieldDataLink::UpdateRecord()
{
    if (!FModified)
        return;
    if (OnUpdateData) {
        FStoring = true;
        try {
            OnUpdateData();
        } catch (...) {
            FStoring = false;
            throw;
        }
        FStoring = false;
    }
    SetModified(false);
    // The row may hold the value in another form (text cut to the field's length).
    DataChanged();
}

bool TFieldDataLink::TryModify()
{
    try {
        Modify();
        return true;
    } catch (...) {
        const QString Message = CurrentExceptionMessage();
        Reset();
        ShowControlError(Message, FControl);
        return false;
    }
}

bool TFieldDataLink::TryUpdateRecord()
{
    try {
        UpdateRecord();
        return true;
    } catch (...) {
        const QString Message = CurrentExceptionMessage();
        Reset();
        ShowControlError(Message, FControl);
        return false;
    }
}

void TFieldDataLink::Reset()
{
    SetModified(false);
    DataChanged();
}

bool TFieldDataLink::StoreNow(const QVariant& AValue)
{
    try {
        TField* F = Field();
        if (!F || !CanModify())
            throw TDataError(QStringLiteral("Cannot modify a field without a current row (%1)").arg(FFieldName));
        FStoring = true;
        F->SetValue(AValue);
        FStoring = false;
        SetModified(false);
        DataChanged();
        return true;
    } catch (...) {
        FStoring = false;
        const QString Message = CurrentExceptionMessage();
        Reset();
        ShowControlError(Message, FControl);
        return false;
    }
}

void TFieldDataLink::Connect()
{
    TQuery* Query = DataSet();
    if (FDataSource)
        FConnections << connect(FDataSource, &TDBDataSource::dataSetChanged, this, [this] {
            Disconnect();
            Connect();
            Reset();
        });
    if (!Query)
        return;
    const auto Changed = [this] { Reset(); };
    FConnections << connect(Query, &TQuery::activeChanged, this, Changed)
                 << connect(Query, &TQuery::currentRowChanged, this, [this](int ARow) {
                        TQuery* Q = DataSet();
                        if (Q && ARow == FShownRow && Q->Active() == FShownActive
                            && int(Q->State()) == FShownState && !FModified)
                            return;
                        Reset();
                    })
                 << connect(Query, &TQuery::dataReset, this, Changed)
                 << connect(Query, &TQuery::rowChanged, this, [this](int ARow) {
                        TQuery* Q = DataSet();
                        if (Q && ARow == Q->RecNo())
                            Reset();
                    })
                 << connect(Query, &TQuery::fieldValueChanged, this, [this](int ARow, int AField) {
                        if (FStoring)
                            return;  // the control shows the stored value when it is done
                        TQuery* Q = DataSet();
                        const TField* F = Field();
                        if (Q && F && ARow == Q->RecNo() && AField == F->Index())
                            Reset();
                    });
}

void TFieldDataLink::Disconnect()
{
    for (const QMetaObject::Connection& Connection : std::as_const(FConnections))
        disconnect(Connection);
    FConnections.clear();
}

void TFieldDataLink::DataChanged()
{
    const TQuery* Query = DataSet();
    FShownActive = Query && Query->Active();
    FShownRow = Query ? Query->RecNo() : -1;
    FShownState = Query ? int(Query->State()) : -1;
    if (OnDataChange)
        OnDataChange();
}

void TFieldDataLink::SetModified(bool AModified)
{
    if (FModified == AModified)
        return;
    FModified = AModified;
    emit modifiedChanged(AModified);
}

void ShowControlError(const QString& AMessage, QWidget* AControl)
{
    // Shown once the event that failed (often a change of focus) is through:
    // a modal box in the middle of a focus change would leave the focus astray.
    QPointer<QWidget> Window(AControl ? AControl->window() : nullptr);
    QTimer::singleShot(0, qApp, [AMessage, Window] { ShowErrorBox(AMessage, Window); });
}

QString CurrentExceptionMessage()
{
    const std::exception_ptr Failure = std::current_exception();
    if (!Failure)
        return QString();
    try {
        std::rethrow_exception(Failure);
    } catch (const TDataError& Error) {
        return Error.Message();
    } catch (...) {
        return ExceptionMessage(Failure);
    }
}

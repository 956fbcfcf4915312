// "Set Meta Data": the field-list call and the keep/replace of the column rows.
#include "untColumnSync.h"

#include "untCodePage.h"
#include "untDataError.h"
#include "untDataModule.h"
#include "untSqlParams.h"

#include <QSet>
#include <QStringList>

QString NameKey(const QString& AName)
{
    return AName.toCaseFolded();
}

namespace {

void ReportProgress(const TColumnSyncWindow& AWindow, int ADone, int ATotal)
{
    if (AWindow.Progress)
        AWindow.Progress(ADone, ATotal);
}

void ReopenColumnRows(TdmData& ADm)
{
    ADm.QryMetaData->Close();
    ADm.QryMetaData->Open();
}

// The FieldName of every column row as loaded, in order; "" for a null.
QStringList FieldNamesOfRows(TdmData& ADm)
{
    TQuery* const Columns = ADm.QryMetaData;
    const int FieldNameIndex = ADm.QryMetaDataFieldName->Index();
    QStringList Names;
    Names.reserve(Columns->RecordCount());
    for (int Row = 0; Row < Columns->RecordCount(); ++Row) {
        const QVariant Name = Columns->ValueAt(Row, FieldNameIndex);
        Names.append(IsNullValue(Name) ? QString() : Name.toString());
    }
    return Names;
}

// One step of the run for many rows: the batch walks AFieldNames on the
// server, one statement per name, all in one request. Each statement commits
// on its own; the first that fails ends the batch, and its error ends the run
// with the rows before it done.
void RunRowBatch(TQuery* ABatch, const QStringList& AFieldNames, const TColumnSyncWindow& AWindow)
{
    ReportProgress(AWindow, 0, AFieldNames.size());
    ABatch->ParamByName(QStringLiteral("ViewID")).SetValue(AWindow.SelectedView());
    ABatch->ParamByName(QStringLiteral("FieldNames")).SetValue(RowListParam(AFieldNames));
    ABatch->ParamByName(QStringLiteral("RowCount")).SetValue(AFieldNames.size());
    const int Done = ABatch->ExecRowBatch();
    ReportProgress(AWindow, Done, AFieldNames.size());
}

// The run itself; the caller holds the grid's lock around it.
void RunSynchronisation(TdmData& ADm, const TColumnSyncWindow& AWindow)
{
    TQuery* const Columns = ADm.QryMetaData;

    // A procedure just picked in the box becomes the view's ProcName first.
    if (AWindow.SaveViewRecord)
        AWindow.SaveViewRecord();
    else
        ADm.qryViewDetail->CheckBrowseMode();

    bool Removed = false;
    const int ArgumentCount = AWindow.ArgumentCount();

    const QVariant Chosen = AWindow.ChosenProcedure();
    if (IsNullValue(Chosen) || Chosen.toString().isEmpty())
        throw TDataError(QStringLiteral("No view procedure is chosen"));
    const QString ProcedureValue = Chosen.toString();
    const QString ChosenName = CodePageText(ProcedureValue);

    // The field-list call. A ":" in the name would be taken for a parameter
    // marker of the query text and garble the call.
    const QString Call = FieldListCall(ProcedureValue, AWindow.NullArguments ? AWindow.NullArguments(ArgumentCount)
                                                                             : BuildNullArguments(ArgumentCount));
    if (!ParseSqlParameters(Call).Names.isEmpty())
        throw TDataError(QStringLiteral("The view procedure '%1' cannot be called: its name holds a ':'")
                             .arg(ProcedureValue));
    ADm.QryFieldlist->Close();
    ADm.QryFieldlist->SetSQL(Call);
    ADm.QryFieldlist->Open();
    const QStringList ResultColumns = ADm.QryFieldlist->FieldNames();

    // The procedure the rows came from, compared exactly: letter case and
    // length count.
    const QString Previous = CodePageText(ADm.QryMetaDataProcName->AsString());

    if (Previous != ChosenName) {
        // Another procedure: every column row of the view goes.
        ADm.qryMetaDataDelete->ParamByName(QStringLiteral("ViewID")).SetValue(AWindow.SelectedView());
        ADm.qryMetaDataDelete->ExecSQL();
    } else {
        // The same procedure: rows whose column is gone are deleted, in the
        // order of the rows as loaded. Going to the first row posts a pending
        // edit of the grid first, as walking the rows would.
        QSet<QString> ResultKeys;
        for (const QString& Name : ResultColumns)
            ResultKeys.insert(NameKey(Name));
        Columns->First();
        QStringList Gone;
        for (const QString& FieldName : FieldNamesOfRows(ADm)) {
            if (!ResultKeys.contains(NameKey(FieldName)))
                Gone.append(FieldName);
        }
        if (!Gone.isEmpty()) {
            RunRowBatch(ADm.qryMetaDataDeleteFields, Gone, AWindow);
            Removed = true;
        }
        // Renumbered from 0 upward: each new position is free when written,
        // as the rows before it lie below it and the rows after it above.
        if (Removed) {
            ReopenColumnRows(ADm);
            RunRowBatch(ADm.qryMetaDataUpdateFieldPositions, FieldNamesOfRows(ADm), AWindow);
        }
    }

    ReopenColumnRows(ADm);
    const int Counter = Columns->RecordCount();

    // One row per result column that has none among the rows as just loaded,
    // at the positions from the number of rows upward; rows inserted here are
    // not searched. Kept on purpose: counted from the number of rows, not from
    // the highest position, so stored positions with a gap (written by another
    // program) make an insert meet the unique index, and the run ends there
    // with the rows before it kept. Every row's statement commits alone: no
    // transaction spans the run.
    QSet<QString> Present;
    Present.reserve(Counter);
    for (const QString& FieldName : FieldNamesOfRows(ADm))
        Present.insert(NameKey(FieldName));
    QStringList New;
    for (const QString& Name : ResultColumns) {
        if (!Present.contains(NameKey(Name)))
            New.append(Name);
    }
    if (!New.isEmpty()) {
        TQuery* const Insert = ADm.qryMetaDataInsertRows;
        Insert->ParamByName(QStringLiteral("FieldPos")).SetValue(Counter);
        Insert->ParamByName(QStringLiteral("ProcName")).SetValue(ChosenName);
        RunRowBatch(Insert, New, AWindow);
    }
    ReportProgress(AWindow, ResultColumns.size(), ResultColumns.size());

    AWindow.ReloadView();
}

} // namespace

QString BuildNullArguments(int n)
{
    if (n <= 0)
        return QString();
    QString Result;
    Result.reserve(n * 5);
    for (int I = 0; I < n; ++I) {
        if (I > 0)
            Result += QLatin1Char(',');
        Result += QLatin1String("NULL");
    }
    return Result;
}

QString QuoteProcedureName(const QString& AProcName)
{
    QString Inner = AProcName;
    Inner.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + Inner + QLatin1Char(']');
}

QString FieldListCall(const QString& AProcName, const QString& ANullArguments)
{
    // Kept on purpose: the blank after the name stays when there are no
    // arguments ("EXEC [name] ").
    return QLatin1String("EXEC ") + QuoteProcedureName(AProcName) + QLatin1Char(' ') + ANullArguments;
}

int ArgumentCountFromList(int AListRows, const QVariant& AParamCount, const QVariant& AChosenProcedure)
{
    if (AListRows <= 0)
        throw TDataError(QStringLiteral("The list of view procedures is empty: no procedure can be called"));
    if (IsNullValue(AChosenProcedure) || AChosenProcedure.toString().isEmpty())
        throw TDataError(QStringLiteral("No view procedure is chosen"));
    bool Ok = false;
    const int Count = IsNullValue(AParamCount) ? 0 : AParamCount.toInt(&Ok);
    if (!Ok)
        throw TDataError(QStringLiteral("The view procedure '%1' is not in the list of view procedures")
                             .arg(AChosenProcedure.toString()));
    return Count;
}

void SynchroniseColumns(TdmData& ADm, const TColumnSyncWindow& AWindow)
{
    // The lock is released on every exit, a failure's included.
    if (AWindow.BeginUpdate)
        AWindow.BeginUpdate();
    try {
        RunSynchronisation(ADm, AWindow);
    } catch (...) {
        if (AWindow.EndUpdate)
            AWindow.EndUpdate();
        throw;
    }
    if (AWindow.EndUpdate)
        AWindow.EndUpdate();
}

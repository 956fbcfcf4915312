// The views check: the rows of each view compared with the described result
// columns of its procedure, and the other faults of its rows.
#include "untViewCheck.h"

#include "untCodePage.h"
#include "untColumnSync.h"
#include "untConnection.h"
#include "untDataError.h"
#include "untFields.h"
#include "untSqlParams.h"

#include <QFile>
#include <algorithm>

// Outside any namespace, as Q_INIT_RESOURCE requires; the texts are in a
// static library, whose resource registration the linker would otherwise drop.
static void InitCheckSqlResources()
{
    Q_INIT_RESOURCE(quorvil_checkviews_sql);
}

namespace {

// How many names a detail lists before it says how many more there are.
constexpr int ListedNames = 10;

QString ListText(const QStringList& ANames)
{
    if (ANames.size() <= ListedNames)
        return ANames.join(QLatin1String(", "));
    return QStringLiteral("%1 and %2 more")
        .arg(ANames.mid(0, ListedNames).join(QLatin1String(", ")))
        .arg(ANames.size() - ListedNames);
}

// What differs between the view's rows and the result columns; empty when the
// rows name exactly the result columns, in order.
QStringList ColumnDifferences(const QList<TCheckedColumn>& AColumns, const QStringList& AResult)
{
    QSet<QString> RowKeys;
    QSet<QString> ResultKeys;
    for (const QString& Name : AResult)
        ResultKeys.insert(NameKey(Name));
    QStringList Repeated;
    QStringList Gone;
    QStringList RowOrder;  // rows whose column the result has, first of each name
    QStringList RowOrderNames;
    for (const TCheckedColumn& Column : AColumns) {
        const QString Key = NameKey(Column.FieldName);
        if (RowKeys.contains(Key)) {
            if (!Repeated.contains(Column.FieldName))
                Repeated << Column.FieldName;
            continue;
        }
        RowKeys.insert(Key);
        if (ResultKeys.contains(Key)) {
            RowOrder << Key;
            RowOrderNames << Column.FieldName;
        } else {
            Gone << Column.FieldName;
        }
    }
    QStringList Added;
    QStringList ResultOrder;
    QStringList ResultOrderNames;
    for (const QString& Name : AResult) {
        if (RowKeys.contains(NameKey(Name))) {
            ResultOrder << NameKey(Name);
            ResultOrderNames << Name;
        } else {
            Added << Name;
        }
    }
    QStringList Differences;
    if (!Added.isEmpty())
        Differences << QStringLiteral("Added: %1").arg(ListText(Added));
    if (!Gone.isEmpty())
        Differences << QStringLiteral("Gone: %1").arg(ListText(Gone));
    // The columns both have, in the rows' order and in the procedure's.
    for (int I = 0; I < RowOrder.size(); ++I) {
        if (RowOrder.at(I) != ResultOrder.at(I)) {
            Differences << QStringLiteral("Order differs: the procedure has %1 where the rows have %2")
                               .arg(ResultOrderNames.at(I), RowOrderNames.at(I));
            break;
        }
    }
    if (!Repeated.isEmpty())
        Differences << QStringLiteral("Repeated rows: %1").arg(ListText(Repeated));
    return Differences;
}

// The faults of the view's rows that are not about its procedure's columns.
QStringList OtherFaults(const TCheckedView& AView, const QList<TCheckedColumn>& AColumns,
                        const TCheckCatalogue& ACatalogue)
{
    QStringList Faults;
    // Positions 0 to n-1, each once: what is missing, repeated or outside.
    const int Count = int(AColumns.size());
    QVector<int> Seen(Count, 0);
    QStringList Outside;
    int Unpositioned = 0;
    for (const TCheckedColumn& Column : AColumns) {
        bool Ok = !IsNullValue(Column.FieldPos);
        const int Position = Ok ? Column.FieldPos.toInt(&Ok) : 0;
        if (!Ok)
            ++Unpositioned;
        else if (Position < 0 || Position >= Count)
            Outside << QString::number(Position);
        else
            ++Seen[Position];
    }
    QStringList Missing;
    QStringList Repeated;
    for (int Position = 0; Position < Count; ++Position) {
        if (Seen.at(Position) == 0)
            Missing << QString::number(Position);
        else if (Seen.at(Position) > 1)
            Repeated << QString::number(Position);
    }
    QStringList Wrong;
    if (!Missing.isEmpty())
        Wrong << QStringLiteral("missing %1").arg(ListText(Missing));
    if (!Repeated.isEmpty())
        Wrong << QStringLiteral("repeated %1").arg(ListText(Repeated));
    if (!Outside.isEmpty())
        Wrong << QStringLiteral("outside %1").arg(ListText(Outside));
    if (Unpositioned > 0)
        Wrong << QStringLiteral("none on %1 %2").arg(Unpositioned).arg(QLatin1String(Unpositioned == 1 ? "row" : "rows"));
    if (!Wrong.isEmpty())
        Faults << QStringLiteral("Positions are not 0 to %1 (%2)").arg(Count - 1).arg(Wrong.join(QLatin1String("; ")));

    QStringList MissingLists;
    for (const TCheckedColumn& Column : AColumns) {
        const QString List = Column.ListProcedure.trimmed();
        if (!List.isEmpty() && !ACatalogue.HasProcedure(List))
            MissingLists << QStringLiteral("%1 (%2)").arg(List, Column.FieldName);
    }
    if (!MissingLists.isEmpty())
        Faults << QStringLiteral("Pick-list procedure missing: %1").arg(ListText(MissingLists));

    if (!IsNullValue(AView.NavBarNodeID) && !ACatalogue.NavBarNodes.contains(AView.NavBarNodeID.toInt()))
        Faults << QStringLiteral("Navigation node %1 does not exist").arg(AView.NavBarNodeID.toInt());

    // Set Meta Data keeps the rows only while they come from the view's
    // procedure, compared as it compares them: exactly.
    if (!AColumns.isEmpty() && !ProcedureOf(AView).isEmpty()
        && CodePageText(AColumns.first().ProcName) != CodePageText(AView.ProcName))
        Faults << QStringLiteral("Column rows made from '%1': Set Meta Data makes them afresh")
                      .arg(AColumns.first().ProcName);
    return Faults;
}

// Every result of ASql's batch that has columns, in order, from one request;
// the batch's first error is thrown.
QList<TResultSet> SendForResults(TConnection& AConnection, const QString& ASql, const QVector<QVariant>& AValues)
{
    TRequestOutcome Outcome = AConnection.Send(ASql, AValues, TResultReading::AllRowSets);
    if (const TDataError* Failure = Outcome.FirstError())
        throw *Failure;
    QList<TResultSet> Results;
    Results.reserve(Outcome.Parts.size());
    for (TRequestPart& Part : Outcome.Parts)
        Results.append(std::move(Part.Result));
    return Results;
}

int ColumnIndex(const TResultSet& AResult, const char* AName)
{
    for (int I = 0; I < AResult.ColumnNames.size(); ++I)
        if (AResult.ColumnNames.at(I).compare(QLatin1String(AName), Qt::CaseInsensitive) == 0)
            return I;
    return -1;
}

} // namespace

QString ViewStatusText(TViewStatus AStatus)
{
    switch (AStatus) {
    case TViewStatus::InStep: return QStringLiteral("In step");
    case TViewStatus::ColumnsDiffer: return QStringLiteral("Columns differ");
    case TViewStatus::ProcedureMissing: return QStringLiteral("Procedure missing");
    case TViewStatus::NoProcedure: return QStringLiteral("No procedure");
    case TViewStatus::CannotDescribe: return QStringLiteral("Cannot describe");
    }
    return QString();
}

bool TCheckCatalogue::HasProcedure(const QString& AName) const
{
    return Procedures.contains(NameKey(AName.trimmed()));
}

int TCheckCatalogue::ParamCount(const QString& AName) const
{
    return Procedures.value(NameKey(AName.trimmed()));
}

QString ProcedureOf(const TCheckedView& AView)
{
    return AView.ProcName.trimmed();
}

TViewCheck CheckView(const TCheckedView& AView, const QList<TCheckedColumn>& AColumns,
                     const TCheckCatalogue& ACatalogue, const TProcedureShape& AShape)
{
    TViewCheck Row;
    Row.ViewID = AView.ViewID;
    Row.ViewName = AView.ViewName;
    Row.ProcName = AView.ProcName;
    QStringList Details;
    const QString Procedure = ProcedureOf(AView);
    if (Procedure.isEmpty()) {
        Row.Status = TViewStatus::NoProcedure;
    } else if (!ACatalogue.HasProcedure(Procedure)) {
        Row.Status = TViewStatus::ProcedureMissing;
    } else if (!AShape.Known) {
        Row.Status = TViewStatus::CannotDescribe;
        Details << AShape.Reason;
    } else if (AShape.Columns.isEmpty()) {
        // Never "every column gone": a procedure whose result only running it
        // shows can be described as having none.
        Row.Status = TViewStatus::CannotDescribe;
        Details << QStringLiteral("The server describes no result set: the procedure returns none, or one it "
                                  "cannot tell without running it");
    } else {
        const QStringList Differences = ColumnDifferences(AColumns, AShape.Columns);
        Row.Status = Differences.isEmpty() ? TViewStatus::InStep : TViewStatus::ColumnsDiffer;
        if (AShape.ByRunning)
            Details << QStringLiteral("Columns found by running the procedure");
        Details << Differences;
    }
    Details << OtherFaults(AView, AColumns, ACatalogue);
    Row.Details = Details.join(QLatin1String("; "));
    return Row;
}

TProcedureShape ShapeFromDescription(const TResultSet& AResult)
{
    TProcedureShape Shape;
    const int ErrorMessage = ColumnIndex(AResult, "error_message");
    if (ErrorMessage >= 0) {
        Shape.Reason = AResult.Rows.isEmpty() ? QStringLiteral("The server cannot describe the procedure")
                                              : AResult.Rows.first().at(ErrorMessage).toString();
        return Shape;
    }
    const int Ordinal = ColumnIndex(AResult, "column_ordinal");
    const int Name = ColumnIndex(AResult, "name");
    const int Hidden = ColumnIndex(AResult, "is_hidden");
    if (Ordinal < 0 || Name < 0) {
        Shape.Reason = QStringLiteral("The server's description of the procedure has no column names");
        return Shape;
    }
    QVector<QPair<int, QString>> Columns;
    for (const QVector<QVariant>& Row : AResult.Rows) {
        if (Hidden >= 0 && Row.at(Hidden).toInt() != 0)
            continue;
        // An unnamed column comes as null and is named as the field list names it.
        Columns.append({Row.at(Ordinal).toInt(), IsNullValue(Row.at(Name)) ? QString() : Row.at(Name).toString()});
    }
    std::stable_sort(Columns.begin(), Columns.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    QStringList Names;
    for (const auto& Column : Columns)
        Names << Column.second;
    Shape.Known = true;
    Shape.Columns = UniqueFieldNames(Names);
    return Shape;
}

// ---------------------------------------------------------------------------

TViewsCheck::TViewsCheck(TConnection* AConnection)
    : FConnection(AConnection)
{
}

QString TViewsCheck::CheckSql(const QString& AQueryName)
{
    InitCheckSqlResources();
    QFile File(QStringLiteral(":/sql/checkviews/%1.sql").arg(AQueryName));
    if (!File.open(QIODevice::ReadOnly))
        throw TDataError(QStringLiteral("The SQL text %1 is missing from the program").arg(AQueryName));
    return QString::fromUtf8(File.readAll());
}

QString TViewsCheck::DescribeBatch(int ACount)
{
    // Each statement answers with the description, or with the error that says
    // why there is none, so that one procedure does not stop the others.
    return ParseSqlParameters(CheckSql(QStringLiteral("qry_CheckViews_DescribeHead"))
                              + CheckSql(QStringLiteral("qry_CheckViews_Describe")).repeated(ACount))
        .Text;
}

void TViewsCheck::Load(const QSet<int>* AOnly)
{
    const QList<TResultSet> Results = SendForResults(*FConnection, CheckSql(QStringLiteral("qry_CheckViews_Load")), {});
    if (Results.size() != 4)
        throw TDataError(QStringLiteral("The views, their columns, the procedures and the navigation nodes "
                                        "came back as %1 results instead of 4")
                             .arg(Results.size()));
    FViews.clear();
    FColumns.clear();
    FCatalogue = TCheckCatalogue();
    FShapes.clear();
    FToDescribe.clear();
    FWaiting.clear();
    FReady.clear();
    FNext = 0;
    FChecked = 0;

    for (const QVector<QVariant>& Row : Results.at(0).Rows) {
        TCheckedView View;
        View.ViewID = Row.at(0).toInt();
        if (AOnly && !AOnly->contains(View.ViewID))
            continue;
        View.ViewName = Row.at(1).toString();
        View.ProcName = Row.at(2).toString();
        View.NavBarNodeID = Row.at(3);
        FViews.append(View);
    }
    for (const QVector<QVariant>& Row : Results.at(1).Rows) {
        TCheckedColumn Column;
        Column.FieldPos = Row.at(1);
        Column.FieldName = Row.at(2).toString();
        Column.ProcName = Row.at(3).toString();
        Column.ListProcedure = Row.at(4).toString();
        FColumns[Row.at(0).toInt()].append(Column);
    }
    for (const QVector<QVariant>& Row : Results.at(2).Rows)
        FCatalogue.Procedures.insert(NameKey(Row.at(0).toString()), Row.at(1).toInt());
    for (const QVector<QVariant>& Row : Results.at(3).Rows)
        FCatalogue.NavBarNodes.insert(Row.at(0).toInt());

    for (int I = 0; I < FViews.size(); ++I) {
        const QString Procedure = ProcedureOf(FViews.at(I));
        if (Procedure.isEmpty() || !FCatalogue.HasProcedure(Procedure)) {
            Decide(FViews.at(I));
            continue;
        }
        const QString Key = NameKey(Procedure);
        if (!FWaiting.contains(Key))
            FToDescribe << Procedure;
        FWaiting[Key].append(I);
    }
}

QList<TViewCheck> TViewsCheck::TakeReady()
{
    QList<TViewCheck> Ready;
    Ready.swap(FReady);
    return Ready;
}

void TViewsCheck::Decide(const TCheckedView& AView)
{
    FReady.append(CheckView(AView, FColumns.value(AView.ViewID), FCatalogue,
                            FShapes.value(NameKey(ProcedureOf(AView)))));
    ++FChecked;
}

void TViewsCheck::Step()
{
    if (Done())
        return;
    const QStringList Chunk = FToDescribe.mid(FNext, ProceduresPerRequest);
    // The procedure's call is the field-list call's own text, bound as a value.
    QVector<QVariant> Calls;
    for (const QString& Procedure : Chunk)
        Calls << FieldListCall(Procedure, BuildNullArguments(FCatalogue.ParamCount(Procedure)));
    const QList<TResultSet> Results = SendForResults(*FConnection, DescribeBatch(int(Chunk.size())), Calls);
    if (Results.size() != Chunk.size())
        throw TDataError(QStringLiteral("The descriptions of %1 procedures came back as %2 results")
                             .arg(Chunk.size())
                             .arg(Results.size()));
    for (int I = 0; I < Chunk.size(); ++I) {
        const QString Key = NameKey(Chunk.at(I));
        FShapes.insert(Key, ShapeFromDescription(Results.at(I)));
        for (int Index : FWaiting.value(Key))
            Decide(FViews.at(Index));
    }
    FNext += int(Chunk.size());
}

const TCheckedView* TViewsCheck::FindView(int AViewID) const
{
    for (const TCheckedView& View : FViews)
        if (View.ViewID == AViewID)
            return &View;
    return nullptr;
}

QList<TViewCheck> TViewsCheck::RunToCheck(const QList<int>& AViewIDs)
{
    // Each procedure runs once; every loaded view of it is checked again.
    QStringList Procedures;
    QSet<QString> Keys;
    for (int ViewID : AViewIDs) {
        const TCheckedView* View = FindView(ViewID);
        if (!View)
            continue;
        const QString Procedure = ProcedureOf(*View);
        if (Procedure.isEmpty() || !FCatalogue.HasProcedure(Procedure) || Keys.contains(NameKey(Procedure)))
            continue;
        Keys.insert(NameKey(Procedure));
        Procedures << Procedure;
    }
    for (const QString& Procedure : Procedures) {
        TProcedureShape Shape;
        Shape.ByRunning = true;
        FConnection->Run(CheckSql(QStringLiteral("qry_CheckViews_RunBegin")), {}, false);
        try {
            const TResultSet Result = FConnection->Run(
                FieldListCall(Procedure, BuildNullArguments(FCatalogue.ParamCount(Procedure))), {}, true);
            Shape.Known = true;
            Shape.Columns = UniqueFieldNames(Result.ColumnNames);
        } catch (const TDataError& Error) {
            // A lost link is the connection's failure, not the procedure's.
            if (FConnection->LinkLost())
                throw;
            Shape.Reason = QStringLiteral("Running it failed: %1").arg(Error.Message());
        }
        FConnection->Run(CheckSql(QStringLiteral("qry_CheckViews_RunRollback")), {}, false);
        FShapes.insert(NameKey(Procedure), Shape);
    }
    QList<TViewCheck> Rows;
    for (const TCheckedView& View : FViews)
        if (Keys.contains(NameKey(ProcedureOf(View))))
            Rows << CheckView(View, FColumns.value(View.ViewID), FCatalogue, FShapes.value(NameKey(ProcedureOf(View))));
    return Rows;
}

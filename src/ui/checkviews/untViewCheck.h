// The views check: which views' column rows are out of step with the result
// columns of their procedures, and what else is wrong in their rows. The
// result columns come from the server's description of each procedure's first
// result set (sp_describe_first_result_set), many procedures per request, and
// are named as "Set Meta Data" names them; no view procedure is run, except by
// RunToCheck, inside a transaction that is rolled back.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class TConnection;
struct TResultSet;

enum class TViewStatus { InStep, ColumnsDiffer, ProcedureMissing, NoProcedure, CannotDescribe };

// "In step", "Columns differ", "Procedure missing", "No procedure", "Cannot describe".
QString ViewStatusText(TViewStatus AStatus);

// A view as the check reads it.
struct TCheckedView
{
    int ViewID = 0;
    QString ViewName;
    QString ProcName;
    QVariant NavBarNodeID;
};

// One of a view's column rows, in FieldPos order.
struct TCheckedColumn
{
    QVariant FieldPos;
    QString FieldName;
    QString ProcName;
    QString ListProcedure;
};

// The procedures and navigation nodes of the database.
struct TCheckCatalogue
{
    QHash<QString, int> Procedures;  // case-folded name: its parameter count
    QSet<int> NavBarNodes;

    bool HasProcedure(const QString& AName) const;
    int ParamCount(const QString& AName) const;
};

// What the server said of a procedure's first result set.
struct TProcedureShape
{
    bool Known = false;
    QStringList Columns;   // result columns named as Set Meta Data names them
    QString Reason;        // the server's message when not known
    bool ByRunning = false;
};

// One row of the check.
struct TViewCheck
{
    int ViewID = 0;
    QString ViewName;
    QString ProcName;
    TViewStatus Status = TViewStatus::NoProcedure;
    QString Details;
};

// The procedure of a view, or an empty text for none: ProcName without the
// blanks around it.
QString ProcedureOf(const TCheckedView& AView);

// A view's row of the check, from its column rows, the catalogue and, for a
// procedure that exists, the shape of its first result set.
TViewCheck CheckView(const TCheckedView& AView, const QList<TCheckedColumn>& AColumns,
                     const TCheckCatalogue& ACatalogue, const TProcedureShape& AShape);

// The result columns a description gives (sp_describe_first_result_set's rows:
// by column_ordinal, hidden ones left out), named as the field list of a result
// names them. An error result (error_number, error_message) gives no shape.
TProcedureShape ShapeFromDescription(const TResultSet& AResult);

// A check of all views, or of some, run in steps so that a window can show the
// rows as they come and stop between steps. Each step is one request.
class TViewsCheck
{
public:
    // Procedures described per request.
    static constexpr int ProceduresPerRequest = 100;

    explicit TViewsCheck(TConnection* AConnection);

    // Reads the views, their column rows, the procedures and the navigation
    // nodes in one request. With AOnly, only those views are checked.
    void Load(const QSet<int>* AOnly = nullptr);
    // The rows decided since the last call.
    QList<TViewCheck> TakeReady();
    // Describes the next procedures (one request) and decides their views' rows.
    void Step();
    bool Done() const { return FNext >= FToDescribe.size(); }
    int ViewCount() const { return FViews.size(); }
    int CheckedCount() const { return FChecked; }

    // Makes the field-list call of the views' procedures, each inside a
    // transaction that is rolled back, and checks again every loaded view of
    // those procedures with the columns that came back (or, when a call fails,
    // as "Cannot describe" with the server's reason). Views that are not loaded,
    // or have no procedure that exists, are passed over.
    QList<TViewCheck> RunToCheck(const QList<int>& AViewIDs);

    // The check's SQL text of that name, as compiled into the program.
    static QString CheckSql(const QString& AQueryName);
    // The request that describes ACount procedures, each call bound to a "?"
    // in order: one statement per procedure, each answering with one result.
    static QString DescribeBatch(int ACount);

private:
    void Decide(const TCheckedView& AView);
    const TCheckedView* FindView(int AViewID) const;

    TConnection* FConnection;
    QList<TCheckedView> FViews;
    QHash<int, QList<TCheckedColumn>> FColumns;
    TCheckCatalogue FCatalogue;
    QHash<QString, TProcedureShape> FShapes;       // by case-folded procedure name
    QStringList FToDescribe;                       // procedures as the views name them
    QHash<QString, QList<int>> FWaiting;           // case-folded procedure: indexes in FViews
    int FNext = 0;
    int FChecked = 0;
    QList<TViewCheck> FReady;
};

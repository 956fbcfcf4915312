// "Set Meta Data": the field-list call of a view procedure, and bringing the
// selected view's column rows in line with the columns of its result (keep the
// rows while the procedure stays the same, replace them when it changed). The
// run reads the main window through the hooks of TColumnSyncWindow, so it can be
// driven, and tested, without the window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>

class TdmData;

// The key under which names are compared, as the column rows are searched:
// letter case ignored.
QString NameKey(const QString& AName);

// "NULL" n times, separated by "," without blanks: "NULL,NULL,NULL" for 3; the
// empty text for any n of 0 or less.
QString BuildNullArguments(int n);

// A procedure's name as a bracketed identifier, a "]" in it doubled, so that a
// stored name can never end the identifier and add statements to the batch.
QString QuoteProcedureName(const QString& AProcName);

// The field-list call: "EXEC ", the quoted name, one blank, the arguments. The
// blank is there also without arguments.
QString FieldListCall(const QString& AProcName, const QString& ANullArguments);


// The argument count N from the procedure box's list: the ParamCount of the
// entry the box is on (invalid when it is on none), given how many entries the
// list has and the box's value. Throws TDataError when N cannot be read.
int ArgumentCountFromList(int AListRows, const QVariant& AParamCount, const QVariant& AChosenProcedure);

// What a run reads from and does to the main window.
struct TColumnSyncWindow
{
    // The view selector's value; read anew for every statement that needs it.
    std::function<QVariant()> SelectedView;
    // The procedure box's value (the view row's ProcName).
    std::function<QVariant()> ChosenProcedure;
    // N: the ParamCount of the entry the procedure box's list is on; throws
    // when there is none.
    std::function<int()> ArgumentCount;
    // The argument list for N (the window's BuildNullArguments).
    std::function<QString(int)> NullArguments;
    // The browse-mode check of the view row: editors store their values, a
    // pending change is posted.
    std::function<void()> SaveViewRecord;
    // The column grid's update lock.
    std::function<void()> BeginUpdate;
    std::function<void()> EndUpdate;
    // The view-selection reload.
    std::function<void()> ReloadView;
    // Optional: called as the stages go (deletes, renumbering, inserts, each
    // one request), with how many of the current stage's rows are done and
    // how many it has.
    std::function<void(int ADone, int ATotal)> Progress;
};

// Runs "Set Meta Data" for the selected view. The grid's lock is taken first and
// released on every exit. A failure ends the run at the failing step and is
// thrown (with Row() set when a row of a step failed); what was written before
// it stays (every row's statement commits alone).
void SynchroniseColumns(TdmData& ADm, const TColumnSyncWindow& AWindow);

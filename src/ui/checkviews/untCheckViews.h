// The window frmCheckViews, "Check Views": one row per view saying whether its
// column rows are in step with its procedure, filled in as the check goes; from
// it a view is selected in the main window, "Set Meta Data" runs for the
// chosen views, procedures the server cannot describe are run to check, and the
// grid is exported as CSV.
#pragma once

#include "untViewCheck.h"

#include <QSet>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TfrmCheckViews;
}

class QModelIndex;
class QProgressDialog;
class TCheckViewsModel;
class TCheckViewsFilter;
class TConnection;

// What the window does in the main window, through the main window's own paths.
struct TCheckViewsHost
{
    // Selects the view through the view selector, with its rules about
    // unapplied changes; throws when the reload fails.
    std::function<void(const QVariant&)> SelectView;
    // The view selector's value.
    std::function<QVariant()> SelectedView;
    // "Set Meta Data" for the selected view, as the button runs it; throws.
    std::function<void()> SetMetaData;
    // Whether the main window holds a change of the view row not yet applied.
    std::function<bool()> ViewRowPending;
};

class TfrmCheckViews : public QWidget
{
    Q_OBJECT
public:
    // The column of the grid that each value of a row is in.
    enum TColumn { ColView, ColProcedure, ColStatus, ColDetails, ColOutcome, ColumnCount };

    TfrmCheckViews(TConnection* AConnection, const TCheckViewsHost& AHost, QWidget* AParent = nullptr);
    ~TfrmCheckViews() override;

    // Shows the window in front and starts a check of all views unless one runs.
    void ShowAndCheck();
    bool Checking() const { return FChecking; }
    // Stops the check between two requests; the rows checked so far stay.
    void StopCheck();

    // The grid as CSV (the rows the filter shows, in the grid's order).
    void ExportTo(const QString& APath) const;
    // The ViewIDs of the rows selected in the grid, in the grid's order.
    QList<int> SelectedViews() const;

    // Handlers, run inside the handler guard.
    void btnCheckAgainClick(QObject* Sender);
    void btnStopClick(QObject* Sender);
    void btnRunCheckClick(QObject* Sender);
    void btnSyncSelectedClick(QObject* Sender);
    void btnExportClick(QObject* Sender);
    void cbStatusFilterChange(QObject* Sender);
    void grdCheckActivate(QObject* Sender, const QModelIndex& AIndex);

signals:
    // A check (of all views, or of some again) has ended, run to its end or stopped.
    void checkFinished();
    // After each view of "Set Meta Data for Selected".
    void syncProgressed(int ADone, int ATotal);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
    // A closed window checks no further; showing it again checks afresh.
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void StartCheck(const QSet<int>* AOnly);
    void ScheduleStep(int ADelayMs);
    void StepCheck();
    void FinishCheck();
    void ShowRows(const QList<TViewCheck>& ARows);
    void UpdateControls();
    void ShowProgress();
    // Statuses of the selected rows.
    QList<int> SelectedWithStatus(TViewStatus AStatus) const;
    // Runs AChange on the rows and keeps the selection on the same views, also
    // on those the filter hides for a while.
    void KeepSelection(const std::function<void()>& AChange);
    void RememberSelection();
    void Handle(const std::function<void()>& AHandler);

    std::unique_ptr<Ui::TfrmCheckViews> ui;
    TConnection* FConnection;
    TCheckViewsHost FHost;
    TCheckViewsModel* FModel = nullptr;
    TCheckViewsFilter* FFilter = nullptr;
    std::unique_ptr<TViewsCheck> FCheck;
    bool FChecking = false;
    bool FPartial = false;       // the running check is of some views again
    bool FKeepingSelection = false;
    QSet<int> FSelectedViews;
};

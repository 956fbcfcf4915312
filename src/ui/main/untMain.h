// The main window frmMain: the view selector, the data-bound editors of the view
// row, the column and button grids, and their operations. Its creation handler
// connects the program to the database before the window is shown.
#pragma once

#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace Ui {
class TfrmMain;
}

class TConnection;
class TDBDataSource;
class TfrmCheckViews;
class TOpenRequest;
class TWaitWindows;

class TfrmMain : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(QString Server READ Server WRITE SetServer)
public:
    // Builds the window and its controls, binds them to the queries of dmData,
    // then runs FormCreate. The data module dmData must exist already.
    explicit TfrmMain(QWidget* AParent = nullptr);
    ~TfrmMain() override;

    // The server name last read from the settings file.
    QString Server() const { return FServer; }
    void SetServer(const QString& AValue);

    // The view selector's value: the ViewID of the picked view, or null.
    QVariant SelectedView() const;
    // Selects a view as a pick in the view selector's list does: the view-
    // selection reload runs (a pending change of the view row is discarded),
    // unless the view is selected already. The list is read again when it does
    // not hold the view. Throws when the view does not exist or the reload fails.
    void SelectView(const QVariant& AViewID);

    // Handlers, run inside the handler guard when their controls fire. Each is
    // named after its control and event; Sender is the control (or the window).
    // The view-selection reload: the view row, the button rows, the column rows
    // and the enabled states for the view selector's value.
    void luViewsPropertiesEditValueChanged(QObject* Sender);
    void cbEndlessPagingClick(QObject* Sender);
    // The view row's browse-mode check: editors store, a changed row is written.
    void btnApplyClick(QObject* Sender);
    // Reads the view procedures, pick-list procedures and navigation nodes again.
    void cxButton1Click(QObject* Sender);
    void cxGrid1DBTableView1CellClick(QObject* Sender, const QModelIndex& ACell);
    void cxGrid1DBTableView1FocusedRecordChanged(QObject* Sender, int APrevious, int AFocused);
    void btnNewViewClick(QObject* Sender);
    void btnSetMetaDataClick(QObject* Sender);
    // Opens the views check (frmCheckViews), or brings it to the front.
    void btnCheckViewsClick(QObject* Sender);
    void btnUpClick(QObject* Sender);
    void btnDownClick(QObject* Sender);

    // Disables the pager controls that endless paging makes pointless (Visible
    // true), or enables them again.
    void EnableDisablePagination(bool Visible);

    // The property RowCount is set only (by ReloadColumns) and read only by
    // UpdateMoveButtons; the getter is for tests.
    void SetRowCount(int AValue);
    int RowCount() const { return FRowCount; }

    // A pending change of the view row, stored or still in an editor.
    bool ViewRowPending() const;

private:
    // The creation handler: runs once the window and all its controls exist.
    void FormCreate();
    // The connect loop: settings file, QuorvilConnected, and the login dialog
    // after a failure, until connected or cancelled.
    void ConnectFromSettings();
    // Shows a new login dialog modally and makes it frmINICreate, in place of
    // the one before; a Cancel requests the end of the program.
    void ShowAdministratorLogin();

    // Enables the view controls exactly when a view is selected.
    void UpdateViewControls();
    // Reopens the column rows of the selected view and sets RowCount; with
    // ARequest they come from that request (the view-selection reload's).
    void ReloadColumns(TOpenRequest* ARequest = nullptr);
    // Enables "Up" and "Down" of the column grid for the focused position.
    void UpdateMoveButtons();
    // The argument list of the field-list call: "NULL" n times, separated by ",".
    static QString BuildNullArguments(int n);
    // "Up" and "Down": the focused column row one place up or down.
    void MoveFocusedColumn(bool AUp);

    void BindControls();
    void SetupGrids();
    void ConnectHandlers();
    // Keys for the frequent actions, each pressing its button.
    void SetupShortcuts();
    // Runs a handler inside the guard: a failure ends it with the error box.
    void Handle(const std::function<void()>& AHandler);
    // Shows whether the view row holds a change not yet written.
    void ShowPendingChange();

    std::unique_ptr<Ui::TfrmMain> ui;
    // The windows' part in the connection's waits, the start-up's included.
    std::unique_ptr<TWaitWindows> FWaits;
    QPointer<TConnection> FWaitsConnection;
    TDBDataSource* dsViewDetail = nullptr;
    QString FServer;
    int FRowCount = 0;
    TfrmCheckViews* FCheckViews = nullptr;
};

// The main window, made at start-up and alive until the program ends.
extern TfrmMain* frmMain;

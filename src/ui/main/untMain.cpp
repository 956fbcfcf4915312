// The main window: start-up members, bindings of the controls to the data
// module's queries, the view-selection reload and the enabling rules.
#include "untMain.h"
#include "ui_untMain.h"

#include "untAddView.h"
#include "untApplication.h"
#include "untCheckViews.h"
#include "untColumnMoves.h"
#include "untColumnSync.h"
#include "untDataError.h"
#include "untDataModule.h"
#include "untDataSource.h"
#include "untDbControls.h"
#include "untDbGrid.h"
#include "untDbLookup.h"
#include "untINICreate.h"
#include "untMessages.h"
#include "untRunProgress.h"
#include "untSettingsFile.h"
#include "untWait.h"

#include <QScreen>
#include <QStyle>

TfrmMain* frmMain = nullptr;

namespace {

const QString ViewSettingsCaption = QStringLiteral("View Settings");

} // namespace

TfrmMain::TfrmMain(QWidget* AParent)
    : QMainWindow(AParent), ui(std::make_unique<Ui::TfrmMain>())
{
    // The refresh button's picture lives in a static library's resources.
    Q_INIT_RESOURCE(quorvil_resources);
    ui->setupUi(this);
    UseFormFont(this);
    ui->cxButton1->setIcon(ScaledIcon(QStringLiteral(":/icons/refresh.png")));
    // The inner size of the form; no menu, tool or status bar adds to it.
    resize(1304, 680);
    if (QScreen* Screen = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), Screen->availableGeometry()));

    BindControls();
    SetupGrids();
    ConnectHandlers();
    SetupShortcuts();

    // Waits for the server paint and can be cancelled from here on.
    FWaitsConnection = dmData->Connection;
    FWaits = std::make_unique<TWaitWindows>(dmData->Connection);
    dmData->Connection->SetWaitObserver(FWaits.get());

    // Last: the creation handler runs once every control exists and is bound.
    GuardHandler([this] { FormCreate(); });
    // The window opens with no view selected and the view controls disabled.
    Handle([this] { UpdateViewControls(); });
}

TfrmMain::~TfrmMain()
{
    // Kept on purpose: edits not yet posted go with the window, unasked.
    // The controls still signal while the window closes around them (a box
    // that loses the focus stores its text): by then this is no longer a
    // TfrmMain, so none of that may reach its handlers.
    for (QObject* Child : findChildren<QObject*>())
        Child->disconnect(this);
    if (FWaitsConnection)
        FWaitsConnection->SetWaitObserver(nullptr);
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::SetServer(const QString& AValue)
{
    FServer = AValue;
}

QVariant TfrmMain::SelectedView() const
{
    return ui->luViews->EditValue();
}

void TfrmMain::SelectView(const QVariant& AViewID)
{
    TDBLookupComboBox* Views = ui->luViews;
    if (!IsNullValue(AViewID) && Views->ListModel()->RowOfKey(AViewID) < 0) {
        // A view added since the list was read.
        dmData->QryViewList->Close();
        dmData->QryViewList->Open();
        if (Views->ListModel()->RowOfKey(AViewID) < 0)
            throw TDataError(QStringLiteral("The view %1 does not exist").arg(AViewID.toString()));
    }
    // Picking the entry that is selected changes nothing and reloads nothing.
    const QVariant Current = Views->EditValue();
    if (IsNullValue(AViewID) ? IsNullValue(Current) : (!IsNullValue(Current) && Current.toInt() == AViewID.toInt()))
        return;
    Views->SetEditValue(AViewID);
    luViewsPropertiesEditValueChanged(Views);
}

void TfrmMain::SetRowCount(int AValue)
{
    FRowCount = AValue;
}

bool TfrmMain::ViewRowPending() const
{
    return dsViewDetail->PendingChange();
}

// ---------------------------------------------------------------------------
// Start-up

void TfrmMain::FormCreate()
{
    ConnectFromSettings();
}

void TfrmMain::ConnectFromSettings()
{
    if (!SettingsFilesExist(FindSettingsFiles())) {
        ShowAdministratorLogin();
        if (frmINICreate->result() != QDialog::Accepted)
            return;
    }
    for (;;) {
        const TSettingsFiles Files = FindSettingsFiles();
        const TLoginSettings Settings = ReadLoginSettings(Files);
        SetServer(Settings.Server);
        dmData->Connection->SetEncryptionSettings(ReadEncryptionSettings(Files));
        dmData->Connection->SetRequestTimeout(ReadRequestTimeout(Files));
        bool Connected;
        {
            TWaitCursor Wait;
            TWaitSubject Subject(tr("Connecting to the database"));
            Connected = dmData->QuorvilConnected(Server(), Settings.User, Settings.Password,
                                                 Settings.Database);
        }
        if (Connected)
            return;
        ShowMessageBox(tr("Unable to connect to Tolvar Ledger, please re-enter administrator login"), nullptr,
                       dmData->LastFailureCause());
        ShowAdministratorLogin();
        if (frmINICreate->result() != QDialog::Accepted)
            return;
    }
}

void TfrmMain::ShowAdministratorLogin()
{
    // The dialog of the attempt before has been answered and read.
    delete frmINICreate;
    frmINICreate = new TfrmINICreate(this);
    frmINICreate->exec();
    if (frmINICreate->result() != QDialog::Accepted)
        RequestProgramEnd();
}

// ---------------------------------------------------------------------------
// Bindings

void TfrmMain::BindControls()
{
    // Every bound editor of the upper area edits the view row.
    dsViewDetail = new TDBDataSource(dmData->qryViewDetail, this);
    dsViewDetail->setObjectName(QStringLiteral("dsViewDetail"));
    BindDataSource(ui->cxGroupBox1, dsViewDetail);

    ui->luViews->SetListSource(dmData->QryViewList, QStringLiteral("ViewID"),
                               {{QStringLiteral("ViewName"), QString()}});
    ui->luListProcedures->SetListSource(dmData->qry_Views_ProcList, QStringLiteral("name"),
                                        {{QStringLiteral("name"), tr("Procedure Name")},
                                         {QStringLiteral("ParamCount"), tr("Q")}});
    ui->luPagerPos->SetListSource(dmData->qry_PagerPosList, QStringLiteral("PositionID"),
                                  {{QStringLiteral("Descr"), tr("Description")}});
    ui->luListNavBarNodesName->SetListSource(dmData->QryViewNavBarNodes, QStringLiteral("NavbarNodeID"),
                                             {{QStringLiteral("CategoryName"), tr("Category")},
                                              {QStringLiteral("NavBarNodesName"), tr("Nodes")}});
}

void TfrmMain::SetupGrids()
{
    const auto Column = [](const QString& AView, const QString& AField, const QString& ACaption, int AWidth,
                           TGridEditorKind AEditor = TGridEditorKind::Text, bool AEditable = true,
                           bool AFocusable = true) {
        TGridColumn Result;
        Result.Name = AView + AField;
        Result.FieldName = AField;
        Result.Caption = ACaption;
        Result.Width = AWidth;
        Result.Editor = AEditor;
        Result.Editable = AEditable;
        Result.Focusable = AFocusable;
        return Result;
    };
    const auto Lookup = [&Column](const QString& AView, const QString& AField, const QString& ACaption,
                                  int AWidth, TQuery* AList, const QString& AKey,
                                  const QList<TLookupColumn>& AColumns) {
        TGridColumn Result = Column(AView, AField, ACaption, AWidth, TGridEditorKind::Lookup);
        Result.ListSource = AList;
        Result.KeyField = AKey;
        Result.ListColumns = AColumns;
        return Result;
    };
    const auto Text = TGridEditorKind::Text;
    const auto Check = TGridEditorKind::CheckBox;

    // Kept on purpose: the column rows come from "Set Meta Data"; the grid adds and
    // deletes none.
    const QString Columns = QStringLiteral("cxGrid1DBTableView1");
    TDBGrid* Grid = ui->cxGrid1DBTableView1;
    Grid->SetDataSet(dmData->QryMetaData);
    Grid->AddColumn(Column(Columns, "ProcName", tr("Procedure Name"), 134, Text, false, false));
    Grid->AddColumn(Column(Columns, "FieldPos", tr("Field Position"), 48, Text, false, false));
    Grid->AddColumn(Column(Columns, "FieldName", tr("Field Name"), 133, Text, false, true));
    Grid->AddColumn(Column(Columns, "FieldCaption", tr("Field Caption"), 159));
    Grid->AddColumn(Column(Columns, "CaptionGroup", tr("Caption Group"), 136));
    Grid->AddColumn(Column(Columns, "IsVisable", tr("Visable"), 59, Check));
    Grid->AddColumn(Lookup(Columns, "Control", QString(), 82, dmData->QryControlList, "ControlID",
                           {{QStringLiteral("Descr"), QString()}}));
    Grid->AddColumn(Column(Columns, "DisplayFormat", tr("Display Format"), 118));
    Grid->AddColumn(Column(Columns, "ColomnWidth", tr("Colomn Width"), 79));
    Grid->AddColumn(Lookup(Columns, "ListProcedure", tr("Pick List Procedure"), 185, dmData->qry_PickList_ProcList,
                           "name", {{QStringLiteral("name"), tr("Procedure Name")}}));
    Grid->AddColumn(Column(Columns, "IsReadOnly", tr("Read Only"), 44, Check));
    Grid->AddColumn(Lookup(Columns, "Alignment", QString(), -1, dmData->qry_PickList_Alignment, "ID",
                           {{QStringLiteral("Desciption"), QString()}}));

    // The button rows: every column editable; rows can be added (for the
    // selected view) and deleted.
    const QString Buttons = QStringLiteral("cxGrid2DBTableView1");
    Grid = ui->cxGrid2DBTableView1;
    Grid->SetDataSet(dmData->QryButtons);
    Grid->AddColumn(Column(Buttons, "ButtonName", QString(), 193));
    Grid->AddColumn(Column(Buttons, "ButtonCaption", tr("Caption"), 140));
    Grid->AddColumn(Column(Buttons, "ButtonAction", tr("Action"), 155));
    Grid->AddColumn(Column(Buttons, "ButtonWidth", tr("Width"), 88));
    Grid->AddColumn(Column(Buttons, "ButtonImage", tr("Image"), 232));
    Grid->AddColumn(Column(Buttons, "IsSubMenu", tr("Is Sub Menu"), 52, Check));
    Grid->AddColumn(Column(Buttons, "ParentID", QString(), 55));
    Grid->AddColumn(Column(Buttons, "ButtonPos", QString(), 74));
    Grid->AddColumn(Column(Buttons, "SubMenuPos", QString(), 52));
    Grid->AddColumn(Column(Buttons, "ToolTip", QString(), 300));
    Grid->AddColumn(Column(Buttons, "IsActive", QString(), 20, Check));
    Grid->SetAllowInsert(true);
    Grid->SetAllowDelete(true);
    // Without its view's key a new button would belong to no view and never show again.
    Grid->OnNewRecord = [this] { dmData->QryButtonsViewID->SetValue(SelectedView()); };
}

void TfrmMain::Handle(const std::function<void()>& AHandler)
{
    GuardHandler(AHandler, this);
}

void TfrmMain::ConnectHandlers()
{
    connect(ui->luViews, &TDBLookupComboBox::editValueChanged, this,
            [this] { Handle([this] { luViewsPropertiesEditValueChanged(ui->luViews); }); });
    connect(ui->cbEndlessPaging, &QAbstractButton::clicked, this,
            [this] { Handle([this] { cbEndlessPagingClick(ui->cbEndlessPaging); }); });
    connect(ui->btnApply, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnApplyClick(ui->btnApply); }); });
    connect(ui->cxButton1, &QAbstractButton::clicked, this,
            [this] { Handle([this] { cxButton1Click(ui->cxButton1); }); });
    connect(ui->btnNewView, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnNewViewClick(ui->btnNewView); }); });
    connect(ui->btnSetMetaData, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnSetMetaDataClick(ui->btnSetMetaData); }); });
    connect(ui->btnCheckViews, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnCheckViewsClick(ui->btnCheckViews); }); });
    connect(ui->btnUp, &QAbstractButton::clicked, this, [this] { Handle([this] { btnUpClick(ui->btnUp); }); });
    connect(ui->btnDown, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnDownClick(ui->btnDown); }); });
    connect(ui->cxGrid1DBTableView1, &TDBGrid::cellClick, this, [this](const QModelIndex& ACell) {
        Handle([this, ACell] { cxGrid1DBTableView1CellClick(ui->cxGrid1DBTableView1, ACell); });
    });
    connect(ui->cxGrid1DBTableView1, &TDBGrid::focusedRecordChanged, this, [this](int APrevious, int AFocused) {
        Handle([this, APrevious, AFocused] {
            cxGrid1DBTableView1FocusedRecordChanged(ui->cxGrid1DBTableView1, APrevious, AFocused);
        });
    });
    connect(dsViewDetail, &TDBDataSource::pendingChanged, this, &TfrmMain::ShowPendingChange);
}

void TfrmMain::SetupShortcuts()
{
    // A key presses its button: the button's handler runs with its guard, and
    // nothing happens where the button is disabled or out of sight ("Up" and
    // "Down" behind the page "Buttons"). The focused control keeps such a key
    // then; none of them has a use for these.
    const struct
    {
        QAbstractButton* Button;
        QKeySequence Key;
    } Shortcuts[] = {
        {ui->cxButton1, QKeySequence(Qt::Key_F5)},
        {ui->btnApply, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {ui->btnUp, QKeySequence(Qt::CTRL | Qt::Key_Up)},
        {ui->btnDown, QKeySequence(Qt::CTRL | Qt::Key_Down)},
        {ui->btnNewView, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {ui->btnSetMetaData, QKeySequence(Qt::CTRL | Qt::Key_M)},
        {ui->btnCheckViews, QKeySequence(Qt::CTRL | Qt::Key_K)},
    };
    for (const auto& Shortcut : Shortcuts) {
        Shortcut.Button->setShortcut(Shortcut.Key);
        Shortcut.Button->setToolTip(QStringLiteral("%1 (%2)").arg(Shortcut.Button->toolTip(),
                                                                 Shortcut.Key.toString(QKeySequence::NativeText)));
    }
}

void TfrmMain::ShowPendingChange()
{
    // A change that Apply would write is shown, not asked about.
    const bool Pending = dsViewDetail->PendingChange();
    QFont Font = ui->btnApply->font();
    if (Font.bold() != Pending) {
        Font.setBold(Pending);
        ui->btnApply->setFont(Font);
    }
    ui->cxGroupBox1->setTitle(Pending ? ViewSettingsCaption + QStringLiteral(" *") : ViewSettingsCaption);
}

// ---------------------------------------------------------------------------
// View selection and control states

namespace {

// Close, the view's ID as parameter, Open; the bound controls follow once.
// With ARequest the rows come from that request, sent already with the ID.
void ReopenForView(TQuery* AQuery, const QVariant& AViewID, TOpenRequest* ARequest = nullptr)
{
    TControlsDisabled Still(AQuery);
    AQuery->Close();
    AQuery->ParamByName(QStringLiteral("ViewID")).SetValue(AViewID);
    if (ARequest)
        ARequest->Open(AQuery);
    else
        AQuery->Open();
}

} // namespace

void TfrmMain::luViewsPropertiesEditValueChanged(QObject*)
{
    TWaitCursor Wait;
    TWaitSubject Subject(tr("Loading the view"));
    // The view row, the button rows and the column rows in one request; each
    // query then takes its rows in turn, and a failure skips the later steps.
    const QList<TQuery*> RowSets{dmData->qryViewDetail, dmData->QryButtons, dmData->QryMetaData};
    for (TQuery* Query : RowSets)
        Query->ParamByName(QStringLiteral("ViewID")).SetValue(ui->luViews->EditValue());
    TOpenRequest Rows(RowSets);
    ReopenForView(dmData->qryViewDetail, ui->luViews->EditValue(), &Rows);
    ReopenForView(dmData->QryButtons, ui->luViews->EditValue(), &Rows);
    ReloadColumns(&Rows);
    UpdateMoveButtons();
    UpdateViewControls();
    EnableDisablePagination(ui->cbEndlessPaging->checkState() == Qt::Checked);
}

void TfrmMain::UpdateViewControls()
{
    const bool Selected = !IsNullValue(ui->luViews->EditValue());
    ui->teGridName->setEnabled(Selected);
    ui->teGridCaption->setEnabled(Selected);
    ui->teController->setEnabled(Selected);
    ui->teAction->setEnabled(Selected);
    ui->teKeyFiledName->setEnabled(Selected);
    ui->luListProcedures->setEnabled(Selected);
    ui->btnApply->setEnabled(Selected);
    ui->btnSetMetaData->setEnabled(Selected);
    ui->tcPager->setEnabled(Selected);
    ui->tsCommandColumn->setEnabled(Selected);
    ui->pcViewSettings->setEnabled(Selected);
}

void TfrmMain::EnableDisablePagination(bool Visible)
{
    const bool Enabled = !Visible;
    ui->lbPosition->setEnabled(Enabled);
    ui->lbItems->setEnabled(Enabled);
    ui->luPagerPos->setEnabled(Enabled);
    ui->cbFirstPageButton->setEnabled(Enabled);
    ui->cbLastPageButton->setEnabled(Enabled);
    ui->cbShowPager->setEnabled(Enabled);
    ui->tePagerItems->setEnabled(Enabled);
}

void TfrmMain::cbEndlessPagingClick(QObject*)
{
    EnableDisablePagination(ui->cbEndlessPaging->checkState() == Qt::Checked);
}

void TfrmMain::btnApplyClick(QObject*)
{
    TWaitCursor Wait;
    TWaitSubject Subject(tr("Writing the view's settings"));
    dsViewDetail->UpdateRecord();
    dmData->qryViewDetail->CheckBrowseMode();
}

void TfrmMain::cxButton1Click(QObject*)
{
    TWaitCursor Wait;
    TWaitSubject Subject(tr("Reading the procedure and navigation lists"));
    dmData->qry_Views_ProcList->Close();
    dmData->qry_Views_ProcList->Open();
    dmData->qry_PickList_ProcList->Close();
    dmData->qry_PickList_ProcList->Open();
    dmData->QryViewNavBarNodes->Close();
    dmData->QryViewNavBarNodes->Open();
}

void TfrmMain::ReloadColumns(TOpenRequest* ARequest)
{
    ReopenForView(dmData->QryMetaData, ui->luViews->EditValue(), ARequest);
    SetRowCount(dmData->QryMetaData->RecordCount() - 1);
}

void TfrmMain::UpdateMoveButtons()
{
    TQuery* Columns = dmData->QryMetaData;
    const int P = Columns->Active() && Columns->RecNo() >= 0 ? dmData->QryMetaDataFieldPos->AsInteger() : 0;
    const int R = FRowCount;
    ui->btnUp->setEnabled(P > 0 && R > 0);
    ui->btnDown->setEnabled(P != R && R > 0);
}

void TfrmMain::cxGrid1DBTableView1CellClick(QObject*, const QModelIndex&)
{
    UpdateMoveButtons();
}

void TfrmMain::cxGrid1DBTableView1FocusedRecordChanged(QObject*, int, int)
{
    UpdateMoveButtons();
}

// ---------------------------------------------------------------------------
// Operations of the column synchronisation, the column reordering and the
// new-view dialog.

void TfrmMain::btnNewViewClick(QObject*)
{
    // The dialog touches nothing of this window but the view selector's list.
    ShowAddViewDialog(this);
}

QString TfrmMain::BuildNullArguments(int n)
{
    return ::BuildNullArguments(n);
}

void TfrmMain::btnSetMetaDataClick(QObject*)
{
    TWaitCursor Wait;
    TWaitSubject Subject(tr("Updating the column rows of the view"));
    TRunProgress Progress(this, tr("Updating the column rows of the view..."));
    TColumnSyncWindow Hooks;
    Hooks.SelectedView = [this] { return SelectedView(); };
    Hooks.ChosenProcedure = [this] { return ui->luListProcedures->EditValue(); };
    // N: the ParamCount ("Q") of the list entry the box is on, the chosen procedure.
    Hooks.ArgumentCount = [this] {
        TDBLookupComboBox* Box = ui->luListProcedures;
        return ArgumentCountFromList(Box->ListModel()->rowCount(), Box->ListFieldValue(QStringLiteral("ParamCount")),
                                     Box->EditValue());
    };
    Hooks.NullArguments = [](int n) { return BuildNullArguments(n); };
    Hooks.SaveViewRecord = [this] {
        dsViewDetail->UpdateRecord();
        dmData->qryViewDetail->CheckBrowseMode();
    };
    Hooks.BeginUpdate = [this] { ui->cxGrid1DBTableView1->BeginUpdate(); };
    Hooks.EndUpdate = [this] { ui->cxGrid1DBTableView1->EndUpdate(); };
    Hooks.ReloadView = [this] { luViewsPropertiesEditValueChanged(this); };
    Hooks.Progress = [&Progress](int ADone, int ATotal) { Progress.Report(ADone, ATotal); };
    SynchroniseColumns(*dmData, Hooks);
}

void TfrmMain::btnCheckViewsClick(QObject*)
{
    if (!FCheckViews) {
        // The check selects views and runs "Set Meta Data" through this
        // window's own paths, with all their rules.
        TCheckViewsHost Host;
        Host.SelectView = [this](const QVariant& AViewID) { SelectView(AViewID); };
        Host.SelectedView = [this] { return SelectedView(); };
        Host.SetMetaData = [this] { btnSetMetaDataClick(ui->btnSetMetaData); };
        Host.ViewRowPending = [this] { return ViewRowPending(); };
        FCheckViews = new TfrmCheckViews(dmData->Connection, Host, this);
    }
    FCheckViews->ShowAndCheck();
}

void TfrmMain::btnUpClick(QObject*)
{
    MoveFocusedColumn(true);
}

void TfrmMain::btnDownClick(QObject*)
{
    MoveFocusedColumn(false);
}

void TfrmMain::MoveFocusedColumn(bool AUp)
{
    TWaitCursor Wait;
    TWaitSubject Subject(tr("Moving the column row"));
    TColumnMoveWindow Hooks;
    Hooks.SelectedView = [this] { return SelectedView(); };
    Hooks.ReloadColumns = [this] { ReloadColumns(); };
    Hooks.UpdateMoveButtons = [this] { UpdateMoveButtons(); };
    MoveColumn(*dmData, AUp ? TMoveDirection::Up : TMoveDirection::Down, Hooks);
}

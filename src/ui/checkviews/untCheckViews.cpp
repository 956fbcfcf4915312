// The views check window: its grid, the check run in steps on the event loop,
// and the actions on the chosen rows.
#include "untCheckViews.h"
#include "ui_untCheckViews.h"

#include "untApplication.h"
#include "untCsvWriter.h"
#include "untConnection.h"
#include "untMessages.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTimer>

namespace {

// Values of the status filter's entries beside the statuses themselves.
constexpr int ShowAll = -1;
constexpr int ShowOutOfStep = -2;

// How long a step waits while a modal window is open or the connection busy.
constexpr int PausedStepMs = 50;

QString Count(int ANumber, const char* ASingular, const char* APlural)
{
    return QStringLiteral("%1 %2").arg(QLocale().toString(ANumber),
                                       QLatin1String(ANumber == 1 ? ASingular : APlural));
}

} // namespace

// The rows of the grid: a view's check and the outcome of "Set Meta Data" for it.
class TCheckViewsModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    struct TRow
    {
        TViewCheck Check;
        QString Outcome;
    };

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override
    {
        return AParent.isValid() ? 0 : int(FRows.size());
    }
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override
    {
        return AParent.isValid() ? 0 : TfrmCheckViews::ColumnCount;
    }

    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        if (!AIndex.isValid() || AIndex.row() >= FRows.size())
            return QVariant();
        const TRow& Row = FRows.at(AIndex.row());
        if (ARole == Qt::UserRole)
            return Row.Check.ViewID;
        if (ARole == StatusRole)
            return int(Row.Check.Status);
        if (ARole != Qt::DisplayRole && ARole != Qt::ToolTipRole)
            return QVariant();
        switch (AIndex.column()) {
        case TfrmCheckViews::ColView: return Row.Check.ViewName;
        case TfrmCheckViews::ColProcedure: return Row.Check.ProcName;
        case TfrmCheckViews::ColStatus: return ViewStatusText(Row.Check.Status);
        case TfrmCheckViews::ColDetails: return Row.Check.Details;
        case TfrmCheckViews::ColOutcome: return Row.Outcome;
        default: return QVariant();
        }
    }

    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override
    {
        if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
            return QVariant();
        switch (ASection) {
        case TfrmCheckViews::ColView: return QStringLiteral("View");
        case TfrmCheckViews::ColProcedure: return QStringLiteral("Procedure");
        case TfrmCheckViews::ColStatus: return QStringLiteral("Status");
        case TfrmCheckViews::ColDetails: return QStringLiteral("Details");
        case TfrmCheckViews::ColOutcome: return QStringLiteral("Set Meta Data");
        default: return QVariant();
        }
    }

    void Clear()
    {
        beginResetModel();
        FRows.clear();
        FRowOfView.clear();
        endResetModel();
    }

    // Adds the rows of views not shown yet; replaces the check of those shown.
    void Show(const QList<TViewCheck>& AChecks)
    {
        QList<TViewCheck> New;
        for (const TViewCheck& Check : AChecks) {
            const int Row = FRowOfView.value(Check.ViewID, -1);
            if (Row < 0) {
                New << Check;
                continue;
            }
            FRows[Row].Check = Check;
            emit dataChanged(index(Row, 0), index(Row, TfrmCheckViews::ColumnCount - 1));
        }
        if (New.isEmpty())
            return;
        beginInsertRows(QModelIndex(), int(FRows.size()), int(FRows.size() + New.size() - 1));
        for (const TViewCheck& Check : New) {
            FRowOfView.insert(Check.ViewID, int(FRows.size()));
            FRows.append(TRow{Check, QString()});
        }
        endInsertRows();
    }

    void SetOutcome(int AViewID, const QString& AOutcome)
    {
        const int Row = FRowOfView.value(AViewID, -1);
        if (Row < 0)
            return;
        FRows[Row].Outcome = AOutcome;
        emit dataChanged(index(Row, TfrmCheckViews::ColOutcome), index(Row, TfrmCheckViews::ColOutcome));
    }

    const TRow* RowOfView(int AViewID) const
    {
        const int Row = FRowOfView.value(AViewID, -1);
        return Row < 0 ? nullptr : &FRows.at(Row);
    }

    int CountOf(TViewStatus AStatus) const
    {
        int Result = 0;
        for (const TRow& Row : FRows)
            Result += Row.Check.Status == AStatus ? 1 : 0;
        return Result;
    }

    static constexpr int StatusRole = Qt::UserRole + 1;

private:
    QList<TRow> FRows;
    QHash<int, int> FRowOfView;
};

// Sorts by any column and shows the rows of one status, or of all but "In step".
class TCheckViewsFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetShown(int AShown)
    {
        FShown = AShown;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int ASourceRow, const QModelIndex& AParent) const override
    {
        if (FShown == ShowAll)
            return true;
        const int Status = sourceModel()->index(ASourceRow, 0, AParent).data(TCheckViewsModel::StatusRole).toInt();
        if (FShown == ShowOutOfStep)
            return Status != int(TViewStatus::InStep);
        return Status == FShown;
    }

private:
    int FShown = ShowAll;
};

TfrmCheckViews::TfrmCheckViews(TConnection* AConnection, const TCheckViewsHost& AHost, QWidget* AParent)
    : QWidget(AParent, Qt::Window), ui(std::make_unique<Ui::TfrmCheckViews>()), FConnection(AConnection), FHost(AHost)
{
    ui->setupUi(this);
    UseFormFont(this);

    ui->cbStatusFilter->addItem(QStringLiteral("All views"), ShowAll);
    ui->cbStatusFilter->addItem(QStringLiteral("Out of step"), ShowOutOfStep);
    for (TViewStatus Status : {TViewStatus::InStep, TViewStatus::ColumnsDiffer, TViewStatus::ProcedureMissing,
                               TViewStatus::NoProcedure, TViewStatus::CannotDescribe})
        ui->cbStatusFilter->addItem(ViewStatusText(Status), int(Status));

    FModel = new TCheckViewsModel(this);
    FFilter = new TCheckViewsFilter(this);
    FFilter->setSourceModel(FModel);
    FFilter->setSortCaseSensitivity(Qt::CaseInsensitive);
    FFilter->setSortLocaleAware(true);
    ui->grdCheck->setModel(FFilter);
    ui->grdCheck->sortByColumn(ColView, Qt::AscendingOrder);
    QHeaderView* Header = ui->grdCheck->horizontalHeader();
    Header->resizeSection(ColView, 200);
    Header->resizeSection(ColProcedure, 200);
    Header->resizeSection(ColStatus, 120);
    Header->resizeSection(ColOutcome, 180);
    // The details are the longest texts: they take what the window gives.
    Header->setStretchLastSection(false);
    Header->setSectionResizeMode(ColDetails, QHeaderView::Stretch);
    ui->grdCheck->verticalHeader()->setDefaultSectionSize(ui->grdCheck->fontMetrics().height() + 6);
    ui->grdCheck->installEventFilter(this);

    connect(ui->btnCheckAgain, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnCheckAgainClick(ui->btnCheckAgain); }); });
    connect(ui->btnStop, &QAbstractButton::clicked, this, [this] { Handle([this] { btnStopClick(ui->btnStop); }); });
    connect(ui->btnRunCheck, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnRunCheckClick(ui->btnRunCheck); }); });
    connect(ui->btnSyncSelected, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnSyncSelectedClick(ui->btnSyncSelected); }); });
    connect(ui->btnExport, &QAbstractButton::clicked, this,
            [this] { Handle([this] { btnExportClick(ui->btnExport); }); });
    connect(ui->btnClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(ui->cbStatusFilter, &QComboBox::currentIndexChanged, this,
            [this] { Handle([this] { cbStatusFilterChange(ui->cbStatusFilter); }); });
    connect(ui->grdCheck, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& AIndex) { Handle([this, AIndex] { grdCheckActivate(ui->grdCheck, AIndex); }); });
    connect(ui->grdCheck->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!FKeepingSelection)
            RememberSelection();
        UpdateControls();
    });
    UpdateControls();
}

TfrmCheckViews::~TfrmCheckViews() = default;

void TfrmCheckViews::Handle(const std::function<void()>& AHandler)
{
    GuardHandler(AHandler, this);
}

void TfrmCheckViews::ShowAndCheck()
{
    show();
    raise();
    activateWindow();
    if (!FChecking)
        StartCheck(nullptr);
}

// ---------------------------------------------------------------------------
// The check, one request per step, each step from the event loop.

void TfrmCheckViews::StartCheck(const QSet<int>* AOnly)
{
    FChecking = false;
    FPartial = AOnly != nullptr;
    if (!FPartial)
        KeepSelection([this] { FModel->Clear(); });
    FCheck = std::make_unique<TViewsCheck>(FConnection);
    {
        TWaitCursor Wait;
        FCheck->Load(AOnly);
    }
    FChecking = true;
    ShowRows(FCheck->TakeReady());
    UpdateControls();
    ScheduleStep(0);
}

void TfrmCheckViews::ScheduleStep(int ADelayMs)
{
    QTimer::singleShot(ADelayMs, this, [this] { StepCheck(); });
}

void TfrmCheckViews::StepCheck()
{
    if (!FChecking || !FCheck)
        return;
    // A modal window (a question, an error, a wait) runs a loop of its own, and
    // the one connection may be in the middle of a request below it.
    if (QApplication::activeModalWidget() || FConnection->Busy()) {
        ScheduleStep(PausedStepMs);
        return;
    }
    const bool Ok = GuardHandler([this] {
        FCheck->Step();
        ShowRows(FCheck->TakeReady());
    }, this);
    if (!Ok || FCheck->Done()) {
        FinishCheck();
        return;
    }
    ShowProgress();
    ScheduleStep(0);
}

void TfrmCheckViews::closeEvent(QCloseEvent* AEvent)
{
    StopCheck();
    QWidget::closeEvent(AEvent);
}

void TfrmCheckViews::StopCheck()
{
    if (FChecking)
        FinishCheck();
}

void TfrmCheckViews::FinishCheck()
{
    FChecking = false;
    ShowProgress();
    UpdateControls();
    emit checkFinished();
}

void TfrmCheckViews::ShowRows(const QList<TViewCheck>& ARows)
{
    if (!ARows.isEmpty())
        KeepSelection([&] { FModel->Show(ARows); });
}

void TfrmCheckViews::ShowProgress()
{
    if (!FCheck) {
        ui->lbProgress->clear();
        return;
    }
    const QString Checked = QStringLiteral("%1 of %2 checked")
                                .arg(QLocale().toString(FCheck->CheckedCount()), Count(FCheck->ViewCount(), "view", "views"));
    if (FChecking) {
        ui->lbProgress->setText(QStringLiteral("Checking: %1").arg(Checked));
        return;
    }
    const int InStep = FModel->CountOf(TViewStatus::InStep);
    const QString Summary = QStringLiteral("%1 in step, %2 out of step")
                                .arg(QLocale().toString(InStep), QLocale().toString(FModel->rowCount() - InStep));
    if (FCheck->CheckedCount() < FCheck->ViewCount())
        ui->lbProgress->setText(QStringLiteral("Stopped: %1. %2").arg(Checked, Summary));
    else
        ui->lbProgress->setText(QStringLiteral("%1 in the grid: %2").arg(Count(FModel->rowCount(), "view", "views"), Summary));
}

void TfrmCheckViews::UpdateControls()
{
    ui->btnStop->setEnabled(FChecking);
    ui->btnCheckAgain->setEnabled(!FChecking);
    ui->btnSyncSelected->setEnabled(!FChecking && !SelectedWithStatus(TViewStatus::ColumnsDiffer).isEmpty());
    ui->btnRunCheck->setEnabled(!FChecking && !SelectedWithStatus(TViewStatus::CannotDescribe).isEmpty());
}

// ---------------------------------------------------------------------------
// Selection

QList<int> TfrmCheckViews::SelectedViews() const
{
    QList<int> Views;
    QModelIndexList Rows = ui->grdCheck->selectionModel()->selectedRows(ColView);
    std::sort(Rows.begin(), Rows.end(), [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
    for (const QModelIndex& Row : Rows)
        Views << Row.data(Qt::UserRole).toInt();
    return Views;
}

QList<int> TfrmCheckViews::SelectedWithStatus(TViewStatus AStatus) const
{
    QList<int> Views;
    for (int ViewID : SelectedViews()) {
        const TCheckViewsModel::TRow* Row = FModel->RowOfView(ViewID);
        if (Row && Row->Check.Status == AStatus)
            Views << ViewID;
    }
    return Views;
}

void TfrmCheckViews::RememberSelection()
{
    const QList<int> Views = SelectedViews();
    FSelectedViews = QSet<int>(Views.begin(), Views.end());
}

void TfrmCheckViews::KeepSelection(const std::function<void()>& AChange)
{
    // The selection made by the administrator is the set of views; rows the
    // filter hides keep their place in it until the administrator selects anew.
    const int CurrentView = ui->grdCheck->currentIndex().data(Qt::UserRole).toInt();
    FKeepingSelection = true;
    AChange();
    QItemSelection Selection;
    QModelIndex Current;
    for (int Row = 0; Row < FFilter->rowCount(); ++Row) {
        const QModelIndex Index = FFilter->index(Row, 0);
        const int ViewID = Index.data(Qt::UserRole).toInt();
        if (FSelectedViews.contains(ViewID))
            Selection.select(Index, FFilter->index(Row, ColumnCount - 1));
        if (ViewID == CurrentView)
            Current = Index;
    }
    QItemSelectionModel* Model = ui->grdCheck->selectionModel();
    Model->select(Selection, QItemSelectionModel::ClearAndSelect);
    if (Current.isValid())
        Model->setCurrentIndex(Current, QItemSelectionModel::NoUpdate);
    FKeepingSelection = false;
    UpdateControls();
}

void TfrmCheckViews::cbStatusFilterChange(QObject*)
{
    const int Shown = ui->cbStatusFilter->currentData().toInt();
    KeepSelection([this, Shown] { FFilter->SetShown(Shown); });
}

// ---------------------------------------------------------------------------
// Actions

void TfrmCheckViews::btnCheckAgainClick(QObject*)
{
    StartCheck(nullptr);
}

void TfrmCheckViews::btnStopClick(QObject*)
{
    StopCheck();
}

bool TfrmCheckViews::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == ui->grdCheck && AEvent->type() == QEvent::KeyPress) {
        const auto* Key = static_cast<QKeyEvent*>(AEvent);
        if ((Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter) && Key->modifiers() == Qt::NoModifier) {
            const QModelIndex Current = ui->grdCheck->currentIndex();
            Handle([this, Current] { grdCheckActivate(ui->grdCheck, Current); });
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TfrmCheckViews::grdCheckActivate(QObject*, const QModelIndex& AIndex)
{
    if (!AIndex.isValid() || !FHost.SelectView)
        return;
    TWaitCursor Wait;
    FHost.SelectView(AIndex.data(Qt::UserRole).toInt());
}

void TfrmCheckViews::btnRunCheckClick(QObject*)
{
    const QList<int> Views = SelectedWithStatus(TViewStatus::CannotDescribe);
    if (Views.isEmpty() || !FCheck)
        return;
    QSet<QString> Procedures;
    for (int ViewID : Views)
        Procedures.insert(FModel->RowOfView(ViewID)->Check.ProcName.trimmed().toCaseFolded());
    const QString Question =
        QStringLiteral("Run %1 to find the columns of %2 result? Each runs once with NULL for every parameter, "
                       "inside a transaction that is rolled back afterwards. What a procedure does outside this "
                       "database (mail, files, other servers) is not undone.")
            .arg(Count(int(Procedures.size()), "procedure", "procedures"),
                 QLatin1String(Procedures.size() == 1 ? "its" : "their"));
    if (QMessageBox::question(this, ProgramTitle(), Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    TWaitCursor Wait;
    ShowRows(FCheck->RunToCheck(Views));
}

void TfrmCheckViews::btnSyncSelectedClick(QObject*)
{
    const QList<int> Views = SelectedWithStatus(TViewStatus::ColumnsDiffer);
    if (Views.isEmpty() || !FHost.SelectView || !FHost.SetMetaData)
        return;
    QStringList Names;
    for (int ViewID : Views)
        Names << FModel->RowOfView(ViewID)->Check.ViewName;
    QString Question = QStringLiteral("Set Meta Data for %1 (%2)? Each view's column rows are brought in line with "
                                      "its procedure, as \"Set Meta Data\" does, one view after the other.")
                           .arg(Count(int(Views.size()), "view", "views"),
                                Names.size() <= 10 ? Names.join(QLatin1String(", "))
                                                   : QStringLiteral("%1 and %2 more")
                                                         .arg(Names.mid(0, 10).join(QLatin1String(", ")))
                                                         .arg(Names.size() - 10));
    if (FHost.ViewRowPending && FHost.ViewRowPending())
        Question += QStringLiteral(" The changes not applied in the main window will be lost.");
    if (QMessageBox::question(this, ProgramTitle(), Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;

    const QVariant Shown = FHost.SelectedView ? FHost.SelectedView() : QVariant();
    QProgressDialog Progress(QString(), QStringLiteral("Cancel"), 0, int(Views.size()), this);
    Progress.setWindowTitle(ProgramTitle());
    Progress.setWindowModality(Qt::ApplicationModal);
    Progress.setMinimumDuration(0);
    Progress.setAutoClose(false);
    Progress.setAutoReset(false);
    Progress.show();
    int Done = 0;
    for (int ViewID : Views) {
        // Cancel takes effect between views, never within one.
        QCoreApplication::processEvents();
        if (Progress.wasCanceled())
            break;
        const QString Name = FModel->RowOfView(ViewID)->Check.ViewName;
        Progress.setLabelText(QStringLiteral("Set Meta Data for %1 (%2 of %3)")
                                  .arg(Name, QLocale().toString(Done + 1), QLocale().toString(int(Views.size()))));
        QString Outcome = QStringLiteral("Done");
        try {
            FHost.SelectView(ViewID);
            FHost.SetMetaData();
        } catch (...) {
            Outcome = QStringLiteral("Failed: %1").arg(ExceptionMessage(std::current_exception()));
        }
        FModel->SetOutcome(ViewID, Outcome);
        Progress.setValue(++Done);
        emit syncProgressed(Done, int(Views.size()));
    }
    for (int I = Done; I < Views.size(); ++I)
        FModel->SetOutcome(Views.at(I), QStringLiteral("Not run: cancelled"));
    Progress.hide();

    // The main window shows again the view it showed before.
    if (FHost.SelectedView && FHost.SelectedView() != Shown)
        GuardHandler([this, &Shown] { FHost.SelectView(Shown); }, this);
    const QSet<int> Again(Views.begin(), Views.begin() + Done);
    if (!Again.isEmpty())
        StartCheck(&Again);
}

void TfrmCheckViews::ExportTo(const QString& APath) const
{
    QList<QStringList> Records;
    QStringList Header;
    for (int Column = 0; Column < ColumnCount; ++Column)
        Header << FFilter->headerData(Column, Qt::Horizontal, Qt::DisplayRole).toString();
    Records << Header;
    for (int Row = 0; Row < FFilter->rowCount(); ++Row) {
        QStringList Record;
        for (int Column = 0; Column < ColumnCount; ++Column)
            Record << FFilter->index(Row, Column).data().toString();
        Records << Record;
    }
    WriteCsvFile(APath, Records);
}

void TfrmCheckViews::btnExportClick(QObject*)
{
    const QString Path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QStringLiteral("views-check.csv"),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (Path.isEmpty())
        return;
    ExportTo(Path);
}

// quorvil-bench: the program's speed and memory with a large served database.
// Each database-bound figure is measured beside the bare client (untBareClient)
// sending the same statements over one connection of its own, alternating run
// by run, so that the ratio compares the two under the same conditions.
#include "untBareClient.h"
#include "untBenchCheckViews.h"
#include "untBenchDatabase.h"
#include "untBenchSession.h"
#include "untCapture.h"
#include "untDistantServer.h"
#include "ModalAnswerer.h"

#include "untApplication.h"
#include "untConnection.h"
#include "untDataModule.h"
#include "untDbGrid.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Values of 100 ms and above lose their decimals: 123.46 prints as 123, while 12.34 prints as
// 12.3.
QString FormatMs(double AMs)
{
    return AMs >= 100 ? QString::number(AMs, 'f', 0) : QString::number(AMs, 'f', 1);
}

// A figure of the results table.
struct TFigure
{
    // Ratio: program ÷ bare client; Milliseconds: a keystroke; Megabytes: memory;
    // Duration: a whole operation, no bare client beside it.
    enum class TKind { Ratio, Milliseconds, Megabytes, Duration };
    QString Name;
    TKind Kind = TKind::Ratio;
    double Limit = 0;          // the target: a ratio, milliseconds or megabytes
    QVector<double> Quorvil;   // ms, or MB for memory
    QVector<double> Bare;      // ms
    QVector<double> Painting;  // ms of events and painting once the handler is done (apart from Quorvil)
    QString Note;
    QString Failure;           // why it could not be measured

    // For a ratio this is the median of the program's samples over the median of the bare
    // client's, or 0 while the bare median is not above zero: 24 ms against 20 ms gives 1.2.
    // Memory takes its largest sample, the peak over all runs; the other kinds take the median, or
    // 0 when there is no sample.
    double Value() const
    {
        if (Kind == TKind::Ratio)
            return Median(Bare) > 0 ? Median(Quorvil) / Median(Bare) : 0;
        if (Quorvil.isEmpty())
            return 0;
        return Kind == TKind::Megabytes ? *std::max_element(Quorvil.begin(), Quorvil.end()) : Median(Quorvil);
    }
    // A figure with a failure text, or with no sample of the program at all, is never met,
    // whatever its limit.
    bool Met() const { return Failure.isEmpty() && !Quorvil.isEmpty() && Value() <= Limit; }
};

// Peak resident memory of a process (kB) from /proc.
qint64 PeakResidentKb(qint64 APid)
{
    // The line reads like "VmHWM:   123456 kB". The text after the six-character tag is trimmed
    // and its first word, 123456, returned. The result is -1 when the file cannot be read, as once
    // the process is gone, or when the line is missing.
    QFile Status(QStringLiteral("/proc/%1/status").arg(APid));
    if (!Status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& Line : Status.readAll().split('\n')) {
        if (Line.startsWith("VmHWM:"))
            return Line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 CpuTicks(qint64 APid)
{
    QFile Stat(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!Stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray Text = Stat.readAll();
    // The command name in parentheses may itself hold spaces, so splitting starts two characters
    // after the last ')'. Index 0 is then the state field, and indexes 11 and 12 are the user and
    // system times in clock ticks.
    const QList<QByteArray> Fields = Text.mid(Text.lastIndexOf(')') + 2).split(' ');
    return Fields.value(11).toLongLong() + Fields.value(12).toLongLong();  // utime + stime
}

// The system's load averages over 1, 5 and 15 minutes: other work on the
// machine slows both sides of a ratio, but not always alike.
QString LoadAverage()
{
    QFile File(QStringLiteral("/proc/loadavg"));
    if (!File.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // The first three space-separated fields of the file, such as "0.52 0.61 0.70". A file that
    // cannot be read gives "unknown".
    return QString::fromLatin1(File.readAll()).section(QLatin1Char(' '), 0, 2);
}

QString MachineDescription()
{
    // Only the first "model name" line is taken, since the file repeats it for each core. An empty
    // result is shown as "unknown CPU".
    QString Cpu;
    QFile CpuInfo(QStringLiteral("/proc/cpuinfo"));
    if (CpuInfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray& Line : CpuInfo.readAll().split('\n')) {
            if (Line.startsWith("model name")) {
                Cpu = QString::fromUtf8(Line.mid(Line.indexOf(':') + 1).trimmed());
                break;
            }
        }
    }
    qint64 MemoryKb = 0;
    QFile MemInfo(QStringLiteral("/proc/meminfo"));
    if (MemInfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray& Line : MemInfo.readAll().split('\n')) {
            if (Line.startsWith("MemTotal:"))
                MemoryKb = Line.mid(9).trimmed().split(' ').value(0).toLongLong();
        }
    }
    // MemTotal is in kB, so two divisions by 1024 give GB: 16331204 kB shows as 15.6.
    return QStringLiteral("%1, %2 cores (as the system reports them), %3 GB memory; %4; Qt %5")
        .arg(Cpu.isEmpty() ? QStringLiteral("unknown CPU") : Cpu)
        .arg(QThread::idealThreadCount())
        .arg(double(MemoryKb) / 1024 / 1024, 0, 'f', 1)
        .arg(QSysInfo::prettyProductName(), QString::fromLatin1(qVersion()));
}

// Filled once by main from the command line. TBench keeps a copy of its own.
struct TOptions
{
    QString DataDir;
    QString ServerProgram;
    QString QuorvilProgram;
    QString ResultsFile;
    QString ScriptsFile;
    QString ServerLog;
    QString Command;
    int Repeat = 11;
    int Warmup = 2;
    bool Smoke = false;
    // main compares each name exactly, so a name that is not in this list selects nothing.
    QStringList Only;  // figures to measure: startup, select, replace, keep, up, typing, checkviews, distant, memory; empty: all
    // Internal: the memory session in a process of its own.
    int MemorySessionPort = 0;
};

// Drives the measurements in the order main calls them. Setup comes first and starts the server
// and the bare connection. MeasureStartup makes and deletes its own data modules and windows. The
// session operations run between OpenSession and CloseSession, since they need FWindow.
// MeasureDistant and MeasureMemory come after that, and Report comes last and reads every
// collected figure.
class TBench
{
public:
    explicit TBench(const TOptions& AOptions) : FOptions(AOptions) {}
    ~TBench();

    bool Setup();
    void MeasureStartup();
    void OpenSession();
    void MeasureViewSelection();
    void MeasureSetMetaData(bool AKeep);
    void MeasureUp();
    void MeasureTyping();
    void MeasureCheckViews();
    void MeasureMemory();
    // The operations through the delaying relay (untDistantServer); their
    // section goes into the results after the table.
    void MeasureDistant()
    {
        // Runs through the relay at most 21 times. Its section text, and whether its targets were
        // met, are kept for Report.
        FDistant = MeasureDistantServer({FServer.Port(), FScale, qMin(FOptions.Repeat, 21)}, &FDistantMet);
    }
    void CloseSession();
    // Prints the table (and writes the results file); true when every target is met.
    bool Report(bool* AAllMeasured = nullptr);

private:
    // One database-bound operation for MeasureDatabaseOperation, which calls its functions each
    // run in the order Prepare, Run, AfterRun, Check, Finish. Prepare, Run and DataModule are
    // called unchecked; AfterRun, Check and Finish may be left empty.
    struct TDatabaseOperation
    {
        QString Name;
        QString Note;
        std::function<void()> Prepare;                 // untimed, before each run of the program
        std::function<TdmData*()> DataModule;          // whose statements are captured
        std::function<void()> Run;                     // timed: the ratio's figure
        std::function<void()> AfterRun;                // timed apart: what the window does once the handler is done
        std::function<void()> Finish;                  // untimed, after each run
        std::function<QString()> Check;                // "" when the run did what it should
        std::vector<TBareStatement> BareSetup;         // untimed, before each run of the bare client:
                                                       // what the program sent while it was prepared
        bool BareConnects = false;                     // the bare client's run includes connecting
    };
    void MeasureDatabaseOperation(TDatabaseOperation& AOperation);
    QString SettingsFolderFor(const QString& AFolder) const;
    void WriteSettingsFile(const QString& AFolder) const;
    TDBLookupComboBox* ViewSelector() const;
    TDBLookupComboBox* ProcedureBox() const;
    QPushButton* Button(const char* AName) const;
    void SelectView(int AViewID);
    void ReloadView();
    void Paint();

    TOptions FOptions;
    TBenchScale FScale;
    TBenchServer FServer;
    QTemporaryDir FSettingsDir;
    std::string FOdbcString;
    // Made in Setup and kept for every operation. The untimed setup statements always go over it,
    // and the timed ones do too unless the operation logs in afresh.
    std::unique_ptr<TBareClient> FBare;   // the measured bare connection
    // Answers every modal box that opens while the harness waits in a handler, so
    // that an error shown by the program ends the measurement instead of hanging it.
    TModalAnswerer* FBoxes = nullptr;
    // Set by OpenSession and reset to null by CloseSession. The session operations reach the
    // window's controls through it with findChild.
    TfrmMain* FWindow = nullptr;
    QList<TFigure> FFigures;
    // One list for each operation whose statements were caught and matched. Report writes them to
    // the --scripts file for quorvil-bare.
    std::vector<TBareScript> FScripts;
    QString FGenerationNote;
    QString FLoadAtStart;
    QString FDistant;
    // Stays true when the distant figures are not wanted, so they then do not sway Report's
    // result.
    bool FDistantMet = true;
};

TBench::~TBench()
{
    // main also calls CloseSession after the session operations, so on a full run it is called
    // twice.
    CloseSession();
}

bool TBench::Setup()
{
    // The scale is chosen first, because the server start, the generated database and every
    // figure's check depend on it.
    FScale = FOptions.Smoke ? TBenchScale::Smoke() : TBenchScale::Full();
    FLoadAtStart = LoadAverage();
    // Boxes are answered from here on, before the server starts and before the program's first
    // data module exists.
    FBoxes = new TModalAnswerer(TModalAnswerer::TBoxes::Answer);
    FServer.SetLogFile(FOptions.ServerLog);
    Say(QStringLiteral("Test server with the benchmark database in %1 ...").arg(FOptions.DataDir));
    if (!FServer.Start(FOptions.ServerProgram, FOptions.DataDir, FScale)) {
        Say(QStringLiteral("cannot start the test server: %1").arg(FServer.Error()));
        return false;
    }
    // For example "database generated in this run (42.3 s)" from 42300 ms, or the folder the
    // database was reused from.
    FGenerationNote = FServer.Generated()
        ? QStringLiteral("database generated in this run (%1 s)").arg(double(FServer.GenerationMs()) / 1000, 0, 'f', 1)
        : QStringLiteral("database reused from %1").arg(FOptions.DataDir);
    Say(QStringLiteral("  %1; port %2").arg(FGenerationNote).arg(FServer.Port()));

    // The settings file goes into the temporary folder, and the program is pointed at it before
    // any data module or window can read it.
    WriteSettingsFile(FSettingsDir.path());
    SetSettingsFolderForTesting(FSettingsDir.path());

    // The very connection string the program builds for the installed driver.
    QString Error;
    FOdbcString = BenchOdbcConnectionString(FServer.DataSource(), Error);
    // An empty string marks a failure, with the reason left in Error.
    if (FOdbcString.empty()) {
        Say(Error);
        return false;
    }
    try {
        // The single bare connection for all figures. A failure here ends Setup before anything is
        // measured, and main then exits with 2.
        FBare = std::make_unique<TBareClient>();
        FBare->Connect(FOdbcString);
    } catch (const TBareError& E) {
        Say(QStringLiteral("bare client: %1").arg(QString::fromStdString(E.what())));
        return false;
    }
    return true;
}

void TBench::WriteSettingsFile(const QString& AFolder) const
{
    WriteBenchSettings(AFolder, FServer.DataSource());
}

// The window's pending events, its painting among them, as the message loop
// delivers them once the handler has returned.
void TBench::Paint()
{
    Settle();
}

void TBench::MeasureDatabaseOperation(TDatabaseOperation& AOperation)
{
    Say(QStringLiteral("%1 ...").arg(AOperation.Name));
    TFigure Figure;
    Figure.Name = AOperation.Name;
    Figure.Kind = TFigure::TKind::Ratio;
    // Every database-bound figure has the same target: the program's median at most 1.2 times the
    // bare client's median.
    Figure.Limit = 1.2;
    Figure.Note = AOperation.Note;
    // Box texts from earlier operations are dropped, so only boxes shown during this operation can
    // fail it.
    FBoxes->Texts.clear();

    // Warm-up runs of the program; the last one's statements are what the bare
    // client sends: those of the preparation untimed, then those of the run.
    std::vector<TBareStatement> Statements;
    QStringList Unmatched;
    // There is at least one warm-up run even with a warm-up count of 0, because the statements the
    // bare client replays are caught here.
    for (int I = 0; I < qMax(1, FOptions.Warmup); ++I) {
        {
            // The data module is looked up before Prepare. When none exists yet, the preparation
            // is not caught, and BareSetup keeps whatever it already held.
            TdmData* Before = AOperation.DataModule();
            // The unique_ptr holds a capture only when there is a data module to watch. It is
            // destroyed at the end of this block, before the run's own capture starts.
            std::unique_ptr<TStatementCapture> Setup(Before ? new TStatementCapture(Before) : nullptr);
            if (Setup)
                Setup->Start();
            AOperation.Prepare();
            if (Setup) {
                AOperation.BareSetup = Setup->Stop();
                Unmatched = Setup->Unmatched();
            }
        }
        // Asked again after Prepare, so an operation whose Prepare makes a new data module has its
        // run caught on that new one.
        TStatementCapture Capture(AOperation.DataModule());
        Capture.Start();
        AOperation.Run();
        if (AOperation.AfterRun)
            AOperation.AfterRun();
        // Each warm-up overwrites the statements, so the last warm-up's statements are the ones
        // replayed and recorded.
        Statements = Capture.Stop();
        Unmatched += Capture.Unmatched();
        const QString Problem = AOperation.Check ? AOperation.Check() : QString();
        if (AOperation.Finish)
            AOperation.Finish();
        // A box or a failed check in any warm-up leaves the figure unmeasured. Here a box's text
        // is reported ahead of the check's problem.
        if (!FBoxes->Texts.isEmpty() || !Problem.isEmpty()) {
            Figure.Failure = FBoxes->Texts.isEmpty() ? Problem : FBoxes->Texts.join(QStringLiteral(" / "));
            FFigures << Figure;
            Say(QStringLiteral("  not measured: %1").arg(Figure.Failure));
            return;
        }
    }
    // An operation that sent nothing has nothing for the bare client to compare with.
    if (Statements.empty()) {
        Figure.Failure = QStringLiteral("the program sent no statement (operation not available)");
        FFigures << Figure;
        Say(QStringLiteral("  not measured: %1").arg(Figure.Failure));
        return;
    }
    // Statements that did not match the catalogue stop the figure. The list shown is cut to its
    // first 300 characters.
    if (!Unmatched.isEmpty()) {
        Figure.Failure = QStringLiteral("statements outside the query catalogue: %1").arg(Unmatched.join(QStringLiteral(" | ")).left(300));
        FFigures << Figure;
        Say(QStringLiteral("  not measured: %1").arg(Figure.Failure));
        return;
    }
    // Recorded before the timed runs, so the script is written to the scripts file even if those
    // runs later fail.
    FScripts.push_back(TBareScript{AOperation.Name.toStdString(), AOperation.BareConnects, AOperation.BareSetup, Statements});

    // One timed run of the bare client. Its setup statements go untimed over FBare. A connecting
    // operation then logs in on a new client and sends what QODBC sends after a login, followed by
    // the caught statements.
    const auto RunBare = [&]() -> double {
        FBare->RunAll(AOperation.BareSetup);
        const double Start = NowMs();
        if (AOperation.BareConnects) {
            TBareClient Client;
            Client.Connect(FOdbcString);
            Client.SendQodbcConnectStatements();
            Client.RunAll(Statements);
            const double Elapsed = NowMs() - Start;
            return Elapsed;  // the disconnect is not part of it
        }
        FBare->RunAll(Statements);
        return NowMs() - Start;
    };
    try {
        // Bare warm-ups, as many as the program had, with their times thrown away.
        for (int I = 0; I < qMax(1, FOptions.Warmup); ++I)
            RunBare();
        // One run of the program; false when it failed.
        const auto RunProgram = [&]() -> bool {
            AOperation.Prepare();
            const double Start = NowMs();
            AOperation.Run();
            // The run's time is kept before the check, so even a failing run leaves its sample in
            // the figure.
            Figure.Quorvil << NowMs() - Start;
            if (AOperation.AfterRun) {
                const double PaintStart = NowMs();
                AOperation.AfterRun();
                Figure.Painting << NowMs() - PaintStart;
            }
            const QString Problem = AOperation.Check ? AOperation.Check() : QString();
            if (AOperation.Finish)
                AOperation.Finish();
            // Unlike in the warm-ups, a failed check is reported here ahead of any box text.
            if (!Problem.isEmpty() || !FBoxes->Texts.isEmpty()) {
                Figure.Failure = Problem.isEmpty() ? FBoxes->Texts.join(QStringLiteral(" / ")) : Problem;
                return false;
            }
            return true;
        };
        // Which of the two goes first alternates as well, so that neither
        // always meets the state the other leaves (the server's caches, its log).
        for (int I = 0; I < FOptions.Repeat; ++I) {
            // With --repeat 3 the order is program then bare, bare then program, program then
            // bare. A program failure on an even step breaks before that step's bare run, leaving
            // one more program sample than bare samples.
            if (I % 2 == 1)
                Figure.Bare << RunBare();
            if (!RunProgram())
                break;
            if (I % 2 == 0)
                Figure.Bare << RunBare();
        }
    } catch (const TBareError& E) {
        // A bare client error ends the timed runs. The samples taken so far stay in the figure.
        Figure.Failure = QStringLiteral("bare client: %1").arg(QString::fromStdString(E.what()));
    }
    // The note gains the request count, for example "connect, probe, 11 lists; 14 requests",
    // counted from the last warm-up's caught statements.
    Figure.Note = (Figure.Note.isEmpty() ? QString() : Figure.Note + QStringLiteral("; "))
        + QStringLiteral("%1 requests").arg(Statements.size());

    FFigures << Figure;
    // Takes a copy and prints every sample in run order, rounded as FormatMs rounds.
    const auto Samples = [](QVector<double> AValues) {
        QStringList Texts;
        for (double Value : std::as_const(AValues))
            Texts << FormatMs(Value);
        return Texts.join(QLatin1Char(' '));
    };
    Say(QStringLiteral("  runs of the program (ms, in order): %1\n  runs of the bare client: %2").arg(Samples(Figure.Quorvil), Samples(Figure.Bare)));
    // The ratio printed is Value's, a median over a median, not a median of per-run ratios.
    if (Figure.Failure.isEmpty())
        Say(QStringLiteral("  program %1 ms, bare client %2 ms, ratio %3")
                .arg(Median(Figure.Quorvil), 0, 'f', 1).arg(Median(Figure.Bare), 0, 'f', 1).arg(Figure.Value(), 0, 'f', 2));
    else
        Say(QStringLiteral("  failed: %1").arg(Figure.Failure));
}

// ---------------------------------------------------------------------------
// Start-up

void TBench::MeasureStartup()
{
    // Dm and Problem outlive every call of the lambdas below, which capture them by reference,
    // because MeasureDatabaseOperation runs them all before it returns.
    std::unique_ptr<TdmData> Dm;
    QString Problem;
    TDatabaseOperation Connect;
    Connect.Name = QStringLiteral("Start-up: QuorvilConnected, eleven lists loaded");
    Connect.Note = QStringLiteral("connect, probe, 11 lists");
    // A new data module each run, so each run logs in afresh. Finish destroys it, so DataModule
    // returns null again before the next Prepare.
    Connect.Prepare = [&] { Dm = std::make_unique<TdmData>(); };
    Connect.DataModule = [&] { return Dm.get(); };
    Connect.Run = [&] {
        if (!Dm->QuorvilConnected(FServer.DataSource(), BenchNames::Login, BenchNames::Password, BenchNames::Database))
            Problem = QStringLiteral("QuorvilConnected returned false");
    };
    Connect.Check = [&] {
        const QString Result = Problem;
        // Problem is cleared once it has been read, so one run's failure is not reported again by
        // the next run.
        Problem.clear();
        // At least a third of the procedures must be listed as view procedures, such as 1000 of
        // 3000. The integer division rounds down.
        if (Result.isEmpty() && Dm->qry_Views_ProcList->RecordCount() < FScale.Procedures / 3)
            return QStringLiteral("only %1 view procedures listed").arg(Dm->qry_Views_ProcList->RecordCount());
        return Result;
    };
    Connect.Finish = [&] { Dm.reset(); };
    // The bare client logs in inside its timed part too, as the program does.
    Connect.BareConnects = true;
    MeasureDatabaseOperation(Connect);

    // The program's own start-up: data module, main window (whose creation
    // handler reads the settings file and connects), shown and painted.
    TDatabaseOperation Window;
    Window.Name = QStringLiteral("Start-up: main window created (its creation handler connects)");
    Window.Note = QStringLiteral("as above, plus the window's controls and lookup lists");
    Window.Prepare = [&] {
        // An end request left over from an earlier run would otherwise fail this run's check.
        ClearProgramEndRequestForTesting();
        dmData = new TdmData;
    };
    Window.DataModule = [] { return dmData; };
    // Only the window's construction counts toward the ratio. Showing it and settling its events
    // are timed apart as painting.
    Window.Run = [&] { frmMain = new TfrmMain; };
    Window.AfterRun = [&] {
        frmMain->show();
        Settle();
    };
    Window.Check = [&] {
        if (ProgramEndRequested())
            return QStringLiteral("the window asked to end the program");
        // The view list must hold exactly as many rows as the database has views.
        if (dmData->QryViewList->RecordCount() != FScale.Views)
            return QStringLiteral("%1 views listed").arg(dmData->QryViewList->RecordCount());
        return QString();
    };
    Window.Finish = [&] {
        // Both globals are deleted and set back to null, so the next warm-up finds no data module
        // before its Prepare, and its preparation is not caught.
        delete frmMain;
        frmMain = nullptr;
        delete dmData;
        dmData = nullptr;
    };
    Window.BareConnects = true;
    MeasureDatabaseOperation(Window);
}

// ---------------------------------------------------------------------------
// The session: one program window used by the operations below.

void TBench::OpenSession()
{
    FWindow = OpenMainWindow();
}

void TBench::CloseSession()
{
    CloseMainWindow();
    FWindow = nullptr;
}

TDBLookupComboBox* TBench::ViewSelector() const
{
    // Looked up by object name on each call. findChild returns null when the window has no such
    // child.
    return FWindow->findChild<TDBLookupComboBox*>(QStringLiteral("luViews"));
}

TDBLookupComboBox* TBench::ProcedureBox() const
{
    return FWindow->findChild<TDBLookupComboBox*>(QStringLiteral("luListProcedures"));
}

QPushButton* TBench::Button(const char* AName) const
{
    return FWindow->findChild<QPushButton*>(QLatin1String(AName));
}

// Picks a view in the view selector's list, as a click there does.
void TBench::SelectView(int AViewID)
{
    PickView(FWindow, AViewID);
}

// The view-selection reload: the rows as the database holds them now.
void TBench::ReloadView()
{
    // The handler is called directly, with the window as sender, as if the view selector's value
    // had changed. The pending events then follow through Paint.
    FWindow->luViewsPropertiesEditValueChanged(FWindow);
    Paint();
}

void TBench::MeasureViewSelection()
{
    // Prepare picks the small view first, so each run's pick of the wide view is a real change
    // that reloads all its rows.
    TDatabaseOperation Select;
    Select.Name = QStringLiteral("Selecting the view with %1 column rows").arg(FScale.WideColumns);
    Select.Note = QStringLiteral("view row, button rows, column rows reloaded; grid and editors filled");
    Select.Prepare = [&] { SelectView(BenchNames::SmallView); };
    Select.DataModule = [] { return dmData; };
    Select.Run = [&] {
        TDBLookupComboBox* Views = ViewSelector();
        // The pick goes by the list row that holds the wide view's key, as a click on that row
        // would.
        Views->Pick(Views->ListModel()->RowOfKey(BenchNames::WideView));
    };
    Select.AfterRun = [this] { Paint(); };
    Select.Check = [&] {
        // The grid must show exactly one row per column row of the wide view.
        const int Rows = FWindow->findChild<TDBGrid*>(QStringLiteral("cxGrid1DBTableView1"))->model()->rowCount();
        return Rows == FScale.WideColumns ? QString() : QStringLiteral("the grid shows %1 rows").arg(Rows);
    };
    MeasureDatabaseOperation(Select);
}

void TBench::MeasureSetMetaData(bool AKeep)
{
    // Each branch has its own view and its own statement to put that view's column rows back.
    const int View = AKeep ? BenchNames::KeepView : BenchNames::ReplaceView;
    const QString Reset = AKeep ? ResetKeepViewSql(FScale) : ResetReplaceViewSql();
    TDatabaseOperation Sync;
    Sync.Name = AKeep ? QStringLiteral("Set Meta Data, keep branch, %1 of %2 columns changed")
                            .arg(FScale.ChangedColumns).arg(FScale.WideColumns)
                      : QStringLiteral("Set Meta Data, replace branch, %1 result columns").arg(FScale.WideColumns);
    Sync.Note = AKeep ? QStringLiteral("field-list call, %1 deletes, %2 renumbered, %1 inserts, reload")
                            .arg(FScale.ChangedColumns).arg(FScale.WideColumns - FScale.ChangedColumns)
                      : QStringLiteral("field-list call, delete, %1 inserts, reload").arg(FScale.WideColumns);
    // View and Reset are captured by value. Because the reset runs inside Prepare, it is caught
    // into BareSetup, and the bare client replays the same reset on its own connection before its
    // run.
    Sync.Prepare = [this, View, Reset] {
        SelectView(View);
        // On the program's own connection, as the bare client puts its rows
        // back on its own: the test server serves each connection from a store
        // connection of its own, and another's write makes it read afresh.
        dmData->Connection->Run(Reset, {}, false);
        // The reload makes the queries hold the reset rows before the timed click.
        ReloadView();
    };
    Sync.DataModule = [] { return dmData; };
    Sync.Run = [this] { Button("btnSetMetaData")->click(); };
    Sync.AfterRun = [this] { Paint(); };
    Sync.Check = [this, AKeep] {
        TQuery* Columns = dmData->QryMetaData;
        if (Columns->RecordCount() != FScale.WideColumns)
            return QStringLiteral("%1 column rows afterwards").arg(Columns->RecordCount());
        // Last is zero-based, so with 200 column rows the last row sits at 199.
        const int Last = FScale.WideColumns - 1;
        const QString LastName = Columns->ValueAt(Last, dmData->QryMetaDataFieldName->Index()).toString();
        // Replace: the result's columns in order. Keep: the changed columns come back at the end.
        const QString Expected = WideColumnName(AKeep ? KeepChangedPositions(FScale).last() : Last);
        if (LastName != Expected)
            return QStringLiteral("last column row %1, expected %2").arg(LastName, Expected);
        // In the keep branch, row 1 must still carry the caption group "Edited". The replace
        // branch does not check it.
        const QString Group = Columns->ValueAt(1, dmData->QryMetaDataCaptionGroup->Index()).toString();
        if (AKeep && Group != QLatin1String("Edited"))
            return QStringLiteral("a kept row lost its settings");
        return QString();
    };
    MeasureDatabaseOperation(Sync);
}

void TBench::MeasureUp()
{
    // The middle row, such as 100 of 200, so Up always has a row above it.
    const int Position = FScale.WideColumns / 2;
    TDatabaseOperation Up;
    Up.Name = QStringLiteral("\"Up\" in the view with %1 column rows").arg(FScale.WideColumns);
    Up.Note = QStringLiteral("swap batch, column rows reloaded, focus follows");
    Up.Prepare = [this, Position] {
        SelectView(BenchNames::WideView);
        ReloadView();
        // Focus is put on that row in every run, after the reload and before the click.
        dmData->QryMetaData->MoveTo(Position);
        Paint();
    };
    Up.DataModule = [] { return dmData; };
    Up.Run = [this] { Button("btnUp")->click(); };
    Up.AfterRun = [this] { Paint(); };
    Up.Check = [this, Position] {
        // Up must leave the focus one row higher: from 100 to 99.
        if (dmData->QryMetaData->RecNo() != Position - 1)
            return QStringLiteral("focus on row %1 afterwards").arg(dmData->QryMetaData->RecNo());
        return QString();
    };
    MeasureDatabaseOperation(Up);
}

// ---------------------------------------------------------------------------
// The views check: every view against its procedure's described result.

void TBench::MeasureCheckViews()
{
    Say(QStringLiteral("Check Views ..."));
    TFigure Figure;
    Figure.Name = QStringLiteral("Check Views, every view checked (loopback)");
    Figure.Kind = TFigure::TKind::Duration;
    // A whole run must finish within 10000 ms, which the table shows as 10 s.
    Figure.Limit = 10000;
    TCheckViewsRun Last;
    // Warm-up runs are timed but not kept. The first fault ends the loop, and the note below then
    // describes that faulty run.
    for (int I = 0; I < FOptions.Warmup + FOptions.Repeat; ++I) {
        Last = RunCheckViews(FWindow);
        Figure.Failure = CheckViewsFault(Last, FScale.Views);
        if (!Figure.Failure.isEmpty())
            break;
        if (I >= FOptions.Warmup)
            Figure.Quorvil << Last.Ms;
        Say(QStringLiteral("  %1 ms, %2 requests").arg(Last.Ms, 0, 'f', 0).arg(Last.Requests));
    }
    Figure.Note = QStringLiteral("\"Check Views…\" clicked until every view's row is in the grid: views, column "
                                 "rows, procedures and nodes read, the views' procedures described, %1 of %2 views "
                                 "out of step; %3 requests")
                      .arg(Last.OutOfStep).arg(Last.Views).arg(Last.Requests);
    FFigures << Figure;
}

// ---------------------------------------------------------------------------
// Typing into the View Procedure box: no database, the narrowed list shown.

void TBench::MeasureTyping()
{
    Say(QStringLiteral("Typing into the View Procedure box ..."));
    // Three keys, each timed on its own. The slowest key's median becomes the figure.
    const QString Letters = QStringLiteral("ord");
    TDBLookupComboBox* Box = ProcedureBox();
    TFigure Worst;
    Worst.Kind = TFigure::TKind::Milliseconds;
    Worst.Limit = 30;
    QVector<QVector<double>> PerKey(Letters.size());
    int Entries = 0;
    int Narrowed = 0;
    const int Runs = FOptions.Warmup + FOptions.Repeat;
    // Every run starts alike: the wide view selected and reloaded, the window active, the box
    // focused, and its text selected so the first key replaces it.
    for (int Run = 0; Run < Runs; ++Run) {
        SelectView(BenchNames::WideView);
        ReloadView();
        FWindow->activateWindow();
        Box->setFocus(Qt::TabFocusReason);
        Settle();
        Box->lineEdit()->selectAll();
        // The entries counted before typing, which is the whole list; Narrowed counts those left
        // after the last key.
        Entries = Box->ListModel()->rowCount();
        for (int I = 0; I < Letters.size(); ++I) {
            const double Start = NowMs();
            QTest::keyClick(Box->lineEdit(), Letters.at(I).toLatin1());
            Settle();
            // The popup is repainted at once, so the keystroke's time includes drawing the
            // narrowed list.
            if (Box->Popup())
                Box->Popup()->repaint();
            const double Elapsed = NowMs() - Start;
            if (Run >= FOptions.Warmup)
                PerKey[I] << Elapsed;
        }
        Narrowed = Box->FilterModel()->rowCount();
        // A run where the list did not open marks the figure failed, but the remaining runs still
        // go on.
        if (!Box->PopupVisible())
            Worst.Failure = QStringLiteral("the list did not open");
        // Escape goes to the popup while it shows, and to the editor otherwise. The popup is
        // hidden either way.
        QTest::keyClick(Box->Popup() && Box->PopupVisible() ? static_cast<QWidget*>(Box->Popup()) : Box->lineEdit(),
                        Qt::Key_Escape);
        Box->hidePopup();
        Settle();
        // Typing left the view row in edit state; the reload drops that.
        ReloadView();
    }
    QStringList Keys;
    double WorstMedian = 0;
    for (int I = 0; I < Letters.size(); ++I) {
        const double M = Median(PerKey[I]);
        Keys << QStringLiteral("\"%1\" %2 ms").arg(Letters.left(I + 1)).arg(M, 0, 'f', 1);
        // Using >= lets a later key win a tie. The winning key's samples become the figure, whose
        // Value is then that key's median.
        if (M >= WorstMedian) {
            WorstMedian = M;
            Worst.Quorvil = PerKey[I];
        }
    }
    Worst.Name = QStringLiteral("Typing \"%1\" into the View Procedure box (%2 entries), slowest keystroke")
                     .arg(Letters).arg(Entries);
    Worst.Note = QStringLiteral("%1; %2 entries left; key, narrowing and the list painted").arg(Keys.join(QStringLiteral(", "))).arg(Narrowed);
    // Fewer entries than a third of the procedures means the list did not hold the view procedures
    // as expected.
    if (Entries < FScale.Procedures / 3)
        Worst.Failure = QStringLiteral("only %1 entries in the list").arg(Entries);
    FFigures << Worst;
    Say(QStringLiteral("  %1").arg(Worst.Note));
}

// ---------------------------------------------------------------------------
// Peak memory: the real program, and a session in a process of its own.

void TBench::MeasureMemory()
{
    Say(QStringLiteral("Peak memory ..."));
    // The program itself, beside its own settings file, until it sits idle.
    {
        TFigure Program;
        Program.Name = QStringLiteral("Peak memory of the program (Quorvil), started and idle with the database open");
        Program.Kind = TFigure::TKind::Megabytes;
        Program.Limit = 150;
        QTemporaryDir Folder;
        // The program runs from a copy in a temporary folder, with its own settings file written
        // beside it.
        const QString Copy = Folder.filePath(QStringLiteral("Quorvil"));
        if (!QFile::exists(FOptions.QuorvilProgram) || !QFile::copy(FOptions.QuorvilProgram, Copy)) {
            Program.Failure = QStringLiteral("program not found: %1").arg(FOptions.QuorvilProgram);
        } else {
            // The copy gets the original's permissions, so it stays executable.
            QFile::setPermissions(Copy, QFile::permissions(FOptions.QuorvilProgram));
            WriteSettingsFile(Folder.path());
            // Three runs, or one in smoke mode. Value keeps the highest peak of them.
            for (int Run = 0; Run < qMax(1, FOptions.Smoke ? 1 : 3); ++Run) {
                QProcess Process;
                QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
                Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                // The same environment the harness gives itself in main: offscreen, with no
                // reachable session bus.
                Environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/quorvil-bench-bus"));
                Process.setProcessEnvironment(Environment);
                Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                // The program's standard output is thrown away, while its standard error reaches
                // the harness's own.
                Process.setStandardOutputFile(QProcess::nullDevice());
                Process.start(Copy, {});
                if (!Process.waitForStarted(10000)) {
                    Program.Failure = QStringLiteral("the program did not start");
                    break;
                }
                // Idle: no processor time used for half a second.
                qint64 Ticks = -1;
                int Quiet = 0;
                QElapsedTimer Clock;
                Clock.start();
                // The CPU ticks are read every 250 ms, and after the first second two equal
                // readings in a row count as idle. Readings 310, 312, 312, 312 give Quiet 0, 0, 1,
                // 2 and stop the wait. It also ends after 120 s or when the process exits.
                while (Clock.elapsed() < 120000 && Process.state() == QProcess::Running) {
                    Process.waitForFinished(250);
                    const qint64 Now = CpuTicks(Process.processId());
                    Quiet = (Now == Ticks && Clock.elapsed() > 1000) ? Quiet + 1 : 0;
                    Ticks = Now;
                    if (Quiet >= 2)
                        break;
                }
                // The peak is read before the process is ended, while its /proc entry still
                // exists.
                const qint64 PeakKb = PeakResidentKb(Process.processId());
                Process.terminate();
                // The process is asked to terminate and is killed if it has not ended within 5 s.
                if (!Process.waitForFinished(5000)) {
                    Process.kill();
                    Process.waitForFinished(5000);
                }
                // A peak of -1 or 0 means the status could not be read because the process was
                // already gone.
                if (PeakKb <= 0) {
                    Program.Failure = QStringLiteral("the program ended before it was measured");
                    break;
                }
                // kB to MB: 153600 kB gives 150.
                Program.Quorvil << double(PeakKb) / 1024;
            }
            Program.Note = QStringLiteral("VmHWM of the process; %1 views, %2 procedures listed").arg(FScale.Views).arg(FScale.Procedures);
        }
        FFigures << Program;
        if (Program.Failure.isEmpty())
            Say(QStringLiteral("  program: %1 MB").arg(Program.Value(), 0, 'f', 1));
        else
            Say(QStringLiteral("  program: %1").arg(Program.Failure));
    }
    // A working session: every measured operation once, in a process of its own.
    {
        TFigure Session;
        Session.Name = QStringLiteral("Peak memory of a working session (window, wide view, Set Meta Data, typing)");
        Session.Kind = TFigure::TKind::Megabytes;
        Session.Limit = 150;
        QProcess Process;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Process.setProcessEnvironment(Environment);
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The harness starts itself with the internal option. main sends that process straight to
        // RunMemorySession, with the port of the server this process keeps running.
        QStringList Arguments{QStringLiteral("--memory-session"), QString::number(FServer.Port())};
        if (FOptions.Smoke)
            Arguments << QStringLiteral("--smoke");
        Process.start(QCoreApplication::applicationFilePath(), Arguments);
        // The session may take up to ten minutes. A timeout or a non-zero exit fails the figure
        // with whatever the child printed.
        if (!Process.waitForFinished(10 * 60 * 1000) || Process.exitCode() != 0) {
            Session.Failure = QStringLiteral("the session process failed: %1").arg(QString::fromUtf8(Process.readAllStandardOutput()).trimmed());
        } else {
            const QString Output = QString::fromUtf8(Process.readAllStandardOutput()).trimmed();
            bool Ok = false;
            // The output reads like "153600 kB; ...": its first word is the peak, and the text
            // after the first "; " becomes the note.
            const double Kb = Output.section(QLatin1Char(' '), 0, 0).toDouble(&Ok);
            if (!Ok)
                Session.Failure = QStringLiteral("unexpected output: %1").arg(Output);
            else
                Session.Quorvil << Kb / 1024;
            Session.Note = QStringLiteral("VmHWM of a process that runs the program's start-up and each operation once; %1")
                               .arg(Output.section(QLatin1String("; "), 1));
        }
        FFigures << Session;
        if (Session.Failure.isEmpty())
            Say(QStringLiteral("  session: %1 MB").arg(Session.Value(), 0, 'f', 1));
        else
            Say(QStringLiteral("  session: %1").arg(Session.Failure));
    }
}

// ---------------------------------------------------------------------------

bool TBench::Report(bool* AAllMeasured)
{
    QString Table;
    // Seven columns. Each kind of figure fills the program, bare client, result and target cells
    // in its own way.
    Table += QStringLiteral("| Figure | Quorvil | Bare client | Result | Target | Met | Then painting |\n");
    Table += QStringLiteral("|---|---:|---:|---:|---|:-:|---:|\n");
    bool All = true;
    if (AAllMeasured)
        *AAllMeasured = true;
    for (const TFigure& F : std::as_const(FFigures)) {
        // Any figure with a failure marks the run as not fully measured, whatever its kind.
        if (AAllMeasured && !F.Failure.isEmpty())
            *AAllMeasured = false;
        QString Program, Bare, Result, Target;
        switch (F.Kind) {
        case TFigure::TKind::Ratio:
            Program = F.Quorvil.isEmpty() ? QStringLiteral("–") : FormatMs(Median(F.Quorvil)) + QStringLiteral(" ms");
            Bare = F.Bare.isEmpty() ? QStringLiteral("–") : FormatMs(Median(F.Bare)) + QStringLiteral(" ms");
            // The ratio shows as, for example, "1.15×". Without bare samples it shows a dash.
            Result = F.Bare.isEmpty() ? QStringLiteral("–") : QStringLiteral("%1×").arg(F.Value(), 0, 'f', 2);
            Target = QStringLiteral("≤ 1.2× bare client");
            break;
        case TFigure::TKind::Milliseconds:
            Program = F.Quorvil.isEmpty() ? QStringLiteral("–") : FormatMs(F.Value()) + QStringLiteral(" ms");
            Bare = QStringLiteral("(no database)");
            Result = Program;
            Target = QStringLiteral("< %1 ms a keystroke").arg(F.Limit);
            break;
        case TFigure::TKind::Duration:
            Program = F.Quorvil.isEmpty() ? QStringLiteral("–") : FormatMs(F.Value()) + QStringLiteral(" ms");
            Bare = QStringLiteral("–");
            Result = Program;
            // The limit is kept in ms, so 10000 shows as "< 10 s".
            Target = QStringLiteral("< %1 s").arg(F.Limit / 1000);
            break;
        case TFigure::TKind::Megabytes:
            Program = F.Quorvil.isEmpty() ? QStringLiteral("–") : QStringLiteral("%1 MB").arg(F.Value(), 0, 'f', 1);
            Bare = QStringLiteral("–");
            Result = Program;
            Target = QStringLiteral("< %1 MB").arg(F.Limit);
            break;
        }
        const bool Met = F.Met();
        All = All && Met;
        QString Name = F.Name;
        // A failure takes the note's place after the name. Otherwise the note follows the name in
        // parentheses.
        if (!F.Failure.isEmpty())
            Name += QStringLiteral(" — not measured: ") + F.Failure;
        else if (!F.Note.isEmpty())
            Name += QStringLiteral(" (") + F.Note + QStringLiteral(")");
        const QString Painting = F.Painting.isEmpty() ? QStringLiteral("–") : FormatMs(Median(F.Painting)) + QStringLiteral(" ms");
        Table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n").arg(Name, Program, Bare, Result, Target,
                                                                            Met ? QStringLiteral("yes") : QStringLiteral("**no**"), Painting);
    }

    // The distant section counts only when it was measured. Its own text decides whether anything
    // in it went unmeasured.
    if (!FDistant.isEmpty()) {
        All = All && FDistantMet;
        if (AAllMeasured && FDistant.contains(QLatin1String("not measured")))
            *AAllMeasured = false;
    }
    // The table and the distant section go to standard output before any file is written.
    std::printf("%s%s", qPrintable(Table), qPrintable(FDistant));
    std::fflush(stdout);
    // The scripts are written even when the results file then cannot be opened.
    if (!FOptions.ScriptsFile.isEmpty())
        WriteBareScripts(FOptions.ScriptsFile.toStdString(), FScripts);
    if (!FOptions.ResultsFile.isEmpty()) {
        QFile File(FOptions.ResultsFile);
        // A results file that cannot be opened makes Report return false, so main exits with 1.
        if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Say(QStringLiteral("cannot write %1").arg(FOptions.ResultsFile));
            return false;
        }
        QString Text;
        Text += QStringLiteral("# Benchmark results\n\n");
        // The load average is read again here, so the results show it at both the start and the
        // end of the run.
        Text += QStringLiteral("Measured %1 on %2. Load average at the start %3, at the end %4 (other builds "
                               "and tests may share the machine; they slow both sides of a ratio).\n\n")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), MachineDescription(),
                         FLoadAtStart, LoadAverage());
        Text += QStringLiteral("Served database: %1 stored procedures (a third of them view procedures, `_List` and "
                               "`_View`, with 0–3 parameters), %2 views with their column and button rows, %3 "
                               "navigation-bar nodes in %4 categories, a view with %5 column rows and a view procedure "
                               "with %5 result columns, on the project's test server (%6).\n\n")
                    .arg(FScale.Procedures).arg(FScale.Views).arg(FScale.NavBarNodes).arg(FScale.Categories)
                    .arg(FScale.WideColumns).arg(FGenerationNote);
        Text += Table;
        Text += FDistant;
        Text += QStringLiteral("\nWhat the figures showed, what was changed for them and why the rest stays: "
                               "`bench/README.md`.\n");
        // The run counts and the number of renamed columns are filled into the method text from
        // this run's options and scale.
        Text += QStringLiteral(
                    "\n## How the figures are taken\n\n"
                    "- Each figure is the median of %1 runs after %2 warm-up runs.\n"
                    "- A database-bound figure times the operation as the administrator starts it (a pick in the "
                    "view selector, a click on \"Set Meta Data\" or \"Up\", the data module's `QuorvilConnected`, "
                    "the main window's creation) until its handler returns: the rows are read, the queries hold them "
                    "and the grid's and editors' models are filled. What the window then paints is timed apart "
                    "(\"Then painting\"): the toolkit drawing the grid, which no bare client does.\n"
                    "- The bare client (`bench/untBareClient.cpp`: unixODBC and the FreeTDS driver, no Qt) sends the "
                    "statements the program sent in its last warm-up run, caught from the connection's "
                    "`requestSent` signal with the values then bound, in the same way: a language batch without "
                    "parameters, one `SQLExecDirect` with the same parameter types otherwise, rows read with "
                    "`SQLGetData`. It uses one connection of its own; for the start-up figures it logs in afresh "
                    "each run and sends what QODBC sends after a login (`SET QUOTED_IDENTIFIER ON`). Runs of the "
                    "program and of the bare client alternate, and so does which of the two goes first, so both meet "
                    "the same conditions; the ratio is program ÷ bare client. The test server's `TSRV_TDS_TRACE=1` (`--server-log FILE`) lists what "
                    "each connection sends: both send the same requests (`sp_executesql` calls, batches).\n"
                    "- What the program sends while it is made ready for a run (another view selected first, the rows "
                    "reloaded) the bare client sends too, untimed, so that both connections meet each run in the same "
                    "state. Before each run of \"Set Meta Data\" the view's column rows are put back that way, by each "
                    "side on its own connection (the test server gives every connection a store connection of its "
                    "own, and a write by another makes it read afresh): the replace view's rows carry another "
                    "procedure's name, the keep view's rows are the procedure's columns with %3 renamed.\n"
                    "- Typing: each keystroke goes to the View Procedure box's editor and is timed until the "
                    "narrowed list is painted.\n"
                    "- Peak memory: the program itself (`Quorvil` beside its own settings file, offscreen) until it "
                    "sits idle with the database open, read as `VmHWM`; and a process that runs the program's "
                    "start-up and every measured operation once (`VmHWM` too).\n")
                    .arg(FOptions.Repeat).arg(FOptions.Warmup).arg(FScale.ChangedColumns);
        Text += QStringLiteral("\n## Reproduce\n\n```\nbench/run.sh\n```\n\nwhich configures `build-bench` "
                               "(`-DQUORVIL_BUILD_BENCH=ON`), builds the harness and ran, in that folder:\n\n```\n%1\n```\n\n"
                               "`bench/quorvil-bare --connect STRING --scripts FILE` replays on its own the statements that a "
                               "run wrote with `--scripts FILE`.\n")
                    .arg(FOptions.Command);
        File.write(Text.toUtf8());
    }
    return All;
}

// The memory session: a process that does what the administrator does and
// reports its peak resident memory (kB) on standard output.
int RunMemorySession(int APort, bool ASmoke)
{
    const TBenchScale Scale = ASmoke ? TBenchScale::Smoke() : TBenchScale::Full();
    QTemporaryDir Folder;
    WriteBenchSettings(Folder.path(), QStringLiteral("127.0.0.1,%1").arg(APort));
    SetSettingsFolderForTesting(Folder.path());
    TModalAnswerer Boxes(TModalAnswerer::TBoxes::Answer);
    dmData = new TdmData;
    frmMain = new TfrmMain;
    // If the window asked to end the program, the session exits with 1, and MeasureMemory reports
    // the session as failed.
    if (ProgramEndRequested())
        return 1;
    frmMain->show();
    // The first page is shown only when that tab widget exists. findChild gives null otherwise,
    // and the step is skipped.
    if (auto* Pages = frmMain->findChild<QTabWidget*>(QStringLiteral("cxPageControl1")))
        Pages->setCurrentIndex(0);
    Settle();
    auto* Views = frmMain->findChild<TDBLookupComboBox*>(QStringLiteral("luViews"));
    // Each pick is followed by Settle, so its pending events are delivered before the next step.
    const auto Select = [Views](int AView) {
        Views->Pick(Views->ListModel()->RowOfKey(AView));
        Settle();
    };
    // The same steps as the measured operations, each done once: the wide view, Up from its middle
    // row, the replace view with Set Meta Data, and then typing.
    Select(BenchNames::WideView);
    dmData->QryMetaData->MoveTo(Scale.WideColumns / 2);
    frmMain->findChild<QPushButton*>(QStringLiteral("btnUp"))->click();
    Settle();
    Select(BenchNames::ReplaceView);
    frmMain->findChild<QPushButton*>(QStringLiteral("btnSetMetaData"))->click();
    Settle();
    auto* Box = frmMain->findChild<TDBLookupComboBox*>(QStringLiteral("luListProcedures"));
    frmMain->activateWindow();
    Box->setFocus();
    Box->lineEdit()->selectAll();
    QTest::keyClicks(Box->lineEdit(), QStringLiteral("ord"));
    Settle();
    Box->hidePopup();
    Settle();
    // VmHWM, not ru_maxrss: that keeps across exec the peak of the process it
    // was forked from, the harness, which has grown by then.
    std::printf("%lld kB; %d views, %d column rows shown, %s\n",
                static_cast<long long>(PeakResidentKb(QCoreApplication::applicationPid())),
                dmData->QryViewList->RecordCount(),
                dmData->QryMetaData->RecordCount(),
                Boxes.Texts.isEmpty() ? "no error box" : qPrintable(QStringLiteral("error box: ") + Boxes.Texts.join('/')));
    std::fflush(stdout);
    // Both globals are deleted after the output has been flushed. The peak was read before this
    // point.
    delete frmMain;
    delete dmData;
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Offscreen is used only when the caller has not chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No desktop credential store: the password comes from the settings file.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvil-bench-bus");
    QApplication Application(argc, argv);

    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral("Quorvil's benchmarks against a large served database."));
    Parser.addHelpOption();
    const QCommandLineOption DataOption(QStringLiteral("data"), QStringLiteral("Folder of the generated database (made when missing)."),
                                        QStringLiteral("DIR"), QStringLiteral(QUORVIL_BENCH_DATA_DIR));
    const QCommandLineOption ServerOption(QStringLiteral("server"), QStringLiteral("The test server program."),
                                          QStringLiteral("PATH"), QStringLiteral(QUORVIL_TESTSERVER_PROGRAM));
    const QCommandLineOption ProgramOption(QStringLiteral("program"), QStringLiteral("The Quorvil program (peak memory)."),
                                           QStringLiteral("PATH"), QStringLiteral(QUORVIL_PROGRAM));
    const QCommandLineOption RepeatOption(QStringLiteral("repeat"), QStringLiteral("Measured runs per figure."),
                                          QStringLiteral("N"), QStringLiteral("11"));
    const QCommandLineOption WarmupOption(QStringLiteral("warmup"), QStringLiteral("Warm-up runs per figure."),
                                          QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption ResultsOption(QStringLiteral("results"), QStringLiteral("Write the results (Markdown) to FILE."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption ScriptsOption(QStringLiteral("scripts"),
                                           QStringLiteral("Write the statements the bare client replays to FILE (for quorvil-bare)."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption ServerLogOption(QStringLiteral("server-log"),
                                             QStringLiteral("Keep the test server's standard error in FILE (with "
                                                            "TSRV_TDS_TRACE=1 it lists every request)."),
                                             QStringLiteral("FILE"));
    const QCommandLineOption OnlyOption(QStringLiteral("only"),
                                        QStringLiteral("Measure only these figures (comma-separated): startup, select, "
                                                       "replace, keep, up, typing, checkviews, distant, memory."),
                                        QStringLiteral("LIST"));
    const QCommandLineOption SmokeOption(QStringLiteral("smoke"), QStringLiteral("A small database and one run: checks the harness."));
    const QCommandLineOption SessionOption(QStringLiteral("memory-session"), QStringLiteral("Internal."), QStringLiteral("PORT"));
    Parser.addOptions({DataOption, ServerOption, ProgramOption, RepeatOption, WarmupOption, ResultsOption, ScriptsOption,
                       ServerLogOption, OnlyOption, SmokeOption, SessionOption});
    Parser.process(Application);

    // The child process started by MeasureMemory returns here, before TBench is built, so it
    // starts no server of its own.
    if (Parser.isSet(SessionOption))
        return RunMemorySession(Parser.value(SessionOption).toInt(), Parser.isSet(SmokeOption));

    TOptions Options;
    Options.Smoke = Parser.isSet(SmokeOption);
    Options.DataDir = Parser.value(DataOption);
    // Smoke runs keep their small database in a folder of their own, unless --data names one.
    if (Options.Smoke && !Parser.isSet(DataOption))
        Options.DataDir += QStringLiteral("-smoke");
    Options.ServerProgram = Parser.value(ServerOption);
    Options.QuorvilProgram = Parser.value(ProgramOption);
    // Smoke forces one warm-up and one measured run. Otherwise both counts are at least 1.
    Options.Repeat = Options.Smoke ? 1 : qMax(1, Parser.value(RepeatOption).toInt());
    Options.Warmup = Options.Smoke ? 1 : qMax(1, Parser.value(WarmupOption).toInt());
    Options.ResultsFile = Parser.value(ResultsOption);
    Options.ScriptsFile = Parser.value(ScriptsOption);
    Options.ServerLog = Parser.value(ServerLogOption);
    // Empty parts are dropped, so "--only select,,up" names two figures, and a missing --only
    // leaves the list empty, meaning all figures.
    Options.Only = Parser.value(OnlyOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList Command = QCoreApplication::arguments();
    // The program path is replaced by a fixed relative path for the results' Reproduce section.
    Command[0] = QStringLiteral("bench/quorvil-bench");
    Options.Command = Command.join(QLatin1Char(' '));

    TBench Bench(Options);
    // Exit code 2 when the server, the connection string or the bare connection could not be set
    // up.
    if (!Bench.Setup())
        return 2;
    const auto Wanted = [&Options](const char* AName) {
        return Options.Only.isEmpty() || Options.Only.contains(QLatin1String(AName));
    };
    // Start-up comes before the session window is opened, since it makes and deletes its own
    // windows.
    if (Wanted("startup"))
        Bench.MeasureStartup();
    Bench.OpenSession();
    if (Wanted("select"))
        Bench.MeasureViewSelection();
    if (Wanted("replace"))
        Bench.MeasureSetMetaData(false);
    if (Wanted("keep"))
        Bench.MeasureSetMetaData(true);
    if (Wanted("up"))
        Bench.MeasureUp();
    if (Wanted("typing"))
        Bench.MeasureTyping();
    if (Wanted("checkviews"))
        Bench.MeasureCheckViews();
    // The distant and memory figures run after the session window is closed.
    Bench.CloseSession();
    if (Wanted("distant"))
        Bench.MeasureDistant();
    if (Wanted("memory"))
        Bench.MeasureMemory();
    bool AllMeasured = true;
    // Report fills AllMeasured alongside the result of the targets.
    const bool AllMet = Bench.Report(&AllMeasured);
    // The smoke run checks that every figure could be measured, not the targets.
    if (Options.Smoke)
        return AllMeasured ? 0 : 1;
    return AllMet ? 0 : 1;
}

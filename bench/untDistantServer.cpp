// The figures of a distant server: the program and the catalogue's statements
// one by one, through the delaying relay.
#include "untDistantServer.h"

#include "untBenchCheckViews.h"
#include "untBenchSession.h"
#include "untCapture.h"
#include "untDelayRelay.h"

#include "untApplication.h"
#include "untConnection.h"
#include "untDataModule.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"
#include "untSqlParams.h"
#include "untViewCheck.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace {

QString FormatMs(double AMs)
{
    if (AMs >= 10000)
        return QStringLiteral("%1 s").arg(AMs / 1000, 0, 'f', 1);
    return AMs >= 100 ? QStringLiteral("%1 ms").arg(AMs, 0, 'f', 0) : QStringLiteral("%1 ms").arg(AMs, 0, 'f', 1);
}

// A bare client's run of more than this is not repeated: at a distance the
// catalogue's statements one by one take many seconds.
constexpr double LongBareRunMs = 3000;

// One measured operation.
struct TOperation
{
    QString Name;
    double TargetMs = 0;                    // at the largest delay
    std::function<void()> Prepare;          // the program, untimed
    std::function<void()> Run;              // the program, timed: the handler as the administrator starts it
    std::function<QString()> Check;         // "" when the run did what it should
    std::function<void()> Finish;           // untimed, after each run
    QString BareReset;                      // untimed on the bare connection before each of its runs
    bool BareConnects = false;              // the bare run logs in first (start-up)
};

// What one operation measured at one delay.
struct TSample
{
    QVector<double> Program;
    QVector<double> Bare;
    std::uint64_t ProgramTrips = 0;   // of the last run
    std::uint64_t BareTrips = 0;
};

struct TResult
{
    QString Name;
    double TargetMs = 0;
    QString Failure;
    std::size_t ProgramRequests = 0;
    std::size_t CatalogueStatements = 0;
    std::map<int, TSample> ByDelay;
};

// The position of a parameter of a query's text, -1 when it has none of that name.
int ParamIndex(const TQuery* AQuery, const char* AName)
{
    return int(ParseSqlParameters(AQuery->SQL()).Names.indexOf(QLatin1String(AName), 0));
}

QStringList DecodeRowList(const std::string& AList)
{
    const QString Text = QString::fromStdString(AList);
    QStringList Values;
    qsizetype At = 0;
    while (At < Text.size()) {
        const qsizetype Comma = Text.indexOf(QLatin1Char(','), At);
        if (Comma < 0)
            break;
        const int Length = Text.mid(At, Comma - At).toInt();
        Values << Text.mid(Comma + 1, Length);
        At = Comma + 1 + Length;
    }
    return Values;
}

QString ParsedText(const TQuery* AQuery)
{
    return ParseSqlParameters(AQuery->SQL()).Text;
}

} // namespace

std::vector<TBareStatement> CatalogueStatements(TdmData& ADm, const std::vector<TBareStatement>& AProgram)
{
    std::vector<TBareStatement> Result;
    const auto Prepared = [](TBareStatement AStatement) {
        AStatement.Prepared = !AStatement.Params.empty();
        return AStatement;
    };
    // The row batches and the single-row query each stands for.
    struct TRowBatch
    {
        TQuery* Batch;
        TQuery* Single;
    };
    const TRowBatch Batches[] = {{ADm.qryMetaDataInsertRows, ADm.qryMetaDataInsert},
                                 {ADm.qryMetaDataDeleteFields, ADm.qryMetaDataDeleteField},
                                 {ADm.qryMetaDataUpdateFieldPositions, ADm.qryMetaDataUpdateFieldPos}};
    for (const TBareStatement& Request : AProgram) {
        const QString Text = QString::fromStdString(Request.Sql);
        // The views check describes many procedures a request: one by one,
        // each procedure is described in a request of its own.
        if (!Request.Params.empty() && Text == TViewsCheck::DescribeBatch(int(Request.Params.size()))) {
            TBareStatement One;
            One.Sql = TViewsCheck::DescribeBatch(1).toStdString();
            One.ReadRows = Request.ReadRows;
            for (const TBareParam& Call : Request.Params) {
                One.Params = {Call};
                Result.push_back(Prepared(One));
            }
            continue;
        }
        const TRowBatch* RowBatch = nullptr;
        for (const TRowBatch& B : Batches) {
            if (ParsedText(B.Batch) == Text)
                RowBatch = &B;
        }
        if (RowBatch) {
            const auto Param = [&](const char* AName) { return Request.Params.at(size_t(ParamIndex(RowBatch->Batch, AName))); };
            const QStringList Names = DecodeRowList(Param("FieldNames").Text);
            const int FirstPos = ParamIndex(RowBatch->Batch, "FieldPos") >= 0 ? int(Param("FieldPos").Integer) : 0;
            for (int I = 0; I < Names.size(); ++I) {
                TBareStatement Row;
                Row.Sql = ParsedText(RowBatch->Single).toStdString();
                const TBareParam Name = TBareParam::String(Names.at(I).toStdString());
                for (const QString& Each : ParseSqlParameters(RowBatch->Single->SQL()).Names) {
                    if (Each == QLatin1String("ViewID"))
                        Row.Params.push_back(Param("ViewID"));
                    else if (Each == QLatin1String("ProcName"))
                        Row.Params.push_back(Param("ProcName"));
                    else if (Each == QLatin1String("FieldPos"))
                        Row.Params.push_back(TBareParam::Int(FirstPos + I));
                    else
                        Row.Params.push_back(Name);   // FieldName, FieldCaption
                }
                Result.push_back(Prepared(Row));
            }
            continue;
        }
        // Several queries' texts in one request: each its own statement.
        QString Rest = Text;
        std::size_t NextParam = 0;
        std::vector<TBareStatement> Pieces;
        while (!Rest.isEmpty()) {
            const TQuery* Found = nullptr;
            for (const TQuery* Query : ADm.Queries()) {
                const QString Own = ParsedText(Query);
                if (!Own.isEmpty() && (Rest == Own || Rest.startsWith(Own + QLatin1Char('\n')))
                    && (!Found || Own.size() > ParsedText(Found).size()))
                    Found = Query;
            }
            if (!Found)
                break;
            TBareStatement Piece;
            Piece.Sql = ParsedText(Found).toStdString();
            Piece.ReadRows = Request.ReadRows;
            const std::size_t Count = std::size_t(ParseSqlParameters(Found->SQL()).Names.size());
            for (std::size_t I = 0; I < Count && NextParam < Request.Params.size(); ++I)
                Piece.Params.push_back(Request.Params[NextParam++]);
            Pieces.push_back(Piece);
            Rest = Rest.mid(ParsedText(Found).size() + (Rest.size() > ParsedText(Found).size() ? 1 : 0));
        }
        if (!Rest.isEmpty() || Pieces.empty())
            Pieces = {Request};
        for (const TBareStatement& Piece : Pieces)
            Result.push_back(Prepared(Piece));
    }
    return Result;
}

namespace {

class TDistantBench
{
public:
    explicit TDistantBench(const TDistantOptions& AOptions) : FOptions(AOptions) {}
    ~TDistantBench() { CloseSession(); }

    bool Setup(QString& AError);
    void Measure(TOperation& AOperation);
    QString Table(bool* AAllMet) const;
    std::vector<TOperation> Operations();

private:
    void OpenSession();
    void CloseSession();
    void SelectView(int AViewID);
    void ReloadView();
    QPushButton* Button(const char* AName) const;

    TDistantOptions FOptions;
    TDelayRelay FRelay;
    QTemporaryDir FSettingsDir;
    std::string FOdbcString;
    std::unique_ptr<TBareClient> FBare;
    TfrmMain* FWindow = nullptr;
    std::vector<TResult> FResults;
    int FCaptionRun = 0;
    TCheckViewsRun FCheckViews;   // the last run of the views check
};

bool TDistantBench::Setup(QString& AError)
{
    if (!FRelay.Start(FOptions.ServerPort)) {
        AError = QStringLiteral("the relay cannot listen: %1").arg(QString::fromStdString(FRelay.Error()));
        return false;
    }
    const QString DataSource = QStringLiteral("127.0.0.1,%1").arg(FRelay.Port());
    WriteBenchSettings(FSettingsDir.path(), DataSource);
    SetSettingsFolderForTesting(FSettingsDir.path());
    FOdbcString = BenchOdbcConnectionString(DataSource, AError);
    if (FOdbcString.empty())
        return false;
    try {
        FBare = std::make_unique<TBareClient>();
        FBare->Connect(FOdbcString);
    } catch (const TBareError& E) {
        AError = QStringLiteral("bare client: %1").arg(QString::fromStdString(E.what()));
        return false;
    }
    return true;
}

void TDistantBench::OpenSession()
{
    if (!FWindow)
        FWindow = OpenMainWindow();
}

void TDistantBench::CloseSession()
{
    CloseMainWindow();
    FWindow = nullptr;
}

void TDistantBench::SelectView(int AViewID)
{
    PickView(FWindow, AViewID);
}

void TDistantBench::ReloadView()
{
    FWindow->luViewsPropertiesEditValueChanged(FWindow);
    Settle();
}

QPushButton* TDistantBench::Button(const char* AName) const
{
    return FWindow->findChild<QPushButton*>(QLatin1String(AName));
}

std::vector<TOperation> TDistantBench::Operations()
{
    const TBenchScale& Scale = FOptions.Scale;
    std::vector<TOperation> List;

    TOperation Startup;
    Startup.Name = QStringLiteral("Start-up: main window created (its creation handler connects and loads the lists)");
    Startup.TargetMs = 1000;
    Startup.Prepare = [this] {
        CloseSession();
        ClearProgramEndRequestForTesting();
        dmData = new TdmData;
    };
    Startup.Run = [this] {
        FWindow = new TfrmMain;
        frmMain = FWindow;
    };
    Startup.Check = [Scale] {
        if (ProgramEndRequested())
            return QStringLiteral("the window asked to end the program");
        if (dmData->QryViewList->RecordCount() != Scale.Views)
            return QStringLiteral("%1 views listed").arg(dmData->QryViewList->RecordCount());
        return QString();
    };
    Startup.Finish = [this] { CloseSession(); };
    Startup.BareConnects = true;
    List.push_back(Startup);

    TOperation Select;
    Select.Name = QStringLiteral("Selecting the view with %1 column rows").arg(Scale.WideColumns);
    Select.TargetMs = 50;
    Select.Prepare = [this] {
        OpenSession();
        SelectView(BenchNames::SmallView);
    };
    Select.Run = [this] {
        auto* Views = FWindow->findChild<TDBLookupComboBox*>(QStringLiteral("luViews"));
        Views->Pick(Views->ListModel()->RowOfKey(BenchNames::WideView));
    };
    Select.Check = [Scale] {
        return dmData->QryMetaData->RecordCount() == Scale.WideColumns
            ? QString()
            : QStringLiteral("%1 column rows").arg(dmData->QryMetaData->RecordCount());
    };
    List.push_back(Select);

    for (const bool Keep : {false, true}) {
        TOperation Sync;
        const int View = Keep ? BenchNames::KeepView : BenchNames::ReplaceView;
        const QString Reset = Keep ? ResetKeepViewSql(Scale) : ResetReplaceViewSql();
        Sync.Name = Keep ? QStringLiteral("Set Meta Data, keep branch, %1 of %2 columns changed")
                               .arg(Scale.ChangedColumns).arg(Scale.WideColumns)
                         : QStringLiteral("Set Meta Data, replace branch, %1 result columns").arg(Scale.WideColumns);
        Sync.TargetMs = 1000;
        Sync.Prepare = [this, View, Reset] {
            OpenSession();
            SelectView(View);
            dmData->Connection->Run(Reset, {}, false);
            ReloadView();
        };
        Sync.Run = [this] { Button("btnSetMetaData")->click(); };
        Sync.Check = [Scale] {
            return dmData->QryMetaData->RecordCount() == Scale.WideColumns
                ? QString()
                : QStringLiteral("%1 column rows afterwards").arg(dmData->QryMetaData->RecordCount());
        };
        Sync.BareReset = Reset;
        List.push_back(Sync);
    }

    TOperation Up;
    Up.Name = QStringLiteral("\"Up\" in the view with %1 column rows").arg(Scale.WideColumns);
    Up.TargetMs = 50;
    const int Position = Scale.WideColumns / 2;
    Up.Prepare = [this, Position] {
        OpenSession();
        SelectView(BenchNames::WideView);
        ReloadView();
        dmData->QryMetaData->MoveTo(Position);
        Settle();
    };
    Up.Run = [this] { Button("btnUp")->click(); };
    Up.Check = [Position] {
        return dmData->QryMetaData->RecNo() == Position - 1
            ? QString()
            : QStringLiteral("focus on row %1 afterwards").arg(dmData->QryMetaData->RecNo());
    };
    List.push_back(Up);

    TOperation Apply;
    Apply.Name = QStringLiteral("\"Apply\" of a changed grid caption");
    Apply.TargetMs = 50;
    Apply.Prepare = [this] {
        OpenSession();
        SelectView(BenchNames::WideView);
        ReloadView();
        auto* Caption = FWindow->findChild<QLineEdit*>(QStringLiteral("teGridCaption"));
        FWindow->activateWindow();
        Caption->setFocus(Qt::TabFocusReason);
        if (!QTest::qWaitFor([Caption] { return Caption->hasFocus(); }, 1000))
            Say(QStringLiteral("the caption box did not take the focus"));
        Caption->selectAll();
        QTest::keyClicks(Caption, QStringLiteral("Caption %1").arg(++FCaptionRun));
    };
    Apply.Run = [this] { Button("btnApply")->click(); };
    Apply.Check = [this] {
        if (FWindow->ViewRowPending())
            return QStringLiteral("the change is still pending");
        const QString Caption = dmData->qryViewDetailGridCaption->AsString();
        return Caption == QStringLiteral("Caption %1").arg(FCaptionRun) ? QString()
                                                                         : QStringLiteral("caption %1").arg(Caption);
    };
    List.push_back(Apply);

    TOperation CheckViews;
    CheckViews.Name = QStringLiteral("Check Views, every view checked");
    CheckViews.TargetMs = 30000;
    CheckViews.Prepare = [this] { OpenSession(); };
    CheckViews.Run = [this] { FCheckViews = RunCheckViews(FWindow); };
    CheckViews.Check = [this, Scale] { return CheckViewsFault(FCheckViews, Scale.Views); };
    List.push_back(CheckViews);
    return List;
}

void TDistantBench::Measure(TOperation& AOperation)
{
    Say(QStringLiteral("%1 ...").arg(AOperation.Name));
    TResult Result;
    Result.Name = AOperation.Name;
    Result.TargetMs = AOperation.TargetMs;

    // A warm-up run without delay: what the program sends, and the catalogue's
    // statements it stands for.
    FRelay.SetDelay(std::chrono::microseconds(0));
    std::vector<TBareStatement> Catalogue;
    {
        AOperation.Prepare();
        TStatementCapture Capture(dmData);
        Capture.Start();
        AOperation.Run();
        Settle();
        const std::vector<TBareStatement> Sent = Capture.Stop();
        Result.Failure = AOperation.Check();
        Result.ProgramRequests = Sent.size();
        Catalogue = CatalogueStatements(*dmData, Sent);
        Result.CatalogueStatements = Catalogue.size();
        if (AOperation.Finish)
            AOperation.Finish();
    }
    if (!Result.Failure.isEmpty()) {
        Say(QStringLiteral("  not measured: %1").arg(Result.Failure));
        FResults.push_back(Result);
        return;
    }

    try {
        for (const int Delay : std::as_const(FOptions.OneWayDelaysMs)) {
            FRelay.SetDelay(std::chrono::milliseconds(Delay));
            TSample& Sample = Result.ByDelay[Delay];
            for (int Run = 0; Run < FOptions.Runs && Result.Failure.isEmpty(); ++Run) {
                AOperation.Prepare();
                const std::uint64_t Trips = FRelay.RoundTrips();
                const double Start = NowMs();
                AOperation.Run();
                Sample.Program.push_back(NowMs() - Start);
                Sample.ProgramTrips = FRelay.RoundTrips() - Trips;
                Settle();
                Result.Failure = AOperation.Check();
                if (AOperation.Finish)
                    AOperation.Finish();
            }
            for (int Run = 0; Run < FOptions.Runs; ++Run) {
                if (!AOperation.BareReset.isEmpty())
                    FBare->Run(TBareStatement{AOperation.BareReset.toStdString(), {}, false, false});
                const std::uint64_t Trips = FRelay.RoundTrips();
                const double Start = NowMs();
                if (AOperation.BareConnects) {
                    TBareClient Client;
                    Client.Connect(FOdbcString);
                    Client.SendQodbcConnectStatements();
                    Client.RunAll(Catalogue);
                    Sample.Bare.push_back(NowMs() - Start);
                } else {
                    FBare->RunAll(Catalogue);
                    Sample.Bare.push_back(NowMs() - Start);
                }
                Sample.BareTrips = FRelay.RoundTrips() - Trips;
                if (Sample.Bare.back() > LongBareRunMs)
                    break;
            }
            Say(QStringLiteral("  %1 ms one way: program %2 (%3 round trips), catalogue one by one %4 (%5 round trips)")
                    .arg(Delay)
                    .arg(FormatMs(Median(Sample.Program)))
                    .arg(Sample.ProgramTrips)
                    .arg(FormatMs(Median(Sample.Bare)))
                    .arg(Sample.BareTrips));
        }
    } catch (const TBareError& E) {
        Result.Failure = QStringLiteral("bare client: %1").arg(QString::fromStdString(E.what()));
    }
    FRelay.SetDelay(std::chrono::microseconds(0));
    FResults.push_back(Result);
}

QString TDistantBench::Table(bool* AAllMet) const
{
    const QList<int>& Delays = FOptions.OneWayDelaysMs;
    const int Largest = Delays.isEmpty() ? 0 : *std::max_element(Delays.begin(), Delays.end());
    QString Header = QStringLiteral("| Operation |");
    QString Rule = QStringLiteral("|---|");
    for (const int Delay : Delays) {
        Header += QStringLiteral(" Quorvil, %1 ms | round trips |").arg(Delay);
        Rule += QStringLiteral("---:|---:|");
    }
    for (const int Delay : Delays) {
        Header += QStringLiteral(" One by one, %1 ms | round trips |").arg(Delay);
        Rule += QStringLiteral("---:|---:|");
    }
    Header += QStringLiteral(" Target at %1 ms | Met |\n").arg(Largest);
    Rule += QStringLiteral("---|:-:|\n");
    QString Text = Header + Rule;
    bool All = true;
    for (const TResult& R : FResults) {
        QString Line = QStringLiteral("| %1 (%2 requests; %3 statements one by one)")
                           .arg(R.Name)
                           .arg(R.ProgramRequests)
                           .arg(R.CatalogueStatements);
        if (!R.Failure.isEmpty())
            Line = QStringLiteral("| %1 — not measured: %2").arg(R.Name, R.Failure);
        const auto Cell = [&R](int ADelay, bool AProgram) -> QString {
            const auto It = R.ByDelay.find(ADelay);
            if (It == R.ByDelay.end() || (AProgram ? It->second.Program.empty() : It->second.Bare.empty()))
                return QStringLiteral(" – | – |");
            const TSample& S = It->second;
            return QStringLiteral(" %1 | %2 |")
                .arg(FormatMs(Median(AProgram ? S.Program : S.Bare)))
                .arg(AProgram ? S.ProgramTrips : S.BareTrips);
        };
        Line += QStringLiteral(" |");
        for (const int Delay : Delays)
            Line += Cell(Delay, true);
        for (const int Delay : Delays)
            Line += Cell(Delay, false);
        const auto AtLargest = R.ByDelay.find(Largest);
        const bool Met = R.Failure.isEmpty() && AtLargest != R.ByDelay.end() && !AtLargest->second.Program.empty()
            && Median(AtLargest->second.Program) < R.TargetMs;
        All = All && Met;
        Line += QStringLiteral(" < %1 ms | %2 |\n")
                    .arg(QString::number(R.TargetMs), Met ? QStringLiteral("yes") : QStringLiteral("**no**"));
        Text += Line;
    }
    if (AAllMet)
        *AAllMet = All;
    return Text;
}

} // namespace

QString MeasureDistantServer(const TDistantOptions& AOptions, bool* AAllMet)
{
    if (AAllMet)
        *AAllMet = false;
    TDistantBench Bench(AOptions);
    QString Error;
    if (!Bench.Setup(Error)) {
        Say(QStringLiteral("distant server: %1").arg(Error));
        return QStringLiteral("\n## A distant server\n\nNot measured: %1\n").arg(Error);
    }
    std::vector<TOperation> Operations = Bench.Operations();
    for (TOperation& Operation : Operations)
        Bench.Measure(Operation);
    QString Delays;
    for (const int Delay : AOptions.OneWayDelaysMs)
        Delays += (Delays.isEmpty() ? QString() : QStringLiteral(" and ")) + QString::number(Delay);
    QString Text = QStringLiteral(
                       "\n## A distant server\n\n"
                       "The same operations through a relay (`bench/untDelayRelay.*`) that holds every chunk of bytes "
                       "for %1 ms in each direction, as a link with that latency would (a round trip costs twice the "
                       "delay), and counts the round trips: each time a client sends after the server has answered. "
                       "Beside the program, the bare client sends the statements of the query catalogue one by one, "
                       "each statement with values prepared and executed as QODBC sends it (two round trips: "
                       "`sp_prepexec`, then `sp_unprepare`), with the values the program bound: what the program "
                       "sent before its requests went in one round trip each. Median of %2 runs of the program; the "
                       "bare client's runs stop after one that takes longer than %3 s. Round trips: those of the last "
                       "run, the login's included for start-up.\n\n")
                       .arg(Delays)
                       .arg(AOptions.Runs)
                       .arg(LongBareRunMs / 1000, 0, 'f', 0);
    Text += Bench.Table(AAllMet);
    return Text;
}

// The large served database of the benchmarks: what it holds, the script that
// makes it on the test server, and the server that serves it (made once, kept
// in a folder and reused).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// How large the generated application is.
struct TBenchScale
{
    int Procedures = 20000;   // a third of them view procedures (_List, _View)
    int Views = 5000;         // MetaData_Views rows, the three wide views included
    int NavBarNodes = 2000;
    int Categories = 40;
    int WideColumns = 1000;   // result columns of the wide procedure, rows of the wide views
    int ChangedColumns = 10;  // columns of the keep view whose name the procedure no longer has

    static TBenchScale Full() { return TBenchScale(); }
    // A small database for the harness's own check; made in seconds.
    static TBenchScale Smoke();
    // Identifies a generated database: a different scale or generator makes it anew.
    QString Signature() const;
};

// Names of the objects the measurements use.
namespace BenchNames {
inline const QString Database = QStringLiteral("TolvarBench");
inline const QString Login = QStringLiteral("quorvil");
inline const QString Password = QStringLiteral("bench");
// The view procedure with the wide result (two parameters), and another one
// whose name the replace view's column rows carry before each run.
inline const QString WideProcedure = QStringLiteral("Bench_Wide_View");
inline const QString OtherProcedure = QStringLiteral("Bench_Other_View");
// The three wide views, made first: ViewID 1, 2 and 3.
inline constexpr int WideView = 1;         // selected, and "Up" in it
inline constexpr int ReplaceView = 2;      // "Set Meta Data", replace branch
inline constexpr int KeepView = 3;         // "Set Meta Data", keep branch
inline constexpr int SmallView = 4;        // an ordinary view to select in between
// The keep view's column rows as each run starts (FieldPos, FieldName).
inline const QString KeepTemplateTable = QStringLiteral("BenchKeepTemplate");
} // namespace BenchNames

// The result column names of the wide procedure, in result order.
QString WideColumnName(int AIndex);

// Positions of the keep view's column rows whose names the wide procedure does
// not return; the run deletes them and appends those columns at the end.
QList<int> KeepChangedPositions(const TBenchScale& AScale);

// The GO-separated script that makes the served database: navigation tables,
// application table, the stored procedures, the metadata schema (the program's
// own bootstrap statements) and the metadata rows.
QString BuildBenchScript(const TBenchScale& AScale);

// Untimed statements that put the Set Meta Data views back to their state
// before a run.
QString ResetReplaceViewSql();
QString ResetKeepViewSql(const TBenchScale& AScale);

// The test server with the benchmark database, in ADataDir. The database is made
// when the folder does not hold one of this scale yet, and reused otherwise.
class TBenchServer
{
public:
    TBenchServer() = default;
    ~TBenchServer();
    TBenchServer(const TBenchServer&) = delete;
    TBenchServer& operator=(const TBenchServer&) = delete;

    // The server program (quorvil-testserver) is AProgram. False with Error().
    bool Start(const QString& AProgram, const QString& ADataDir, const TBenchScale& AScale);
    void Stop();

    quint16 Port() const { return FPort; }
    // "127.0.0.1,PORT", the program's Data Source.
    QString DataSource() const;
    const QString& Error() const { return FError; }
    // Whether this start generated the database, and how long that took (ms).
    bool Generated() const { return FGenerated; }
    qint64 GenerationMs() const { return FGenerationMs; }
    qint64 ProcessId() const { return FProcess.processId(); }
    // Where the server's standard error goes (a file of its own when empty).
    void SetLogFile(const QString& APath) { FLogFile = APath; }

private:
    bool Launch(const QString& AProgram, const QStringList& AArguments, int ATimeoutMs);

    QProcess FProcess;
    QTemporaryDir FOutputDir;
    QString FLogFile;
    quint16 FPort = 0;
    QString FError;
    bool FGenerated = false;
    qint64 FGenerationMs = 0;
};

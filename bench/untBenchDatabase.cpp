// The benchmark database: generated as one --init script, kept in a data folder.
#include "untBenchDatabase.h"

#include "untDataModule.h"
#include "untServerProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

namespace {

const char* const Modules[] = {"Sales", "Purchase", "Stock", "Ledger", "Payroll", "Project",
                               "Service", "Fleet", "Asset", "Budget", "Quality", "Export"};
const char* const Entities[] = {"Order", "Invoice", "Customer", "Supplier", "Item", "Contract",
                                "Payment", "Receipt", "Employee", "Vehicle", "Warehouse", "Ticket",
                                "Shipment", "Account", "Journal", "Price"};
constexpr int ModuleCount = int(sizeof(Modules) / sizeof(Modules[0]));
constexpr int EntityCount = int(sizeof(Entities) / sizeof(Entities[0]));

// Rows per INSERT statement (SQL Server takes at most 1,000) and statements per batch.
constexpr int RowsPerInsert = 500;
constexpr int StatementsPerBatch = 8;

// A name unique within its suffix: module, entity and a running number.
QString ObjectStem(int AIndex)
{
    const int Module = AIndex % ModuleCount;
    const int Entity = (AIndex / ModuleCount) % EntityCount;
    const int Number = AIndex / (ModuleCount * EntityCount);
    return QStringLiteral("%1_%2%3").arg(QLatin1String(Modules[Module]), QLatin1String(Entities[Entity]))
        .arg(Number, 3, 10, QLatin1Char('0'));
}

QString Quoted(const QString& AText)
{
    QString Inner = AText;
    Inner.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + Inner + QLatin1Char('\'');
}

// Collects rows into multi-row INSERT statements and statements into batches.
class TInsertWriter
{
public:
    TInsertWriter(QString& AOut, const QString& AHead) : FOut(AOut), FHead(AHead) {}
    ~TInsertWriter() { Flush(); }

    void Row(const QString& AValues)
    {
        if (FRows == 0)
            FOut += FHead + QLatin1String(" VALUES\n");
        else
            FOut += QLatin1String(",\n");
        FOut += QLatin1Char('(') + AValues + QLatin1Char(')');
        if (++FRows == RowsPerInsert)
            EndStatement();
    }

    void Flush()
    {
        if (FRows > 0)
            EndStatement();
        if (FStatements > 0) {
            FOut += QLatin1String("GO\n");
            FStatements = 0;
        }
    }

private:
    void EndStatement()
    {
        FOut += QLatin1Char('\n');
        FRows = 0;
        if (++FStatements == StatementsPerBatch) {
            FOut += QLatin1String("GO\n");
            FStatements = 0;
        }
    }

    QString& FOut;
    QString FHead;
    int FRows = 0;
    int FStatements = 0;
};

struct TProcedure
{
    QString Name;
    int Parameters = 0;
};

// Every stored procedure of the application, view procedures first.
struct TProcedureSet
{
    QList<TProcedure> ViewProcedures;  // _List and _View
    QList<TProcedure> Others;
};

TProcedureSet MakeProcedures(const TBenchScale& AScale)
{
    TProcedureSet Set;
    const int Total = qMax(AScale.Procedures, 8);
    const int ViewCount = Total / 3;
    Set.ViewProcedures.append({BenchNames::WideProcedure, 2});
    Set.ViewProcedures.append({BenchNames::OtherProcedure, 0});
    for (int I = 0; Set.ViewProcedures.size() < ViewCount; ++I) {
        const QString Suffix = I % 2 == 0 ? QStringLiteral("_List") : QStringLiteral("_View");
        Set.ViewProcedures.append({ObjectStem(I / 2) + Suffix, I % 4});
    }
    const int Rest = Total - ViewCount;
    const int System = qMax(1, Total / 400);              // "sp_" names, left out of every list
    const int EachWrite = Rest * 3 / 16;                   // _Add, _Update, _Delete
    const int PickLists = Rest * 9 / 80;
    for (int I = 0; I < System; ++I)
        Set.Others.append({QStringLiteral("sp_Bench%1").arg(I, 3, 10, QLatin1Char('0')), 0});
    for (int I = 0; I < EachWrite; ++I) {
        Set.Others.append({ObjectStem(I) + QStringLiteral("_Add"), 2});
        Set.Others.append({ObjectStem(I) + QStringLiteral("_Update"), 3});
        Set.Others.append({ObjectStem(I) + QStringLiteral("_Delete"), 1});
    }
    for (int I = 0; I < PickLists; ++I)
        Set.Others.append({ObjectStem(I) + QStringLiteral("_PickList"), I % 2});
    const char* const Jobs[] = {"_Calc", "_Export", "_Job", "_Check"};
    for (int I = 0; Set.ViewProcedures.size() + Set.Others.size() < Total; ++I)
        Set.Others.append({ObjectStem(I / 4) + QLatin1String(Jobs[I % 4]), I % 3});
    return Set;
}

QString ViewProcedureSql(const TProcedure& AProc)
{
    static const char* const Parameters[] = {"@FromID INT", "@ToID INT", "@Filter VARCHAR(30)"};
    static const char* const Conditions[] = {"(@FromID IS NULL OR ID >= @FromID)", "(@ToID IS NULL OR ID <= @ToID)",
                                             "(@Filter IS NULL OR Name LIKE @Filter)"};
    QStringList Params;
    QStringList Where;
    for (int I = 0; I < AProc.Parameters; ++I) {
        Params << QLatin1String(Parameters[I]);
        Where << QLatin1String(Conditions[I]);
    }
    QString Sql = QStringLiteral("CREATE PROCEDURE %1").arg(AProc.Name);
    if (!Params.isEmpty())
        Sql += QLatin1Char(' ') + Params.join(QStringLiteral(", "));
    Sql += QLatin1String("\nAS\nSELECT ID, Name, Amount, Category FROM BenchItems");
    if (!Where.isEmpty())
        Sql += QLatin1String(" WHERE ") + Where.join(QStringLiteral(" AND "));
    return Sql + QLatin1String("\nGO\n");
}

QString OtherProcedureSql(const TProcedure& AProc)
{
    QString Sql = QStringLiteral("CREATE PROCEDURE %1").arg(AProc.Name);
    if (AProc.Name.endsWith(QLatin1String("_Add")))
        return Sql + QLatin1String(" @Name VARCHAR(50), @Amount INT\nAS\n"
                                   "INSERT INTO BenchItems (Name, Amount) VALUES (@Name, @Amount)\nGO\n");
    if (AProc.Name.endsWith(QLatin1String("_Update")))
        return Sql + QLatin1String(" @ID INT, @Name VARCHAR(50), @Amount INT\nAS\n"
                                   "UPDATE BenchItems SET Name = @Name, Amount = @Amount WHERE ID = @ID\nGO\n");
    if (AProc.Name.endsWith(QLatin1String("_Delete")))
        return Sql + QLatin1String(" @ID INT\nAS\nDELETE FROM BenchItems WHERE ID = @ID\nGO\n");
    if (AProc.Name.endsWith(QLatin1String("_PickList"))) {
        if (AProc.Parameters > 0)
            Sql += QLatin1String(" @Category VARCHAR(30)");
        return Sql + QLatin1String("\nAS\nSELECT DISTINCT Name FROM BenchItems\nGO\n");
    }
    static const char* const Parameters[] = {"@FromID INT", "@ToID INT"};
    QStringList Params;
    for (int I = 0; I < AProc.Parameters && I < 2; ++I)
        Params << QLatin1String(Parameters[I]);
    if (!Params.isEmpty())
        Sql += QLatin1Char(' ') + Params.join(QStringLiteral(", "));
    return Sql + QLatin1String("\nAS\nSELECT COUNT(*) AS Items FROM BenchItems\nGO\n");
}

QString WideProcedureSql(int AColumns)
{
    QString Sql = QStringLiteral("CREATE PROCEDURE %1 @FromID INT, @ToID INT\nAS\nSELECT ")
                      .arg(BenchNames::WideProcedure);
    for (int I = 0; I < AColumns; ++I) {
        if (I > 0)
            Sql += (I % 10 == 0) ? QLatin1String(",\n  ") : QLatin1String(", ");
        Sql += QString::number(I) + QLatin1String(" AS ") + WideColumnName(I);
    }
    return Sql + QLatin1String("\nGO\n");
}

} // namespace

QList<int> KeepChangedPositions(const TBenchScale& AScale)
{
    QList<int> Positions;
    const int Count = qMin(AScale.ChangedColumns, AScale.WideColumns);
    for (int I = 0; I < Count; ++I)
        Positions << (AScale.WideColumns * I + AScale.WideColumns / 2) / Count;
    return Positions;
}

TBenchScale TBenchScale::Smoke()
{
    TBenchScale Scale;
    Scale.Procedures = 240;
    Scale.Views = 40;
    Scale.NavBarNodes = 30;
    Scale.Categories = 4;
    Scale.WideColumns = 60;
    Scale.ChangedColumns = 3;
    return Scale;
}

QString TBenchScale::Signature() const
{
    return QStringLiteral("procedures=%1 views=%2 nodes=%3 categories=%4 wide=%5 changed=%6")
        .arg(Procedures).arg(Views).arg(NavBarNodes).arg(Categories).arg(WideColumns).arg(ChangedColumns);
}

QString WideColumnName(int AIndex)
{
    return QStringLiteral("Col%1").arg(AIndex, 4, 10, QLatin1Char('0'));
}

QString BuildBenchScript(const TBenchScale& AScale)
{
    QString Out;
    Out.reserve(16 * 1024 * 1024);
    Out += QStringLiteral(
        "-- Generated: the served application of the benchmarks (%1).\n"
        "CREATE TABLE NavBarCategories (\n"
        "    CategoryID INT IDENTITY (1,1) NOT NULL PRIMARY KEY,\n"
        "    CategoryName VARCHAR (30) NULL\n"
        ")\n"
        "CREATE TABLE NavBarNodes (\n"
        "    NavbarNodeID INT IDENTITY (1,1) NOT NULL PRIMARY KEY,\n"
        "    NavBarNodesName VARCHAR (30) NULL,\n"
        "    CategoryID INT NULL\n"
        ")\n"
        "CREATE TABLE BenchItems (\n"
        "    ID INT IDENTITY (1,1) NOT NULL PRIMARY KEY,\n"
        "    Name VARCHAR (50) NULL,\n"
        "    Amount INT NULL,\n"
        "    Category VARCHAR (30) NULL\n"
        ")\n"
        "CREATE TABLE %2 (\n"
        "    FieldPos INT NOT NULL PRIMARY KEY,\n"
        "    FieldName VARCHAR (50) NOT NULL\n"
        ")\n"
        "GO\n")
               .arg(AScale.Signature(), BenchNames::KeepTemplateTable);
    {
        TInsertWriter Items(Out, QStringLiteral("INSERT INTO BenchItems (Name, Amount, Category)"));
        for (int I = 0; I < 50; ++I)
            Items.Row(QStringLiteral("'Item %1', %2, 'Category %3'").arg(I).arg(I * 7 % 100).arg(I % 5));
    }

    // The metadata schema as the program makes it.
    {
        TdmData Dm;
        for (TQuery* Query : Dm.BootstrapQueries())
            Out += Query->SQL().trimmed() + QLatin1String("\nGO\n");
    }

    const TProcedureSet Procedures = MakeProcedures(AScale);
    Out += WideProcedureSql(AScale.WideColumns);
    Out += QStringLiteral("CREATE PROCEDURE %1\nAS\nSELECT ID AS OtherID, Name AS OtherName FROM BenchItems\nGO\n")
               .arg(BenchNames::OtherProcedure);
    for (int I = 2; I < Procedures.ViewProcedures.size(); ++I)
        Out += ViewProcedureSql(Procedures.ViewProcedures.at(I));
    for (const TProcedure& Proc : Procedures.Others)
        Out += OtherProcedureSql(Proc);

    {
        TInsertWriter Categories(Out, QStringLiteral("INSERT INTO NavBarCategories (CategoryName)"));
        for (int I = 0; I < AScale.Categories; ++I)
            Categories.Row(Quoted(QStringLiteral("%1 %2").arg(QLatin1String(Modules[I % ModuleCount])).arg(I / ModuleCount + 1)));
    }
    {
        TInsertWriter Nodes(Out, QStringLiteral("INSERT INTO NavBarNodes (NavBarNodesName, CategoryID)"));
        for (int I = 0; I < AScale.NavBarNodes; ++I)
            Nodes.Row(QStringLiteral("%1, %2").arg(Quoted(ObjectStem(I).replace(QLatin1Char('_'), QLatin1Char(' '))))
                          .arg(I % qMax(1, AScale.Categories) + 1));
    }

    // The views: the three wide ones first, then ordinary views over the view procedures.
    QStringList ViewProcedureOf{QString(), BenchNames::WideProcedure, BenchNames::WideProcedure,
                                BenchNames::WideProcedure};
    {
        TInsertWriter Views(Out, QStringLiteral(
            "INSERT INTO MetaData_Views (ViewName, GridName, GridCaption, KeyFieldName, ProcName, Controller, "
            "Action, PagerPosition, PagerPageSize, EndlessPaging, ShowAdd, ShowEdit, ShowDelete, NavBarNodeID)"));
        const QString Wide = Quoted(BenchNames::WideProcedure);
        Views.Row(QStringLiteral("'Bench Wide', 'GridView', 'Wide grid', 'Col0000', %1, 'Bench', 'Wide', 0, 200, 0, 1, 1, 1, 1").arg(Wide));
        Views.Row(QStringLiteral("'Bench Wide Replace', 'GridView', 'Wide grid', 'Col0000', %1, 'Bench', 'Replace', 0, 200, 0, 1, 1, 1, 1").arg(Wide));
        Views.Row(QStringLiteral("'Bench Wide Keep', 'GridView', 'Wide grid', 'Col0000', %1, 'Bench', 'Keep', 0, 200, 0, 1, 1, 1, 1").arg(Wide));
        for (int I = 0; I < AScale.Views - 3; ++I) {
            const TProcedure& Proc = Procedures.ViewProcedures.at(2 + I % (Procedures.ViewProcedures.size() - 2));
            ViewProcedureOf << Proc.Name;
            const QString Stem = ObjectStem(I);
            const QString Name = Stem + (I % 2 == 0 ? QStringLiteral(" List") : QStringLiteral(" Details"));
            const QString Values =
                QStringLiteral("%1, 'GridView', %2, 'ID', %3, %4, 'Index', ")
                    .arg(Quoted(Name), Quoted(Stem + QLatin1String(" grid")), Quoted(Proc.Name),
                         Quoted(QLatin1String(Modules[I % ModuleCount])))
                + QStringLiteral("%1, %2, %3, 1, 1, %4, %5")
                      .arg(I % 3).arg(50 + (I % 4) * 50).arg(I % 7 == 0 ? 1 : 0).arg(I % 2)
                      .arg(I % qMax(1, AScale.NavBarNodes) + 1);
            Views.Row(Values);
        }
    }
    // Column rows: the wide view and the replace view hold the wide procedure's
    // columns (the replace view's under another procedure's name); the ordinary
    // views 3 to 12 each.
    {
        TInsertWriter Columns(Out, QStringLiteral(
            "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption, CaptionGroup, "
            "IsVisable, Control, DisplayFormat, ColomnWidth, ListProcedure, IsReadOnly, Alignment)"));
        for (int View : {BenchNames::WideView, BenchNames::ReplaceView}) {
            const QString Proc = Quoted(View == BenchNames::WideView ? BenchNames::WideProcedure : BenchNames::OtherProcedure);
            for (int I = 0; I < AScale.WideColumns; ++I) {
                const QString Group = I % 50 == 0 ? QStringLiteral("'Group %1'").arg(I / 50) : QStringLiteral("NULL");
                Columns.Row(QStringLiteral("%1, %2, %3, '%4', 'Caption %5', ").arg(View).arg(Proc).arg(I).arg(WideColumnName(I)).arg(I)
                            + QStringLiteral("%1, 1, %2, NULL, %3, NULL, 0, %4").arg(Group).arg(I % 5).arg(80 + I % 40).arg(I % 3 + 1));
            }
        }
        static const char* const Fields[] = {"ID", "Name", "Amount", "Category", "Created", "Changed",
                                             "Status", "Owner", "Notes", "Total", "Tax", "Currency"};
        for (int View = 4; View <= AScale.Views; ++View) {
            const int Count = 3 + View % 10;
            const QString Proc = Quoted(ViewProcedureOf.at(View));
            for (int I = 0; I < Count; ++I)
                Columns.Row(QStringLiteral("%1, %2, %3, '%4', '%4', NULL, ").arg(View).arg(Proc).arg(I).arg(QLatin1String(Fields[I]))
                            + QStringLiteral("%1, %2, NULL, 100, NULL, %3, NULL").arg(I == 0 ? 0 : 1).arg(I % 3).arg(I == 0 ? 1 : 0));
        }
    }
    {
        TInsertWriter Template(Out, QStringLiteral("INSERT INTO %1 (FieldPos, FieldName)").arg(BenchNames::KeepTemplateTable));
        const QList<int> Changed = KeepChangedPositions(AScale);
        for (int I = 0; I < AScale.WideColumns; ++I)
            Template.Row(QStringLiteral("%1, '%2'").arg(I).arg(Changed.contains(I) ? QStringLiteral("Gone%1").arg(I, 4, 10, QLatin1Char('0'))
                                                                                   : WideColumnName(I)));
    }
    Out += ResetKeepViewSql(AScale) + QLatin1String("\nGO\n");
    {
        TInsertWriter Buttons(Out, QStringLiteral(
            "INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonCaption, ButtonAction, ButtonWidth, ButtonPos)"));
        static const char* const Names[] = {"Print", "Mail", "Export"};
        for (int View = 1; View <= AScale.Views; ++View) {
            for (int I = 0; I < View % 4; ++I)
                Buttons.Row(QStringLiteral("%1, 'btn%2', '%2', 'do%2', 80, %3").arg(View).arg(QLatin1String(Names[I])).arg(I));
        }
    }
    return Out;
}

QString ResetReplaceViewSql()
{
    return QStringLiteral("UPDATE MetaData_Columns SET ProcName = '%1' WHERE ViewID = %2")
        .arg(BenchNames::OtherProcedure).arg(BenchNames::ReplaceView);
}

QString ResetKeepViewSql(const TBenchScale&)
{
    return QStringLiteral(
               "DELETE FROM MetaData_Columns WHERE ViewID = %1\n"
               "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption, CaptionGroup, "
               "ColomnWidth, Alignment) SELECT %1, '%2', FieldPos, FieldName, FieldName, 'Edited', 120, 2 FROM %3")
        .arg(BenchNames::KeepView)
        .arg(BenchNames::WideProcedure, BenchNames::KeepTemplateTable);
}

// ---------------------------------------------------------------------------

TBenchServer::~TBenchServer()
{
    Stop();
}

QString TBenchServer::DataSource() const
{
    return QStringLiteral("127.0.0.1,%1").arg(FPort);
}

bool TBenchServer::Start(const QString& AProgram, const QString& ADataDir, const TBenchScale& AScale)
{
    Stop();
    FError.clear();
    FGenerated = false;
    FGenerationMs = 0;
    if (!QFile::exists(AProgram)) {
        FError = QStringLiteral("test server not found: %1").arg(AProgram);
        return false;
    }
    const QString Script = BuildBenchScript(AScale);
    const QString Signature = AScale.Signature() + QLatin1String(" script=")
        + QString::fromLatin1(QCryptographicHash::hash(Script.toUtf8(), QCryptographicHash::Sha1).toHex());

    QDir Data(ADataDir);
    const QString SignatureFile = Data.filePath(QStringLiteral("bench-database.txt"));
    QString Present;
    {
        QFile File(SignatureFile);
        if (File.open(QIODevice::ReadOnly))
            Present = QString::fromUtf8(File.readAll()).trimmed();
    }
    QStringList Arguments{QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--login"), BenchNames::Login + QLatin1Char(':') + BenchNames::Password,
                          QStringLiteral("--data"), Data.absolutePath(),
                          QStringLiteral("--database"), BenchNames::Database};
    if (Present == Signature)
        return Launch(AProgram, Arguments, 60000);

    // Made anew: a folder without the signature may hold a half-made database.
    if (Data.exists() && !Data.removeRecursively()) {
        FError = QStringLiteral("cannot clear %1").arg(Data.absolutePath());
        return false;
    }
    QDir().mkpath(Data.absolutePath());
    const QString ScriptFile = Data.filePath(QStringLiteral("bench-database.sql"));
    {
        QFile File(ScriptFile);
        if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            FError = QStringLiteral("cannot write %1").arg(ScriptFile);
            return false;
        }
        File.write(Script.toUtf8());
    }
    Arguments << QStringLiteral("--init") << BenchNames::Database + QLatin1Char('=') + ScriptFile;
    QElapsedTimer Clock;
    Clock.start();
    if (!Launch(AProgram, Arguments, 30 * 60 * 1000))
        return false;
    FGenerationMs = Clock.elapsed();
    FGenerated = true;
    QFile File(SignatureFile);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        FError = QStringLiteral("cannot write %1").arg(SignatureFile);
        return false;
    }
    File.write(Signature.toUtf8() + '\n');
    return true;
}

bool TBenchServer::Launch(const QString& AProgram, const QStringList& AArguments, int ATimeoutMs)
{
    const QString ErrorFile = FLogFile.isEmpty() ? FOutputDir.filePath(QStringLiteral("stderr.txt")) : FLogFile;
    FPort = LaunchTestServer(FProcess, AProgram, AArguments, FOutputDir.filePath(QStringLiteral("stdout.txt")),
                             ErrorFile, ATimeoutMs, FError);
    return FPort != 0;
}

void TBenchServer::Stop()
{
    StopTestServer(FProcess, 10000);
    FPort = 0;
}

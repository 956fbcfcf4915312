// Shared set-up of the tests of the column synchronisation, the column moves and
// the New view dialog: a test server with a fresh database per test (the served
// application, its view procedures and the bootstrapped metadata tables), the
// program's data module connected to it as dmData, a side connection to seed
// and check rows; TModalAnswerer answers the modal windows that open.
#pragma once

#include "ModalAnswerer.h"
#include "TestServer.h"
#include "untDataError.h"
#include "untDataModule.h"
#include "untWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

// One column row as the tests compare it.
struct TColumnRow
{
    int FieldPos = 0;
    QString FieldName;
    QString FieldCaption;
    QString ProcName;

    bool operator==(const TColumnRow& AOther) const
    {
        return FieldPos == AOther.FieldPos && FieldName == AOther.FieldName
            && FieldCaption == AOther.FieldCaption && ProcName == AOther.ProcName;
    }
};
Q_DECLARE_METATYPE(TColumnRow)

inline char* toString(const TColumnRow& ARow)
{
    return QTest::toString(QStringLiteral("%1:%2 \"%3\" (%4)")
                               .arg(ARow.FieldPos)
                               .arg(ARow.FieldName, ARow.FieldCaption, ARow.ProcName));
}

// The SQL texts the program's connection sends, in order.
class TRequestLog : public QObject
{
public:
    explicit TRequestLog(TConnection* AConnection)
    {
        connect(AConnection, &TConnection::requestSent, this,
                [this](const QString& ASql) { Requests.append(ASql); });
    }
    // How many requests hold AText.
    int Count(const QString& AText) const
    {
        int Result = 0;
        for (const QString& Request : Requests)
            Result += Request.contains(AText, Qt::CaseInsensitive) ? 1 : 0;
        return Result;
    }
    QStringList Requests;
};

// The error a call throws; one numbered -1 when it throws none.
inline TDataError CatchDataError(const std::function<void()>& ACall)
{
    try {
        ACall();
    } catch (const TDataError& Error) {
        return Error;
    }
    return TDataError(QStringLiteral("<no error>"), -1);
}

struct TOpsFixture
{
    TTestServer Server;
    QString Database;
    std::unique_ptr<TdmData> Dm;
    std::unique_ptr<TSqlHelper> Sql;

    // AServerArguments: more options of the test server (its fault options);
    // AMoreScripts: fixture scripts run after the usual three.
    bool Start(const QStringList& AServerArguments = QStringList(), const QStringList& AMoreScripts = QStringList())
    {
        Database = TTestServer::UniqueDatabaseName();
        TTestServer::TOptions Options;
        Options.ExtraArguments = AServerArguments;
        Options.Databases << Database;
        QStringList Scripts{"navigation.sql", "procedures.sql", "view_procedures.sql"};
        Scripts << AMoreScripts;
        for (const QString& Script : Scripts)
            Options.Inits << Database + QLatin1Char('=') + TTestServer::Fixture(Script);
        if (!Server.Start(Options)) {
            qWarning("%s", qPrintable(Server.Error()));
            return false;
        }
        Dm = std::make_unique<TdmData>();
        dmData = Dm.get();
        if (!Dm->QuorvilConnected(Server.DataSource(), QStringLiteral("sa"), QStringLiteral("x"), Database))
            return false;
        Sql = std::make_unique<TSqlHelper>(Server, Database);
        return Sql->IsOpen();
    }

    ~TOpsFixture()
    {
        if (dmData == Dm.get())
            dmData = nullptr;
    }

    bool Exec(const QString& ABatch)
    {
        const bool Ok = Sql->Exec(ABatch);
        if (!Ok)
            qWarning("%s", qPrintable(Sql->Error()));
        return Ok;
    }

    QVariant Scalar(const QString& ASql) { return Sql->Scalar(ASql); }

    // A view procedure whose result has these column names (NULL values),
    // offered in the procedure list at once.
    bool CreateViewProcedure(const QString& AProcName, const QStringList& AColumns)
    {
        QStringList Items;
        for (const QString& Column : AColumns)
            Items << QStringLiteral("NULL AS [%1]").arg(Column);
        if (!Exec(QStringLiteral("CREATE PROCEDURE [%1] AS SELECT %2").arg(AProcName, Items.join(QLatin1String(", ")))))
            return false;
        Dm->qry_Views_ProcList->Close();
        Dm->qry_Views_ProcList->Open();
        return true;
    }

    // Open transactions on the program's own connection.
    int ProgramTranCount()
    {
        return Dm->Connection->Run(QStringLiteral("SELECT @@TRANCOUNT AS n"), {}, true).Rows.value(0).value(0).toInt();
    }

    // A new view; its ViewID.
    int AddView(const QString& AViewName, const QString& AProcName = QString())
    {
        Exec(QStringLiteral("INSERT INTO MetaData_Views (ViewName, ProcName) VALUES ('%1', %2)")
                 .arg(AViewName,
                      AProcName.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + AProcName + QLatin1Char('\'')));
        return Scalar(QStringLiteral("SELECT max(ViewID) FROM MetaData_Views")).toInt();
    }

    // Column rows written as another program would: (position, name) pairs with
    // the caption equal to the name.
    void SeedColumns(int AViewID, const QString& AProcName, const QList<QPair<int, QString>>& ARows)
    {
        for (const auto& Row : ARows)
            Exec(QStringLiteral("INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) "
                                "VALUES (%1, '%2', %3, '%4', '%4')")
                     .arg(AViewID)
                     .arg(AProcName)
                     .arg(Row.first)
                     .arg(Row.second));
    }

    // The view's column rows as stored, in FieldPos order.
    QList<TColumnRow> ColumnRows(int AViewID)
    {
        QList<TColumnRow> Result;
        const auto Rows = Sql->Rows(QStringLiteral("SELECT FieldPos, FieldName, FieldCaption, ProcName "
                                                   "FROM MetaData_Columns WHERE ViewID = %1 ORDER BY FieldPos")
                                        .arg(AViewID));
        for (const QVariantList& Row : Rows)
            Result.append(TColumnRow{Row.at(0).toInt(), Row.at(1).toString(), Row.at(2).toString(),
                                     Row.at(3).toString()});
        return Result;
    }

    void SetShape(int AShape) { Exec(QStringLiteral("UPDATE SyncShape SET Shape = %1").arg(AShape)); }
};

// Rows made by a run: one per name at 0, 1, 2 ..., captioned with the name.
inline QList<TColumnRow> FreshRows(const QStringList& ANames, const QString& AProcName)
{
    QList<TColumnRow> Rows;
    for (int I = 0; I < ANames.size(); ++I)
        Rows.append(TColumnRow{I, ANames.at(I), ANames.at(I), AProcName});
    return Rows;
}

// The values of one field over all rows of a query, as text.
inline QStringList FieldTexts(TQuery* AQuery, const QString& AFieldName)
{
    QStringList Texts;
    AQuery->First();
    while (!AQuery->Eof()) {
        Texts.append(AQuery->FieldByName(AFieldName)->AsString());
        AQuery->Next();
    }
    return Texts;
}

// Gives a widget the focus as the administrator would, and waits for it.
inline bool FocusOn(QWidget* AWidget)
{
    AWidget->activateWindow();
    AWidget->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([AWidget] { return AWidget->hasFocus(); }, 1000);
}

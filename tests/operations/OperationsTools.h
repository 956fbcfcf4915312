// What the tests of the column synchronisation, the column moves and the New
// view dialog share, on top of the support fixture (TTestFixture, started with
// view_procedures.sql besides the served application): column rows as the
// tests compare them, and views, column rows and procedures seeded behind the
// program's back.
#pragma once

#include "DataChecks.h"
#include "ModalAnswerer.h"
#include "WindowFixture.h"
#include "untWait.h"

#include <QtTest>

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

// The fixture scripts these tests load besides the served application.
inline QStringList OperationsFixtures()
{
    return {QStringLiteral("view_procedures.sql")};
}

// A view procedure whose result has these column names (NULL values),
// offered in the procedure list at once.
inline bool CreateViewProcedure(TTestFixture& AFixture, const QString& AProcName, const QStringList& AColumns)
{
    QStringList Items;
    for (const QString& Column : AColumns)
        Items << QStringLiteral("NULL AS [%1]").arg(Column);
    if (!AFixture.Exec(QStringLiteral("CREATE PROCEDURE [%1] AS SELECT %2").arg(AProcName, Items.join(QLatin1String(", ")))))
        return false;
    AFixture.Dm->qry_Views_ProcList->Close();
    AFixture.Dm->qry_Views_ProcList->Open();
    return true;
}

// Open transactions on the program's own connection.
inline int ProgramTranCount(TTestFixture& AFixture)
{
    return AFixture.Dm->Connection->Run(QStringLiteral("SELECT @@TRANCOUNT AS n"), {}, true).Rows.value(0).value(0).toInt();
}

// A new view; its ViewID.
inline int AddView(TTestFixture& AFixture, const QString& AViewName, const QString& AProcName = QString())
{
    AFixture.Exec(QStringLiteral("INSERT INTO MetaData_Views (ViewName, ProcName) VALUES ('%1', %2)")
                      .arg(AViewName,
                           AProcName.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + AProcName + QLatin1Char('\'')));
    return AFixture.Scalar(QStringLiteral("SELECT max(ViewID) FROM MetaData_Views")).toInt();
}

// Column rows written as another program would: (position, name) pairs with
// the caption equal to the name.
inline void SeedColumns(TTestFixture& AFixture, int AViewID, const QString& AProcName,
                        const QList<QPair<int, QString>>& ARows)
{
    for (const auto& Row : ARows)
        AFixture.Exec(QStringLiteral("INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) "
                                     "VALUES (%1, '%2', %3, '%4', '%4')")
                          .arg(AViewID)
                          .arg(AProcName)
                          .arg(Row.first)
                          .arg(Row.second));
}

// The view's column rows as stored, in FieldPos order.
inline QList<TColumnRow> ColumnRows(TTestFixture& AFixture, int AViewID)
{
    QList<TColumnRow> Result;
    const auto Rows = AFixture.Rows(QStringLiteral("SELECT FieldPos, FieldName, FieldCaption, ProcName "
                                                   "FROM MetaData_Columns WHERE ViewID = %1 ORDER BY FieldPos")
                                        .arg(AViewID));
    for (const QVariantList& Row : Rows)
        Result.append(TColumnRow{Row.at(0).toInt(), Row.at(1).toString(), Row.at(2).toString(),
                                 Row.at(3).toString()});
    return Result;
}

inline void SetShape(TTestFixture& AFixture, int AShape)
{
    AFixture.Exec(QStringLiteral("UPDATE SyncShape SET Shape = %1").arg(AShape));
}

// Rows made by a run: one per name at 0, 1, 2 ..., captioned with the name.
inline QList<TColumnRow> FreshRows(const QStringList& ANames, const QString& AProcName)
{
    QList<TColumnRow> Rows;
    for (int I = 0; I < ANames.size(); ++I)
        Rows.append(TColumnRow{I, ANames.at(I), ANames.at(I), AProcName});
    return Rows;
}

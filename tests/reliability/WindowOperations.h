// The operations of the main window that reach the database, for the tests of
// faults and waits: the seed of views they start from, a fault at the Nth
// request, each operation set up and made as the administrator makes it, and
// the rows they write. The window is TWindowFixture's, over a restartable
// server that the test may stop, freeze and start again.
#pragma once

#include "FaultTools.h"
#include "ModalAnswerer.h"
#include "WindowFixture.h"
#include "untDataModule.h"
#include "untDbGrid.h"
#include "untMain.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Views 1 ("Customers", three column rows, two buttons) and 2 ("Orders", none).
inline const char* const WindowSeed =
    "INSERT INTO MetaData_Views (ViewName, GridCaption, PagerPageSize, ProcName) "
    "VALUES ('Customers', 'Customer grid', 50, 'Customer_List')\n"
    "INSERT INTO MetaData_Views (ViewName, GridCaption, PagerPageSize, ProcName) "
    "VALUES ('Orders', 'Order grid', 20, 'Order_View')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (1, 'Customer_List', 0, 'CustomerID', 'Id')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (1, 'Customer_List', 1, 'Name', 'Name')\n"
    "INSERT INTO MetaData_Columns (ViewID, ProcName, FieldPos, FieldName, FieldCaption) VALUES (1, 'Customer_List', 2, 'Country', 'Country')\n"
    "INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonPos) VALUES (1, 'btnPrint', 1)\n"
    "INSERT INTO MetaData_Buttons (ViewID, ButtonName, ButtonPos) VALUES (1, 'btnMail', 2)\n";

// Stops or freezes the server just before the Nth request whose text starts
// with APrefix ("" for the login) goes, as it goes.
class TFaultAt : public QObject
{
public:
    enum class TFault { Stop, Freeze };
    TFaultAt(TTestFixture& AServer, const QString& APrefix, int ANth, TFault AFault)
    {
        connect(dmData->Connection, &TConnection::requestSent, this,
                [&AServer, APrefix, ANth, AFault, this](const QString& ASql) {
                    if ((APrefix.isEmpty() ? !ASql.isEmpty()
                                           : !ASql.trimmed().startsWith(APrefix, Qt::CaseInsensitive))
                        || ++FSeen != ANth)
                        return;
                    if (AFault == TFault::Freeze)
                        AServer.Freeze();
                    else
                        AServer.Stop();
                });
    }

private:
    int FSeen = 0;
};

// Types into "Grid Caption" of the view shown, replacing what it holds.
inline void TypeCaption(TWindowFixture& F, const QString& AText)
{
    auto* Caption = F.Child<QLineEdit>("teGridCaption");
    QVERIFY(FocusOn(Caption));
    Caption->selectAll();
    Type(AText);
}

// The operations that reach the database, as the administrator goes about
// them: "pick" (view 1), "apply" (a new caption of view 2), "gridpost" (a
// caption of view 1's first column row), "refresh", "setmetadata" (view
// 2), "move" (view 1's first column row down), "addview" ("Invoices").
// Prepare sets each up; Run makes the click (or key) that sends the request,
// with AAnswerer filling in the New view dialog.
inline void PrepareOperation(TWindowFixture& F, const QString& AOperation)
{
    if (AOperation == QLatin1String("pick")) {
        QVERIFY(F.PickView(2));
    } else if (AOperation == QLatin1String("apply")) {
        QVERIFY(F.PickView(2));
        TypeCaption(F, QStringLiteral("Changed"));
    } else if (AOperation == QLatin1String("gridpost") || AOperation == QLatin1String("move")) {
        F.ShowPage("cxPageControl1", "tsColumns");
        QVERIFY(F.PickView(1));
        auto* Grid = F.Child<TDBGrid>("cxGrid1DBTableView1");
        QVERIFY(FocusOn(Grid));
        Grid->setCurrentIndex(Grid->model()->index(0, Grid->ColumnIndex("cxGrid1DBTableView1FieldCaption")));
        if (AOperation == QLatin1String("gridpost")) {
            Type("Key");
            Key(Qt::Key_Return);
        }
    } else if (AOperation == QLatin1String("setmetadata")) {
        F.ShowPage("cxPageControl1", "tsColumns");
        QVERIFY(F.PickView(2));
    }
}

inline void RunOperation(TWindowFixture& F, const QString& AOperation, TModalAnswerer& AAnswerer)
{
    if (AOperation == QLatin1String("pick")) {
        QVERIFY(F.PickView(1));
    } else if (AOperation == QLatin1String("apply")) {
        F.Click("btnApply");
    } else if (AOperation == QLatin1String("gridpost")) {
        QVERIFY(FocusOn(F.Child<TDBGrid>("cxGrid1DBTableView1")));
        Key(Qt::Key_Down);
    } else if (AOperation == QLatin1String("refresh")) {
        F.Click("cxButton1");
    } else if (AOperation == QLatin1String("setmetadata")) {
        F.Click("btnSetMetaData");
    } else if (AOperation == QLatin1String("move")) {
        F.Click("btnDown");
    } else if (AOperation == QLatin1String("addview")) {
        AAnswerer.Add(TModalAnswerer::AddView(QStringLiteral("Invoices")));
        F.Click("btnNewView");
    }
}

// The rows the operations write, in one comparable lump: the views
// (ViewID, ViewName, GridCaption), then the column rows (ViewID, FieldPos,
// FieldName, FieldCaption).
inline QVector<QVariantList> WrittenRows(TWindowFixture& F)
{
    QVector<QVariantList> Result = F.Rows("SELECT ViewID, ViewName, GridCaption FROM MetaData_Views ORDER BY ViewID");
    Result += F.Rows("SELECT ViewID, FieldPos, FieldName, FieldCaption FROM MetaData_Columns ORDER BY ViewID, FieldPos");
    return Result;
}


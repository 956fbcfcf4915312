// The program's main window over a test server that the test may stop, freeze
// and start again: the database bootstrapped by the data module and seeded with
// views, the settings file written, and the window made as the program makes it.
#pragma once

#include "FaultTools.h"
#include "../operations/MainWindowFixture.h"
#include "UiTestBase.h"
#include "untApplication.h"
#include "untDataModule.h"
#include "untDbGrid.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <memory>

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
    TFaultAt(TRestartableServer& AServer, const QString& APrefix, int ANth, TFault AFault)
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

class TWindowFixture
{
public:
    TRestartableServer Server;
    std::unique_ptr<TdmData> Dm;
    QTemporaryDir Dir;
    TfrmMain* Window = nullptr;

    ~TWindowFixture()
    {
        delete Window;
        frmMain = nullptr;
        SetSettingsFolderForTesting(QString());
        Dm.reset();
        dmData = nullptr;
    }

    // False with a warning when any step fails.
    bool Start(const char* ASeed = WindowSeed)
    {
        return Prepare(ASeed) && OpenWindow();
    }

    // The server seeded, the data module made (not yet connected by the
    // window) and the settings file written, with AExtraSettings in [Quorvil].
    bool Prepare(const char* ASeed = WindowSeed, const QString& AExtraSettings = QString())
    {
        if (!Server.Start()) {
            qWarning("%s", qPrintable(Server.Server.Error()));
            return false;
        }
        Dm = std::make_unique<TdmData>();
        dmData = Dm.get();
        if (!Dm->QuorvilConnected(Server.Server.DataSource(), QStringLiteral("sa"), QStringLiteral("x"),
                                  Server.Database)
            || !Exec(QString::fromUtf8(ASeed)))
            return false;
        Dm->Connection->Close();
        return WriteMainWindowSettings(Server.Server.DataSource(), Server.Database, Dir, AExtraSettings);
    }

    // The main window made as the program makes it (its start-up connects),
    // and shown.
    bool OpenWindow()
    {
        Window = new TfrmMain;
        frmMain = Window;
        if (ProgramEndRequested())
            return false;
        Window->show();
        return QTest::qWaitForWindowActive(Window);
    }

    // A connection of the test's own, made anew each time: the server may have
    // been restarted since.
    bool Exec(const QString& ASql)
    {
        TSqlHelper Sql(Server.Server, Server.Database);
        const bool Ok = Sql.Exec(ASql);
        if (!Ok)
            qWarning("%s", qPrintable(Sql.Error()));
        return Ok;
    }
    QVector<QVariantList> Rows(const QString& ASql)
    {
        TSqlHelper Sql(Server.Server, Server.Database);
        return Sql.Rows(ASql);
    }
    QVariant Scalar(const QString& ASql)
    {
        TSqlHelper Sql(Server.Server, Server.Database);
        return Sql.Scalar(ASql);
    }

    template <typename T = QWidget>
    T* Child(const char* AName) const
    {
        T* Widget = Window->findChild<T*>(QLatin1String(AName));
        if (!Widget)
            qWarning("no control %s", AName);
        return Widget;
    }

    void Click(const char* AButton) { QTest::mouseClick(Child<QPushButton>(AButton), Qt::LeftButton); }

    // Picks a view in the view selector as a click in its list does.
    bool PickView(int AViewID)
    {
        auto* Views = Child<TDBLookupComboBox>("luViews");
        Views->showPopup();
        if (!QTest::qWaitFor([Views] { return QGuiApplication::focusWindow() == Views->Popup()->windowHandle(); }))
            return false;
        const int Row = Views->ListModel()->RowOfKey(AViewID);
        if (Row < 0)
            return false;
        Views->Pick(Row);
        Window->activateWindow();
        return QTest::qWaitForWindowActive(Window);
    }

    void ShowPage(const char* APageControl, const char* APage)
    {
        Child<QTabWidget>(APageControl)->setCurrentWidget(Child<QWidget>(APage));
    }

    // The operations that reach the database, as the administrator goes about
    // them: "pick" (view 1), "apply" (a new caption of view 2), "gridpost" (a
    // caption of view 1's first column row), "refresh", "setmetadata" (view
    // 2), "move" (view 1's first column row down), "addview" ("Invoices").
    // Prepare sets each up; Run makes the click (or key) that sends the request,
    // with AAnswerer filling in the New view dialog.
    void PrepareOperation(const QString& AOperation)
    {
        if (AOperation == QLatin1String("pick")) {
            QVERIFY(PickView(2));
        } else if (AOperation == QLatin1String("apply")) {
            QVERIFY(PickView(2));
            TypeCaption(QStringLiteral("Changed"));
        } else if (AOperation == QLatin1String("gridpost") || AOperation == QLatin1String("move")) {
            ShowPage("cxPageControl1", "tsColumns");
            QVERIFY(PickView(1));
            auto* Grid = Child<TDBGrid>("cxGrid1DBTableView1");
            QVERIFY(FocusOn(Grid));
            Grid->setCurrentIndex(Grid->model()->index(0, Grid->ColumnIndex("cxGrid1DBTableView1FieldCaption")));
            if (AOperation == QLatin1String("gridpost")) {
                Type("Key");
                Key(Qt::Key_Return);
            }
        } else if (AOperation == QLatin1String("setmetadata")) {
            ShowPage("cxPageControl1", "tsColumns");
            QVERIFY(PickView(2));
        }
    }

    void RunOperation(const QString& AOperation, TModalAnswerer& AAnswerer)
    {
        if (AOperation == QLatin1String("pick")) {
            QVERIFY(PickView(1));
        } else if (AOperation == QLatin1String("apply")) {
            Click("btnApply");
        } else if (AOperation == QLatin1String("gridpost")) {
            QVERIFY(FocusOn(Child<TDBGrid>("cxGrid1DBTableView1")));
            Key(Qt::Key_Down);
        } else if (AOperation == QLatin1String("refresh")) {
            Click("cxButton1");
        } else if (AOperation == QLatin1String("setmetadata")) {
            Click("btnSetMetaData");
        } else if (AOperation == QLatin1String("move")) {
            Click("btnDown");
        } else if (AOperation == QLatin1String("addview")) {
            AAnswerer.Add(TModalAnswerer::AddView(QStringLiteral("Invoices")));
            Click("btnNewView");
        }
    }

    // Types into "Grid Caption" of the view shown, replacing what it holds.
    void TypeCaption(const QString& AText)
    {
        auto* Caption = Child<QLineEdit>("teGridCaption");
        QVERIFY(FocusOn(Caption));
        Caption->selectAll();
        Type(AText);
    }

    // The rows the operations write, in one comparable lump: the views
    // (ViewID, ViewName, GridCaption), then the column rows (ViewID, FieldPos,
    // FieldName, FieldCaption).
    QVector<QVariantList> WrittenRows()
    {
        QVector<QVariantList> Result = Rows("SELECT ViewID, ViewName, GridCaption FROM MetaData_Views ORDER BY ViewID");
        Result += Rows("SELECT ViewID, FieldPos, FieldName, FieldCaption FROM MetaData_Columns ORDER BY ViewID, FieldPos");
        return Result;
    }

    // Whether the window still takes work: the view selector, "..." and the
    // refresh button are enabled and no modal window is left open.
    bool Usable() const
    {
        return Child<QWidget>("luViews")->isEnabled() && Child<QWidget>("btnNewView")->isEnabled()
            && Child<QWidget>("cxButton1")->isEnabled() && !QApplication::activeModalWidget()
            && !QApplication::overrideCursor();
    }
};

// The shared pieces of the benchmarks.
#include "untBenchSession.h"

#include "WindowFixture.h"
#include "untApplication.h"
#include "untBenchDatabase.h"
#include "untConnection.h"
#include "untDataModule.h"
#include "untDbLookup.h"
#include "untMain.h"
#include "untSettingsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(QVector<double> AValues)
{
    if (AValues.isEmpty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    const int N = AValues.size();
    return N % 2 ? AValues[N / 2] : (AValues[N / 2 - 1] + AValues[N / 2]) / 2;
}

void Say(const QString& AText)
{
    std::fprintf(stderr, "%s\n", qPrintable(AText));
    std::fflush(stderr);
}

void Settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TfrmMain* OpenMainWindow()
{
    ClearProgramEndRequestForTesting();
    dmData = new TdmData;
    frmMain = new TfrmMain;
    frmMain->show();
    if (!QTest::qWaitForWindowExposed(frmMain))
        Say(QStringLiteral("the window was not shown"));
    if (auto* Pages = frmMain->findChild<QTabWidget*>(QStringLiteral("cxPageControl1")))
        Pages->setCurrentIndex(0);
    Settle();
    return frmMain;
}

void CloseMainWindow()
{
    delete frmMain;
    frmMain = nullptr;
    delete dmData;
    dmData = nullptr;
}

void PickView(TfrmMain* AWindow, int AViewID)
{
    auto* Views = AWindow->findChild<TDBLookupComboBox*>(QStringLiteral("luViews"));
    if (!(Views->EditValue().toInt() == AViewID && !Views->EditValue().isNull()))
        Views->Pick(Views->ListModel()->RowOfKey(AViewID));
    Settle();
}

void WriteBenchSettings(const QString& AFolder, const QString& ADataSource)
{
    WriteSettingsFile(AFolder, ADataSource, BenchNames::Database, QString(), BenchNames::Login, BenchNames::Password);
}

std::string BenchOdbcConnectionString(const QString& ADataSource, QString& AError)
{
    const std::optional<TOdbcDriver> Driver =
        SelectOdbcDriver(InstalledOdbcDrivers(), [](const QString& APath) { return QFile::exists(APath); });
    if (!Driver) {
        AError = QStringLiteral("no SQL Server ODBC driver is installed");
        return std::string();
    }
    const TConnectionSettings Settings{ADataSource, BenchNames::Login, BenchNames::Password, BenchNames::Database};
    return (BuildOdbcConnectionString(*Driver, Settings) + OdbcTimeoutAttributes(*Driver, ServerTimeouts()))
        .toStdString();
}

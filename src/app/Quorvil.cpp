// The program's entry: the start-up order of the data module and the main window.
#include "untApplication.h"
#include "untDataModule.h"
#include "untMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication Application(argc, argv);
    // Names the per-user settings folder (~/.config/Quorvil), whatever the
    // executable is called.
    QApplication::setApplicationName(QStringLiteral("Quorvil"));

    // The data module first: the main window's controls bind to its queries.
    // Its creation handler leaves the connection closed.
    dmData = new TdmData;
    // The main window's creation handler connects, asking for the login when
    // needed; a Cancel there ends the program before the window comes into use.
    frmMain = new TfrmMain;

    int Result = 0;
    if (!ProgramEndRequested()) {
        frmMain->show();
        Result = RunMessageLoop();
    }
    delete frmMain;
    delete dmData;
    return Result;
}

// The main window: its start-up members.
#include "untMain.h"
#include "ui_untMain.h"

#include "untApplication.h"
#include "untDataModule.h"
#include "untINICreate.h"
#include "untMessages.h"
#include "untSettingsFile.h"

TfrmMain* frmMain = nullptr;

TfrmMain::TfrmMain(QWidget* AParent)
    : QMainWindow(AParent), ui(std::make_unique<Ui::TfrmMain>())
{
    ui->setupUi(this);

    // Last: the creation handler runs once every control exists and is bound.
    GuardHandler([this] { FormCreate(); });
}

TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::SetServer(const QString& AValue)
{
    FServer = AValue;
}

void TfrmMain::FormCreate()
{
    ConnectFromSettings();
}

void TfrmMain::ConnectFromSettings()
{
    const QString Path = SettingsFilePath();
    if (!SettingsFileExists(Path)) {
        ShowAdministratorLogin();
        if (frmINICreate->result() != QDialog::Accepted)
            return;
    }
    for (;;) {
        const TLoginSettings Settings = ReadLoginSettings(Path);
        SetServer(Settings.Server);
        bool Connected;
        {
            TWaitCursor Wait;
            Connected = dmData->QuorvilConnected(Server(), Settings.User, Settings.Password,
                                                 Settings.Database);
        }
        if (Connected)
            return;
        ShowMessageBox(tr("Unable to connect to Tolvar Ledger, please re-enter administrator login"));
        ShowAdministratorLogin();
        if (frmINICreate->result() != QDialog::Accepted)
            return;
    }
}

void TfrmMain::ShowAdministratorLogin()
{
    frmINICreate = new TfrmINICreate(this);
    frmINICreate->exec();
    if (frmINICreate->result() != QDialog::Accepted)
        RequestProgramEnd();
}

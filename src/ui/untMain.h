// The main window frmMain. Its creation handler connects the program to the
// database before the window is shown.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

namespace Ui {
class TfrmMain;
}

class TfrmMain : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(QString Server READ Server WRITE SetServer)
public:
    // Builds the window and its controls, then runs FormCreate. The data module
    // dmData must exist already: the controls bind to its queries.
    explicit TfrmMain(QWidget* AParent = nullptr);
    ~TfrmMain() override;

    // The server name last read from the settings file.
    QString Server() const { return FServer; }
    void SetServer(const QString& AValue);

private:
    // The creation handler: runs once the window and all its controls exist.
    void FormCreate();
    // The connect loop: settings file, QuorvilConnected, and the login dialog
    // after a failure, until connected or cancelled.
    void ConnectFromSettings();
    // Shows a new login dialog modally and makes it frmINICreate; a Cancel
    // requests the end of the program.
    void ShowAdministratorLogin();

    std::unique_ptr<Ui::TfrmMain> ui;
    QString FServer;
};

// The main window, made at start-up and alive until the program ends.
extern TfrmMain* frmMain;

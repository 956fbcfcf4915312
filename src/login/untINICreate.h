// The administrator login dialog: asks for the four connection settings and
// writes them to the settings file. A new one is made for every showing.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmINICreate;
}

class QAction;

class TfrmINICreate : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmINICreate(QWidget* AParent = nullptr);
    ~TfrmINICreate() override;

    // Closes the dialog with AResult (Log In, Cancel, the window's close) and
    // empties the password box: a closed dialog keeps no password.
    void done(int AResult) override;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void btnLogINClick();
    void btnCancelClick();
    void actShowPasswordToggled(bool AChecked);
    // Writes the four boxes to the settings file, in their order.
    void SaveSettings();
    void CentreOnScreen();

    std::unique_ptr<Ui::TfrmINICreate> ui;
    QAction* actShowPassword = nullptr;
    // Whether the desktop's credential store answered when the dialog was made.
    bool FUseCredentialStore = false;
};

// The login dialog shown last; the connect loop reads its result.
extern TfrmINICreate* frmINICreate;

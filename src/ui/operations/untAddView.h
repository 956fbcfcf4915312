// The New view dialog: adds one view of the typed name with the initial
// settings of a new view. A new one is made for every showing.
#pragma once

#include <QDialog>
#include <QVariant>
#include <memory>

namespace Ui {
class TfrmAddView;
}

class TfrmAddView : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAddView(QWidget* AParent = nullptr);
    ~TfrmAddView() override;

    // The name box's value: null until something has been typed into it, then
    // the text exactly, blanks included ("" once everything was erased).
    QVariant ViewNameValue() const;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TfrmAddView> ui;
    bool FViewNameTyped = false;
};

// The dialog while it is open.
extern TfrmAddView* frmAddView;

// Makes a new dialog centred over AMainWindow, shows it modally and frees it
// once it has closed; its result is not looked at.
void ShowAddViewDialog(QWidget* AMainWindow);

// The New view dialog.
#include "untAddView.h"
#include "ui_untAddView.h"

#include "untApplication.h"
#include "untDataModule.h"
#include "untMessages.h"
#include "untWait.h"

#include <QKeyEvent>

TfrmAddView* frmAddView = nullptr;

TfrmAddView::TfrmAddView(QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmAddView>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    UseFormFont(this);

    // Only the administrator's typing makes the name a text; setText does not.
    connect(ui->teViewName, &QLineEdit::textEdited, this, [this] { FViewNameTyped = true; });
    // The result is OK before the handler runs, so the dialog closes when it has
    // finished, whether or not it failed.
    connect(ui->btnOK, &QPushButton::clicked, this, [this] {
        setResult(QDialog::Accepted);
        GuardHandler([this] { btnOKClick(); }, this);
        done(QDialog::Accepted);
    });
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    ui->teViewName->setFocus();
}

TfrmAddView::~TfrmAddView()
{
    if (frmAddView == this)
        frmAddView = nullptr;
}

QVariant TfrmAddView::ViewNameValue() const
{
    // Kept on purpose: the name is NULL until something is typed, and neither
    // an empty name nor one another view has is refused.
    if (!FViewNameTyped)
        return QVariant();
    return QVariant(ui->teViewName->text());
}

void TfrmAddView::keyPressEvent(QKeyEvent* AEvent)
{
    // No default and no cancel button: Enter and Esc do nothing here.
    if (!SwallowDialogKey(AEvent))
        QDialog::keyPressEvent(AEvent);
}

void TfrmAddView::btnOKClick()
{
    TWaitCursor Wait;
    TWaitSubject Subject(tr("Adding the view"));
    dmData->QrySetNewView->ParamByName(QStringLiteral("ViewName")).SetValue(ViewNameValue());
    dmData->QrySetNewView->ExecSQL();
    // The view selector's list then holds the new view in its place by name;
    // nothing else of the main window is touched.
    dmData->QryViewList->Close();
    dmData->QryViewList->Open();
}

void ShowAddViewDialog(QWidget* AMainWindow)
{
    // Freed however the dialog ends; the next click starts with an empty name.
    std::unique_ptr<TfrmAddView> Dialog(new TfrmAddView(AMainWindow));
    frmAddView = Dialog.get();
    Dialog->exec();
}

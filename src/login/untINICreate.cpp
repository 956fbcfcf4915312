// The administrator login dialog.
#include "untINICreate.h"
#include "ui_untINICreate.h"

#include "untApplication.h"
#include "untIniFile.h"
#include "untMessages.h"
#include "untPasswordStore.h"
#include "untSettingsFile.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

TfrmINICreate* frmINICreate = nullptr;

namespace {

// An eye, drawn rather than shipped: the one picture this dialog needs.
QIcon EyeIcon(bool AOpen)
{
    QPixmap Pixmap(32, 32);
    Pixmap.fill(Qt::transparent);
    QPainter Painter(&Pixmap);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setPen(QPen(QColor(60, 60, 60), 2.5));
    QPainterPath Outline;
    Outline.moveTo(3, 16);
    Outline.quadTo(16, 3, 29, 16);
    Outline.quadTo(16, 29, 3, 16);
    Painter.drawPath(Outline);
    Painter.setBrush(QColor(60, 60, 60));
    Painter.drawEllipse(QPointF(16, 16), 4.5, 4.5);
    if (!AOpen)
        Painter.drawLine(6, 27, 26, 5);
    Painter.end();
    return QIcon(Pixmap);
}

} // namespace

TfrmINICreate::TfrmINICreate(QWidget* AParent)
    : QDialog(AParent), ui(std::make_unique<Ui::TfrmINICreate>())
{
    ui->setupUi(this);
    setFixedSize(219, 243);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Typed text is hidden unless the administrator asks to see it.
    actShowPassword = ui->tePassword->addAction(EyeIcon(true), QLineEdit::TrailingPosition);
    actShowPassword->setObjectName(QStringLiteral("actShowPassword"));
    actShowPassword->setCheckable(true);
    // Its name for assistive technology; the button itself shows the eye only.
    actShowPassword->setText(tr("Show password"));
    actShowPassword->setToolTip(tr("Show password"));
    connect(actShowPassword, &QAction::toggled, this, [this](bool AChecked) {
        GuardHandler([this, AChecked] { actShowPasswordToggled(AChecked); }, this);
    });

    FUseCredentialStore = PasswordStoreAvailable();
    ui->lbPasswordNote->setVisible(!FUseCredentialStore);
    // The note beside the label is read out with the box.
    if (!FUseCredentialStore)
        ui->tePassword->setAccessibleDescription(ui->lbPasswordNote->text());

    connect(ui->btnLogIN, &QPushButton::clicked, this,
            [this] { GuardHandler([this] { btnLogINClick(); }, this); });
    connect(ui->btnCancel, &QPushButton::clicked, this,
            [this] { GuardHandler([this] { btnCancelClick(); }, this); });

    CentreOnScreen();
    ui->teServer->setFocus();
}

TfrmINICreate::~TfrmINICreate()
{
    if (frmINICreate == this)
        frmINICreate = nullptr;
}

void TfrmINICreate::done(int AResult)
{
    QDialog::done(AResult);
    // The connect loop reads the result of a dialog long after it closed, and
    // the dialog lives on till then. setText, not clear: clear keeps the
    // removed text for undo.
    ui->tePassword->setText(QString());
}

void TfrmINICreate::keyPressEvent(QKeyEvent* AEvent)
{
    // Kept on purpose: no default and no cancel button, so Enter and Esc do
    // nothing here.
    if (!SwallowDialogKey(AEvent))
        QDialog::keyPressEvent(AEvent);
}

void TfrmINICreate::btnLogINClick()
{
    SaveSettings();
    accept();
}

void TfrmINICreate::btnCancelClick()
{
    reject();
}

void TfrmINICreate::actShowPasswordToggled(bool AChecked)
{
    ui->tePassword->setEchoMode(AChecked ? QLineEdit::Normal : QLineEdit::Password);
    actShowPassword->setIcon(EyeIcon(!AChecked));
    actShowPassword->setToolTip(AChecked ? tr("Hide password") : tr("Show password"));
}

void TfrmINICreate::SaveSettings()
{
    // Kept on purpose: the texts are written as typed, without any check.
    const QString Path = SettingsFileForWriting();
    WriteIniString(Path, QuorvilSection, ServerKey, ui->teServer->text());
    WriteIniString(Path, QuorvilSection, UserKey, ui->teUser->text());
    SavePassword(Path, ui->tePassword->text(), FUseCredentialStore);
    WriteIniString(Path, DatabaseSection, DatabaseKey, ui->teDatabase->text());
}

void TfrmINICreate::CentreOnScreen()
{
    const QScreen* Screen = QGuiApplication::primaryScreen();
    if (!Screen)
        return;
    const QRect Area = Screen->availableGeometry();
    move(Area.center() - rect().center());
}

// The error box, the plain message box and the handler guard.
#include "untMessages.h"

#include "untApplication.h"

#include <QLabel>
#include <QMessageBox>

namespace {

void ShowBox(QMessageBox::Icon AIcon, const QString& AText, QWidget* AParent,
             const QString& AInformative = QString())
{
    QMessageBox Box(AIcon, ProgramTitle(), AText, QMessageBox::Ok, AParent);
    // A server message may hold "<" or "&"; it is text, not markup, in the
    // message and in the informative text beneath it.
    Box.setTextFormat(Qt::PlainText);
    if (!AInformative.isEmpty()) {
        Box.setInformativeText(AInformative);
        if (auto* Label = Box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            Label->setTextFormat(Qt::PlainText);
    }
    Box.setWindowModality(Qt::ApplicationModal);
    Box.exec();
}

} // namespace

QString ErrorBoxText(const QString& AMessage)
{
    // Kept on purpose: a full stop is added when the last character's code is
    // above that of ".": after a letter, a digit or "?", not after "!" or ")".
    if (!AMessage.isEmpty() && AMessage.back().unicode() > u'.')
        return AMessage + QLatin1Char('.');
    return AMessage;
}

void ShowErrorBox(const QString& AMessage, QWidget* AParent)
{
    ShowBox(QMessageBox::Critical, ErrorBoxText(AMessage), AParent);
}

void ShowMessageBox(const QString& AMessage, QWidget* AParent, const QString& AInformative)
{
    ShowBox(QMessageBox::NoIcon, AMessage, AParent, AInformative);
}

QString ExceptionMessage(const std::exception_ptr& AException)
{
    try {
        std::rethrow_exception(AException);
    } catch (const std::exception& Error) {
        return QString::fromUtf8(Error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool GuardHandler(const std::function<void()>& AHandler, QWidget* AParent)
{
    std::exception_ptr Failure;
    try {
        AHandler();
    } catch (...) {
        Failure = std::current_exception();
    }
    if (!Failure)
        return true;
    ShowErrorBox(ExceptionMessage(Failure), AParent);
    return false;
}

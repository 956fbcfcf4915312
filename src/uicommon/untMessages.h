// The error box and the plain message box every window uses, and the guard that
// runs event handlers so that no exception crosses Qt's event loop.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The error box's text: the message with a full stop appended when the code of
// its last character is above that of ".".
QString ErrorBoxText(const QString& AMessage);

// Modal; the error icon, one OK button, the program's title as caption.
void ShowErrorBox(const QString& AMessage, QWidget* AParent = nullptr);
// Modal; no icon, one OK button, the program's title as caption. AInformative,
// when given, goes beneath the message (QMessageBox's informative text).
void ShowMessageBox(const QString& AMessage, QWidget* AParent = nullptr,
                    const QString& AInformative = QString());

// The message of a caught exception: what() read as UTF-8 (the program's own
// exceptions carry their text that way).
QString ExceptionMessage(const std::exception_ptr& AException);

// Runs an event handler. An exception that leaves it ends the handler there and
// is shown in the error box; the window goes on. False when that happened.
bool GuardHandler(const std::function<void()>& AHandler, QWidget* AParent = nullptr);

// The program as a whole: its title, the wait cursor, and the request to end it
// that takes effect once control is back in the message loop.
#pragma once

#include <QString>

// The program's title from an executable's path: the file name without its
// folder, cut at its first ".", every character after the first in lower case.
QString ProgramTitleFromPath(const QString& AExecutablePath);
// The title of this program, the caption of its message boxes.
QString ProgramTitle();

// Asks for the end of the program. During start-up the message loop is then
// never entered; while it runs, it ends once the current handler has returned.
void RequestProgramEnd();
bool ProgramEndRequested();
// Runs the message loop unless the end has been requested; its exit code.
int RunMessageLoop();
// Tests run several start-ups in one process.
void ClearProgramEndRequestForTesting();

class QIcon;
class QKeyEvent;
class QWidget;

// The forms are laid out for Tahoma at 8 points. Where Tahoma is missing, a
// condensed face of about its width keeps the captions within their controls.
void UseFormFont(QWidget* AForm);

// A picture from the resources for screens at every scale: the file at 100 %,
// its @2x version at 200 % and above, and the @2x version scaled down for the
// steps between, which stays sharper than the small one scaled up.
QIcon ScaledIcon(const QString& APath);

// For dialogs without a default or a cancel button, where Enter and Esc do
// nothing: true (the key accepted) for those keys, false for any other.
bool SwallowDialogKey(QKeyEvent* AEvent);

// Shows the wait cursor while a blocking database call runs.
class TWaitCursor
{
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The program's title, the end request, the forms' font and the wait cursor.
#include "untApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMetaObject>
#include <QWidget>

namespace {
bool EndRequested = false;
bool MessageLoopRunning = false;
}

QString ProgramTitleFromPath(const QString& AExecutablePath)
{
    // Kept on purpose: the name cut at its first "." and lower case after the
    // first letter ("Quorvil" for Quorvil.exe, "Q" for Q.X.exe).
    qsizetype Separator = AExecutablePath.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    Separator = qMax(Separator, AExecutablePath.lastIndexOf(QLatin1Char('\\')));
#endif
    QString Name = AExecutablePath.mid(Separator + 1);
    const qsizetype Dot = Name.indexOf(QLatin1Char('.'));
    if (Dot >= 0)
        Name.truncate(Dot);
    if (Name.size() <= 1)
        return Name;
    return Name.left(1) + Name.mid(1).toLower();
}

QString ProgramTitle()
{
    return ProgramTitleFromPath(QCoreApplication::applicationFilePath());
}

void RequestProgramEnd()
{
    EndRequested = true;
    // Quitting before the loop runs would be lost (and would end every nested
    // loop at once), so only a running loop is told; start-up checks the flag.
    if (MessageLoopRunning && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
}

bool ProgramEndRequested()
{
    return EndRequested;
}

int RunMessageLoop()
{
    if (EndRequested)
        return 0;
    MessageLoopRunning = true;
    const int Result = QCoreApplication::exec();
    MessageLoopRunning = false;
    return Result;
}

void ClearProgramEndRequestForTesting()
{
    EndRequested = false;
}

TWaitCursor::TWaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor()
{
    QApplication::restoreOverrideCursor();
}

void UseFormFont(QWidget* AForm)
{
    if (QFontInfo(AForm->font()).exactMatch())
        return;
    QFont Narrow = AForm->font();
    Narrow.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                        QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial")});
    AForm->setFont(Narrow);
}

QIcon ScaledIcon(const QString& APath)
{
    QIcon Icon;
    const QPixmap Small(APath);
    Icon.addPixmap(Small);
    QString DoublePath = APath;
    DoublePath.insert(APath.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
    QPixmap Double(DoublePath);
    if (Small.isNull() || Double.isNull())
        return Icon;
    Double.setDevicePixelRatio(2.0);
    Icon.addPixmap(Double);
    for (const qreal Ratio : {1.25, 1.5, 1.75}) {
        QPixmap Step = Double.scaled(Small.size() * Ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        Step.setDevicePixelRatio(Ratio);
        Icon.addPixmap(Step);
    }
    return Icon;
}

bool SwallowDialogKey(QKeyEvent* AEvent)
{
    switch (AEvent->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        AEvent->accept();
        return true;
    default:
        break;
    }
    if (AEvent->matches(QKeySequence::Cancel)) {
        AEvent->accept();
        return true;
    }
    return false;
}

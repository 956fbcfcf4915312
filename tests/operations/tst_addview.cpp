// The New view dialog: its form, keys that must not close it, "OK" with the
// name box untouched, typed, erased, duplicated and blank-padded, "Cancel" and
// closing, and a refused insert; against the test server.
#include "AccessibilityCheck.h"
#include "CaptionCheck.h"
#include "OperationsTools.h"
#include "untAddView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// What a step saw of the dialog while it was open.
struct TSeen
{
    QPoint Centre;
    QString NameText = QStringLiteral("<not shown>");
    bool Global = false;
};

// A step that types into the name box (a "\b" erases one character) and then
// presses the button of that name, or closes the window when it is empty.
TModalAnswerer::TStep TypeAndPress(const QString& AKeys, const char* AButton, TSeen* ASeen = nullptr)
{
    return [=](QWidget* AWindow) {
        auto* Dialog = qobject_cast<TfrmAddView*>(AWindow);
        if (!Dialog) {
            qWarning("not the New view dialog: %s", AWindow->metaObject()->className());
            QTimer::singleShot(0, AWindow, &QWidget::close);
            return;
        }
        auto* Name = Dialog->findChild<QLineEdit*>(QStringLiteral("teViewName"));
        if (ASeen) {
            ASeen->Centre = Dialog->geometry().center();
            ASeen->NameText = Name->text();
            ASeen->Global = frmAddView == Dialog;
        }
        for (QChar Key : AKeys) {
            if (Key == QLatin1Char('\b'))
                QTest::keyClick(Name, Qt::Key_Backspace);
            else
                QTest::keyClicks(Name, QString(Key));
        }
        if (AButton)
            TModalAnswerer::ClickLater(Dialog->findChild<QPushButton*>(QLatin1String(AButton)));
        else
            QTimer::singleShot(0, Dialog, &QWidget::close);
    };
}

} // namespace

class TTestAddView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void form();
    void enterAndEscDoNotClose();
    void okAddsTheView_data();
    void okAddsTheView();
    void everyShowingStartsEmpty();
    void cancelAndCloseAddNothing_data();
    void cancelAndCloseAddNothing();
    void refusedInsertIsShownAndTheDialogCloses();

private:
    int ViewCount() { return F->Scalar(QStringLiteral("SELECT count(*) FROM MetaData_Views")).toInt(); }

    std::unique_ptr<TTestFixture> F;
    std::unique_ptr<QWidget> Main;
};

void TTestAddView::init()
{
    F = std::make_unique<TTestFixture>();
    QVERIFY(F->StartBootstrapped(OperationsFixtures()));
    Main = std::make_unique<QWidget>();
    // Within the offscreen screen (800 by 600), which a dialog is kept inside.
    Main->setGeometry(60, 40, 640, 480);
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main.get()));
}

void TTestAddView::cleanup()
{
    Main.reset();
    F.reset();
}

void TTestAddView::form()
{
    TfrmAddView Dialog(Main.get());
    QCOMPARE(Dialog.windowTitle(), QStringLiteral("Add New View"));
    QCOMPARE(Dialog.size(), QSize(475, 85));
    QVERIFY(Dialog.minimumSize() != Dialog.maximumSize());  // an ordinary resizable window
    QCOMPARE(Dialog.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(Dialog.font().pointSize(), 8);

    const struct
    {
        const char* Name;
        QRect Geometry;
        const char* Text;
        const char* Spoken;  // what a screen reader announces
    } Controls[] = {
        {"teViewName", QRect(78, 21, 379, 21), "", "View Name:"},
        {"btnOK", QRect(301, 48, 75, 25), "&OK", "OK"},
        {"btnCancel", QRect(382, 48, 75, 25), "&Cancel", "Cancel"},
    };
    for (const auto& Control : Controls) {
        QWidget* Widget = Dialog.findChild<QWidget*>(QLatin1String(Control.Name));
        QVERIFY2(Widget, Control.Name);
        QCOMPARE(Widget->geometry(), Control.Geometry);
        QCOMPARE(Widget->property("text").toString(), QLatin1String(Control.Text));
        QCOMPARE(SpokenName(Widget), QLatin1String(Control.Spoken));
    }
    const QStringList Faults = AccessibilityFaults(&Dialog);
    QVERIFY2(Faults.isEmpty(), qPrintable(Faults.join(QLatin1Char('\n'))));
    auto* Label = Dialog.findChild<QLabel*>(QStringLiteral("cxLabel1"));
    QVERIFY(Label);
    QCOMPARE(Label->text(), QStringLiteral("View Name:"));
    QCOMPARE(Label->pos(), QPoint(12, 22));
    // The captions fit their controls, whichever face stands in for Tahoma.
    QVERIFY(Label->fontMetrics().horizontalAdvance(Label->text()) <= Label->width());
    const QStringList Cut = CutCaptions(&Dialog);
    QVERIFY2(Cut.isEmpty(), qPrintable(Cut.join(QLatin1Char('\n'))));
    auto* Name = Dialog.findChild<QLineEdit*>(QStringLiteral("teViewName"));
    QVERIFY(Name->maxLength() >= 1000000);  // no length limit of its own
    for (const char* ButtonName : {"btnOK", "btnCancel"}) {
        auto* Button = Dialog.findChild<QPushButton*>(QLatin1String(ButtonName));
        QVERIFY(!Button->isDefault());
        QVERIFY(!Button->autoDefault());
    }

    // Tab: name box, "Cancel", "OK".
    Dialog.show();
    Dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Dialog));
    QTRY_COMPARE(QApplication::focusWidget(), Name);
    for (const char* Next : {"btnCancel", "btnOK", "teViewName"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(Next));
    }
}

void TTestAddView::enterAndEscDoNotClose()
{
    TfrmAddView Dialog(Main.get());
    Dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&Dialog));
    auto* Name = Dialog.findChild<QLineEdit*>(QStringLiteral("teViewName"));
    TRequestLog Log(F->Dm->Connection);
    QTest::keyClicks(Name, QStringLiteral("Sales"));
    for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(Name, Key);
        QCoreApplication::processEvents();
        QVERIFY(Dialog.isVisible());
    }
    QVERIFY(Log.Requests.isEmpty());
}

void TTestAddView::okAddsTheView_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("listIndex");  // of the new view in the view list; -1: beside its namesake

    QTest::newRow("untouched: a null name, listed first") << "" << QVariant() << 0;
    QTest::newRow("typed and erased: the empty name, listed first") << "ab\b\b" << QVariant("") << 0;
    QTest::newRow("a name") << "Sales" << QVariant("Sales") << 1;
    QTest::newRow("a name another view has") << "Existing" << QVariant("Existing") << -1;
    QTest::newRow("blanks kept") << "  padded  " << QVariant("  padded  ") << 0;
}

void TTestAddView::okAddsTheView()
{
    QFETCH(QString, keys);
    QFETCH(QVariant, stored);
    QFETCH(int, listIndex);

    const int Existing = AddView(*F, QStringLiteral("Existing"), QStringLiteral("Order_View"));
    SeedColumns(*F, Existing, QStringLiteral("Order_View"), {{0, "OrderID"}});
    // The main window's loaded rows and a pending change, which the dialog leaves alone.
    for (TQuery* Query : {F->Dm->qryViewDetail, F->Dm->QryMetaData}) {
        Query->ParamByName(QStringLiteral("ViewID")).SetValue(Existing);
        Query->Open();
    }
    F->Dm->qryViewDetailGridCaption->SetValue(QStringLiteral("Not yet applied"));
    const int Before = ViewCount();

    TModalAnswerer Answerer(TModalAnswerer::TBoxes::Answer);
    TSeen Seen;
    Answerer.Add(TypeAndPress(keys, "btnOK", &Seen));
    TRequestLog Log(F->Dm->Connection);
    ShowAddViewDialog(Main.get());

    QVERIFY(Answerer.Unexpected.isEmpty());
    QVERIFY(Answerer.Texts.isEmpty());
    QVERIFY(Seen.Global);
    QVERIFY(!frmAddView);
    QVERIFY((Seen.Centre - Main->geometry().center()).manhattanLength() <= 2);

    QCOMPARE(ViewCount(), Before + 1);
    const int New = F->Scalar(QStringLiteral("SELECT max(ViewID) FROM MetaData_Views")).toInt();
    const QVariantList Row = F->Rows(QStringLiteral(
        "SELECT ViewName, GridName, PagerPosition, ShowPagerFirstPageButton, ShowPagerLastPageButton, "
        "ShowPagerSizeItem, PagerPageSize, ProcName, ShowAdd FROM MetaData_Views WHERE ViewID = %1").arg(New)).value(0);
    QCOMPARE(Row.size(), 9);
    QCOMPARE(Row.at(0).isNull(), stored.isNull());
    QCOMPARE(Row.at(0).toString(), stored.toString());
    QCOMPARE(Row.at(1).toString(), QStringLiteral("GridView"));
    QCOMPARE(Row.at(2).toInt(), 1);
    QCOMPARE(Row.at(3).toBool(), true);
    QCOMPARE(Row.at(4).toBool(), true);
    QCOMPARE(Row.at(5).toBool(), false);
    QCOMPARE(Row.at(6).toInt(), 200);
    QVERIFY(Row.at(7).isNull());      // the table's default
    QCOMPARE(Row.at(8).toBool(), false);

    // The insert and the view list, nothing else.
    QCOMPARE(Log.Requests.size(), 2);
    QVERIFY(Log.Requests.at(0).contains(QLatin1String("INSERT INTO MetaData_Views")));
    QVERIFY(Log.Requests.at(1).contains(QLatin1String("FROM MetaData_Views ORDER BY ViewName")));
    TQuery* const List = F->Dm->QryViewList;
    QVERIFY(List->Locate(QStringLiteral("ViewID"), New));
    if (listIndex >= 0)
        QCOMPARE(List->RecNo(), listIndex);
    else
        QCOMPARE(FieldTexts(List, QStringLiteral("ViewName")).count(stored.toString()), 2);
    QCOMPARE(F->Dm->qryViewDetail->State(), TDataSetState::Edit);
    QCOMPARE(F->Dm->qryViewDetailGridCaption->AsString(), QStringLiteral("Not yet applied"));
    QCOMPARE(F->Dm->QryMetaData->RecordCount(), 1);
}

void TTestAddView::everyShowingStartsEmpty()
{
    TModalAnswerer Answerer(TModalAnswerer::TBoxes::Answer);
    TSeen First;
    TSeen Second;
    Answerer.Add(TypeAndPress(QStringLiteral("Left over"), "btnCancel", &First));
    Answerer.Add(TypeAndPress(QString(), "btnCancel", &Second));
    ShowAddViewDialog(Main.get());
    ShowAddViewDialog(Main.get());
    QVERIFY(Answerer.Unexpected.isEmpty());
    QCOMPARE(First.NameText, QString());
    QCOMPARE(Second.NameText, QString());
}

void TTestAddView::cancelAndCloseAddNothing_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("viaCancel");

    QTest::newRow("Cancel, untouched") << "" << true;
    QTest::newRow("Cancel after typing") << "Sales" << true;
    QTest::newRow("closing the window after typing") << "Sales" << false;
}

void TTestAddView::cancelAndCloseAddNothing()
{
    QFETCH(QString, keys);
    QFETCH(bool, viaCancel);

    const int Before = ViewCount();
    TModalAnswerer Answerer(TModalAnswerer::TBoxes::Answer);
    Answerer.Add(TypeAndPress(keys, viaCancel ? "btnCancel" : nullptr));
    TRequestLog Log(F->Dm->Connection);
    ShowAddViewDialog(Main.get());

    QVERIFY(Answerer.Unexpected.isEmpty());
    QVERIFY(Log.Requests.isEmpty());
    QCOMPARE(ViewCount(), Before);
    QVERIFY(!frmAddView);
}

void TTestAddView::refusedInsertIsShownAndTheDialogCloses()
{
    // ViewName holds 100 characters; the database refuses more.
    const int Before = ViewCount();
    TModalAnswerer Answerer(TModalAnswerer::TBoxes::Answer);
    Answerer.Add(TypeAndPress(QString(101, QLatin1Char('x')), "btnOK"));
    TRequestLog Log(F->Dm->Connection);
    ShowAddViewDialog(Main.get());

    QVERIFY(Answerer.Unexpected.isEmpty());
    QCOMPARE(Answerer.Texts.size(), 1);
    QVERIFY2(Answerer.Texts.first().contains(QLatin1String("truncated")), qPrintable(Answerer.Texts.first()));
    QCOMPARE(Answerer.Icons.first(), QMessageBox::Critical);
    QCOMPARE(ViewCount(), Before);
    // The view list is not read again.
    QCOMPARE(Log.Count(QStringLiteral("INSERT INTO MetaData_Views")), 1);
    QCOMPARE(Log.Count(QStringLiteral("FROM MetaData_Views ORDER BY ViewName")), 0);
    QVERIFY(!frmAddView);
}

QTEST_MAIN(TTestAddView)
#include "tst_addview.moc"

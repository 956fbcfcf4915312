// Lookup boxes: the drop-down and the box (their models: untDbLookupModels).
#include "untDbLookup.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

// The popup is a Qt::Popup window owned by its box, with a frameless tree view filling it.
TLookupPopup::TLookupPopup(TDBLookupComboBox* ABox)
    : QFrame(ABox, Qt::Popup), FBox(ABox), FView(new QTreeView(this))
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(FView);
    FView->setFrameShape(QFrame::NoFrame);
    FView->setRootIsDecorated(false);
    FView->setItemsExpandable(false);
    FView->setUniformRowHeights(true);
    FView->setAllColumnsShowFocus(true);
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FView->setSelectionMode(QAbstractItemView::SingleSelection);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The keyboard stays with the box's text; the list only follows.
    FView->setFocusPolicy(Qt::NoFocus);
    FView->header()->setStretchLastSection(false);
    // No column is sorted when the list first shows.
    FView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // A clicked row is a row of the filter model; SourceRow maps it back to a row of the list
    // before it is picked.
    connect(FView, &QTreeView::clicked, this, [this](const QModelIndex& AIndex) {
        FBox->Pick(FBox->FilterModel()->SourceRow(AIndex.row()));
    });
}

void TLookupPopup::keyPressEvent(QKeyEvent* AEvent)
{
    // The box keeps the keyboard, as with a completer: it moves the list, and
    // what it does not use goes on to it (and to a grid that edits with it).
    if (FBox->HandleKey(AEvent))
        return;
    // HandleKey has already declined this key, so FForwarding makes the box's keyPressEvent skip
    // it and hand it straight to QComboBox instead of handling it twice.
    FBox->FForwarding = true;
    QApplication::sendEvent(FBox, AEvent);
    FBox->FForwarding = false;
}

void TLookupPopup::mousePressEvent(QMouseEvent* AEvent)
{
    // A click on the box's own arrow closes the list; it must not open it again.
    const QPoint OnBox = FBox->mapFromGlobal(AEvent->globalPosition().toPoint());
    // No-replay is set only when the press lies outside the popup and inside the box, so that one
    // click closes the list and is not replayed onto the box.
    setAttribute(Qt::WA_NoMouseReplay,
                 !rect().contains(AEvent->position().toPoint()) && FBox->rect().contains(OnBox));
    QFrame::mousePressEvent(AEvent);
}

// ---------------------------------------------------------------------------

TDBLookupComboBox::TDBLookupComboBox(QWidget* AParent)
    : QComboBox(AParent), TFieldBound(this), FFilter(new TLookupFilterModel(this))
{
    // Typed text is never inserted as an item and no completer runs; CommitText alone decides what
    // typing selects.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // Keys and focus loss sent straight to the line edit are caught by eventFilter.
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TDBLookupComboBox::TextEdited);
    FPopup = new TLookupPopup(this);
    FPopup->View()->setModel(FFilter);
    // A data change reloads the held key from the field; an update writes the held key back into
    // the field.
    FDataLink->OnDataChange = [this] { ShowField(); };
    FDataLink->OnUpdateData = [this] { FDataLink->Field()->SetValue(FEditValue); };
}

TDBLookupComboBox::~TDBLookupComboBox()
{
    // A shared list can outlive the box, so its reset handler must not reach a destroyed box.
    disconnect(FListReset);
}

void TDBLookupComboBox::SetListSource(TQuery* AList, const QString& AKeyField,
                                      const QList<TLookupColumn>& AColumns)
{
    auto* List = new TLookupListModel(this);
    List->SetListSource(AList, AKeyField, AColumns);
    SetListModel(List);
    // SetListModel clears FOwnsList, so ownership is marked only after it returns.
    FOwnsList = true;
}

void TDBLookupComboBox::SetListModel(TLookupListModel* AList)
{
    // Setting the same list again does nothing, which also keeps an owned list from deleting
    // itself.
    if (FList == AList)
        return;
    disconnect(FListReset);
    // Only a list this box made itself is deleted; a shared list stays with its owner, and FList,
    // being a QPointer, turns null if that list goes away.
    if (FOwnsList && FList)
        FList->deleteLater();
    FOwnsList = false;
    FList = AList;
    FFilter->SetSourceList(AList);
    if (FList)
        FListReset = connect(FList, &QAbstractItemModel::modelReset, this, [this] {
            if (!PopupVisible())
                ShowValue();
            SyncListCursor();
        });
    ShowValue();
}

void TDBLookupComboBox::SetListFieldIndex(int AValue)
{
    FListFieldIndex = AValue;
    ShowValue();
}

QString TDBLookupComboBox::ShownText() const
{
    return FList ? FList->TextOfKey(FEditValue, FListFieldIndex) : QString();
}

QVariant TDBLookupComboBox::ListFieldValue(const QString& AFieldName) const
{
    return FList ? FList->ValueAt(FList->RowOfKey(FEditValue), AFieldName) : QVariant();
}

void TDBLookupComboBox::SetEditValue(const QVariant& AValue)
{
    FEditValue = AValue;
    ShowValue();
    SyncListCursor();
}

bool TDBLookupComboBox::SameKey(const QVariant& A, const QVariant& B) const
{
    return SameLookupKey(A, B);
}

void TDBLookupComboBox::ShowField()
{
    // Without a current row the box holds null; the text is read-only where the field cannot be
    // changed.
    FEditValue = FDataLink->HasRow() ? FDataLink->FieldValue() : QVariant();
    lineEdit()->setReadOnly(!FDataLink->CanModify());
    ShowValue();
    SyncListCursor();
}

void TDBLookupComboBox::ShowValue()
{
    const QString Text = ShownText();
    // Setting only a different text leaves the line edit's cursor and undo history alone when
    // nothing changed.
    if (lineEdit()->text() != Text)
        lineEdit()->setText(Text);
}

void TDBLookupComboBox::SyncListCursor()
{
    // The list's current row follows the value, so its other fields (a
    // procedure's parameter count) can be read from the list query.
    if (!FList || !FList->ListSource())
        return;
    TQuery* List = FList->ListSource();
    const int Row = FList->RowOfKey(FEditValue);
    // The list's cursor moves only when the key has a row within an active list and the cursor is
    // not already there.
    if (Row < 0 || !List->Active() || Row >= List->RecordCount() || List->RecNo() == Row)
        return;
    try {
        List->MoveTo(Row);
    } catch (...) {
        // A list is never edited; nothing can be pending there.
    }
}

void TDBLookupComboBox::TextEdited(const QString& AText)
{
    // A bound box whose data source refuses to enter editing neither filters nor opens its list.
    if (Bound()) {
        if (!FDataLink->TryModify())
            return;
    }
    if (!FList)
        return;
    // With narrowing, the filter keeps the entries matching the text in the shown column and the
    // first one becomes current, so Return picks it. Without it, the list stays whole and the
    // first entry whose folded text begins with the lower-cased input is highlighted: "ab" reaches
    // "Abc". Empty input highlights nothing.
    if (FIncrementalFiltering) {
        FFilter->SetFilter(AText, FListFieldIndex);
        OpenPopup(true);
        QTreeView* View = FPopup->View();
        if (FFilter->rowCount() > 0)
            View->setCurrentIndex(FFilter->index(0, 0));
    } else {
        OpenPopup(true);
        const QString Folded = AText.toLower();
        for (int Row = 0; Row < FFilter->rowCount() && !Folded.isEmpty(); ++Row) {
            const int Source = FFilter->SourceRow(Row);
            if (FList->FoldedTextAt(Source, FListFieldIndex).startsWith(Folded)) {
                HighlightSourceRow(Source);
                break;
            }
        }
    }
}

void TDBLookupComboBox::ApplyValue(const QVariant& AKey)
{
    if (Bound()) {
        // A field that cannot be changed puts the field's own value back in the box.
        if (!FDataLink->CanModify()) {
            ShowField();
            return;
        }
        const bool Changed = !SameKey(AKey, FDataLink->FieldValue());
        // With ImmediatePost the key is stored at once, even an unchanged one when the record is
        // already modified; otherwise the record goes into editing and the key is held until the
        // data link's update writes it.
        if (FImmediatePost) {
            if (Changed || FDataLink->Modified())
                FDataLink->StoreNow(AKey);
            else
                ShowValue();
        } else {
            if (!FDataLink->TryModify())
                return;
            FEditValue = AKey;
            ShowValue();
            SyncListCursor();
        }
        // The signal fires only when the key differs from the field's value, not merely because a
        // store happened.
        if (Changed)
            emit editValueChanged();
        return;
    }
    const bool Changed = !SameKey(AKey, FEditValue);
    FEditValue = AKey;
    ShowValue();
    SyncListCursor();
    if (Changed)
        emit editValueChanged();
}

void TDBLookupComboBox::Pick(int ASourceRow)
{
    // Rows outside the list are ignored.
    if (!FList || ASourceRow < 0 || ASourceRow >= FList->rowCount())
        return;
    const QVariant Key = FList->KeyAt(ASourceRow);
    // The drop-down closes before the value is applied, so it is already shut when
    // editValueChanged reaches its listeners.
    hidePopup();
    ApplyValue(Key);
}

void TDBLookupComboBox::CommitText()
{
    const QString Text = lineEdit()->text();
    // Unchanged text resolves to nothing; empty text clears the key to null.
    if (Text == ShownText())
        return;
    if (Text.isEmpty()) {
        ApplyValue(QVariant());
        return;
    }
    // Only a row RowOfText finds is taken; otherwise the text goes back to the held value's.
    const int Row = FList ? FList->RowOfText(Text, FListFieldIndex) : -1;
    if (Row >= 0)
        ApplyValue(FList->KeyAt(Row));
    else
        ShowValue();  // only entries of the list can be chosen
}

bool TDBLookupComboBox::PopupVisible() const
{
    return FPopup && FPopup->isVisible();
}

void TDBLookupComboBox::showPopup()
{
    // A read-only or disabled box never opens its list.
    if (lineEdit()->isReadOnly() || !isEnabled())
        return;
    OpenPopup(false);
}

void TDBLookupComboBox::hidePopup()
{
    if (PopupVisible())
        FPopup->hide();
}

void TDBLookupComboBox::OpenPopup(bool AFromTyping)
{
    if (!FList)
        return;
    // Opening by key or arrow clears any filter left from typing, so the whole list shows; opening
    // from typing keeps the filter TextEdited just set.
    if (!AFromTyping)
        FFilter->SetFilter(QString(), FListFieldIndex);
    const bool Opening = !PopupVisible();
    // Header visibility and sorting are set only when the list opens, not at every keystroke.
    if (Opening) {
        QTreeView* View = FPopup->View();
        QHeaderView* Header = View->header();
        Header->setVisible(FList->HasCaptions());
        Header->setSectionsClickable(FDropDownSortable);
        View->setSortingEnabled(FDropDownSortable);
        Header->setSortIndicatorShown(FDropDownSortable);
    }
    // The popup is placed on every call, so its height follows the filtered row count while
    // typing.
    PlacePopup();
    if (Opening) {
        FPopup->show();
        // Opened by key or arrow, the held key's entry is highlighted; from typing, TextEdited
        // chooses the current row.
        if (!AFromTyping)
            HighlightSourceRow(FList->RowOfKey(FEditValue));
    }
}

void TDBLookupComboBox::PlacePopup()
{
    QTreeView* View = FPopup->View();
    QHeaderView* Header = View->header();
    const int Columns = FFilter->columnCount();
    // The height counts between 1 and FDropDownRows rows: an empty list still gets one row, and 40
    // entries with 16 rows give 16 rows and room for a scroll bar.
    const int Rows = qBound(1, FFilter->rowCount(), FDropDownRows);
    // The row height is the first row's hint, but at least the font height plus 2; an empty list
    // uses the font height plus 4.
    const int RowHeight = FFilter->rowCount() > 0 ? qMax(View->sizeHintForRow(0), fontMetrics().height() + 2)
                                                  : fontMetrics().height() + 4;
    const int HeaderHeight = Header->isVisible() ? Header->sizeHint().height() : 0;
    const int Frame = FPopup->frameWidth() * 2;
    const bool Scrolls = FFilter->rowCount() > FDropDownRows;
    const int ScrollWidth = Scrolls ? View->verticalScrollBar()->sizeHint().width() : 0;
    int Width = width();
    if (!PopupVisible()) {
        // Columns are measured when the list opens, not at every keystroke. The
        // shown column takes what the others leave unless the list sizes itself,
        // so it is not measured then: measuring means laying out the text of up
        // to a thousand entries.
        const int Shown = Columns > 0 ? qBound(0, FListFieldIndex, Columns - 1) : -1;
        for (int Column = 0; Column < Columns; ++Column) {
            Header->setSectionResizeMode(Column, QHeaderView::Interactive);
            if (FDropDownAutoSize || Column != Shown)
                View->resizeColumnToContents(Column);
        }
        if (FDropDownAutoSize) {
            int Content = 0;
            for (int Column = 0; Column < Columns; ++Column)
                Content += Header->sectionSize(Column);
            Width = Content + Frame + ScrollWidth;
        } else if (Columns > 0) {
            int Others = 0;
            for (int Column = 0; Column < Columns; ++Column) {
                if (Column != Shown)
                    Others += Header->sectionSize(Column);
            }
            // The shown column takes the box width less frame, scroll bar and other columns, but
            // no less than 20: a 300-wide box with frame 2, scroll bar 15 and other columns 100
            // gives 183.
            Header->resizeSection(Shown, qMax(20, Width - Frame - ScrollWidth - Others));
        }
    } else {
        // While open, the popup keeps the width it opened with.
        Width = FPopup->width();
    }
    const int Height = Rows * RowHeight + HeaderHeight + Frame;
    QPoint Below = mapToGlobal(QPoint(0, height()));
    QRect Geometry(Below, QSize(Width, Height));
    if (QScreen* Screen = screen()) {
        const QRect Available = Screen->availableGeometry();
        // A list that would pass the screen's bottom moves above the box, but only when it fits
        // there; then it is pushed sideways back onto the screen.
        if (Geometry.bottom() > Available.bottom()) {
            const QPoint Above = mapToGlobal(QPoint(0, -Height));
            if (Above.y() >= Available.top())
                Geometry.moveTopLeft(Above);
        }
        if (Geometry.right() > Available.right())
            Geometry.moveRight(Available.right());
        if (Geometry.left() < Available.left())
            Geometry.moveLeft(Available.left());
    }
    FPopup->setGeometry(Geometry);
}

void TDBLookupComboBox::HighlightSourceRow(int ASourceRow)
{
    QTreeView* View = FPopup->View();
    const int Row = FFilter->RowOfSource(ASourceRow);
    // A key filtered out or absent leaves no current row, so Return falls back to the typed text.
    if (Row < 0) {
        View->setCurrentIndex(QModelIndex());
        return;
    }
    const QModelIndex Index = FFilter->index(Row, 0);
    View->setCurrentIndex(Index);
    View->scrollTo(Index, QAbstractItemView::PositionAtCenter);
}

bool TDBLookupComboBox::HandleKey(QKeyEvent* AEvent)
{
    const int Key = AEvent->key();
    // The keypad modifier is dropped so keypad keys act like the main ones, and Alt counts only
    // when it is the sole modifier.
    const Qt::KeyboardModifiers Modifiers = AEvent->modifiers() & ~Qt::KeypadModifier;
    const bool Alt = Modifiers == Qt::AltModifier;
    if (PopupVisible()) {
        QTreeView* View = FPopup->View();
        switch (Key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Alt with Up or Down closes the list; plain arrows and page keys go to the view to
            // move its current row.
            if (Alt) {
                hidePopup();
                return true;
            }
            Q_FALLTHROUGH();
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            QApplication::sendEvent(View, AEvent);
            return true;
        case Qt::Key_F4:
            hidePopup();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            const QModelIndex Current = View->currentIndex();
            // Return, Enter and Tab pick the current row; without one, the typed text is resolved
            // instead.
            if (Current.isValid()) {
                Pick(FFilter->SourceRow(Current.row()));
            } else {
                hidePopup();
                CommitText();
            }
            // Tab goes on to move the focus.
            return Key == Qt::Key_Return || Key == Qt::Key_Enter;
        }
        case Qt::Key_Escape:
            // Escape closes the list and puts back the held value's text.
            hidePopup();
            ShowValue();
            return true;
        default:
            return false;  // typing goes on in the box
        }
    }
    switch (Key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_F4:
        // A closed list opens on these keys alone or with Alt; other combinations pass on.
        if (Modifiers != Qt::NoModifier && !Alt)
            return false;
        showPopup();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter resolves the text and posts a modified bound record, then returns false so the key
        // still reaches the box's parent, a grid for one.
        CommitText();
        if (Bound() && FDataLink->Modified())
            FDataLink->TryUpdateRecord();
        return false;
    case Qt::Key_Escape:
        // Escape works in steps: it first reverts typed text, then a modified record, and only
        // after both passes on.
        if (lineEdit()->text() != ShownText()) {
            ShowValue();
            return true;
        }
        if (Bound() && FDataLink->Modified()) {
            FDataLink->Reset();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TDBLookupComboBox::keyPressEvent(QKeyEvent* AEvent)
{
    // A key the popup forwarded has already been through HandleKey.
    if (!FForwarding && HandleKey(AEvent)) {
        AEvent->accept();
        return;
    }
    QComboBox::keyPressEvent(AEvent);
}

void TDBLookupComboBox::focusOutEvent(QFocusEvent* AEvent)
{
    QComboBox::focusOutEvent(AEvent);
    FocusLost(AEvent);
}

void TDBLookupComboBox::FocusLost(const QFocusEvent* AEvent)
{
    // Focus moving into the popup, or lost while it is open, is no real leaving; otherwise the
    // text is resolved and a bound record posted.
    if (AEvent->reason() == Qt::PopupFocusReason || PopupVisible())
        return;
    CommitText();
    if (Bound())
        FDataLink->TryUpdateRecord();
}

bool TDBLookupComboBox::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Only the line edit is watched here; other objects get the base handling.
    if (AWatched != lineEdit())
        return QComboBox::eventFilter(AWatched, AEvent);
    if (AEvent->type() == QEvent::KeyPress) {
        if (HandleKey(static_cast<QKeyEvent*>(AEvent)))
            return true;
    } else if (AEvent->type() == QEvent::FocusOut) {
        // The line edit's own focus loss resolves the text as well, since it can lose focus
        // without the box seeing it.
        FocusLost(static_cast<QFocusEvent*>(AEvent));
    }
    return QComboBox::eventFilter(AWatched, AEvent);
}

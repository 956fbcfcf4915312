// Lookup boxes: the list snapshot, the narrowing model, the drop-down and the box.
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

namespace {

bool IsNull(const QVariant& AValue)
{
    return !AValue.isValid() || AValue.isNull();
}

QString ValueText(const QVariant& AValue)
{
    if (IsNull(AValue))
        return QString();
    if (AValue.metaType().id() == QMetaType::Bool)
        return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return AValue.toString();
}

// Integers of any width, not null: their text is their decimal form.
bool IsIntegerKey(const QVariant& AValue)
{
    if (IsNull(AValue))
        return false;
    switch (AValue.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
        return true;
    default:
        return false;
    }
}

bool IsNumber(const QVariant& AValue)
{
    switch (AValue.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------

TLookupListModel::TLookupListModel(QObject* AParent)
    : QAbstractTableModel(AParent)
{
}

void TLookupListModel::SetListSource(TQuery* AList, const QString& AKeyField,
                                     const QList<TLookupColumn>& AColumns)
{
    for (const QMetaObject::Connection& Connection : std::as_const(FConnections))
        disconnect(Connection);
    FConnections.clear();
    FList = AList;
    FKeyField = AKeyField;
    FColumns = AColumns;
    if (FList) {
        const auto Changed = [this] { Rebuild(); };
        FConnections << connect(FList, &TQuery::activeChanged, this, Changed)
                     << connect(FList, &TQuery::dataReset, this, Changed)
                     << connect(FList, &TQuery::rowChanged, this, Changed);
    }
    Rebuild();
}

bool TLookupListModel::HasCaptions() const
{
    for (const TLookupColumn& Column : FColumns) {
        if (!Column.Caption.isEmpty())
            return true;
    }
    return false;
}

QString TLookupListModel::KeyText(const QVariant& AKey)
{
    if (IsNull(AKey))
        return QString();
    // Text keys compare as the query's Locate does: letter case ignored.
    if (AKey.metaType().id() == QMetaType::QString)
        return AKey.toString().toLower();
    return ValueText(AKey);
}

void TLookupListModel::Rebuild()
{
    beginResetModel();
    FKeys.clear();
    FTexts.clear();
    FFolded.clear();
    FRowOfKey.clear();
    FRowOfNumber.clear();
    FKeyIndexBuilt = false;
    if (FList && FList->Active()) {
        const TField* Key = FList->FindField(FKeyField);
        QVector<int> ColumnFields;
        for (const TLookupColumn& Column : std::as_const(FColumns)) {
            const TField* Field = FList->FindField(Column.FieldName);
            ColumnFields.append(Field ? Field->Index() : -1);
        }
        const int Rows = FList->RecordCount();
        const int Columns = FColumns.size();
        FKeys.reserve(Rows);
        FTexts.reserve(Rows * Columns);
        for (int Row = 0; Row < Rows; ++Row) {
            const QVariant KeyValue = Key ? FList->ValueAt(Row, Key->Index()) : QVariant();
            FKeys.append(KeyValue);
            for (int Column = 0; Column < Columns; ++Column) {
                const int Field = ColumnFields.at(Column);
                FTexts.append(Field >= 0 ? ValueText(FList->ValueAt(Row, Field)) : QString());
            }
        }
    }
    endResetModel();
}

void TLookupListModel::EnsureFolded() const
{
    if (FFolded.size() == FTexts.size())
        return;
    FFolded.clear();
    FFolded.reserve(FTexts.size());
    for (const QString& Text : FTexts)
        FFolded.append(Text.toLower());
}

void TLookupListModel::EnsureKeyIndex() const
{
    if (FKeyIndexBuilt)
        return;
    FKeyIndexBuilt = true;
    for (int Row = 0; Row < FKeys.size(); ++Row) {
        const QVariant& KeyValue = FKeys.at(Row);
        if (IsIntegerKey(KeyValue)) {
            if (!FRowOfNumber.contains(KeyValue.toLongLong()))
                FRowOfNumber.insert(KeyValue.toLongLong(), Row);
        } else {
            const QString KeyString = KeyText(KeyValue);
            if (!KeyString.isNull() && !FRowOfKey.contains(KeyString))
                FRowOfKey.insert(KeyString, Row);
        }
    }
}

int TLookupListModel::RowOfKey(const QVariant& AKey) const
{
    if (IsNull(AKey))
        return -1;
    EnsureKeyIndex();
    // A key is found by its text (letter case ignored); integer keys are kept
    // by value, which finds the same rows: an integer's text is its decimal form.
    if (IsIntegerKey(AKey)) {
        const auto Found = FRowOfNumber.constFind(AKey.toLongLong());
        if (Found != FRowOfNumber.constEnd())
            return Found.value();
    }
    const QString KeyString = KeyText(AKey);
    if (KeyString.isNull())
        return -1;
    const auto Found = FRowOfKey.constFind(KeyString);
    if (Found != FRowOfKey.constEnd())
        return Found.value();
    if (!FRowOfNumber.isEmpty()) {
        bool Ok = false;
        const qlonglong Number = KeyString.toLongLong(&Ok);
        if (Ok && QString::number(Number) == KeyString)
            return FRowOfNumber.value(Number, -1);
    }
    return -1;
}

int TLookupListModel::RowOfText(const QString& AText, int AColumn) const
{
    if (AColumn < 0 || AColumn >= FColumns.size())
        return -1;
    EnsureFolded();
    const QString Folded = AText.toLower();
    for (int Row = 0; Row < FKeys.size(); ++Row) {
        if (FFolded.at(Row * FColumns.size() + AColumn) == Folded)
            return Row;
    }
    return -1;
}

QVariant TLookupListModel::KeyAt(int ARow) const
{
    return ARow >= 0 && ARow < FKeys.size() ? FKeys.at(ARow) : QVariant();
}

QString TLookupListModel::TextAt(int ARow, int AColumn) const
{
    if (ARow < 0 || ARow >= FKeys.size() || AColumn < 0 || AColumn >= FColumns.size())
        return QString();
    return FTexts.at(ARow * FColumns.size() + AColumn);
}

const QString& TLookupListModel::FoldedTextAt(int ARow, int AColumn) const
{
    EnsureFolded();
    return FFolded.at(ARow * FColumns.size() + AColumn);
}

QString TLookupListModel::TextOfKey(const QVariant& AKey, int AColumn) const
{
    return TextAt(RowOfKey(AKey), AColumn);
}

QVariant TLookupListModel::ValueAt(int ARow, const QString& AFieldName) const
{
    if (!FList || !FList->Active() || ARow < 0 || ARow >= FList->RecordCount())
        return QVariant();
    const TField* Field = FList->FindField(AFieldName);
    return Field ? FList->ValueAt(ARow, Field->Index()) : QVariant();
}

int TLookupListModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FKeys.size();
}

int TLookupListModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FColumns.size();
}

QVariant TLookupListModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid())
        return QVariant();
    if (ARole == Qt::DisplayRole)
        return TextAt(AIndex.row(), AIndex.column());
    if (ARole == Qt::TextAlignmentRole) {
        const QVariant Value = ValueAt(AIndex.row(), FColumns.at(AIndex.column()).FieldName);
        return IsNumber(Value) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return QVariant();
}

QVariant TLookupListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 && ASection < FColumns.size())
        return FColumns.at(ASection).Caption;
    return QVariant();
}

// ---------------------------------------------------------------------------

TLookupFilterModel::TLookupFilterModel(QObject* AParent)
    : QAbstractTableModel(AParent)
{
}

void TLookupFilterModel::SetSourceList(TLookupListModel* AList)
{
    if (FList)
        disconnect(FList, nullptr, this, nullptr);
    FList = AList;
    if (FList) {
        connect(FList, &QAbstractItemModel::modelReset, this, &TLookupFilterModel::Refilter);
        connect(FList, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    Refilter();
}

void TLookupFilterModel::SetFilter(const QString& AText, int AColumn)
{
    if (AText == FFilterText && AColumn == FFilterColumn)
        return;
    FFilterText = AText;
    FFoldedFilter = AText.toLower();
    FFilterColumn = AColumn;
    Refilter();
}

void TLookupFilterModel::Refilter()
{
    beginResetModel();
    FRows.clear();
    const int Count = FList ? FList->rowCount() : 0;
    const bool Narrow = !FFoldedFilter.isEmpty() && FList && FFilterColumn >= 0
                        && FFilterColumn < FList->columnCount();
    FRows.reserve(Narrow ? 64 : Count);
    for (int Row = 0; Row < Count; ++Row) {
        if (!Narrow || FList->FoldedTextAt(Row, FFilterColumn).contains(FFoldedFilter))
            FRows.append(Row);
    }
    if (FSortColumn >= 0 && FList && FSortColumn < FList->columnCount()) {
        const int Column = FSortColumn;
        const bool Descending = FSortOrder == Qt::DescendingOrder;
        TLookupListModel* List = FList;
        std::stable_sort(FRows.begin(), FRows.end(), [List, Column, Descending](int A, int B) {
            const QString& TextA = List->FoldedTextAt(A, Column);
            const QString& TextB = List->FoldedTextAt(B, Column);
            bool OkA = false;
            bool OkB = false;
            const qlonglong NumberA = TextA.toLongLong(&OkA);
            const qlonglong NumberB = TextB.toLongLong(&OkB);
            const int Order = (OkA && OkB) ? (NumberA < NumberB ? -1 : (NumberA > NumberB ? 1 : 0))
                                           : TextA.compare(TextB);
            return Descending ? Order > 0 : Order < 0;
        });
    }
    endResetModel();
}

int TLookupFilterModel::SourceRow(int ARow) const
{
    return ARow >= 0 && ARow < FRows.size() ? FRows.at(ARow) : -1;
}

int TLookupFilterModel::RowOfSource(int ASourceRow) const
{
    return ASourceRow < 0 ? -1 : int(FRows.indexOf(ASourceRow));
}

int TLookupFilterModel::rowCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : FRows.size();
}

int TLookupFilterModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() || !FList ? 0 : FList->columnCount();
}

QVariant TLookupFilterModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid() || !FList)
        return QVariant();
    return FList->data(FList->index(SourceRow(AIndex.row()), AIndex.column()), ARole);
}

QVariant TLookupFilterModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    return FList ? FList->headerData(ASection, AOrientation, ARole) : QVariant();
}

void TLookupFilterModel::sort(int AColumn, Qt::SortOrder AOrder)
{
    FSortColumn = AColumn;
    FSortOrder = AOrder;
    Refilter();
}

// ---------------------------------------------------------------------------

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
    FView->header()->setSortIndicator(-1, Qt::AscendingOrder);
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
    FBox->FForwarding = true;
    QApplication::sendEvent(FBox, AEvent);
    FBox->FForwarding = false;
}

void TLookupPopup::mousePressEvent(QMouseEvent* AEvent)
{
    // A click on the box's own arrow closes the list; it must not open it again.
    const QPoint OnBox = FBox->mapFromGlobal(AEvent->globalPosition().toPoint());
    setAttribute(Qt::WA_NoMouseReplay,
                 !rect().contains(AEvent->position().toPoint()) && FBox->rect().contains(OnBox));
    QFrame::mousePressEvent(AEvent);
}

// ---------------------------------------------------------------------------

TDBLookupComboBox::TDBLookupComboBox(QWidget* AParent)
    : QComboBox(AParent), TFieldBound(this), FFilter(new TLookupFilterModel(this))
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TDBLookupComboBox::TextEdited);
    FPopup = new TLookupPopup(this);
    FPopup->View()->setModel(FFilter);
    FDataLink->OnDataChange = [this] { ShowField(); };
    FDataLink->OnUpdateData = [this] { FDataLink->Field()->SetValue(FEditValue); };
}

TDBLookupComboBox::~TDBLookupComboBox()
{
    disconnect(FListReset);
}

void TDBLookupComboBox::SetListSource(TQuery* AList, const QString& AKeyField,
                                      const QList<TLookupColumn>& AColumns)
{
    auto* List = new TLookupListModel(this);
    List->SetListSource(AList, AKeyField, AColumns);
    SetListModel(List);
    FOwnsList = true;
}

void TDBLookupComboBox::SetListModel(TLookupListModel* AList)
{
    if (FList == AList)
        return;
    disconnect(FListReset);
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
    if (IsNull(A) || IsNull(B))
        return IsNull(A) && IsNull(B);
    if (A.metaType().id() == QMetaType::QString || B.metaType().id() == QMetaType::QString)
        return ValueText(A).compare(ValueText(B), Qt::CaseInsensitive) == 0;
    return ValueText(A) == ValueText(B);
}

void TDBLookupComboBox::ShowField()
{
    FEditValue = FDataLink->HasRow() ? FDataLink->FieldValue() : QVariant();
    lineEdit()->setReadOnly(!FDataLink->CanModify());
    ShowValue();
    SyncListCursor();
}

void TDBLookupComboBox::ShowValue()
{
    const QString Text = ShownText();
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
    if (Bound()) {
        if (!FDataLink->TryModify())
            return;
    }
    if (!FList)
        return;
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
        if (!FDataLink->CanModify()) {
            ShowField();
            return;
        }
        const bool Changed = !SameKey(AKey, FDataLink->FieldValue());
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
    if (!FList || ASourceRow < 0 || ASourceRow >= FList->rowCount())
        return;
    const QVariant Key = FList->KeyAt(ASourceRow);
    hidePopup();
    ApplyValue(Key);
}

void TDBLookupComboBox::CommitText()
{
    const QString Text = lineEdit()->text();
    if (Text == ShownText())
        return;
    if (Text.isEmpty()) {
        ApplyValue(QVariant());
        return;
    }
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
    if (!AFromTyping)
        FFilter->SetFilter(QString(), FListFieldIndex);
    const bool Opening = !PopupVisible();
    if (Opening) {
        QTreeView* View = FPopup->View();
        QHeaderView* Header = View->header();
        Header->setVisible(FList->HasCaptions());
        Header->setSectionsClickable(FDropDownSortable);
        View->setSortingEnabled(FDropDownSortable);
        Header->setSortIndicatorShown(FDropDownSortable);
    }
    PlacePopup();
    if (Opening) {
        FPopup->show();
        if (!AFromTyping)
            HighlightSourceRow(FList->RowOfKey(FEditValue));
    }
}

void TDBLookupComboBox::PlacePopup()
{
    QTreeView* View = FPopup->View();
    QHeaderView* Header = View->header();
    const int Columns = FFilter->columnCount();
    const int Rows = qBound(1, FFilter->rowCount(), FDropDownRows);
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
            Header->resizeSection(Shown, qMax(20, Width - Frame - ScrollWidth - Others));
        }
    } else {
        Width = FPopup->width();
    }
    const int Height = Rows * RowHeight + HeaderHeight + Frame;
    QPoint Below = mapToGlobal(QPoint(0, height()));
    QRect Geometry(Below, QSize(Width, Height));
    if (QScreen* Screen = screen()) {
        const QRect Available = Screen->availableGeometry();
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
    const Qt::KeyboardModifiers Modifiers = AEvent->modifiers() & ~Qt::KeypadModifier;
    const bool Alt = Modifiers == Qt::AltModifier;
    if (PopupVisible()) {
        QTreeView* View = FPopup->View();
        switch (Key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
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
        if (Modifiers != Qt::NoModifier && !Alt)
            return false;
        showPopup();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        CommitText();
        if (Bound() && FDataLink->Modified())
            FDataLink->TryUpdateRecord();
        return false;
    case Qt::Key_Escape:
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
    if (AEvent->reason() == Qt::PopupFocusReason || PopupVisible())
        return;
    CommitText();
    if (Bound())
        FDataLink->TryUpdateRecord();
}

bool TDBLookupComboBox::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched != lineEdit())
        return QComboBox::eventFilter(AWatched, AEvent);
    if (AEvent->type() == QEvent::KeyPress) {
        if (HandleKey(static_cast<QKeyEvent*>(AEvent)))
            return true;
    } else if (AEvent->type() == QEvent::FocusOut) {
        FocusLost(static_cast<QFocusEvent*>(AEvent));
    }
    return QComboBox::eventFilter(AWatched, AEvent);
}

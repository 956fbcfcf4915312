// The data-bound grid and its header (its column model: untDbGridModel; its
// cell delegates: untDbGridDelegates).
#include "untDbGrid.h"

#include "untApplication.h"
#include "untMessages.h"
#include "untQueryModel.h"
#include "untWait.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMap>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSet>
#include <QTimer>
#include <algorithm>

namespace {

// A cell of tab-separated text: one holding a tab, a line break or a quote goes
// in quotes, its quotes doubled, so that it stays one cell.
QString SpreadsheetField(const QString& AText)
{
    if (!AText.contains(QLatin1Char('\t')) && !AText.contains(QLatin1Char('\n')) && !AText.contains(QLatin1Char('\r'))
        && !AText.contains(QLatin1Char('"')))
        return AText;
    QString Quoted = AText;
    Quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + Quoted + QLatin1Char('"');
}

} // namespace

// ---------------------------------------------------------------------------

TWrapHeaderView::TWrapHeaderView(QWidget* AParent)
    : QHeaderView(Qt::Horizontal, AParent)
{
    setTextElideMode(Qt::ElideNone);
    setDefaultAlignment(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap));
    setHighlightSections(false);
    setSectionsMovable(false);
    // A wider or narrower column may need another number of caption lines.
    connect(this, &QHeaderView::sectionResized, this, [this](int ALogicalIndex) {
        headerDataChanged(Qt::Horizontal, ALogicalIndex, ALogicalIndex);
    });
}

QSize TWrapHeaderView::sectionSizeFromContents(int ALogicalIndex) const
{
    if (!model())
        return QHeaderView::sectionSizeFromContents(ALogicalIndex);
    const QString Text = model()->headerData(ALogicalIndex, orientation(), Qt::DisplayRole).toString();
    const QPair<QString, int> Key(Text, sectionSize(ALogicalIndex));
    const auto Known = FSizes.constFind(Key);
    if (Known != FSizes.constEnd())
        return Known.value();
    QSize Size = QHeaderView::sectionSizeFromContents(ALogicalIndex);
    const int Margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    const int Width = Key.second - 2 * Margin;
    if (Width > 0 && !Text.isEmpty()) {
        const QRect Wrapped = fontMetrics().boundingRect(QRect(0, 0, Width, 10000),
                                                         Qt::AlignLeft | Qt::TextWordWrap, Text);
        Size.setHeight(qMax(Size.height(), Wrapped.height() + 2 * Margin));
    }
    // Each width a column is dragged through adds an entry; a few hundred do.
    if (FSizes.size() > 512)
        FSizes.clear();
    FSizes.insert(Key, Size);
    return Size;
}

bool TWrapHeaderView::event(QEvent* AEvent)
{
    // Another font or style measures captions anew.
    switch (AEvent->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
        FSizes.clear();
        break;
    default:
        break;
    }
    return QHeaderView::event(AEvent);
}

// ---------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* AParent)
    : QTableView(AParent),
      FInsertAction(new QAction(tr("Add Row"), this)),
      FDeleteAction(new QAction(tr("Delete Row"), this)),
      FCopyAction(new QAction(tr("Copy"), this))
{
    setHorizontalHeader(new TWrapHeaderView(this));
    horizontalHeader()->setStretchLastSection(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    FitRowHeight();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Shift extends the focused row to a block of rows, to copy them together.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                    | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    // The focused row stays highlighted when the grid loses the focus.
    QPalette Palette = palette();
    Palette.setColor(QPalette::Inactive, QPalette::Highlight, Palette.color(QPalette::Active, QPalette::Highlight));
    Palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     Palette.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(Palette);

    FInsertAction->setShortcut(QKeySequence(Qt::Key_Insert));
    FInsertAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FInsertAction->setVisible(false);
    connect(FInsertAction, &QAction::triggered, this, &TDBGrid::AppendRecord);
    FDeleteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    FDeleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FDeleteAction->setVisible(false);
    connect(FDeleteAction, &QAction::triggered, this, &TDBGrid::DeleteRecord);
    // Before the view's own copy, which takes the focused cell alone; an open
    // cell editor keeps Ctrl+C for its own text.
    FCopyAction->setShortcut(QKeySequence::Copy);
    FCopyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(FCopyAction, &QAction::triggered, this, &TDBGrid::CopySelection);
    addAction(FCopyAction);
    addAction(FInsertAction);
    addAction(FDeleteAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TDBGrid::FitRowHeight()
{
    // One line of text with a little air, as data grids have it; the style's
    // default is meant for rows with icons.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void TDBGrid::FitColumnsToCaptions()
{
    if (!FGridModel)
        return;
    QHeaderView* Header = horizontalHeader();
    const int Margin = Header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, Header);
    for (int Column = 0; Column < FGridModel->ColumnCount(); ++Column) {
        const QString Caption = FGridModel->headerData(Column, Qt::Horizontal).toString();
        int Widest = 0;
        for (const QString& Word : Caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            Widest = qMax(Widest, Header->fontMetrics().horizontalAdvance(Word));
        if (columnWidth(Column) < Widest + 2 * Margin)
            setColumnWidth(Column, Widest + 2 * Margin);
    }
}

void TDBGrid::changeEvent(QEvent* AEvent)
{
    QTableView::changeEvent(AEvent);
    if (AEvent->type() == QEvent::FontChange) {
        FitRowHeight();
        FitColumnsToCaptions();
    }
}

void TDBGrid::BeginUpdate()
{
    if (FUpdateLock++ > 0)
        return;
    // The query stays silent meanwhile; enabling it again announces one reset,
    // which the models and the grid follow.
    FLockedDataSet = FDataSet;
    if (FLockedDataSet)
        FLockedDataSet->DisableControls();
    setUpdatesEnabled(false);
}

void TDBGrid::EndUpdate()
{
    if (FUpdateLock == 0 || --FUpdateLock > 0)
        return;
    setUpdatesEnabled(true);
    if (FLockedDataSet)
        FLockedDataSet->EnableControls();
    FLockedDataSet = nullptr;
}

void TDBGrid::SetDataSet(TQuery* ADataSet)
{
    FDataSet = ADataSet;
    FQueryModel = new TQueryModel(ADataSet, this);
    FGridModel = new TDBGridModel(FQueryModel, this);
    setModel(FGridModel);
    connect(FQueryModel, &TQueryModel::editFailed, this, &TDBGrid::ShowError, Qt::QueuedConnection);
    // After the models: the grid follows the query once they have been reset.
    connect(FDataSet, &TQuery::currentRowChanged, this, &TDBGrid::FollowQuery);
    connect(FDataSet, &TQuery::dataReset, this, &TDBGrid::FollowQuery);
    connect(FDataSet, &TQuery::activeChanged, this, &TDBGrid::FollowQuery);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &TDBGrid::GridRowChanged);
    FollowQuery();
}

void TDBGrid::AddColumn(const TGridColumn& AColumn)
{
    FGridModel->AddColumn(AColumn);
    const int Index = FGridModel->ColumnCount() - 1;
    switch (AColumn.Editor) {
    case TGridEditorKind::Text:
        setItemDelegateForColumn(Index, new TGridTextDelegate(this));
        break;
    case TGridEditorKind::CheckBox:
        setItemDelegateForColumn(Index, new TGridCheckDelegate(this));
        break;
    case TGridEditorKind::Lookup:
        setItemDelegateForColumn(Index,
                                 new TGridLookupDelegate(this, FGridModel->ListOf(Index), AColumn.ListFieldIndex));
        break;
    }
    if (AColumn.Width >= 0)
        setColumnWidth(Index, AColumn.Width);
    FitColumnsToCaptions();
}

int TDBGrid::ColumnIndex(const QString& AName) const
{
    return FGridModel ? FGridModel->IndexOfColumn(AName) : -1;
}

bool TDBGrid::Focusable(int AColumn) const
{
    return FGridModel && AColumn >= 0 && AColumn < FGridModel->ColumnCount()
           && FGridModel->Column(AColumn).Focusable;
}

void TDBGrid::SetAllowInsert(bool AValue)
{
    FInsertAction->setVisible(AValue);
    FInsertAction->setEnabled(AValue);
}

void TDBGrid::SetAllowDelete(bool AValue)
{
    FDeleteAction->setVisible(AValue);
    FDeleteAction->setEnabled(AValue);
}

int TDBGrid::FirstFocusable(int AFrom, int AStep) const
{
    const int Count = FGridModel ? FGridModel->ColumnCount() : 0;
    for (int Column = AFrom; Column >= 0 && Column < Count; Column += AStep) {
        if (Focusable(Column) && !isColumnHidden(Column))
            return Column;
    }
    return -1;
}

int TDBGrid::FocusColumn() const
{
    const int Current = currentIndex().column();
    if (Focusable(Current))
        return Current;
    return FirstFocusable(0, 1);
}

void TDBGrid::SetCurrentCell(int ARow, int AColumn)
{
    if (!FGridModel || ARow < 0 || ARow >= FGridModel->rowCount() || AColumn < 0)
        return;
    const QModelIndex Index = FGridModel->index(ARow, AColumn);
    selectionModel()->setCurrentIndex(Index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A grid on a page that is not in front has no real size yet: scrolling it
    // now would leave it scrolled sideways when the page comes to the front.
    if (isVisible())
        scrollTo(Index);
}

void TDBGrid::showEvent(QShowEvent* AEvent)
{
    QTableView::showEvent(AEvent);
    if (currentIndex().isValid())
        scrollTo(currentIndex());
}

void TDBGrid::FollowQuery()
{
    const int Row = FDataSet && FDataSet->Active() ? FDataSet->RecNo() : -1;
    if (Row >= 0 && currentIndex().row() != Row) {
        const bool Syncing = FSyncing;
        FSyncing = true;
        SetCurrentCell(Row, FocusColumn());
        FSyncing = Syncing;
    }
    if (Row != FFocusedRow) {
        const int Previous = FFocusedRow;
        FFocusedRow = Row;
        emit focusedRecordChanged(Previous, Row);
    }
}

bool TDBGrid::NewRecordUntouched() const
{
    if (!FDataSet || FDataSet->State() != TDataSetState::Insert)
        return false;
    const QList<TField*>& Fields = FDataSet->Fields();
    if (FNewRecordValues.size() != Fields.size())
        return !FDataSet->Modified();
    for (int I = 0; I < Fields.size(); ++I) {
        if (!SameValue(Fields.at(I)->Value(), FNewRecordValues.at(I)))
            return false;
    }
    return true;
}

void TDBGrid::GridRowChanged(const QModelIndex& ACurrent, const QModelIndex&)
{
    if (FSyncing || !FDataSet || !FDataSet->Active() || !ACurrent.isValid())
        return;
    int Target = ACurrent.row();
    if (Target == FDataSet->RecNo())
        return;
    FSyncing = true;
    try {
        TWaitCursor Wait;
        TWaitSubject Subject(tr("Writing the row"));
        if (NewRecordUntouched()) {
            // A new row that got nothing but its defaults is dropped, not written.
            const int Inserted = FDataSet->RecNo();
            FDataSet->Cancel();
            if (Target > Inserted)
                --Target;
        }
        if (Target >= 0 && Target < FDataSet->RecordCount())
            FDataSet->MoveTo(Target);
        FSyncing = false;
    } catch (...) {
        const QString Message = CurrentExceptionMessage();
        // The row whose post failed stays focused with the administrator's values.
        SetCurrentCell(FDataSet->RecNo(), ACurrent.column());
        FSyncing = false;
        ShowError(Message);
    }
    FollowQuery();
}

QModelIndex TDBGrid::moveCursor(CursorAction ACursorAction, Qt::KeyboardModifiers AModifiers)
{
    const QModelIndex Current = currentIndex();
    QModelIndex Next = QTableView::moveCursor(ACursorAction, AModifiers);
    if (!Next.isValid() || Focusable(Next.column()))
        return Next;
    // Columns that take no focus are skipped in the direction of the move.
    int Column = -1;
    int Row = Next.row();
    switch (ACursorAction) {
    case MoveLeft:
    case MovePrevious:
    case MoveHome:
        Column = ACursorAction == MoveHome ? FirstFocusable(0, 1) : FirstFocusable(Next.column(), -1);
        if (Column < 0 && ACursorAction == MovePrevious && Row > 0) {
            --Row;
            Column = FirstFocusable(FGridModel->ColumnCount() - 1, -1);
        }
        break;
    case MoveRight:
    case MoveNext:
    case MoveEnd:
        Column = ACursorAction == MoveEnd ? FirstFocusable(FGridModel->ColumnCount() - 1, -1)
                                          : FirstFocusable(Next.column(), 1);
        if (Column < 0 && ACursorAction == MoveNext && Row + 1 < FGridModel->rowCount()) {
            ++Row;
            Column = FirstFocusable(0, 1);
        }
        break;
    default:
        Column = Focusable(Current.column()) ? Current.column() : FirstFocusable(0, 1);
        break;
    }
    if (Column < 0)
        return Current;
    return FGridModel->index(Row, Column);
}

void TDBGrid::keyPressEvent(QKeyEvent* AEvent)
{
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier && state() != EditingState
        && FDataSet && (FDataSet->State() == TDataSetState::Edit || FDataSet->State() == TDataSetState::Insert)) {
        // Esc outside an editor takes back the change of the row.
        FDataSet->Cancel();
        AEvent->accept();
        return;
    }
    QTableView::keyPressEvent(AEvent);
}

void TDBGrid::mousePressEvent(QMouseEvent* AEvent)
{
    const QModelIndex Index = indexAt(AEvent->position().toPoint());
    FPressed = Index;
    if (Index.isValid() && !Focusable(Index.column())) {
        // The row takes the focus; the cell does not.
        const int Column = FocusColumn();
        if (Column >= 0)
            SetCurrentCell(Index.row(), Column);
        setFocus(Qt::MouseFocusReason);
        AEvent->accept();
        return;
    }
    QTableView::mousePressEvent(AEvent);
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* AEvent)
{
    const QPersistentModelIndex Pressed = FPressed;
    FPressed = QPersistentModelIndex();
    QTableView::mouseReleaseEvent(AEvent);
    const QModelIndex Index = indexAt(AEvent->position().toPoint());
    if (Index.isValid() && Index == Pressed)
        emit cellClick(Index);
}

void TDBGrid::AppendRecord()
{
    if (!FDataSet || !FDataSet->Active() || !FInsertAction->isVisible())
        return;
    if (state() == EditingState) {
        // The open editor's value belongs to the row being left.
        QWidget* Editor = QApplication::focusWidget();
        while (Editor && Editor->parentWidget() != viewport())
            Editor = Editor->parentWidget();
        if (Editor) {
            commitData(Editor);
            closeEditor(Editor, QAbstractItemDelegate::NoHint);
        }
    }
    const bool Added = GuardHandler([this] {
        TWaitCursor Wait;
        FSyncing = true;
        try {
            FDataSet->Append();
            if (OnNewRecord)
                OnNewRecord();
        } catch (...) {
            FSyncing = false;
            throw;
        }
        FSyncing = false;
    }, window());
    FNewRecordValues.clear();
    if (Added && FDataSet->State() == TDataSetState::Insert) {
        for (const TField* Field : FDataSet->Fields())
            FNewRecordValues.append(Field->Value());
    }
    FollowQuery();
    if (FDataSet->RecNo() >= 0) {
        FSyncing = true;
        SetCurrentCell(FDataSet->RecNo(), FirstFocusable(0, 1));
        FSyncing = false;
    }
    setFocus();
}

void TDBGrid::DeleteRecord()
{
    if (!FDataSet || !FDataSet->Active() || FDataSet->RecNo() < 0 || !FDeleteAction->isVisible())
        return;
    if (state() == EditingState) {
        QWidget* Editor = QApplication::focusWidget();
        while (Editor && Editor->parentWidget() != viewport())
            Editor = Editor->parentWidget();
        if (Editor)
            closeEditor(Editor, QAbstractItemDelegate::RevertModelCache);
    }
    const QMessageBox::StandardButton Answer = QMessageBox::question(
        window(), ProgramTitle(), tr("Delete record?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (Answer != QMessageBox::Yes)
        return;
    GuardHandler([this] {
        TWaitCursor Wait;
        FDataSet->Delete();
    }, window());
    FollowQuery();
}

QString TDBGrid::SelectedText() const
{
    if (!FGridModel || !selectionModel())
        return QString();
    // The rows and columns of the selection, in the order the grid shows them.
    QMap<int, QSet<int>> Cells;
    QSet<int> Columns;
    const QModelIndexList Selected = selectionModel()->selectedIndexes();
    for (const QModelIndex& Index : Selected) {
        if (isColumnHidden(Index.column()))
            continue;
        Cells[Index.row()].insert(Index.column());
        Columns.insert(Index.column());
    }
    QList<int> Order(Columns.cbegin(), Columns.cend());
    std::sort(Order.begin(), Order.end(), [this](int A, int B) {
        return horizontalHeader()->visualIndex(A) < horizontalHeader()->visualIndex(B);
    });
    QString Text;
    for (auto Row = Cells.cbegin(); Row != Cells.cend(); ++Row) {
        QStringList Fields;
        for (int Column : std::as_const(Order))
            Fields << (Row.value().contains(Column)
                           ? SpreadsheetField(FGridModel->ShownText(FGridModel->index(Row.key(), Column)))
                           : QString());
        Text += Fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return Text;
}

void TDBGrid::CopySelection()
{
    const QString Text = SelectedText();
    if (!Text.isEmpty())
        QGuiApplication::clipboard()->setText(Text);
}

void TDBGrid::ShowError(const QString& AMessage)
{
    ShowControlError(AMessage, this);
}

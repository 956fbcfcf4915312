// A data-bound table grid over a query: chosen columns with their headers,
// widths and editors (text, three-state check box, lookup), read-only columns
// and columns that take no focus. The grid's focused row is the query's current
// row in both directions; leaving a row posts its pending change. Shift selects
// a block of rows, which Ctrl+C copies as shown.
#pragma once

#include "untDbGridDelegates.h"
#include "untDbGridModel.h"
#include "untDbLookup.h"

#include <QHash>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <functional>

class QAction;

// Header whose height grows to show captions wrapped within their columns.
class TWrapHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit TWrapHeaderView(QWidget* AParent = nullptr);

protected:
    QSize sectionSizeFromContents(int ALogicalIndex) const override;
    bool event(QEvent* AEvent) override;

private:
    // Sizes by caption and section width: every reload of the rows asks for
    // all of them again, and wrapping a caption means laying out its text.
    mutable QHash<QPair<QString, int>, QSize> FSizes;
};

class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* AParent = nullptr);

    void SetDataSet(TQuery* ADataSet);
    TQuery* DataSet() const { return FDataSet; }
    TDBGridModel* GridModel() const { return FGridModel; }

    void AddColumn(const TGridColumn& AColumn);
    // The grid column of that name, -1 when there is none.
    int ColumnIndex(const QString& AName) const;
    bool Focusable(int AColumn) const;
    // A cell editor is open.
    bool Editing() const { return state() == EditingState; }

    // Adding rows (Insert) and deleting the focused row after a question (Ctrl+Del).
    void SetAllowInsert(bool AValue);
    void SetAllowDelete(bool AValue);
    QAction* InsertAction() const { return FInsertAction; }
    QAction* DeleteAction() const { return FDeleteAction; }
    QAction* CopyAction() const { return FCopyAction; }
    // Fills a new row (keys it needs to belong somewhere); its values alone do
    // not make the row worth writing: a row left without other changes is dropped.
    std::function<void()> OnNewRecord;

    // Adds a row at the end and focuses it; an error goes to the error box.
    void AppendRecord();
    // Asks, then deletes the focused row from its table.
    void DeleteRecord();

    // The selected cells as they are shown, a tab between cells and a line per
    // row, as spreadsheets take them; "" without a selection.
    QString SelectedText() const;
    // Puts the selected cells on the clipboard (Ctrl+C).
    void CopySelection();

    // The update lock: while it is held the grid neither follows its query nor
    // paints, however often the query is reopened, walked or searched; the last
    // EndUpdate shows the query as it is then, once. Calls nest.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return FUpdateLock > 0; }

signals:
    // A click on a cell.
    void cellClick(const QModelIndex& AIndex);
    // The focused row changed, whatever changed it (-1: none).
    void focusedRecordChanged(int APrevious, int ACurrent);

protected:
    QModelIndex moveCursor(CursorAction ACursorAction, Qt::KeyboardModifiers AModifiers) override;
    void keyPressEvent(QKeyEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void FitRowHeight();
    // Widens the columns too narrow for the longest word of their captions,
    // which the header cannot wrap.
    void FitColumnsToCaptions();
    void FollowQuery();
    void GridRowChanged(const QModelIndex& ACurrent, const QModelIndex& APrevious);
    int FirstFocusable(int AFrom, int AStep) const;
    int FocusColumn() const;
    void SetCurrentCell(int ARow, int AColumn);
    bool NewRecordUntouched() const;
    void ShowError(const QString& AMessage);

    TQuery* FDataSet = nullptr;
    TQueryModel* FQueryModel = nullptr;
    TDBGridModel* FGridModel = nullptr;
    QAction* FInsertAction;
    QAction* FDeleteAction;
    QAction* FCopyAction;
    int FFocusedRow = -1;
    bool FSyncing = false;
    QPersistentModelIndex FPressed;
    QVector<QVariant> FNewRecordValues;
    int FUpdateLock = 0;
    QPointer<TQuery> FLockedDataSet;
};

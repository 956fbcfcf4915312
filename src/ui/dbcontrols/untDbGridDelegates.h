// The grid's cell delegates: they draw the cells the column model describes and
// open the editor each column takes (text, check box, lookup box).
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;
class TLookupListModel;

// Draws the focused cell with its frame also while the grid has no focus.
class TGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TGridDelegate(QAbstractItemView* AView);

protected:
    void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;
    QAbstractItemView* View() const { return FView; }

private:
    QAbstractItemView* FView;
};

// Text cells: a plain line editor for every kind of field; "" stores null.
class TGridTextDelegate : public TGridDelegate
{
    Q_OBJECT
public:
    using TGridDelegate::TGridDelegate;
    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                          const QModelIndex& AIndex) const override;
    void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;
};

// Boolean cells as a centred three-state check box; a click on it or Space
// toggles (an indeterminate box becomes checked) and stores at once.
class TGridCheckDelegate : public TGridDelegate
{
    Q_OBJECT
public:
    using TGridDelegate::TGridDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return nullptr;
    }
    // The check box's place in a cell.
    QRect CheckRect(const QStyleOptionViewItem& AOption) const;

protected:
    bool editorEvent(QEvent* AEvent, QAbstractItemModel* AModel, const QStyleOptionViewItem& AOption,
                     const QModelIndex& AIndex) override;
};

// Key cells, shown as the text of their list entry (the model's), edited with
// a lookup box over the column's list.
class TGridLookupDelegate : public TGridDelegate
{
    Q_OBJECT
public:
    TGridLookupDelegate(QAbstractItemView* AView, TLookupListModel* AList, int AListFieldIndex);
    TLookupListModel* List() const { return FList; }

    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                          const QModelIndex& AIndex) const override;
    void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;

private:
    TLookupListModel* FList;
    int FListFieldIndex;
};

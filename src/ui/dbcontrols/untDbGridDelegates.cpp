// The grid's cell delegates: the focus frame, text, check box and lookup cells.
#include "untDbGridDelegates.h"

#include "untDbLookup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

TGridDelegate::TGridDelegate(QAbstractItemView* AView)
    : QStyledItemDelegate(AView), FView(AView)
{
}

void TGridDelegate::initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const
{
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    // The focused cell keeps its frame when the grid loses the focus.
    if (FView && AIndex == FView->currentIndex())
        AOption->state |= QStyle::State_HasFocus;
}

QWidget* TGridTextDelegate::createEditor(QWidget* AParent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* Editor = new QLineEdit(AParent);
    Editor->setFrame(false);
    return Editor;
}

void TGridTextDelegate::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const
{
    if (auto* Editor = qobject_cast<QLineEdit*>(AEditor))
        Editor->setText(ShownValueText(AIndex.data(Qt::EditRole)));
}

void TGridTextDelegate::setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const
{
    auto* Editor = qobject_cast<QLineEdit*>(AEditor);
    if (!Editor)
        return;
    const QString Text = Editor->text();
    if (Text == ShownValueText(AIndex.data(Qt::EditRole)))
        return;  // unchanged: the row stays as it is
    AModel->setData(AIndex, Text.isEmpty() ? QVariant() : QVariant(Text), Qt::EditRole);
}

QRect TGridCheckDelegate::CheckRect(const QStyleOptionViewItem& AOption) const
{
    const QWidget* Widget = AOption.widget;
    QStyle* Style = Widget ? Widget->style() : QApplication::style();
    const int Width = Style->pixelMetric(QStyle::PM_IndicatorWidth, &AOption, Widget);
    const int Height = Style->pixelMetric(QStyle::PM_IndicatorHeight, &AOption, Widget);
    QRect Rect(0, 0, Width, Height);
    Rect.moveCenter(AOption.rect.center());
    return Rect;
}

void TGridCheckDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                               const QModelIndex& AIndex) const
{
    QStyleOptionViewItem Option(AOption);
    initStyleOption(&Option, AIndex);
    Option.text.clear();
    Option.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QWidget* Widget = Option.widget;
    QStyle* Style = Widget ? Widget->style() : QApplication::style();
    Style->drawControl(QStyle::CE_ItemViewItem, &Option, APainter, Widget);

    QStyleOptionViewItem Check(Option);
    Check.rect = CheckRect(Option);
    Check.state &= ~QStyle::State_HasFocus;
    const QVariant Value = AIndex.data(Qt::EditRole);
    Check.state |= IsNullValue(Value) ? QStyle::State_NoChange : (Value.toBool() ? QStyle::State_On : QStyle::State_Off);
    if (!(AIndex.flags() & Qt::ItemIsEditable))
        Check.state &= ~QStyle::State_Enabled;
    Style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &Check, APainter, Widget);
}

bool TGridCheckDelegate::editorEvent(QEvent* AEvent, QAbstractItemModel* AModel,
                                     const QStyleOptionViewItem& AOption, const QModelIndex& AIndex)
{
    const Qt::ItemFlags Flags = AIndex.flags();
    if (!(Flags & Qt::ItemIsEditable) || !(Flags & Qt::ItemIsEnabled))
        return false;
    bool Toggle = false;
    switch (AEvent->type()) {
    case QEvent::MouseButtonRelease: {
        auto* Mouse = static_cast<QMouseEvent*>(AEvent);
        if (Mouse->button() != Qt::LeftButton || !CheckRect(AOption).contains(Mouse->position().toPoint()))
            return false;
        Toggle = true;
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto* Mouse = static_cast<QMouseEvent*>(AEvent);
        return CheckRect(AOption).contains(Mouse->position().toPoint());
    }
    case QEvent::KeyPress: {
        const int Key = static_cast<QKeyEvent*>(AEvent)->key();
        if (Key != Qt::Key_Space && Key != Qt::Key_Select)
            return false;
        Toggle = true;
        break;
    }
    default:
        return false;
    }
    if (Toggle) {
        const QVariant Value = AIndex.data(Qt::EditRole);
        // Checked becomes unchecked; unchecked and indeterminate become checked.
        const bool Checked = !IsNullValue(Value) && Value.toBool();
        AModel->setData(AIndex, QVariant(!Checked), Qt::EditRole);
    }
    return true;
}

TGridLookupDelegate::TGridLookupDelegate(QAbstractItemView* AView, TLookupListModel* AList, int AListFieldIndex)
    : TGridDelegate(AView), FList(AList), FListFieldIndex(AListFieldIndex)
{
}

QWidget* TGridLookupDelegate::createEditor(QWidget* AParent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* Box = new TDBLookupComboBox(AParent);
    Box->setFrame(false);
    Box->SetListFieldIndex(FListFieldIndex);
    Box->SetListModel(FList);
    auto* Self = const_cast<TGridLookupDelegate*>(this);
    // A pick goes into the row at once, as in the boxes of the window.
    connect(Box, &TDBLookupComboBox::editValueChanged, Self, [Self, Box] { emit Self->commitData(Box); });
    return Box;
}

void TGridLookupDelegate::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const
{
    if (auto* Box = qobject_cast<TDBLookupComboBox*>(AEditor)) {
        if (Box->PopupVisible())
            return;
        Box->SetEditValue(AIndex.data(Qt::EditRole));
    }
}

void TGridLookupDelegate::setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const
{
    auto* Box = qobject_cast<TDBLookupComboBox*>(AEditor);
    if (!Box)
        return;
    Box->CommitText();
    const QVariant Current = AIndex.data(Qt::EditRole);
    const QVariant Value = Box->EditValue();
    if (IsNullValue(Current) && IsNullValue(Value))
        return;
    if (!IsNullValue(Current) && !IsNullValue(Value)
        && ShownValueText(Current).compare(ShownValueText(Value), Qt::CaseInsensitive) == 0)
        return;
    AModel->setData(AIndex, Value, Qt::EditRole);
}

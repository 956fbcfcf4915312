// The data-bound editors.
#include "untDbControls.h"

#include "untFields.h"

#include <QButtonGroup>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// What an edited text stores: "" is null, for text fields as for numbers.
QVariant StoredText(const QString& AText)
{
    return AText.isEmpty() ? QVariant() : QVariant(AText);
}

bool StoresOnFocusLoss(const QFocusEvent* AEvent)
{
    // A context menu or a drop-down list takes the focus only for a moment.
    return AEvent->reason() != Qt::PopupFocusReason;
}

} // namespace

TFieldDataLink* DataLinkOf(const QWidget* AControl)
{
    return AControl ? AControl->findChild<TFieldDataLink*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void BindDataSource(QWidget* ARoot, TDBDataSource* ADataSource)
{
    QList<QWidget*> Controls = ARoot->findChildren<QWidget*>();
    Controls.prepend(ARoot);
    for (QWidget* Control : std::as_const(Controls)) {
        TFieldDataLink* Link = DataLinkOf(Control);
        if (Link && !Link->FieldName().isEmpty())
            Link->SetDataSource(ADataSource);
    }
}

// ---------------------------------------------------------------------------

TDBTextEdit::TDBTextEdit(QWidget* AParent)
    : QLineEdit(AParent), TFieldBound(this)
{
    FDataLink->OnDataChange = [this] { ShowField(); };
    FDataLink->OnUpdateData = [this] { FDataLink->Field()->SetValue(StoredText(text())); };
    connect(this, &QLineEdit::textEdited, this, &TDBTextEdit::Edited);
    ShowField();
}

void TDBTextEdit::ShowField()
{
    const QString Text = FDataLink->FieldText();
    if (text() != Text)
        setText(Text);
    setReadOnly(!FDataLink->CanModify());
}

void TDBTextEdit::Edited()
{
    FDataLink->TryModify();
}

void TDBTextEdit::focusOutEvent(QFocusEvent* AEvent)
{
    QLineEdit::focusOutEvent(AEvent);
    if (StoresOnFocusLoss(AEvent))
        FDataLink->TryUpdateRecord();
}

void TDBTextEdit::keyPressEvent(QKeyEvent* AEvent)
{
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier && FDataLink->Modified()) {
        FDataLink->Reset();
        selectAll();
        AEvent->accept();
        return;
    }
    if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) && FDataLink->Modified())
        FDataLink->TryUpdateRecord();
    QLineEdit::keyPressEvent(AEvent);
}

// ---------------------------------------------------------------------------

TDBMemo::TDBMemo(QWidget* AParent)
    : QPlainTextEdit(AParent), TFieldBound(this)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Scripts are indented with tabs.
    setTabChangesFocus(false);
    FDataLink->OnDataChange = [this] { ShowField(); };
    FDataLink->OnUpdateData = [this] { FDataLink->Field()->SetValue(StoredText(toPlainText())); };
    connect(this, &QPlainTextEdit::textChanged, this, &TDBMemo::Edited);
    ShowField();
}

void TDBMemo::ShowField()
{
    const QString Text = FDataLink->FieldText();
    if (toPlainText() != Text) {
        FShowing = true;
        setPlainText(Text);
        FShowing = false;
    }
    setReadOnly(!FDataLink->CanModify());
}

void TDBMemo::Edited()
{
    if (FShowing || FDataLink->Modified())
        return;
    FDataLink->TryModify();
}

void TDBMemo::focusOutEvent(QFocusEvent* AEvent)
{
    QPlainTextEdit::focusOutEvent(AEvent);
    if (StoresOnFocusLoss(AEvent))
        FDataLink->TryUpdateRecord();
}

void TDBMemo::keyPressEvent(QKeyEvent* AEvent)
{
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier && FDataLink->Modified()) {
        FDataLink->Reset();
        AEvent->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(AEvent);
}

// ---------------------------------------------------------------------------

TDBCheckBox::TDBCheckBox(QWidget* AParent)
    : QCheckBox(AParent), TFieldBound(this)
{
    setTristate(true);
    FDataLink->OnDataChange = [this] { ShowField(); };
    ShowField();
}

void TDBCheckBox::ShowField()
{
    const QVariant Value = FDataLink->FieldValue();
    Qt::CheckState State = Qt::Unchecked;
    if (FDataLink->HasRow() && FDataLink->Field())
        State = (!Value.isValid() || Value.isNull()) ? Qt::PartiallyChecked
                                                     : (Value.toBool() ? Qt::Checked : Qt::Unchecked);
    if (checkState() != State)
        setCheckState(State);
}

void TDBCheckBox::nextCheckState()
{
    if (!FDataLink->CanModify())
        return;
    FDataLink->StoreNow(checkState() != Qt::Checked);
}

// ---------------------------------------------------------------------------

TDBRadioGroup::TDBRadioGroup(QWidget* AParent)
    : QGroupBox(AParent), TFieldBound(this), FButtons(new QButtonGroup(this))
{
    auto* Layout = new QVBoxLayout(this);
    Layout->setSpacing(2);
    FButtons->setExclusive(true);
    connect(FButtons, &QButtonGroup::idClicked, this, &TDBRadioGroup::ItemClicked);
    FDataLink->OnDataChange = [this] { ShowField(); };
}

void TDBRadioGroup::SetItems(const QStringList& AItems)
{
    FItems = AItems;
    const QList<QAbstractButton*> Old = FButtons->buttons();
    for (QAbstractButton* Button : Old) {
        FButtons->removeButton(Button);
        delete Button;
    }
    for (int I = 0; I < FItems.size(); ++I) {
        auto* Button = new QRadioButton(FItems.at(I), this);
        FButtons->addButton(Button, I);
        layout()->addWidget(Button);
    }
    static_cast<QVBoxLayout*>(layout())->addStretch();
    ShowField();
}

void TDBRadioGroup::SetValues(const QStringList& AValues)
{
    FValues = AValues;
    ShowField();
}

int TDBRadioGroup::ItemIndex() const
{
    return FButtons->checkedId();
}

QRadioButton* TDBRadioGroup::Button(int AIndex) const
{
    return qobject_cast<QRadioButton*>(FButtons->button(AIndex));
}

int TDBRadioGroup::IndexOfValue(const QVariant& AValue) const
{
    if (!AValue.isValid() || AValue.isNull())
        return -1;
    const TField* Field = FDataLink->Field();
    for (int I = 0; I < FValues.size() && I < FItems.size(); ++I) {
        try {
            const QVariant ItemValue = Field ? ConvertToKind(FValues.at(I), Field->Kind(), Field->FieldName())
                                             : QVariant(FValues.at(I));
            if (SameValue(ItemValue, AValue))
                return I;
        } catch (...) {
            // An item value the field cannot hold matches nothing.
        }
    }
    return -1;
}

void TDBRadioGroup::Select(int AIndex)
{
    if (AIndex == FButtons->checkedId())
        return;
    if (AIndex < 0) {
        // An exclusive group keeps one button checked; none needs it switched off.
        FButtons->setExclusive(false);
        if (QAbstractButton* Checked = FButtons->checkedButton())
            Checked->setChecked(false);
        FButtons->setExclusive(true);
    } else if (QAbstractButton* Button = FButtons->button(AIndex)) {
        Button->setChecked(true);
    }
}

void TDBRadioGroup::ShowField()
{
    Select(FDataLink->HasRow() ? IndexOfValue(FDataLink->FieldValue()) : -1);
}

void TDBRadioGroup::ItemClicked(int AIndex)
{
    const int Shown = IndexOfValue(FDataLink->FieldValue());
    if (!FDataLink->CanModify() || AIndex == Shown || AIndex >= FValues.size()) {
        ShowField();
        return;
    }
    FDataLink->StoreNow(FValues.at(AIndex));
}

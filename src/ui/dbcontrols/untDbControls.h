// The data-bound editors of the windows: a text box, a multi-line box, a
// three-state check box and a radio group, each bound to one field of a data
// source's query (TFieldDataLink). Text boxes store on focus loss, the check box
// and the radio group at once on a click; Esc takes back an editor's change.
#pragma once

#include "untDataSource.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// The field link of a data-bound control (its child), or nullptr.
TFieldDataLink* DataLinkOf(const QWidget* AControl);
// Binds every data-bound control under ARoot (ARoot included) that names a
// field to ADataSource. Controls without a field (unbound ones) are left alone.
void BindDataSource(QWidget* ARoot, TDBDataSource* ADataSource);

// A text box bound to a field. Null shows as "", and "" is stored as null. Text
// longer than a text field is cut to its length when stored; text that an
// integer field cannot take is refused with the error box, and the box shows
// the row's value again.
class TDBTextEdit : public QLineEdit, public TFieldBound
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
public:
    explicit TDBTextEdit(QWidget* AParent = nullptr);


protected:
    void focusOutEvent(QFocusEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void ShowField();
    void Edited();

};

// A multi-line text box bound to a field: no word wrap, both scroll bars, and
// Tab types a tab character. Stores on focus loss like TDBTextEdit.
class TDBMemo : public QPlainTextEdit, public TFieldBound
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
public:
    explicit TDBMemo(QWidget* AParent = nullptr);


protected:
    void focusOutEvent(QFocusEvent* AEvent) override;
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void ShowField();
    void Edited();

    bool FShowing = false;
};

// A check box bound to a boolean field: checked for true, unchecked for false,
// the indeterminate mark for null. A click stores at once: checked becomes
// unchecked, anything else checked. Without a row it shows unchecked and a
// click changes nothing.
class TDBCheckBox : public QCheckBox, public TFieldBound
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
public:
    explicit TDBCheckBox(QWidget* AParent = nullptr);


protected:
    void nextCheckState() override;

private:
    void ShowField();

};

// A radio group bound to a field; its items carry values (Items and Values in
// the same order). The item whose value equals the field's is selected; a value
// that matches no item (null, for instance) selects none. A click stores the
// item's value at once.
class TDBRadioGroup : public QGroupBox, public TFieldBound
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(QStringList Values READ Values WRITE SetValues)
public:
    explicit TDBRadioGroup(QWidget* AParent = nullptr);


    QStringList Items() const { return FItems; }
    void SetItems(const QStringList& AItems);
    QStringList Values() const { return FValues; }
    void SetValues(const QStringList& AValues);

    // The selected item, -1 for none.
    int ItemIndex() const;
    QRadioButton* Button(int AIndex) const;

private:
    void ShowField();
    void ItemClicked(int AIndex);
    void Select(int AIndex);
    int IndexOfValue(const QVariant& AValue) const;

    QButtonGroup* FButtons;
    QStringList FItems;
    QStringList FValues;
};

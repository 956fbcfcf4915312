// Lookup boxes: a key value shown as the text of the list entry with that key,
// chosen from a list query with a multi-column drop-down. Typing narrows the
// open list to the entries whose shown text contains the typed text (or, where
// narrowing is off, only moves to the first entry that begins with it); only
// entries of the list can be chosen.
#pragma once

#include "untDataSource.h"
#include "untDbLookupModels.h"

#include <QComboBox>
#include <QFrame>
#include <QPointer>

class QTreeView;

class TDBLookupComboBox;

// The drop-down list of a lookup box: a popup window whose keys, except those
// that move in the list, go on to the box's text, as in a completer.
class TLookupPopup : public QFrame
{
    Q_OBJECT
public:
    explicit TLookupPopup(TDBLookupComboBox* ABox);

    QTreeView* View() const { return FView; }

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;

private:
    TDBLookupComboBox* FBox;
    QTreeView* FView;
};

// A lookup box. Unbound, it holds its own value (EditValue) and says when the
// administrator changed it (editValueChanged); bound (DataField), it shows and
// stores the field of the data source's current row: on focus loss, or the
// moment an entry is picked when ImmediatePost is set.
class TDBLookupComboBox : public QComboBox, public TFieldBound
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
    Q_PROPERTY(bool IncrementalFiltering READ IncrementalFiltering WRITE SetIncrementalFiltering)
    Q_PROPERTY(bool ImmediatePost READ ImmediatePost WRITE SetImmediatePost)
    Q_PROPERTY(int ListFieldIndex READ ListFieldIndex WRITE SetListFieldIndex)
    Q_PROPERTY(bool DropDownAutoSize READ DropDownAutoSize WRITE SetDropDownAutoSize)
    Q_PROPERTY(bool DropDownSortable READ DropDownSortable WRITE SetDropDownSortable)
    Q_PROPERTY(int DropDownRows READ DropDownRows WRITE SetDropDownRows)
public:
    explicit TDBLookupComboBox(QWidget* AParent = nullptr);
    ~TDBLookupComboBox() override;

    bool Bound() const { return !FDataLink->FieldName().isEmpty(); }

    // The list: a model of its own over AList, or one shared with other boxes.
    void SetListSource(TQuery* AList, const QString& AKeyField, const QList<TLookupColumn>& AColumns);
    void SetListModel(TLookupListModel* AList);
    TLookupListModel* ListModel() const { return FList; }
    TLookupFilterModel* FilterModel() const { return FFilter; }

    bool IncrementalFiltering() const { return FIncrementalFiltering; }
    void SetIncrementalFiltering(bool AValue) { FIncrementalFiltering = AValue; }
    bool ImmediatePost() const { return FImmediatePost; }
    void SetImmediatePost(bool AValue) { FImmediatePost = AValue; }
    // The list column whose text the box shows.
    int ListFieldIndex() const { return FListFieldIndex; }
    void SetListFieldIndex(int AValue);
    bool DropDownAutoSize() const { return FDropDownAutoSize; }
    void SetDropDownAutoSize(bool AValue) { FDropDownAutoSize = AValue; }
    bool DropDownSortable() const { return FDropDownSortable; }
    void SetDropDownSortable(bool AValue) { FDropDownSortable = AValue; }
    int DropDownRows() const { return FDropDownRows; }
    void SetDropDownRows(int AValue) { FDropDownRows = qMax(1, AValue); }

    // The key the box holds (null for none). Setting it shows its text and says
    // nothing: editValueChanged is for the administrator's changes.
    QVariant EditValue() const { return FEditValue; }
    void SetEditValue(const QVariant& AValue);
    // The text of the entry with the held key.
    QString ShownText() const;
    // A field of the list entry with the held key; invalid without one.
    QVariant ListFieldValue(const QString& AFieldName) const;

    // Picks the entry in ASourceRow of the list, as a click in the drop-down does.
    void Pick(int ASourceRow);
    // Resolves typed text: an entry whose text it equals, "" for none, else back
    // to the held value's text.
    void CommitText();

    void showPopup() override;
    void hidePopup() override;
    bool PopupVisible() const;
    TLookupPopup* Popup() const { return FPopup; }

signals:
    // The administrator changed the value (a pick or resolved typing).
    void editValueChanged();

protected:
    // The box has the focus and passes keys on to its text; keys sent straight
    // to the text (by a test, an input method) are watched there too.
    void keyPressEvent(QKeyEvent* AEvent) override;
    void focusOutEvent(QFocusEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    friend class TLookupPopup;
    void FocusLost(const QFocusEvent* AEvent);
    void ShowField();
    void ShowValue();
    // Keys of the box's text, the drop-down's included; true when used up.
    bool HandleKey(QKeyEvent* AEvent);
    void TextEdited(const QString& AText);
    void ApplyValue(const QVariant& AKey);
    void OpenPopup(bool AFromTyping);
    void PlacePopup();
    void HighlightSourceRow(int ASourceRow);
    void SyncListCursor();
    bool SameKey(const QVariant& A, const QVariant& B) const;

    QPointer<TLookupListModel> FList;
    bool FOwnsList = false;
    TLookupFilterModel* FFilter;
    TLookupPopup* FPopup = nullptr;
    QVariant FEditValue;
    bool FIncrementalFiltering = true;
    bool FImmediatePost = false;
    int FListFieldIndex = 0;
    bool FDropDownAutoSize = false;
    bool FDropDownSortable = true;
    int FDropDownRows = 16;
    bool FForwarding = false;
    QMetaObject::Connection FListReset;
};

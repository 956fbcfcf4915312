// Lookup boxes: a key value shown as the text of the list entry with that key,
// chosen from a list query with a multi-column drop-down. Typing narrows the
// open list to the entries whose shown text contains the typed text (or, where
// narrowing is off, only moves to the first entry that begins with it); only
// entries of the list can be chosen.
#pragma once

#include "untDataSource.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVector>

class QTreeView;

struct TLookupColumn
{
    QString FieldName;
    QString Caption;  // the drop-down's column header; none shown when all are empty
};

// The rows of a list query as the lookup boxes need them: keys, the texts of the
// list columns, and an index from key to row. Rebuilt whenever the query is
// opened, closed or changed, so reopening the list (a refresh) is followed.
class TLookupListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TLookupListModel(QObject* AParent = nullptr);

    void SetListSource(TQuery* AList, const QString& AKeyField, const QList<TLookupColumn>& AColumns);
    TQuery* ListSource() const { return FList; }
    const QString& KeyField() const { return FKeyField; }
    const QList<TLookupColumn>& Columns() const { return FColumns; }
    bool HasCaptions() const;

    // The row whose key equals AKey (text without regard to letter case); -1.
    int RowOfKey(const QVariant& AKey) const;
    // The first row whose text in AColumn equals AText, letter case ignored; -1.
    int RowOfText(const QString& AText, int AColumn) const;
    QVariant KeyAt(int ARow) const;
    QString TextAt(int ARow, int AColumn) const;
    // The text in lower case, for narrowing and searching.
    const QString& FoldedTextAt(int ARow, int AColumn) const;
    // The text shown for a key ("" when no entry has it).
    QString TextOfKey(const QVariant& AKey, int AColumn) const;
    // A field of the list query in the given row (any field, not only the shown ones).
    QVariant ValueAt(int ARow, const QString& AFieldName) const;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

    void Rebuild();

private:
    static QString KeyText(const QVariant& AKey);
    // The lower-case texts are made when first asked for: only narrowing and
    // searching by text need them, and lists of thousands are reopened often.
    void EnsureFolded() const;
    // Likewise the rows by key, made at the first search: the window opens
    // with lists of thousands that no key is looked up in yet.
    void EnsureKeyIndex() const;

    QPointer<TQuery> FList;
    QString FKeyField;
    QList<TLookupColumn> FColumns;
    QVector<QVariant> FKeys;
    QVector<QString> FTexts;   // row by row, one per column
    mutable QVector<QString> FFolded;
    mutable bool FKeyIndexBuilt = false;
    mutable QHash<QString, int> FRowOfKey;
    // Integer keys by their value, which spares making a text of each.
    mutable QHash<qlonglong, int> FRowOfNumber;
    QList<QMetaObject::Connection> FConnections;
};

// The drop-down's view of a TLookupListModel: the rows that match the typed
// text, in the list's order or sorted by a column. Narrowing makes a new row
// list and resets the view once, which stays fast for thousands of entries.
class TLookupFilterModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TLookupFilterModel(QObject* AParent = nullptr);

    void SetSourceList(TLookupListModel* AList);
    TLookupListModel* SourceList() const { return FList; }
    // Rows whose text in AColumn contains AText (letter case ignored); "" for all.
    void SetFilter(const QString& AText, int AColumn);
    const QString& FilterText() const { return FFilterText; }

    int SourceRow(int ARow) const;
    int RowOfSource(int ASourceRow) const;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    void sort(int AColumn, Qt::SortOrder AOrder = Qt::AscendingOrder) override;

private:
    void Refilter();

    QPointer<TLookupListModel> FList;
    QString FFilterText;
    QString FFoldedFilter;
    int FFilterColumn = 0;
    int FSortColumn = -1;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    QVector<int> FRows;
};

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

// The query class: opening, navigation, the static row copy and the edit state.
#include "untQuery.h"

#include <QHash>

#include "untCodePage.h"
#include "untDataError.h"

namespace {

// Raised by PostEdit when the UPDATE reports no row changed: the key, check or changed columns no
// longer hold the values the row was read with.
const char* const RowNotFoundForUpdate =
    "Row cannot be located for updating. Some values may have been changed since it was last read.";
// Delete's counterpart: raised when the DELETE built from the key and check columns reports no row
// removed.
const char* const RowNotFoundForDelete =
    "Row cannot be located for deleting. It may have been deleted or changed since it was last read.";

// The kind given to a field made from a result column when the query declares none. Only these Qt
// types get a kind of their own; any other type, such as LongLong, Double or a date, becomes
// Other, which keeps the driver's value as it is.
TFieldKind KindOfColumn(const QMetaType& AType)
{
    switch (AType.id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::UChar:
    case QMetaType::SChar:
        return TFieldKind::Integer;
    case QMetaType::Bool:
        return TFieldKind::Boolean;
    case QMetaType::QString:
        return TFieldKind::String;
    default:
        return TFieldKind::Other;
    }
}

// Both string kinds count as text, for the case-blind search in Locate, for cutting to the field's
// size, and for the Text fit.
bool IsText(TFieldKind AKind)
{
    return AKind == TFieldKind::String || AKind == TFieldKind::WideString;
}

// A value that ConvertToKind would return unchanged: a non-null int for an
// integer field, a non-null string for a text field.
bool HasKindType(const QVariant& AValue, TFieldKind AKind)
{
    // A null is never passed through as is, even a null int for an integer field: it goes through
    // ConvertToKind to become the field's own null.
    if (AValue.isNull())
        return false;
    // Only int and string are let through; a LongLong for an integer field, for one, still goes
    // through the conversion.
    switch (AValue.typeId()) {
    case QMetaType::Int:
        return AKind == TFieldKind::Integer || AKind == TFieldKind::AutoInc;
    case QMetaType::QString:
        return IsText(AKind);
    default:
        return false;
    }
}

// How a result column's values become what its field holds, decided once per
// opening: a thousand rows of thirty columns made the per-value checks show.
enum class TColumnFit {
    Keep,         // integers for an integer field (a null int is the field's null)
    Text,         // strings for a text field: only a null needs its type
    BoolFromInt,  // a bit column, as ConvertToKind turns an integer into a boolean
    Other,        // a field of another kind keeps the value, a null gets the column's type
    Convert       // anything else goes through ConvertToKind
};

// Chosen once per column from the field's kind and the column's type. For example: an integer
// field over an Int column gives Keep, a boolean field over an Int or UInt column gives
// BoolFromInt, a WideString field over a QString column gives Text, and a boolean field over a
// QString column gives Convert.
TColumnFit FitOfColumn(TFieldKind AKind, const QMetaType& AType)
{
    const int Type = AType.id();
    switch (AKind) {
    case TFieldKind::Other:
        return TColumnFit::Other;
    case TFieldKind::Integer:
    case TFieldKind::AutoInc:
        return Type == QMetaType::Int ? TColumnFit::Keep : TColumnFit::Convert;
    case TFieldKind::Boolean:
        return Type == QMetaType::Int || Type == QMetaType::UInt ? TColumnFit::BoolFromInt : TColumnFit::Convert;
    default:
        return IsText(AKind) && Type == QMetaType::QString ? TColumnFit::Text : TColumnFit::Convert;
    }
}

// The rows read from the result, their values made what the fields hold, where
// the fields are the result's columns in order.
void ConvertRowsInPlace(QVector<QVector<QVariant>>& ARows, const QList<TField*>& AFields,
                        const QList<QMetaType>& ATypes)
{
    // One fit per field; the caller passes this only when the fields are the result's columns one
    // for one, so each row has exactly Count values.
    const int Count = int(AFields.size());
    QVector<TColumnFit> Fits(Count);
    bool AllKept = true;
    for (int I = 0; I < Count; ++I) {
        Fits[I] = FitOfColumn(AFields.at(I)->Kind(), ATypes.at(I));
        AllKept = AllKept && Fits.at(I) == TColumnFit::Keep;
    }
    // When every column is Keep, no row is visited: thirty int columns over a thousand rows cost
    // thirty checks, not thirty thousand.
    if (AllKept)
        return;
    // Made once and copied into each null, rather than built anew per row.
    const QVariant NullText = TypedNull(TFieldKind::String);
    const QVariant NullBool = TypedNull(TFieldKind::Boolean);
    for (QVector<QVariant>& Row : ARows) {
        for (int I = 0; I < Count; ++I) {
            QVariant& Value = Row[I];
            switch (Fits.at(I)) {
            // A value of another type, such as a null of some other type, goes through
            // ConvertToKind.
            case TColumnFit::Keep:
                // The reader gives a non-null int or the null int TypedNull makes.
                if (Value.typeId() != QMetaType::Int)
                    Value = ConvertToKind(Value, AFields.at(I)->Kind(), AFields.at(I)->FieldName());
                break;
            // An invalid variant, a value without a type, gets the typed null string; any other
            // non-string value is converted.
            case TColumnFit::Text:
                // A string stays; a null string is already the field's null.
                if (!Value.isValid())
                    Value = NullText;
                else if (Value.typeId() != QMetaType::QString)
                    Value = ConvertToKind(Value, AFields.at(I)->Kind(), AFields.at(I)->FieldName());
                break;
            case TColumnFit::BoolFromInt:
                // Invalid or null gives the typed null boolean. An int is read from the variant
                // directly; a UInt goes through toLongLong. Any non-zero value is true, so 2 gives
                // true.
                if (!Value.isValid() || Value.isNull())
                    Value = NullBool;
                else if (Value.typeId() == QMetaType::Int)
                    Value = QVariant(*static_cast<const int*>(Value.constData()) != 0);
                else
                    Value = QVariant(Value.toLongLong() != 0);
                break;
            case TColumnFit::Other:
                // A null is replaced by a null of the column's own type, so that the field still
                // tells what type the column has.
                if (IsNullValue(Value))
                    Value = QVariant(ATypes.at(I));
                break;
            case TColumnFit::Convert:
                // ConvertToKind may throw TDataError; OpenWith catches it and resets the fields
                // before passing it on.
                Value = ConvertToKind(Value, AFields.at(I)->Kind(), AFields.at(I)->FieldName());
                break;
            }
        }
    }
}

} // namespace

// Registers with its connection when it has one; the destructor unregisters, so every registration
// is undone.
TQuery::TQuery(TConnection* AConnection, const QString& AName, QObject* AParent)
    : QObject(AParent), FConnection(AConnection)
{
    setObjectName(AName);
    if (FConnection)
        FConnection->RegisterQuery(this);
}

// ClearResultFields deletes the fields made from a result; the declared ones, which the query
// owns, are deleted after it.
TQuery::~TQuery()
{
    if (FConnection)
        FConnection->UnregisterQuery(this);
    ClearResultFields();
    qDeleteAll(FDeclaredFields);
}

void TQuery::SetSQL(const QString& ASql)
{
    // Closed first, so that no rows read with the earlier text stay open under the new one.
    Close();
    FSQL = ASql;
    // The parameters are rebuilt in the order the parsed text names them. A name that was already
    // there, letter case ignored, keeps its earlier value and type; a new name starts empty; a
    // name no longer in the text is dropped.
    FParsed = ParseSqlParameters(ASql);
    QList<TParam> Old = FParams;
    FParams.clear();
    for (const QString& Name : std::as_const(FParsed.Names)) {
        TParam Param(Name);
        for (const TParam& Previous : std::as_const(Old)) {
            if (Previous.Name().compare(Name, Qt::CaseInsensitive) == 0) {
                Param = Previous;
                break;
            }
        }
        FParams.append(Param);
    }
}

// The first parameter of that name, letter case ignored. The pointer goes into FParams, so it
// becomes invalid at the next SetSQL.
TParam* TQuery::FindParam(const QString& AName)
{
    for (TParam& Param : FParams) {
        if (Param.Name().compare(AName, Qt::CaseInsensitive) == 0)
            return &Param;
    }
    return nullptr;
}

TParam& TQuery::ParamByName(const QString& AName)
{
    TParam* Param = FindParam(AName);
    if (!Param)
        throw TDataError(QStringLiteral("Parameter '%1' not found").arg(AName));
    return *Param;
}

// Sets every parameter of that name, not just the first; a name the text does not have changes
// nothing and raises no error.
void TQuery::SetParamType(const QString& AName, TFieldKind AKind, int ASize)
{
    for (TParam& Param : FParams) {
        if (Param.Name().compare(AName, Qt::CaseInsensitive) == 0)
            Param.SetDataType(AKind, ASize);
    }
}

// Once a field is declared, OpenWith no longer makes fields from the result: it looks each
// declared field up among the result's columns by name. The query owns the field and deletes it
// when it is destroyed.
TField* TQuery::AddField(const QString& AFieldName, TFieldKind AKind, int ASize, bool AReadOnly)
{
    Close();
    auto* Field = new TField(this, AFieldName, AKind, ASize, AReadOnly);
    FDeclaredFields.append(Field);
    FFields = FDeclaredFields;
    return Field;
}

QStringList TQuery::FieldNames() const
{
    QStringList Names;
    for (const TField* Field : FFields)
        Names.append(Field->FieldName());
    return Names;
}

TField* TQuery::FindField(const QString& AFieldName) const
{
    // The bound controls ask by the field's own spelling, many times a reload;
    // field names are unique without regard to letter case, so an exact match
    // is the field a case-blind search finds.
    for (TField* Field : FFields) {
        // The exact spelling is tried in a first pass, so that the common case needs no case-blind
        // comparison.
        if (Field->FieldName() == AFieldName)
            return Field;
    }
    for (TField* Field : FFields) {
        if (Field->FieldName().compare(AFieldName, Qt::CaseInsensitive) == 0)
            return Field;
    }
    return nullptr;
}

TField* TQuery::FieldByName(const QString& AFieldName) const
{
    TField* Field = FindField(AFieldName);
    if (!Field)
        throw TDataError(QStringLiteral("Field '%1' not found").arg(AFieldName));
    return Field;
}

void TQuery::CheckActive() const
{
    if (!Active())
        throw TDataError(QStringLiteral("Cannot perform this operation on a closed query (%1)").arg(Name()));
}

void TQuery::CheckWritable() const
{
    if (!Writable())
        throw TDataError(QStringLiteral("Cannot modify a read-only query (%1)").arg(Name()));
}

// One value per parameter, in the order of FParams, which SetSQL keeps in the order of the parsed
// text.
QVector<QVariant> TQuery::BindValues() const
{
    QVector<QVariant> Values;
    Values.reserve(FParams.size());
    for (const TParam& Param : FParams)
        Values.append(Param.BindValue());
    return Values;
}

// Fields made from a result are deleted and the list emptied; declared fields are only put back as
// the list and never deleted here. After this, any pointer to a result field is invalid.
void TQuery::ClearResultFields()
{
    if (FDeclaredFields.isEmpty()) {
        qDeleteAll(FFields);
        FFields.clear();
    } else {
        FFields = FDeclaredFields;
    }
}

void TQuery::SetState(TDataSetState AState)
{
    // No signal when the state does not change, and none while Announcing is false.
    if (FState == AState)
        return;
    FState = AState;
    if (Announcing())
        emit stateChanged(AState);
}

// The row is always stored, but currentRowChanged is sent only for a real change.
void TQuery::SetCurrentRow(int ARow)
{
    const bool Changed = ARow != FRecNo;
    FRecNo = ARow;
    if (Changed && Announcing())
        emit currentRowChanged(ARow);
}

// For example, columns "ID", "Name", "id" give id→0 and name→1, so a field "NAME" reads column 1
// and the second id column is never used. A field without a column throws, naming the query and
// the field.
QVector<int> TQuery::MapResultColumns(const TResultSet& AResult) const
{
    // The first column of each name, letter case ignored.
    QHash<QString, int> ColumnOfName;
    ColumnOfName.reserve(AResult.ColumnNames.size());
    for (int I = 0; I < AResult.ColumnNames.size(); ++I) {
        const QString Key = AResult.ColumnNames.at(I).toCaseFolded();
        if (!ColumnOfName.contains(Key))
            ColumnOfName.insert(Key, I);
    }
    QVector<int> ColumnOfField;
    ColumnOfField.reserve(FFields.size());
    for (const TField* Field : FFields) {
        const auto Found = ColumnOfName.constFind(Field->FieldName().toCaseFolded());
        if (Found == ColumnOfName.constEnd())
            throw TDataError(QStringLiteral("%1: Field '%2' not found").arg(Name(), Field->FieldName()));
        ColumnOfField.append(Found.value());
    }
    return ColumnOfField;
}

// Builds one row in field order. An Other field keeps the value, a null getting the column's type;
// a value already of the field's kind is copied; anything else is converted, and the conversion
// may throw.
QVector<QVariant> TQuery::RowFromResult(const TResultSet& AResult, int ARowIndex,
                                        const QVector<int>& AColumnOfField) const
{
    const QVector<QVariant>& Source = AResult.Rows.at(ARowIndex);
    QVector<QVariant> Row(FFields.size());
    for (int I = 0; I < FFields.size(); ++I) {
        const TField* Field = FFields.at(I);
        const QVariant& Value = Source.at(AColumnOfField.at(I));
        if (Field->Kind() == TFieldKind::Other)
            Row[I] = IsNullValue(Value) ? QVariant(AResult.ColumnTypes.at(AColumnOfField.at(I))) : Value;
        else if (HasKindType(Value, Field->Kind()))
            Row[I] = Value;  // what the conversion would make of it; large lists are mostly such values
        else
            Row[I] = ConvertToKind(Value, Field->Kind(), Field->FieldName());
    }
    return Row;
}

// Does nothing when the query is already open. Run's last argument is true here and false in
// ExecSQL.
void TQuery::Open()
{
    if (Active())
        return;
    if (!FConnection)
        throw TDataError(QStringLiteral("%1 has no connection").arg(Name()));
    if (FSQL.trimmed().isEmpty())
        throw TDataError(QStringLiteral("%1 has no SQL text").arg(Name()));
    OpenWith(FConnection->Run(FParsed.Text, BindValues(), true));
}

void TQuery::OpenWith(TResultSet&& AResult)
{
    // Moved into a local, so that the rows can be moved on again without copying them.
    TResultSet Result = std::move(AResult);
    ClearResultFields();
    // Without declared fields, each column gets a read-only field of size 0, named by
    // UniqueFieldNames and given the kind KindOfColumn finds for the column's type.
    if (FDeclaredFields.isEmpty()) {
        const QStringList Names = UniqueFieldNames(Result.ColumnNames);
        for (int I = 0; I < Names.size(); ++I)
            FFields.append(new TField(this, Names.at(I), KindOfColumn(Result.ColumnTypes.at(I)), 0, true));
    }
    QVector<int> ColumnOfField;
    QVector<QVector<QVariant>> Rows;
    try {
        // Fields made from the result are its columns in order. Declared fields are found by name,
        // which throws when one has no column.
        if (FDeclaredFields.isEmpty()) {
            for (int I = 0; I < FFields.size(); ++I)
                ColumnOfField.append(I);
        } else {
            ColumnOfField = MapResultColumns(Result);
        }
        // True only when the counts are equal and each field reads its own column. For example,
        // declared fields A and B over columns A, B and C give 2 against 3, so the rows are
        // copied.
        bool InOrder = ColumnOfField.size() == Result.ColumnNames.size();
        for (int I = 0; InOrder && I < ColumnOfField.size(); ++I)
            InOrder = ColumnOfField.at(I) == I;
        if (InOrder) {
            // The fields are the result's columns in order: the rows are
            // converted where they are, not copied.
            ConvertRowsInPlace(Result.Rows, FFields, Result.ColumnTypes);
            Rows = std::move(Result.Rows);
        } else {
            Rows.reserve(Result.Rows.size());
            for (int I = 0; I < Result.Rows.size(); ++I)
                Rows.append(RowFromResult(Result, I, ColumnOfField));
        }
    } catch (...) {
        ClearResultFields();
        throw;
    }
    // The state and the signals are set directly, so that each is sent once, whatever the earlier
    // values were. FBof is true and FEof only for an empty result; the current row is the first,
    // or -1 when there are none.
    FRows = std::move(Rows);
    FBuffer.clear();
    FRecNo = FRows.isEmpty() ? -1 : 0;
    FEof = FRows.isEmpty();
    FBof = true;
    FState = TDataSetState::Browse;
    if (Announcing()) {
        emit activeChanged(true);
        emit stateChanged(FState);
        emit currentRowChanged(FRecNo);
    }
}

void TQuery::Close()
{
    // Does nothing when the query is not open.
    if (!Active())
        return;
    FRows.clear();
    FBuffer.clear();
    FRecNo = -1;
    FEof = true;
    FBof = true;
    FState = TDataSetState::Inactive;
    // The fields are reset only after the rows that refer to them are gone.
    ClearResultFields();
    if (Announcing()) {
        emit activeChanged(false);
        emit stateChanged(FState);
        emit currentRowChanged(-1);
    }
}

// Runs the text without keeping any result and returns the row count. It neither opens nor closes
// the query.
int TQuery::ExecSQL()
{
    if (!FConnection)
        throw TDataError(QStringLiteral("%1 has no connection").arg(Name()));
    if (FSQL.trimmed().isEmpty())
        throw TDataError(QStringLiteral("%1 has no SQL text").arg(Name()));
    return FConnection->Run(FParsed.Text, BindValues(), false).RowsAffected;
}

// The count of completed rows is taken from the first value of the first row of the first
// error-free part that has rows. For example, parts [rows [["12"]], error] give Done 12, and then
// the error is thrown with row 12 attached.
int TQuery::ExecRowBatch()
{
    if (!FConnection)
        throw TDataError(QStringLiteral("%1 has no connection").arg(Name()));
    const TRequestOutcome Outcome = FConnection->Send(FParsed.Text, BindValues(), TResultReading::AllRowSets);
    int Done = -1;
    for (const TRequestPart& Part : Outcome.Parts) {
        if (!Part.Error && !Part.Result.Rows.isEmpty() && !Part.Result.Rows.first().isEmpty()) {
            bool Ok = false;
            // A value that is not an integer, "x" for example, gives -1, the same as no count at
            // all.
            Done = Part.Result.Rows.first().first().toInt(&Ok);
            if (!Ok)
                Done = -1;
            break;
        }
    }
    // Errors come before a missing count: the first error is thrown, carrying Done, which is -1
    // when the count is unknown.
    if (const TDataError* Failure = Outcome.FirstError()) {
        TDataError Error = *Failure;
        Error.SetRow(Done);
        throw Error;
    }
    if (Done < 0)
        throw TDataError(QStringLiteral("%1 did not say how many rows it completed").arg(Name()));
    return Done;
}

// Each value in its code-page form, written as its length, a comma and the text. Where that form
// equals the value, "ab" and "xyz" give "2,ab3,xyz"; an empty list gives an empty string.
QString RowListParam(const QStringList& AValues)
{
    QString Result;
    for (const QString& Value : AValues) {
        const QString Stored = CodePageText(Value);
        Result += QString::number(Stored.size());
        Result += QLatin1Char(',');
        Result += Stored;
    }
    return Result;
}

// The queries' parsed texts, joined by newlines, go as one request, with their values one after
// another in query order, and every row set is read.
TOpenRequest::TOpenRequest(const QList<TQuery*>& AQueries) : FQueries(AQueries)
{
    if (FQueries.isEmpty())
        return;
    // A request that could not be sent at all fails the first query when it is
    // opened (closed by then), as its own request would have.
    try {
        TConnection* const Connection = FQueries.first()->FConnection;
        QStringList Texts;
        QVector<QVariant> Values;
        for (TQuery* Query : std::as_const(FQueries)) {
            // Every query must use the first query's connection; otherwise nothing is sent.
            if (!Query->FConnection || Query->FConnection != Connection)
                throw TDataError(QStringLiteral("%1 has no connection").arg(Query->Name()));
            if (Query->FSQL.trimmed().isEmpty())
                throw TDataError(QStringLiteral("%1 has no SQL text").arg(Query->Name()));
            Texts.append(Query->FParsed.Text);
            Values += Query->BindValues();
        }
        // Only TDataError is caught here; any other exception leaves the constructor.
        FOutcome = Connection->Send(Texts.join(QLatin1Char('\n')), Values, TResultReading::AllRowSets);
    } catch (const TDataError& Error) {
        // The one error part is found by the Open of the first query, at index 0.
        FOutcome.Parts = {TRequestPart{{}, Error}};
    }
}

// Opens a query from the shared outcome. A query not in the request throws; once FAlone is set,
// each query runs its own request.
void TOpenRequest::Open(TQuery* AQuery)
{
    const int Index = int(FQueries.indexOf(AQuery));
    if (Index < 0)
        throw TDataError(QStringLiteral("%1 was not part of the request").arg(AQuery->Name()));
    AQuery->Close();
    if (FAlone) {
        AQuery->Open();
        return;
    }
    // One part per query, in order, as long as every statement gave its rows.
    if (Index < FOutcome.Parts.size() && !FOutcome.Parts.at(Index).Error) {
        AQuery->OpenWith(std::move(FOutcome.Parts[Index].Result));
        return;
    }
    // The message used when the batch gave fewer parts than there are queries and no error at all.
    TDataError Failure(QStringLiteral("CommandText does not return a result set"));
    // This query's own error when it has a part; otherwise the first error of the request.
    if (Index < FOutcome.Parts.size())
        Failure = *FOutcome.Parts.at(Index).Error;
    else if (const TDataError* First = FOutcome.FirstError())
        Failure = *First;
    // A lost link is not tried again, nor a request the administrator cancelled.
    if (IsLinkFailure(Failure) || IsTimeout(Failure) || IsCancellation(Failure) || AQuery->FConnection->LinkLost())
        throw Failure;
    // An error names no query for sure: the driver may have read a later
    // statement's error while it fetched this one's rows, and a batch that does
    // not compile stops before its first statement. From here on each query
    // goes on its own, so that the faulty one fails and only it, as separate
    // requests would.
    FAlone = true;
    // FAlone stays set, so every later Open on this request also sends its own query.
    AQuery->Open();
}

// CheckBrowseMode first posts a pending edit or drops an untouched new row; a failing post throws
// and the cursor does not move.
void TQuery::First()
{
    CheckActive();
    CheckBrowseMode();
    SetCurrentRow(FRows.isEmpty() ? -1 : 0);
    FEof = FRows.isEmpty();
    FBof = true;
}

void TQuery::Next()
{
    CheckActive();
    CheckBrowseMode();
    // At the last row Next only sets FEof; the current row stays where it is.
    if (FRecNo + 1 < FRows.size()) {
        SetCurrentRow(FRecNo + 1);
        FEof = false;
        FBof = false;
    } else {
        FEof = true;
    }
}

void TQuery::Prior()
{
    CheckActive();
    CheckBrowseMode();
    // At the first row Prior only sets FBof.
    if (FRecNo > 0) {
        SetCurrentRow(FRecNo - 1);
        FBof = false;
        FEof = false;
    } else {
        FBof = true;
    }
}

void TQuery::Last()
{
    CheckActive();
    CheckBrowseMode();
    // On an empty result the row becomes -1. FEof is always set here, FBof only when there are no
    // rows.
    SetCurrentRow(FRows.size() - 1);
    FEof = true;
    FBof = FRows.isEmpty();
}

// The range is checked before the pending row is dealt with, so a wrong row changes nothing.
void TQuery::MoveTo(int ARow)
{
    CheckActive();
    if (ARow < 0 || ARow >= FRows.size())
        throw TDataError(QStringLiteral("Row %1 is out of range (%2)").arg(ARow).arg(Name()));
    if (ARow == FRecNo)
        return;
    int Target = ARow;
    // Dropping the untouched new row moves every later row up one. With a new row at 3 in six
    // rows, MoveTo(5) gives target 4, the row that was at 5.
    if (FState == TDataSetState::Insert && !InsertModified() && ARow > FRecNo)
        --Target;  // the untouched new row is dropped before the move
    CheckBrowseMode();
    SetCurrentRow(Target);
    FEof = false;
    FBof = false;
}

// Every row from the first is searched, and the first match becomes current; without a match the
// current row stays. An unknown field throws before any pending edit is posted.
bool TQuery::Locate(const QString& AFieldName, const QVariant& AValue)
{
    CheckActive();
    const TField* Field = FieldByName(AFieldName);
    CheckBrowseMode();
    const int Index = FFields.indexOf(const_cast<TField*>(Field));
    const bool ValueIsNull = IsNullValue(AValue);
    QVariant Wanted;
    // The value is converted to the field's kind once, not per row; text fields compare strings
    // instead.
    if (!ValueIsNull && !IsText(Field->Kind())) {
        try {
            Wanted = Field->Kind() == TFieldKind::Other ? AValue
                                                        : ConvertToKind(AValue, Field->Kind(), AFieldName);
        } catch (const TDataError&) {
            // Returns false after the pending row was already posted or dropped.
            return false;  // a value the field cannot hold equals no row
        }
    }
    for (int Row = 0; Row < FRows.size(); ++Row) {
        const QVariant& Value = FRows.at(Row).at(Index);
        bool Match;
        // A null matches only a null; text compares case-blind; anything else goes through
        // SameValue against the converted value.
        if (ValueIsNull || IsNullValue(Value))
            Match = ValueIsNull && IsNullValue(Value);
        else if (IsText(Field->Kind()))
            Match = Value.toString().compare(AValue.toString(), Qt::CaseInsensitive) == 0;
        else
            Match = SameValue(Value, Wanted);
        if (Match) {
            SetCurrentRow(Row);
            FEof = false;
            FBof = false;
            return true;
        }
    }
    return false;
}

// Outside the rows or fields this gives an invalid QVariant. The current row read while it is
// being edited or inserted comes from the buffer, so views show values not yet posted.
QVariant TQuery::ValueAt(int ARow, int AField) const
{
    if (ARow < 0 || ARow >= FRows.size() || AField < 0 || AField >= FFields.size())
        return QVariant();
    if (ARow == FRecNo && (FState == TDataSetState::Edit || FState == TDataSetState::Insert))
        return FBuffer.at(AField);
    return FRows.at(ARow).at(AField);
}

QVariant TQuery::FieldValue(const TField* AField) const
{
    CheckActive();
    const int Index = FFields.indexOf(const_cast<TField*>(AField));
    // With no current row, or a field of another query, this gives the field kind's typed null.
    if (FRecNo < 0 || Index < 0)
        return TypedNull(AField->Kind());
    return ValueAt(FRecNo, Index);
}

QVariant TQuery::FieldOldValue(const TField* AField) const
{
    CheckActive();
    const int Index = FFields.indexOf(const_cast<TField*>(AField));
    // A new row has no old value. In Edit this is the stored row, not the buffer.
    if (FRecNo < 0 || Index < 0 || FState == TDataSetState::Insert)
        return TypedNull(AField->Kind());
    return FRows.at(FRecNo).at(Index);
}

// Checks run in this order: open query, current row, field not read-only, query writable, and then
// the conversion.
void TQuery::StoreFieldValue(TField* AField, const QVariant& AValue)
{
    CheckActive();
    if (FRecNo < 0)
        throw TDataError(QStringLiteral("%1 has no current row to edit").arg(Name()));
    if (AField->ReadOnly())
        throw TDataError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FieldName()));
    CheckWritable();
    // Checked before the row enters edit state: a refused value changes nothing.
    QVariant Value = ConvertToKind(AValue, AField->Kind(), AField->FieldName());
    // Text longer than the field's size is cut: size 5 turns "abcdefg" into "abcde". A size of 0
    // leaves text uncut.
    if (IsText(AField->Kind()) && AField->Size() > 0 && !IsNullValue(Value)) {
        const QString Text = Value.toString();
        if (Text.size() > AField->Size())
            Value = QVariant(Text.left(AField->Size()));
    }
    // From Browse the row enters Edit here; in Insert the buffer is already the new row.
    if (FState == TDataSetState::Browse)
        Edit();
    const int Index = FFields.indexOf(AField);
    FBuffer[Index] = Value;
    if (Announcing())
        emit fieldValueChanged(FRecNo, Index);
}

// Does nothing while editing or inserting. Otherwise the buffer starts as a copy of the stored
// current row.
void TQuery::Edit()
{
    CheckActive();
    if (FState == TDataSetState::Edit || FState == TDataSetState::Insert)
        return;
    if (FRecNo < 0)
        throw TDataError(QStringLiteral("%1 has no current row to edit").arg(Name()));
    CheckWritable();
    FBuffer = FRows.at(FRecNo);
    SetState(TDataSetState::Edit);
}

// A row of typed nulls goes in at the current position, or at 0 when there is none, so the rows
// from there on move down one. dataReset is sent because the row indices changed.
void TQuery::Insert()
{
    CheckActive();
    CheckWritable();
    CheckBrowseMode();
    QVector<QVariant> Row;
    for (const TField* Field : std::as_const(FFields))
        Row.append(TypedNull(Field->Kind()));
    const int At = FRecNo < 0 ? 0 : FRecNo;
    FRows.insert(At, Row);
    FBuffer = Row;
    FRecNo = At;
    FEof = false;
    FBof = false;
    FState = TDataSetState::Insert;
    if (Announcing()) {
        emit dataReset();
        emit stateChanged(FState);
        emit currentRowChanged(FRecNo);
    }
}

// The same as Insert, except that the new row goes after the last.
void TQuery::Append()
{
    CheckActive();
    CheckWritable();
    CheckBrowseMode();
    QVector<QVariant> Row;
    for (const TField* Field : std::as_const(FFields))
        Row.append(TypedNull(Field->Kind()));
    FRows.append(Row);
    FBuffer = Row;
    FRecNo = FRows.size() - 1;
    FEof = false;
    FBof = false;
    FState = TDataSetState::Insert;
    if (Announcing()) {
        emit dataReset();
        emit stateChanged(FState);
        emit currentRowChanged(FRecNo);
    }
}

// A new row counts as touched once any value in it is not null; a row of nulls only is untouched.
bool TQuery::InsertModified() const
{
    for (const QVariant& Value : FBuffer) {
        if (!IsNullValue(Value))
            return true;
    }
    return false;
}

// In Edit the buffer is compared with the stored row column by column through SameValue; in Browse
// this is always false.
bool TQuery::Modified() const
{
    if (FState == TDataSetState::Insert)
        return InsertModified();
    if (FState != TDataSetState::Edit)
        return false;
    const QVector<QVariant>& Original = FRows.at(FRecNo);
    for (int I = 0; I < FBuffer.size(); ++I) {
        if (!SameValue(FBuffer.at(I), Original.at(I)))
            return true;
    }
    return false;
}

// One condition per key field and then per check field. A value is appended only when it is not
// null, so the values follow the conditions that have one. AValues is appended to, not cleared, so
// the caller's earlier values stay first.
QVector<TRowCondition> TQuery::RowConditions(const QVector<QVariant>& ARow, QVector<QVariant>& AValues) const
{
    QVector<TRowCondition> Conditions;
    const QStringList Names = FUpdateTable.KeyFields + FUpdateTable.CheckFields;
    for (const QString& Name : Names) {
        const TField* Field = FieldByName(Name);
        const QVariant& Value = ARow.at(FFields.indexOf(const_cast<TField*>(Field)));
        TRowCondition Condition;
        Condition.FieldName = Field->FieldName();
        Condition.IsNull = IsNullValue(Value);
        if (!Condition.IsNull)
            AValues.append(Value);
        Conditions.append(Condition);
    }
    return Conditions;
}

void TQuery::PostEdit()
{
    // Only writable columns whose value differs from the stored row are written. A null is sent as
    // the typed null of the field's kind.
    const QVector<QVariant>& Original = FRows.at(FRecNo);
    QStringList SetFields;
    QVector<QVariant> Values;
    for (int I = 0; I < FFields.size(); ++I) {
        const TField* Field = FFields.at(I);
        if (Field->ReadOnly() || SameValue(FBuffer.at(I), Original.at(I)))
            continue;
        SetFields.append(Field->FieldName());
        Values.append(IsNullValue(FBuffer.at(I)) ? TypedNull(Field->Kind()) : FBuffer.at(I));
    }
    if (SetFields.isEmpty()) {
        // Nothing changed: leave edit state without a write.
        FBuffer.clear();
        SetState(TDataSetState::Browse);
        return;
    }
    // Values now hold the SET values followed by the values of the conditions that have one, in
    // condition order.
    QVector<TRowCondition> Where = RowConditions(Original, Values);
    // Each changed column must still hold the value it was read with: what
    // another user wrote there meanwhile is reported, never overwritten unseen.
    const QStringList Located = FUpdateTable.KeyFields + FUpdateTable.CheckFields;
    for (const QString& Name : std::as_const(SetFields)) {
        // A changed column that is already a key or check condition is not tested twice.
        if (Located.contains(Name, Qt::CaseInsensitive))
            continue;
        const QVariant& Read = Original.at(FFields.indexOf(FieldByName(Name)));
        Where.append(TRowCondition{Name, IsNullValue(Read)});
        if (!IsNullValue(Read))
            Values.append(Read);
    }
    const TResultSet Result = FConnection->Run(BuildUpdateSql(FUpdateTable.TableName, SetFields, Where),
                                               Values, false);
    // The row, the buffer and the Edit state stay as they are, so the change can be posted again
    // or cancelled.
    if (Result.RowsAffected == 0)
        throw TDataError(QLatin1String(RowNotFoundForUpdate));
    // The table's form of the row is stored, so the next Modified and PostEdit compare against
    // what the server holds.
    FRows[FRecNo] = StoredForm(FBuffer);
    FBuffer.clear();
    SetState(TDataSetState::Browse);
    if (Announcing())
        emit rowChanged(FRecNo);
}

// Read-only and null columns are left out; columns not named take the table's defaults.
void TQuery::PostInsert()
{
    QStringList InsertFields;
    QVector<QVariant> Values;
    for (int I = 0; I < FFields.size(); ++I) {
        const TField* Field = FFields.at(I);
        // Columns left null take the table's defaults.
        if (Field->ReadOnly() || IsNullValue(FBuffer.at(I)))
            continue;
        InsertFields.append(Field->FieldName());
        Values.append(FBuffer.at(I));
    }
    QVector<TRowCondition> KeyWhere;
    // A read-back is possible with an identity field, or else when every key field has a value.
    // With key (A, B) and B null there is none, and the buffer is stored as it is.
    bool CanReadBack = !FUpdateTable.IdentityField.isEmpty();
    if (!CanReadBack && !FUpdateTable.KeyFields.isEmpty()) {
        CanReadBack = true;
        for (const QString& Name : FUpdateTable.KeyFields) {
            const TField* Field = FieldByName(Name);
            const QVariant& Value = FBuffer.at(FFields.indexOf(const_cast<TField*>(Field)));
            if (IsNullValue(Value)) {
                CanReadBack = false;
                break;
            }
        }
        if (CanReadBack) {
            // The key values come after the inserted values, in the order of KeyWhere.
            for (const QString& Name : FUpdateTable.KeyFields) {
                const TField* Field = FieldByName(Name);
                KeyWhere.append(TRowCondition{Field->FieldName(), false});
                Values.append(FBuffer.at(FFields.indexOf(const_cast<TField*>(Field))));
            }
        }
    }
    const QString Sql = BuildInsertSql(FUpdateTable.TableName, InsertFields,
                                       CanReadBack ? FieldNames() : QStringList(),
                                       CanReadBack ? FUpdateTable.IdentityField : QString(), KeyWhere);
    const TResultSet Result = FConnection->Run(Sql, Values, CanReadBack);
    QVector<QVariant> Stored = StoredForm(FBuffer);
    // The row read back, with defaults and generated values, replaces the buffer. It is mapped by
    // name and may throw when a field is missing from it.
    if (CanReadBack && !Result.Rows.isEmpty())
        Stored = RowFromResult(Result, 0, MapResultColumns(Result));
    FRows[FRecNo] = Stored;
    FBuffer.clear();
    SetState(TDataSetState::Browse);
    if (Announcing())
        emit rowChanged(FRecNo);
}

// Only String fields are passed through CodePageText; WideString and null values are kept as they
// are.
QVector<QVariant> TQuery::StoredForm(const QVector<QVariant>& ARow) const
{
    // The row as the table now holds it, so that the window shows that and a
    // later post compares with it: 8-bit text columns keep only what their
    // code page can hold.
    QVector<QVariant> Row = ARow;
    for (int I = 0; I < Row.size() && I < FFields.size(); ++I) {
        if (FFields.at(I)->Kind() == TFieldKind::String && !IsNullValue(Row.at(I)))
            Row[I] = QVariant(CodePageText(Row.at(I).toString()));
    }
    return Row;
}

// In Browse or Inactive nothing is posted.
void TQuery::Post()
{
    if (FState == TDataSetState::Edit)
        PostEdit();
    else if (FState == TDataSetState::Insert)
        PostInsert();
}

// Leaving Edit drops the buffer and sends rowChanged, so views redraw the stored values.
void TQuery::Cancel()
{
    if (FState == TDataSetState::Edit) {
        FBuffer.clear();
        SetState(TDataSetState::Browse);
        if (Announcing())
            emit rowChanged(FRecNo);
    } else if (FState == TDataSetState::Insert) {
        // The new row is removed and the index stays, now pointing at the row that followed it;
        // past the end it becomes the last row, or -1 when none is left.
        FRows.removeAt(FRecNo);
        FBuffer.clear();
        if (FRecNo >= FRows.size())
            FRecNo = FRows.size() - 1;
        FEof = FRows.isEmpty();
        FState = TDataSetState::Browse;
        if (Announcing()) {
            emit dataReset();
            emit stateChanged(FState);
            emit currentRowChanged(FRecNo);
        }
    }
}

// Deleting a new row only cancels it; nothing is sent.
void TQuery::Delete()
{
    CheckActive();
    if (FState == TDataSetState::Insert) {
        Cancel();
        return;
    }
    if (FRecNo < 0)
        throw TDataError(QStringLiteral("%1 has no current row to delete").arg(Name()));
    CheckWritable();
    // A pending edit is dropped first, so the conditions are built from the stored row and not
    // from the buffer.
    Cancel();
    QVector<QVariant> Values;
    const QVector<TRowCondition> Where = RowConditions(FRows.at(FRecNo), Values);
    const TResultSet Result = FConnection->Run(BuildDeleteSql(FUpdateTable.TableName, Where), Values, false);
    if (Result.RowsAffected == 0)
        throw TDataError(QLatin1String(RowNotFoundForDelete));
    // The row is removed locally only after the server reports a row deleted.
    FRows.removeAt(FRecNo);
    if (FRecNo >= FRows.size())
        FRecNo = FRows.size() - 1;
    FEof = FRows.isEmpty();
    if (Announcing()) {
        emit dataReset();
        emit currentRowChanged(FRecNo);
    }
}

// An untouched new row is dropped; anything else goes through Post, which does nothing in Browse.
// A failing post throws and stops the caller's move.
void TQuery::CheckBrowseMode()
{
    if (FState == TDataSetState::Insert && !InsertModified())
        Cancel();
    else
        Post();
}

// Counted, so nested calls need as many EnableControls calls.
void TQuery::DisableControls()
{
    ++FDisableCount;
}

void TQuery::EnableControls()
{
    // Extra EnableControls calls are ignored. The last one sends all three signals whether or not
    // anything changed, so views catch up with whatever was not announced.
    if (FDisableCount == 0)
        return;
    if (--FDisableCount == 0) {
        emit dataReset();
        emit stateChanged(FState);
        emit currentRowChanged(FRecNo);
    }
}

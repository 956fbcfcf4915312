// Fields and parameters of a query: their kinds, how values are converted and
// checked when stored, and how result columns get their field names.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class TQuery;

// Whether a value is null (or none at all).
bool IsNullValue(const QVariant& AValue);

// The kinds of values the catalogue declares.
enum class TFieldKind {
    Unknown,     // an untyped parameter: takes the type of its value
    Integer,     // 32-bit signed
    Boolean,     // SQL Server BIT
    String,      // 8-bit characters, at most Size
    WideString,  // UTF-16 characters, at most Size
    AutoInc,     // identity: assigned by the server, read-only
    Other        // a result column of another type (dates, decimals, ...), kept as read
};

// The value AValue as AKind holds it: a typed null for null, an int, a bool or a
// text. Throws TDataError when the value does not fit the kind (text that is not
// a whole number for an integer). AName names the field or parameter in the error.
QVariant ConvertToKind(const QVariant& AValue, TFieldKind AKind, const QString& AName);

// A null of the type that AKind binds as.
QVariant TypedNull(TFieldKind AKind);

// Whether two stored values are the same (nulls equal each other only).
bool SameValue(const QVariant& A, const QVariant& B);

// Field names for result columns as the layer names them: a column without a
// name becomes "COLUMN" and a number, and a name that an earlier column already
// has (letter case ignored) gets "_" and a number; the number is the smallest
// from 1 upward that gives a name no earlier column has.
QStringList UniqueFieldNames(const QStringList& AColumnNames);

// A field of a query: declared (kept across openings) or taken from the result
// (made anew at each opening). Reads and writes the query's current row.
class TField
{
public:
    TField(TQuery* AQuery, const QString& AFieldName, TFieldKind AKind, int ASize, bool AReadOnly);

    const QString& FieldName() const { return FFieldName; }
    TFieldKind Kind() const { return FKind; }
    int Size() const { return FSize; }
    bool ReadOnly() const { return FReadOnly || FKind == TFieldKind::AutoInc; }
    TQuery* Query() const { return FQuery; }
    int Index() const;

    // The value in the current row (its pending value while the row is edited);
    // null when the query has no current row.
    QVariant Value() const;
    // The value as it was read from the server, before any pending change.
    QVariant OldValue() const;
    bool IsNull() const;
    // 0 for null; throws for text that is not a whole number.
    int AsInteger() const;
    // "" for null; "True"/"False" for a boolean.
    QString AsString() const;
    bool AsBoolean() const;

    // Stores into the current row, putting it into edit state; text is cut to the
    // field's length; a value the field cannot take is refused with an error and
    // nothing is stored. Never writes to the database: only the query's Post does.
    void SetValue(const QVariant& AValue);
    void SetAsString(const QString& AValue) { SetValue(AValue); }
    void SetAsInteger(int AValue) { SetValue(AValue); }
    void Clear() { SetValue(QVariant()); }

private:
    TQuery* FQuery;
    QString FFieldName;
    TFieldKind FKind;
    int FSize;
    bool FReadOnly;
};

// A parameter of a query: name, declared kind (Unknown for none) and value. The
// value stays until it is set again.
class TParam
{
public:
    TParam(const QString& AName, TFieldKind AKind = TFieldKind::Unknown, int ASize = 0)
        : FName(AName), FKind(AKind), FSize(ASize) {}

    const QString& Name() const { return FName; }
    TFieldKind DataType() const { return FKind; }
    int Size() const { return FSize; }
    void SetDataType(TFieldKind AKind, int ASize = 0) { FKind = AKind; FSize = ASize; }

    const QVariant& Value() const { return FValue; }
    void SetValue(const QVariant& AValue) { FValue = AValue; }
    void Clear() { FValue = QVariant(); }

    // The value as it is bound: a typed null for null or unassigned, otherwise
    // converted to the declared kind, or as it is when untyped.
    QVariant BindValue() const;

private:
    QString FName;
    TFieldKind FKind;
    int FSize;
    QVariant FValue;
};

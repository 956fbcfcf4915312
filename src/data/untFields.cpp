// Value conversion for fields and parameters, and field naming for result columns.
#include "untFields.h"

#include "untDataError.h"
#include "untQuery.h"

#include <QSet>

namespace {

QString DisplayText(const QVariant& AValue)
{
    return AValue.toString();
}

bool IsIntegerType(const QMetaType& AType)
{
    switch (AType.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

} // namespace

bool IsNullValue(const QVariant& AValue)
{
    return !AValue.isValid() || AValue.isNull();
}

QVariant TypedNull(TFieldKind AKind)
{
    switch (AKind) {
    case TFieldKind::Integer:
    case TFieldKind::AutoInc:
        return QVariant(QMetaType::fromType<int>());
    case TFieldKind::Boolean:
        return QVariant(QMetaType::fromType<bool>());
    default:
        // A null without a type would go as binary; as text it converts to any
        // column type on the server.
        return QVariant(QMetaType::fromType<QString>());
    }
}

QVariant ConvertToKind(const QVariant& AValue, TFieldKind AKind, const QString& AName)
{
    if (!AValue.isValid() || AValue.isNull())
        return TypedNull(AKind);
    switch (AKind) {
    case TFieldKind::Integer:
    case TFieldKind::AutoInc: {
        const QMetaType Type = AValue.metaType();
        if (Type.id() == QMetaType::Bool)
            return QVariant(AValue.toBool() ? 1 : 0);
        if (IsIntegerType(Type)) {
            bool Ok = false;
            const qlonglong Value = AValue.toLongLong(&Ok);
            if (Ok && Value >= std::numeric_limits<int>::min()
                && Value <= std::numeric_limits<int>::max())
                return QVariant(int(Value));
            throw TDataError(QStringLiteral("'%1' is not a valid integer value for '%2'")
                                 .arg(DisplayText(AValue), AName));
        }
        const QString Text = AValue.toString().trimmed();
        if (Text.isEmpty())
            return TypedNull(AKind);
        bool Ok = false;
        const int Value = Text.toInt(&Ok);
        if (!Ok)
            throw TDataError(QStringLiteral("'%1' is not a valid integer value for '%2'")
                                 .arg(AValue.toString(), AName));
        return QVariant(Value);
    }
    case TFieldKind::Boolean: {
        const QMetaType Type = AValue.metaType();
        if (Type.id() == QMetaType::Bool)
            return AValue;
        if (IsIntegerType(Type))
            return QVariant(AValue.toLongLong() != 0);
        const QString Text = AValue.toString().trimmed();
        if (Text.isEmpty())
            return TypedNull(AKind);
        if (Text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || Text == QLatin1String("1"))
            return QVariant(true);
        if (Text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || Text == QLatin1String("0"))
            return QVariant(false);
        throw TDataError(QStringLiteral("'%1' is not a valid boolean value for '%2'")
                             .arg(AValue.toString(), AName));
    }
    case TFieldKind::String:
    case TFieldKind::WideString:
        if (AValue.metaType().id() == QMetaType::Bool)
            return QVariant(AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        return QVariant(AValue.toString());
    case TFieldKind::Unknown:
    case TFieldKind::Other:
        return AValue;
    }
    return AValue;
}

bool SameValue(const QVariant& A, const QVariant& B)
{
    const bool NullA = !A.isValid() || A.isNull();
    const bool NullB = !B.isValid() || B.isNull();
    if (NullA || NullB)
        return NullA == NullB;
    if (A.metaType() == B.metaType())
        return A == B;
    return QVariant::compare(A, B) == QPartialOrdering::Equivalent;
}

QStringList UniqueFieldNames(const QStringList& AColumnNames)
{
    QStringList Result;
    QSet<QString> Taken;  // lower-cased names given so far
    const auto FirstFree = [&Taken](const QString& APrefix) {
        for (int Number = 1;; ++Number) {
            const QString Candidate = APrefix + QString::number(Number);
            if (!Taken.contains(Candidate.toLower()))
                return Candidate;
        }
    };
    for (const QString& Name : AColumnNames) {
        QString Unique;
        if (Name.isEmpty())
            Unique = FirstFree(QStringLiteral("COLUMN"));
        else if (Taken.contains(Name.toLower()))
            Unique = FirstFree(Name + QLatin1Char('_'));
        else
            Unique = Name;
        Taken.insert(Unique.toLower());
        Result.append(Unique);
    }
    return Result;
}

TField::TField(TQuery* AQuery, const QString& AFieldName, TFieldKind AKind, int ASize, bool AReadOnly)
    : FQuery(AQuery), FFieldName(AFieldName), FKind(AKind), FSize(ASize), FReadOnly(AReadOnly)
{
}

int TField::Index() const
{
    return FQuery->Fields().indexOf(const_cast<TField*>(this));
}

QVariant TField::Value() const
{
    return FQuery->FieldValue(this);
}

QVariant TField::OldValue() const
{
    return FQuery->FieldOldValue(this);
}

bool TField::IsNull() const
{
    const QVariant V = Value();
    return !V.isValid() || V.isNull();
}

int TField::AsInteger() const
{
    const QVariant V = Value();
    if (!V.isValid() || V.isNull())
        return 0;
    return ConvertToKind(V, TFieldKind::Integer, FFieldName).toInt();
}

QString TField::AsString() const
{
    const QVariant V = Value();
    if (!V.isValid() || V.isNull())
        return QString();
    if (V.metaType().id() == QMetaType::Bool)
        return V.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return V.toString();
}

bool TField::AsBoolean() const
{
    const QVariant V = Value();
    if (!V.isValid() || V.isNull())
        return false;
    return ConvertToKind(V, TFieldKind::Boolean, FFieldName).toBool();
}

void TField::SetValue(const QVariant& AValue)
{
    FQuery->StoreFieldValue(this, AValue);
}

QVariant TParam::BindValue() const
{
    if (FKind == TFieldKind::Unknown) {
        if (!FValue.isValid() || FValue.isNull())
            return TypedNull(TFieldKind::String);
        return FValue;
    }
    return ConvertToKind(FValue, FKind, FName);
}

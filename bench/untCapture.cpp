// Catching the program's statements with their bound values.
#include "untCapture.h"

#include "untDataModule.h"
#include "untSqlParams.h"

TBareParam BareParamOf(const QVariant& AValue)
{
    const int Type = AValue.metaType().id();
    TBareParam::TKind Kind = TBareParam::TKind::Text;
    switch (Type) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::SChar:
    case QMetaType::UChar:
        Kind = TBareParam::TKind::Int32;
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        Kind = TBareParam::TKind::Int64;
        break;
    case QMetaType::Bool:
        Kind = TBareParam::TKind::Bool;
        break;
    default:
        break;
    }
    if (!AValue.isValid() || AValue.isNull())
        return TBareParam::NullOf(Kind);
    switch (Kind) {
    case TBareParam::TKind::Int32:
    case TBareParam::TKind::Int64:
        return TBareParam::Int(AValue.toLongLong(), Kind == TBareParam::TKind::Int64);
    case TBareParam::TKind::Bool: {
        TBareParam Param;
        Param.Kind = Kind;
        Param.Integer = AValue.toBool() ? 1 : 0;
        return Param;
    }
    case TBareParam::TKind::Text:
        break;
    }
    return TBareParam::String(AValue.toString().toStdString());
}

TStatementCapture::TStatementCapture(TdmData* ADm, QObject* AParent)
    : QObject(AParent), FDm(ADm)
{
    connect(ADm->Connection, &TConnection::requestSent, this, &TStatementCapture::Sent);
}

void TStatementCapture::Start()
{
    FStatements.clear();
    FUnmatched.clear();
    FLogins = 0;
    FActive = true;
}

std::vector<TBareStatement> TStatementCapture::Stop()
{
    FActive = false;
    return std::move(FStatements);
}

TQuery* TStatementCapture::QueryOf(const QString& ASql)
{
    for (TQuery* Query : FDm->Queries()) {
        auto It = FParsed.find(Query);
        if (It == FParsed.end() || It->first != Query->SQL())
            It = FParsed.insert(Query, qMakePair(Query->SQL(), ParseSqlParameters(Query->SQL()).Text));
        if (It->second == ASql)
            return Query;
    }
    return nullptr;
}

void TStatementCapture::Sent(const QString& ASql)
{
    if (!FActive)
        return;
    if (ASql.isEmpty()) {
        ++FLogins;
        return;
    }
    TBareStatement Statement;
    Statement.Sql = ASql.toStdString();
    TQuery* Query = QueryOf(ASql);
    if (!Query) {
        // A batch of the caller's own without parameters goes as it is; one
        // with parameters of unknown values cannot be sent again.
        if (ASql.contains(QLatin1Char('?')))
            FUnmatched << ASql;
        FStatements.push_back(Statement);
        return;
    }
    // Lists, per-view queries and the field-list call are opened (their rows
    // read); probe, bootstrap and writing queries are executed.
    const QList<TQuery*> Lists = FDm->ListQueries();
    Statement.ReadRows = Lists.contains(Query) || Query == FDm->qryViewDetail || Query == FDm->QryMetaData
        || Query == FDm->QryButtons || Query == FDm->QryFieldlist;
    for (const TParam& Param : Query->Params())
        Statement.Params.push_back(BareParamOf(Param.BindValue()));
    FStatements.push_back(Statement);
}

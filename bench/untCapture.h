// What the program sends: the statements of its connection, caught through the
// connection's requestSent signal and completed with the values bound at that
// moment, so that the bare client can send the very same requests.
#pragma once

#include "untBareClient.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

class TdmData;
class TQuery;

// A value as the program's connection binds it, for the bare client.
TBareParam BareParamOf(const QVariant& AValue);

class TStatementCapture : public QObject
{
    Q_OBJECT
public:
    explicit TStatementCapture(TdmData* ADm, QObject* AParent = nullptr);

    void Start();
    // The statements sent since Start, in order (the login is left out).
    std::vector<TBareStatement> Stop();
    // Statements with parameters that belong to no query of the data module
    // (their values are unknown, so they cannot be sent again).
    const QStringList& Unmatched() const { return FUnmatched; }
    int Logins() const { return FLogins; }

private:
    void Sent(const QString& ASql);
    TQuery* QueryOf(const QString& ASql);

    TdmData* FDm;
    bool FActive = false;
    std::vector<TBareStatement> FStatements;
    QStringList FUnmatched;
    int FLogins = 0;
    QHash<TQuery*, QPair<QString, QString>> FParsed;  // query -> (its SQL, the text it sends)
};

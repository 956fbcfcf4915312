// "A distant server": the program's operations through the delaying relay
// (untDelayRelay) at each one-way delay, with the round trips each one takes,
// beside the bare client sending the statements of the query catalogue one by
// one, each statement with values prepared and executed as QODBC sends it.
#pragma once

#include "untBareClient.h"
#include "untBenchDatabase.h"

#include <QList>
#include <QString>
#include <vector>

class TdmData;

struct TDistantOptions
{
    quint16 ServerPort = 0;       // the test server with the benchmark database
    TBenchScale Scale;
    int Runs = 5;                 // measured runs of the program per figure and delay
    QList<int> OneWayDelaysMs{0, 5};
};

// Measures every figure and returns the section for RESULTS.md (a table and its
// notes). AAllMet: whether every target at the largest delay was met.
QString MeasureDistantServer(const TDistantOptions& AOptions, bool* AAllMet);

// The statements of the query catalogue, one by one, that the program's
// requests AProgram stand for: a request that opens several queries at once
// becomes each query's own statement, and a batch that walks a list of rows
// becomes one statement of the single-row query per row, with the values the
// program bound; a request of the views check that describes many procedures
// becomes one request per procedure. Statements with values are sent prepared.
std::vector<TBareStatement> CatalogueStatements(TdmData& ADm, const std::vector<TBareStatement>& AProgram);

// The views check on the benchmark database: "Check Views…" clicked in the
// main window until every view's row is in the grid, with the requests it
// took: on loopback in the harness's table, through the delaying relay in
// the distant figures.
#pragma once

#include <QString>

class TfrmMain;

struct TCheckViewsRun
{
    double Ms = 0;          // from the click to the last row in the grid
    int Views = 0;          // rows in the grid
    int OutOfStep = 0;      // rows not "In step"
    int Requests = 0;       // requests sent on the program's connection
    QString Failure;        // why the run did not complete
};

// Runs the whole check once in AWindow's check window (opened by the first run,
// "Check Again" afterwards); events and painting go on meanwhile.
TCheckViewsRun RunCheckViews(TfrmMain* AWindow, int ATimeoutMs = 120000);
// Why ARun is not a whole check of AViews views; empty when it is.
QString CheckViewsFault(const TCheckViewsRun& ARun, int AViews);

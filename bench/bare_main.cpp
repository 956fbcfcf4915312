// quorvil-bare: the bare client on its own. Replays the statements that
// quorvil-bench caught from the program (its --scripts file) over one
// connection and prints the median time of each list. No Qt.
#include "untBareClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Milliseconds on the monotonic clock. Only the difference of two readings is used, so the clock's
// starting point never matters.
double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: quorvil-bare --connect ODBC-CONNECTION-STRING --scripts FILE [--repeat N] [--warmup N]\n"
                 "Replays each list of statements of FILE (written by quorvil-bench --scripts) over one\n"
                 "connection and prints its median time in milliseconds.\n");
    // Exit code 2 marks wrong arguments. Code 1 is kept for an error raised by the client while
    // connecting or replaying.
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string Connection;
    std::string ScriptsFile;
    int Repeat = 11;
    int Warmup = 2;
    // Every option takes a value. An option in last place, with nothing after it, ends in the
    // usage text instead of reading past argv, and so does any unknown option.
    for (int I = 1; I < argc; ++I) {
        const std::string Option = argv[I];
        if (I + 1 >= argc)
            return Usage();
        // --repeat is raised to at least 1 and --warmup to at least 0. Each list therefore gives
        // Repeat samples: 2 warm-ups and 11 repeats make 13 runs and 11 samples.
        if (Option == "--connect")
            Connection = argv[++I];
        else if (Option == "--scripts")
            ScriptsFile = argv[++I];
        else if (Option == "--repeat")
            Repeat = std::max(1, std::atoi(argv[++I]));
        else if (Option == "--warmup")
            Warmup = std::max(0, std::atoi(argv[++I]));
        else
            return Usage();
    }
    if (Connection.empty() || ScriptsFile.empty())
        return Usage();
    try {
        const std::vector<TBareScript> Scripts = ReadBareScripts(ScriptsFile);
        TBareClient Client;
        Client.Connect(Connection);
        for (const TBareScript& Script : Scripts) {
            std::vector<double> Times;
            for (int Run = 0; Run < Warmup + Repeat; ++Run) {
                // The list's setup statements go first, on the long-lived connection and untimed,
                // even when the measured part logs in afresh.
                Client.RunAll(Script.Setup);
                const double Start = NowMs();
                if (Script.Connects) {
                    // The program's start-up: a login of its own, and what QODBC sends after it.
                    TBareClient Fresh;
                    Fresh.Connect(Connection);
                    Fresh.SendQodbcConnectStatements();
                    Fresh.RunAll(Script.Measured);
                    // The time is taken while Fresh still exists, so its disconnect at the end of
                    // the block is not counted.
                    if (Run >= Warmup)
                        Times.push_back(NowMs() - Start);
                    continue;
                }
                Client.RunAll(Script.Measured);
                if (Run >= Warmup)
                    Times.push_back(NowMs() - Start);
            }
            std::sort(Times.begin(), Times.end());
            const std::size_t N = Times.size();
            // Repeat is at least 1, so N is never 0. With 11 samples the median is Times[5]; with
            // 4 samples it is the mean of Times[1] and Times[2].
            const double Median = N % 2 ? Times[N / 2] : (Times[N / 2 - 1] + Times[N / 2]) / 2;
            std::printf("%10.1f ms  %3zu statements  %s\n", Median, Script.Measured.size(), Script.Name.c_str());
        }
    } catch (const TBareError& E) {
        std::fprintf(stderr, "quorvil-bare: %s\n", E.what());
        return 1;
    }
    return 0;
}

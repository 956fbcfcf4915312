// The built-in functions of T-SQL that the test server runs, as a table: for
// each, the arguments it takes, the type of its result and the SQLite
// expression that computes it (most often a qv_ function of Functions.cpp).
// Translator::function looks a call up here; a name that is not here is
// error 195.
#pragma once

#include "Translator.h"

namespace tsrv {

enum class FunctionKind {
    Scalar,     // its arguments are translated before it is typed
    DatePart,   // DATEADD(day, ...): the first argument is the name of a date part, the rule translates the rest
    Aggregate,  // over a group's rows, or over a window with OVER
    Window,     // only with OVER
};

// How many arguments a function takes, checked once they are translated.
struct FunctionArity {
    int min = -1;        // -1: not checked
    int max = -1;        // -1: no upper bound
    bool list = false;   // too few is error 189 ("requires 2 to 254 arguments"), not 174
    bool star = false;   // (*) counts as the one argument (COUNT(*))
};

// One call being typed: what a rule reads, and what it fills in.
struct FunctionCall {
    Translator& tr;
    SessionImpl& session;
    const Expr& e;                // the call as parsed: name (upper case), DISTINCT, OVER
    Scope* sc;
    std::vector<TExpr> args;      // translated; for a date-part function, not
    std::string part;             // a date-part function's part, as an SQL literal
    TExpr r;                      // the result: its type and SQL (the rule's to fill in)

    // Aggregates and window functions: the call becomes sqlName(inner), then
    // OVER (...) for a window, all within CAST(... AS INTEGER) when castToInteger.
    std::string sqlName;          // the function's name in lower case unless the rule says otherwise
    std::string inner;            // "*" for (*)
    bool castToInteger = false;

    const std::string& name() const { return e.op; }
    // Argument i as text: what the string functions take.
    TExpr text(size_t i) const;
    static std::string call(const std::string& fn, const std::vector<TExpr>& as);
};

struct FunctionTyping {
    const char* name;
    FunctionKind kind;
    FunctionArity arity;
    void (*type)(FunctionCall&);
};

// The table's entry for a built-in function (its name in upper case), or null.
const FunctionTyping* findFunction(const std::string& name);

// SQL Server's error 174 or 189 when a call of f has n arguments that it does not take.
void checkArity(const FunctionTyping& f, size_t n);

}  // namespace tsrv

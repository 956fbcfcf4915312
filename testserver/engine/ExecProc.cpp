// Procedure calls, dynamic SQL, prepared statements and RPC requests.
#include "Internal.h"
#include "Lexer.h"
#include "Translator.h"

#include <functional>

namespace tsrv {

namespace {

// Splits a dot-separated name into parts and keeps the last three as name, schema and db, in that
// order from the right; dots inside square brackets stay part of the text and the brackets
// themselves are dropped. Example: "[my.db].dbo.Proc" gives db "my.db", schema "dbo", name "Proc".
// Parts left of the third are ignored, and empty text gives an empty name.
ObjectName splitName(const std::string& text) {
    std::vector<std::string> parts;
    std::string cur;
    bool br = false;
    for (char c : text) {
        // A '[' met inside brackets and a ']' met outside them are kept as ordinary characters.
        if (c == '[' && !br) { br = true; continue; }
        if (c == ']' && br) { br = false; continue; }
        if (c == '.' && !br) { parts.push_back(cur); cur.clear(); continue; }
        cur += c;
    }
    parts.push_back(cur);
    ObjectName n;
    n.name = parts.back();
    if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
    if (parts.size() >= 3) n.db = parts[parts.size() - 3];
    return n;
}

std::string paramTypeName(const SqlType& t) { return typeName(t); }

template <typename A>
Value i64OrNull(const A* a) {
    if (!a || a->value.value.isNull()) return Value();
    return convertValue(a->value.value, a->value.type, makeType(TypeId::Int), ConvMode::Implicit);
}

}  // namespace

// Binds args to p's parameters, runs the body in a new procedure frame, appends output values to
// outs and returns the RETURN status. The status is 0 without a RETURN and -6 when an already
// reported scope-aborting error ended the body. Arguments bind by position until the first named
// one; after that every argument must be named.
int SessionImpl::callProc(const ProcDef& p, std::vector<Arg>& args, std::vector<OutValue>& outs) {
    // The limit is checked before any frame is pushed, so at 32 active levels the call is refused
    // with a batch abort.
    if (nestLevel_ >= 32)
        throw SqlError(217, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).",
                       Abort::Batch, 16);
    Frame f;
    f.isProc = true;
    f.procName = p.name;
    std::vector<bool> bound(p.params.size(), false);
    // argFor[k] is the index in args bound to parameter k; SIZE_MAX means nothing was passed for
    // it.
    std::vector<size_t> argFor(p.params.size(), SIZE_MAX);
    bool named = false;
    size_t pos = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        Arg& a = args[i];
        size_t idx;
        if (!a.name.empty()) {
            if (p.params.empty())
                throw SqlError(8146, "Procedure " + p.name + " has no parameters and arguments were supplied.",
                               Abort::Statement, 16, 2);
            named = true;
            idx = SIZE_MAX;
            // Matching is case-insensitive. Naming the same parameter twice leaves argFor pointing
            // at the later argument.
            for (size_t k = 0; k < p.params.size(); ++k)
                if (iequals(p.params[k].name, a.name)) idx = k;
            if (idx == SIZE_MAX)
                throw SqlError(8145, a.name + " is not a parameter for procedure " + p.name + ".", Abort::Statement, 16, 2);
        } else {
            if (named)
                throw SqlError(119, "Must pass parameter number " + std::to_string(i + 1) +
                                        " and subsequent parameters as '@name = value'. After the form '@name = value' has been used, all subsequent parameters must be passed in the form '@name = value'.",
                               Abort::Statement, 15, 1);
            // pos advances only on unnamed arguments, filling parameters in declaration order.
            // Example: three positional arguments against two parameters fail on the third with
            // 8144.
            idx = pos++;
            if (p.params.empty())
                throw SqlError(8146, "Procedure " + p.name + " has no parameters and arguments were supplied.",
                               Abort::Statement, 16, 2);
            if (idx >= p.params.size())
                throw SqlError(8144, "Procedure or function " + p.name + " has too many arguments specified.",
                               Abort::Statement, 16, 2);
        }
        argFor[idx] = i;
    }
    for (size_t k = 0; k < p.params.size(); ++k) {
        const ProcParam& pp = p.params[k];
        Variable v;
        v.name = pp.name;
        v.type = pp.type;
        size_t ai = argFor[k];
        // An explicit DEFAULT argument is treated exactly like an omitted one.
        bool useDefault = ai == SIZE_MAX || args[ai].value.isDefault;
        if (useDefault) {
            if (!pp.hasDefault)
                throw SqlError(201, "Procedure or function '" + p.name + "' expects parameter '" + pp.name +
                                        "', which was not supplied.",
                               Abort::Statement, 16, 4);
            // The default expression is evaluated in the caller's scope, because the procedure
            // frame is not pushed yet, and then converted explicitly to the parameter type.
            TypedValue dv = eval(*pp.defaultExpr);
            v.value = convertValue(dv.value, dv.type, pp.type, ConvMode::Explicit);
        } else {
            const TypedValue& tv = args[ai].value;
            try {
                v.value = convertValue(tv.value, tv.type, pp.type, ConvMode::Explicit);
            } catch (const SqlError&) {
                throw SqlError(8114, "Error converting data type " + baseTypeName(tv.type.id) + " to " +
                                         baseTypeName(pp.type.id) + ".",
                               Abort::Statement, 16, 1);
            }
        }
        // Variables are keyed by lower-cased name, which makes lookups from the body
        // case-insensitive.
        f.vars[lower(pp.name)] = v;
        bound[k] = true;
    }
    // The frame is completed by prescan while still local and only then moved onto the scope
    // stack.
    prescan(p.body, f);
    // Options and the current procedure name are saved for restoration; the transaction count is
    // saved to compare after the body.
    const ScopedOptions savedOptions = saveOptions();
    std::string savedProc = procName_;
    int startTran = trancount_;
    // Cleared so a RETURN value left by an earlier call cannot become this call's status.
    returnValue_ = Value();
    pushScope(std::move(f));
    ++nestLevel_;
    procName_ = p.name;
    int status = 0;
    // cleanup undoes the nesting level, procedure name and options but not the scope; each exit
    // path pops the frame itself before calling it.
    auto cleanup = [&]() {
        --nestLevel_;
        procName_ = savedProc;
        restoreOptions(savedOptions);
    };
    try {
        execList(p.body);
        if (!returnValue_.isNull()) status = static_cast<int>(returnValue_.i);
    } catch (SqlError& e) {
        // Only errors already reported that abort just this scope are absorbed, giving status -6
        // and falling through to output collection; any other error pops the frame, restores state
        // and propagates.
        if (!(e.reported && e.abort == Abort::Scope)) {
            // collect the outputs the frame holds before it goes
            popScope();
            cleanup();
            throw;
        }
        status = -6;
    } catch (...) {
        popScope();
        cleanup();
        throw;
    }
    // output parameters
    Frame& fr = frames_.back();
    for (size_t k = 0; k < p.params.size(); ++k) {
        if (!p.params[k].output) continue;
        size_t ai = argFor[k];
        // An output is returned only when the caller supplied an argument for the parameter and
        // marked that argument OUTPUT; argIndex lets the caller map it back to its own argument.
        if (ai == SIZE_MAX || !args[ai].output) continue;
        OutValue o;
        o.name = p.params[k].name;
        o.type = p.params[k].type;
        o.value = fr.vars[lower(p.params[k].name)].value;
        o.argIndex = ai;
        outs.push_back(o);
    }
    popScope();
    cleanup();
    // A changed transaction count raises 266 only when no TRY block is active. Example: entering
    // at 0 and leaving after an unmatched BEGIN TRAN reports "Previous count = 0, current count =
    // 1"; outs is already filled and the frame popped when this is thrown.
    if (trancount_ != startTran && tryDepth_ == 0) {
        throw SqlError(266, "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT statements. Previous count = " +
                                std::to_string(startTran) + ", current count = " + std::to_string(trancount_) + ".",
                       Abort::Statement, 16, 2);
    }
    return status;
}

// Runs a parameterized batch the way callProc runs a body: binds args to params, runs stmts in a
// new frame and appends outputs. There is no nesting-limit check, status, procedure-name change or
// transaction-count check, named and positional arguments may be mixed in any order, and
// conversion errors propagate unchanged. what appears only in the missing-parameter message.
void SessionImpl::runDynamic(const std::vector<StmtPtr>& stmts, const std::vector<ProcParam>& params,
                             std::vector<Arg>& args, std::vector<OutValue>& outs, const std::string& what) {
    Frame f;
    std::vector<size_t> argFor(params.size(), SIZE_MAX);
    size_t pos = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        size_t idx = SIZE_MAX;
        if (!args[i].name.empty()) {
            for (size_t k = 0; k < params.size(); ++k)
                if (iequals(params[k].name, args[i].name)) idx = k;
            if (idx == SIZE_MAX)
                throw SqlError(8145, args[i].name + " is not a parameter for procedure sp_executesql.", Abort::Statement, 16, 2);
        } else {
            idx = pos++;
            if (idx >= params.size())
                throw SqlError(8144, "Procedure or function sp_executesql has too many arguments specified.",
                               Abort::Statement, 16, 2);
        }
        argFor[idx] = i;
    }
    for (size_t k = 0; k < params.size(); ++k) {
        Variable v;
        v.name = params[k].name;
        v.type = params[k].type;
        size_t ai = argFor[k];
        // Omitted or DEFAULT arguments fall back to the declared default; without one, 8178 names
        // what, which callers build as "(declaration)text" or pass as the bare text.
        if (ai == SIZE_MAX || args[ai].value.isDefault) {
            if (!params[k].hasDefault)
                throw SqlError(8178, "The parameterized query '" + what + "' expects the parameter '" + params[k].name +
                                         "', which was not supplied.",
                               Abort::Statement, 16, 1);
            TypedValue dv = eval(*params[k].defaultExpr);
            v.value = convertValue(dv.value, dv.type, v.type, ConvMode::Explicit);
        } else {
            const TypedValue& tv = args[ai].value;
            v.value = convertValue(tv.value, tv.type, v.type, ConvMode::Explicit);
        }
        f.vars[lower(v.name)] = v;
    }
    prescan(stmts, f);
    pushScope(std::move(f));
    ++nestLevel_;
    // Options are saved after the frame is pushed and restored on every exit path, including the
    // error paths.
    const ScopedOptions savedOptions = saveOptions();
    try {
        execList(stmts);
    } catch (SqlError& e) {
        // Same policy as callProc: reported scope aborts are absorbed and outputs are still
        // collected from the frame.
        if (!(e.reported && e.abort == Abort::Scope)) {
            popScope();
            --nestLevel_;
            restoreOptions(savedOptions);
            throw;
        }
    } catch (...) {
        popScope();
        --nestLevel_;
        restoreOptions(savedOptions);
        throw;
    }
    restoreOptions(savedOptions);
    // Still the dynamic frame, since it is popped only after the outputs are read.
    Frame& fr = frames_.back();
    for (size_t k = 0; k < params.size(); ++k) {
        if (!params[k].output) continue;
        size_t ai = argFor[k];
        if (ai == SIZE_MAX || !args[ai].output) continue;
        OutValue o;
        o.name = params[k].name;
        o.type = params[k].type;
        o.value = fr.vars[lower(params[k].name)].value;
        o.argIndex = ai;
        outs.push_back(o);
    }
    popScope();
    --nestLevel_;
}

// Executes a built-in procedure chosen by lower-cased name and returns true when it handled the
// name, false so the caller looks up a stored procedure instead. status is always 0. Each
// OutValue's argIndex refers to the caller's full args, so outputs from runDynamic over an
// argument tail are shifted by that tail's offset.
bool SessionImpl::systemProc(const std::string& name, std::vector<Arg>& args, std::vector<OutValue>& outs, int& status) {
    std::string n = lower(name);
    status = 0;
    // Built-ins read their arguments purely by position; argument names are not consulted.
    auto positional = [&](size_t i) -> Arg* { return i < args.size() ? &args[i] : nullptr; };
    auto textArg = [&](size_t i) -> std::string {
        Arg* a = positional(i);
        // An absent or NULL argument reads as empty text here and as 0 in intArg.
        if (!a || a->value.value.isNull()) return std::string();
        return valueToText(a->value.value, a->value.type);
    };
    auto intArg = [&](size_t i) -> int64_t {
        Arg* a = positional(i);
        if (!a || a->value.value.isNull()) return 0;
        return convertValue(a->value.value, a->value.type, makeType(TypeId::BigInt), ConvMode::Implicit).i;
    };
    if (n == "sp_executesql") {
        if (args.empty())
            throw SqlError(201, "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.",
                           Abort::Statement, 16, 4);
        // Argument 0 is the batch text, 1 the optional parameter declaration, and the remainder
        // the parameter values. Example: for (text, decl, @p OUTPUT), rest[0] is args[2], so an
        // output reported at index 0 is shifted to 2.
        std::string text = textArg(0);
        std::string decl = args.size() > 1 ? textArg(1) : std::string();
        std::vector<ProcParam> params = decl.empty() ? std::vector<ProcParam>() : parseParamList(decl);
        std::vector<Arg> rest(args.begin() + std::min<size_t>(2, args.size()), args.end());
        auto stmts = parseBatch(text);
        std::vector<OutValue> o;
        runDynamic(stmts, params, rest, o, "(" + decl + ")" + text);
        for (auto& ov : o) {
            ov.argIndex += 2;
            outs.push_back(ov);
        }
        return true;
    }
    // Argument 0 receives the handle, 1 is the declaration and 2 the text; the parsed batch is
    // stored under the next value of nextHandle_. The handle output is appended at index 0 whether
    // or not argument 0 was marked OUTPUT.
    if (n == "sp_prepare" || n == "sp_prepexec") {
        std::string decl = textArg(1);
        std::string text = textArg(2);
        Prepared p;
        p.params = decl.empty() ? std::vector<ProcParam>() : parseParamList(decl);
        p.text = text;
        p.stmts = parseBatch(text);
        int handle = nextHandle_++;
        prepared_[handle] = p;
        OutValue o;
        // The handle output takes argument 0's name, or "@handle" when no arguments were passed.
        o.name = args.empty() ? std::string("@handle") : args[0].name;
        o.type = makeType(TypeId::Int);
        o.value = Value::integer(handle);
        o.argIndex = 0;
        // Values from argument 3 on bind to the prepared parameters, and the handle output
        // precedes the shifted statement outputs. Since the entry is stored first, a failing
        // execution leaves the statement prepared but returns no handle.
        if (n == "sp_prepexec") {
            std::vector<Arg> rest(args.begin() + std::min<size_t>(3, args.size()), args.end());
            std::vector<OutValue> out2;
            runDynamic(p.stmts, p.params, rest, out2, "(" + decl + ")" + text);
            outs.push_back(o);
            for (auto& ov : out2) {
                ov.argIndex += 3;
                outs.push_back(ov);
            }
        } else {
            outs.push_back(o);
        }
        return true;
    }
    if (n == "sp_execute") {
        int handle = static_cast<int>(intArg(0));
        auto it = prepared_.find(handle);
        if (it == prepared_.end())
            throw SqlError(8179, "Could not find prepared statement with handle " + std::to_string(handle) + ".",
                           Abort::Statement, 16, 4);
        // The entry is copied, so the run does not depend on the map entry staying in place.
        Prepared p = it->second;
        std::vector<Arg> rest(args.begin() + std::min<size_t>(1, args.size()), args.end());
        std::vector<OutValue> out2;
        // Only the stored text, without its declaration, appears in a missing-parameter message.
        runDynamic(p.stmts, p.params, rest, out2, p.text);
        for (auto& ov : out2) {
            ov.argIndex += 1;
            outs.push_back(ov);
        }
        return true;
    }
    if (n == "sp_unprepare") {
        // Erasing an unknown handle is a no-op.
        prepared_.erase(static_cast<int>(intArg(0)));
        return true;
    }
    if (n == "sp_describe_first_result_set") {
        describeFirstResultSet(args);
        return true;
    }
    if (n == "sp_datatype_info" || n == "sp_datatype_info_100" || n == "sp_datatype_info_90") {
        // Argument 0 filters on one DATA_TYPE, with 0 or absent meaning all rows; argument 1 of 3
        // or more picks each row's odbc3 code instead of odbc2.
        int64_t want = intArg(0);
        bool odbc3 = args.size() > 1 && intArg(1) >= 3;
        // One row per type: its name, its two DATA_TYPE codes and its catalog attributes, where a
        // negative value in a field passed through opt becomes NULL.
        struct T {
            const char* name;
            int odbc2, odbc3;
            int precision;
            const char *prefix, *suffix, *params;
            int caseSensitive, searchable, unsignedAttr, money, autoinc;
            int minScale, maxScale, sqlType, sub, radix;
        };
        static const T types[] = {
            {"sql_variant", -150, -150, 8000, nullptr, nullptr, nullptr, 0, 2, -1, 0, -1, 0, 0, -150, 0, 10},
            {"uniqueidentifier", -11, -11, 36, "'", "'", nullptr, 0, 2, -1, 0, -1, -1, -1, -11, 0, -1},
            {"ntext", -10, -10, 1073741823, "N'", "'", nullptr, 0, 1, -1, 0, -1, -1, -1, -10, 0, -1},
            {"nvarchar", -9, -9, 4000, "N'", "'", "max length", 0, 3, -1, 0, -1, -1, -1, -9, 0, -1},
            {"sysname", -9, -9, 128, "N'", "'", nullptr, 0, 3, -1, 0, -1, -1, -1, -9, 0, -1},
            {"nchar", -8, -8, 4000, "N'", "'", "length", 0, 3, -1, 0, -1, -1, -1, -8, 0, -1},
            {"bit", -7, -7, 1, nullptr, nullptr, nullptr, 0, 2, -1, 0, -1, 0, 0, -7, 0, -1},
            {"tinyint", -6, -6, 3, nullptr, nullptr, nullptr, 0, 2, 1, 0, 0, 0, 0, -6, 0, 10},
            {"tinyint identity", -6, -6, 3, nullptr, nullptr, nullptr, 0, 2, 1, 0, 1, 0, 0, -6, 0, 10},
            {"bigint", -5, -5, 19, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 0, 0, -5, 0, 10},
            {"bigint identity", -5, -5, 19, nullptr, nullptr, nullptr, 0, 2, 0, 0, 1, 0, 0, -5, 0, 10},
            {"image", -4, -4, 2147483647, "0x", nullptr, nullptr, 0, 0, -1, 0, -1, -1, -1, -4, 0, -1},
            {"varbinary", -3, -3, 8000, "0x", nullptr, "max length", 0, 2, -1, 0, -1, -1, -1, -3, 0, -1},
            {"binary", -2, -2, 8000, "0x", nullptr, "length", 0, 2, -1, 0, -1, -1, -1, -2, 0, -1},
            {"text", -1, -1, 2147483647, "'", "'", nullptr, 0, 1, -1, 0, -1, -1, -1, -1, 0, -1},
            {"char", 1, 1, 8000, "'", "'", "length", 0, 3, -1, 0, -1, -1, -1, 1, 0, -1},
            {"numeric", 2, 2, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 0, 0, 38, 2, 0, 10},
            {"decimal", 3, 3, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 0, 0, 38, 3, 0, 10},
            {"money", 3, 3, 19, "$", nullptr, nullptr, 0, 2, 0, 1, 0, 4, 4, 3, 0, 10},
            {"int", 4, 4, 10, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 0, 0, 4, 0, 10},
            {"int identity", 4, 4, 10, nullptr, nullptr, nullptr, 0, 2, 0, 0, 1, 0, 0, 4, 0, 10},
            {"smallint", 5, 5, 5, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, 0, 0, 5, 0, 10},
            {"float", 6, 6, 53, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, -1, -1, 6, 0, 2},
            {"real", 7, 7, 24, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, -1, -1, 7, 0, 2},
            {"date", 9, 91, 10, "'", "'", nullptr, 0, 2, -1, 0, -1, -1, -1, 9, 1, -1},
            {"datetime", 11, 93, 23, "'", "'", nullptr, 0, 2, -1, 0, -1, 3, 3, 9, 3, -1},
            {"smalldatetime", 11, 93, 16, "'", "'", nullptr, 0, 2, -1, 0, -1, 0, 0, 9, 3, -1},
            {"varchar", 12, 12, 8000, "'", "'", "max length", 0, 3, -1, 0, -1, -1, -1, 12, 0, -1},
        };
        std::vector<ColumnMeta> cols;
        auto col = [&](const char* nm, SqlType t) {
            ColumnMeta m;
            m.name = nm;
            m.type = t;
            cols.push_back(m);
        };
        col("TYPE_NAME", makeType(TypeId::NVarChar, 128));
        col("DATA_TYPE", makeType(TypeId::SmallInt));
        col("PRECISION", makeType(TypeId::Int));
        col("LITERAL_PREFIX", makeType(TypeId::VarChar, 32));
        col("LITERAL_SUFFIX", makeType(TypeId::VarChar, 32));
        col("CREATE_PARAMS", makeType(TypeId::VarChar, 32));
        col("NULLABLE", makeType(TypeId::SmallInt));
        col("CASE_SENSITIVE", makeType(TypeId::SmallInt));
        col("SEARCHABLE", makeType(TypeId::SmallInt));
        col("UNSIGNED_ATTRIBUTE", makeType(TypeId::SmallInt));
        col("MONEY", makeType(TypeId::SmallInt));
        col("AUTO_INCREMENT", makeType(TypeId::SmallInt));
        col("LOCAL_TYPE_NAME", makeType(TypeId::NVarChar, 128));
        col("MINIMUM_SCALE", makeType(TypeId::SmallInt));
        col("MAXIMUM_SCALE", makeType(TypeId::SmallInt));
        col("SQL_DATA_TYPE", makeType(TypeId::SmallInt));
        col("SQL_DATETIME_SUB", makeType(TypeId::SmallInt));
        col("NUM_PREC_RADIX", makeType(TypeId::Int));
        col("INTERVAL_PRECISION", makeType(TypeId::SmallInt));
        col("USERTYPE", makeType(TypeId::SmallInt));
        // When out_ is null, metadata and rows are not sent, but the rows are still counted and
        // the done is still recorded.
        beforeToken();
        if (out_) out_->colMetadata(cols);
        int64_t count = 0;
        // opt turns negative entries into NULL and txt turns null pointers into NULL; a sub of 0
        // also becomes NULL. NULLABLE is always 1, INTERVAL_PRECISION NULL, USERTYPE 0, and
        // LOCAL_TYPE_NAME repeats the type name.
        auto opt = [](int v) { return v < 0 ? Value() : Value::integer(v); };
        auto txt = [](const char* s) { return s ? Value::text(s) : Value(); };
        for (const T& t : types) {
            int dt = odbc3 ? t.odbc3 : t.odbc2;
            // Several rows can share a code, such as a type and its identity variant, and a
            // filtered call returns all of them.
            if (want != 0 && want != dt) continue;
            std::vector<Value> r = {Value::text(t.name), Value::integer(dt), Value::integer(t.precision), txt(t.prefix),
                                    txt(t.suffix), txt(t.params), Value::integer(1), Value::integer(t.caseSensitive),
                                    Value::integer(t.searchable), opt(t.unsignedAttr), Value::integer(t.money),
                                    opt(t.autoinc), Value::text(t.name), opt(t.minScale), opt(t.maxScale),
                                    Value::integer(t.sqlType), t.sub ? Value::integer(t.sub) : Value(), opt(t.radix),
                                    Value(), Value::integer(0)};
            if (out_) out_->row(r);
            ++count;
        }
        // count is the number of rows that passed the filter.
        rowsDone(CMD_SELECT, count, true);
        return true;
    }
    if (n == "sp_cursoropen") {
        // A statement without a result set runs at once and opens no cursor
        // (QODBC sends its SET options this way); cursors over rows are not kept.
        std::string text = textArg(1);
        auto stmts = parseBatch(text);
        // A SELECT without INTO that assigns no variable, or any EXEC or dynamic EXEC, counts as
        // returning rows, searched recursively through IF branches, block bodies and TRY/CATCH
        // bodies. Only the first core of a SELECT is inspected, and a single variable assignment
        // among its items makes it count as rowless.
        std::function<bool(const std::vector<StmtPtr>&)> returnsRows = [&](const std::vector<StmtPtr>& list) {
            for (const auto& st : list) {
                if (!st) continue;
                if (st->kind == Stmt::SelectStmt && st->select && st->select->cores[0].into.empty()) {
                    bool assigns = false;
                    for (const auto& it : st->select->cores[0].items) assigns = assigns || !it.assignVar.empty();
                    if (!assigns) return true;
                }
                if (st->kind == Stmt::Exec || st->kind == Stmt::ExecDynamic) return true;
                if (st->thenStmt && returnsRows({st->thenStmt})) return true;
                if (st->elseStmt && returnsRows({st->elseStmt})) return true;
                if (returnsRows(st->body) || returnsRows(st->tryBody) || returnsRows(st->catchBody)) return true;
            }
            return false;
        };
        if (returnsRows(stmts))
            throw SqlError(50000, "Server cursors over result sets (sp_cursoropen) are not supported by the test server; use a forward-only statement.",
                           Abort::Statement);
        std::vector<ProcParam> params;
        std::vector<Arg> rest;
        // A declaration at argument 5 and values from argument 6 on are used only when more than
        // five arguments were passed.
        if (args.size() > 5) {
            params = parseParamList(textArg(5));
            rest.assign(args.begin() + 6, args.end());
        }
        std::vector<OutValue> o;
        runDynamic(stmts, params, rest, o, text);
        // Emits an Int output only for a position the caller marked OUTPUT; positions past the end
        // of args are skipped.
        auto out = [&](size_t i, Value v) {
            if (i < args.size() && args[i].output) {
                OutValue ov;
                ov.name = args[i].name;
                ov.type = makeType(TypeId::Int);
                ov.value = std::move(v);
                ov.argIndex = i;
                outs.push_back(ov);
            }
        };
        // Slot 0 gets 0, slots 2 and 3 echo their own inputs as Int (NULL when absent or null),
        // and slot 4 gets -1.
        out(0, Value::integer(0));
        out(2, i64OrNull(positional(2)));
        out(3, i64OrNull(positional(3)));
        out(4, Value::integer(-1));
        return true;
    }
    // Closing handle 0, the value sp_cursoropen hands back, is accepted as a no-op.
    if (n == "sp_cursorclose" && intArg(0) == 0) return true;
    // Every other cursor procedure, including sp_cursorclose with a non-zero handle, and
    // sp_unprepexec raise error 50000.
    if (n == "sp_unprepexec" || n.rfind("sp_cursor", 0) == 0) {
        throw SqlError(50000, "Server cursors (" + name + ") are not supported by the test server.", Abort::Statement);
    }
    (void)paramTypeName;
    return false;
}

// Runs an EXEC statement. It resolves the procedure name, taken from a variable when procVar is
// set, and evaluates arguments in the caller's scope. It then tries built-ins before stored
// procedures and writes outputs back into the caller's variables. Finally it assigns the return
// status and, at top level, emits it and queues a DONEPROC.
void SessionImpl::execExec(const Stmt& s) {
    ObjectName name = s.proc;
    if (!s.procVar.empty()) {
        Variable* v = findVariable(s.procVar);
        if (!v) throw SqlError(137, "Must declare the scalar variable \"" + s.procVar + "\".", Abort::Batch, 15, 2);
        // The variable's text is split like any name, so "db.schema.proc" resolves all three
        // parts.
        name = splitName(valueToText(v->value, v->type));
    }
    std::vector<Arg> args;
    for (const auto& a : s.execArgs) {
        Arg arg;
        arg.name = a.name;
        arg.output = a.output;
        if (a.output) {
            // OUTPUT arguments must be plain variables; the variable name is kept in outVar so the
            // result can be written back after the call.
            if (a.value->kind != Expr::Variable)
                throw SqlError(179, "Cannot use the OUTPUT option when passing a constant to a stored procedure.",
                               Abort::Batch, 15);
            arg.outVar = a.value->op;
        }
        // Output arguments are evaluated too, so the callee receives the variable's current value
        // as input.
        arg.value = eval(*a.value);
        args.push_back(std::move(arg));
    }
    int status = 0;
    std::vector<OutValue> outs;
    // Top-level status is decided before the call; only an EXEC at nesting level 0 emits its
    // return status.
    bool topLevel = nestLevel_ == 0;
    if (!systemProc(name.name, args, outs, status)) {
        ProcPtr p = loadProc(name);
        if (!p)
            throw SqlError(2812, "Could not find stored procedure '" + (name.schema.empty() ? name.name : name.display()) + "'.",
                           Abort::Statement, 16, 62);
        // Checked after the lookup, so a missing procedure reports 2812 rather than 229.
        if (eng_.isDenied(login_, p->name))
            throw SqlError(229, "The EXECUTE permission was denied on the object '" + p->name + "', database '" +
                                    p->dbName + "', schema 'dbo'.",
                           Abort::Statement, 14, 5);
        status = callProc(*p, args, outs);
    }
    for (const auto& o : outs) {
        // Outputs whose argument has no outVar, or whose variable cannot be found, are skipped
        // without error.
        const Arg& a = args[o.argIndex];
        if (a.outVar.empty()) continue;
        Variable* v = findVariable(a.outVar);
        if (!v) continue;
        TypedValue tv;
        tv.value = o.value;
        tv.type = o.type;
        assign(*v, tv, "=");
    }
    // The status is assigned after the outputs, so an undeclared return variable raises 137 after
    // the call has run and its outputs were written.
    if (!s.returnVar.empty()) {
        Variable* v = findVariable(s.returnVar);
        if (!v) throw SqlError(137, "Must declare the scalar variable \"" + s.returnVar + "\".", Abort::Batch, 15, 2);
        TypedValue tv;
        tv.value = Value::integer(status);
        tv.type = makeType(TypeId::Int);
        assign(*v, tv, "=");
    }
    // Outside an active capture, sends the RETURNSTATUS token, calls flushPending and then fills
    // pending_ with a DONEPROC entry (status 0, command EXECUTE, count 0) to be sent later.
    if (topLevel && !(capture_ && capture_->active)) {
        beforeToken();
        if (out_) out_->returnStatus(status);
        flushPending(true);
        pending_.has = true;
        pending_.kind = DoneKind::DoneProc;
        pending_.status = 0;
        pending_.cmd = CMD_EXECUTE;
        pending_.count = 0;
    }
}

// EXEC of a string: the expression's text is parsed as a batch and run through runDynamic with no
// parameters or arguments, and any outputs are discarded.
void SessionImpl::execDynamic(const Stmt& s) {
    TypedValue tv = eval(*s.expr);
    std::string text = valueToText(tv.value, tv.type);
    auto stmts = parseBatch(text);
    std::vector<Arg> none;
    std::vector<OutValue> outs;
    runDynamic(stmts, {}, none, outs, text);
}

// Serves one RPC request. It resets per-request state, turns the RPC parameters into arguments and
// dispatches to built-ins or stored procedures as execExec does. It then writes a return status,
// one return value per output and a DONEPROC token, including after an error or cancellation.
// Errors are reported here instead of propagating.
void SessionImpl::executeRpc(const RpcRequest& rpc, TokenSink& out, bool last) {
    out_ = &out;
    // Pending done, nesting level and procedure name are reset so state left by an earlier request
    // does not carry over.
    pending_ = PendingDone{};
    nestLevel_ = 0;
    procName_.clear();
    int status = 0;
    std::vector<OutValue> outs;
    std::vector<Arg> args;
    bool failed = false;
    try {
        // RPC parameters arrive already typed and are used as values without any evaluation.
        for (const auto& p : rpc.params) {
            Arg a;
            a.name = p.name;
            a.output = p.output;
            a.value.value = p.value;
            a.value.type = p.type;
            args.push_back(std::move(a));
        }
        ObjectName name = splitName(rpc.procName);
        if (!systemProc(name.name, args, outs, status)) {
            ProcPtr p = loadProc(name);
            if (!p)
                throw SqlError(2812, "Could not find stored procedure '" + rpc.procName + "'.", Abort::Statement, 16, 62);
            if (eng_.isDenied(login_, p->name))
                throw SqlError(229, "The EXECUTE permission was denied on the object '" + p->name + "', database '" +
                                        p->dbName + "', schema 'dbo'.",
                               Abort::Statement, 14, 5);
            status = callProc(*p, args, outs);
        }
    } catch (SqlError& e) {
        // Errors not yet reported are reported here, filling the procedure name from procName_
        // when the error carries none.
        if (!e.reported) {
            if (e.procName.empty()) e.procName = procName_;
            report(e);
        }
        failed = true;
    } catch (Cancelled&) {
        endCancelledRequest();
    }
    if (endOfBatchTransactionCheck()) failed = true;
    beforeToken();
    // status stays 0 when the call threw before returning one; outs can still hold values that
    // callProc appended before raising 266.
    out.returnStatus(status);
    for (const auto& o : outs)
        out.returnValue(static_cast<uint16_t>(o.argIndex), o.name, false, o.type, o.value);
    // Example: a failed request that is not the last, sent inside an open transaction, ends with
    // DONE_MORE, DONE_ERROR and DONE_INXACT together.
    uint16_t st = last ? 0 : DONE_MORE;
    if (failed) st |= DONE_ERROR;
    if (trancount_ > 0) st |= DONE_INXACT;
    out.done(DoneKind::DoneProc, st, 0, 0);
    // Cleared so nothing is written to this sink once the request is finished.
    out_ = nullptr;
}

}  // namespace tsrv

// SELECT, INSERT, UPDATE, DELETE and TRUNCATE.
#include "Internal.h"
#include "Lexer.h"
#include "Translator.h"

namespace tsrv {

namespace {

// Encodes a type as "id,length,precision,scale" in decimal, for example a type with length 10 and
// precision and scale 0 gives "<id>,10,0,0". It is spliced into the qv_store call built in
// execUpdate as the target column's type arguments.
std::string typeArgs(const SqlType& t) {
    return std::to_string(static_cast<int>(t.id)) + "," + std::to_string(t.length) + "," +
           std::to_string(t.precision) + "," + std::to_string(t.scale);
}

// Copies only name, type, nullability and identity from each source column, keeping the order, so
// index i of the result describes result column i.
std::vector<ColumnMeta> metaOf(const std::vector<SrcCol>& cols) {
    std::vector<ColumnMeta> out;
    out.reserve(cols.size());
    for (const auto& c : cols) {
        ColumnMeta m;
        m.name = c.name;
        m.type = c.type;
        m.nullable = c.nullable;
        m.identity = c.identity;
        out.push_back(m);
    }
    return out;
}

// Renders one key value for duplicate-key messages. NULL becomes "<NULL>", integers are printed in
// decimal, reals go through the float(53) text conversion, and any other kind shows its raw
// string.
std::string keyText(const Value& v) {
    if (v.isNull()) return "<NULL>";
    if (v.kind == Value::Kind::Int) return std::to_string(v.i);
    if (v.kind == Value::Kind::Real) return valueToText(v, makeType(TypeId::Float, 0, 53));
    return v.s;
}

}  // namespace

// Base tables are named as db.dbo.name and table variables by their bare name. Every other kind is
// named as tempdb.dbo.name.
std::string SessionImpl::tableForMessage(const TableInfo& t) const {
    if (t.kind == TableInfo::Base) return t.dbName + ".dbo." + t.name;
    if (t.kind == TableInfo::TableVar) return t.name;
    return "tempdb.dbo." + t.name;
}

// ---- SELECT ------------------------------------------------------------------

void SessionImpl::execSelect(const Stmt& s) {
    // A single Translator owns the bind list, so tr.binds must be bound to the statement prepared
    // from out.sql.
    Translator tr(*this);
    SelectOut out = tr.select(*s.select, nullptr);
    // In a variable-assigning SELECT, every item must name a declared variable. The check runs
    // before the query is prepared, so error 137 leaves nothing to release.
    if (out.assigns) {
        std::vector<Variable*> vars;
        for (const auto& it : out.items) {
            Variable* v = findVariable(it.assignVar);
            if (!v) throw SqlError(137, "Must declare the scalar variable \"" + it.assignVar + "\".", Abort::Batch, 15, 2);
            vars.push_back(v);
        }
        sqlite3_stmt* st = prepare(out.sql);
        bindValues(st, tr.binds);
        int64_t n = 0;
        int rc;
        try {
            // Item k is read from result column k. Assignment runs for every row, so with a plain
            // "=" each variable ends up holding the last row's value, and it is left unchanged
            // when no row comes back.
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                for (size_t k = 0; k < vars.size(); ++k) {
                    TypedValue tv;
                    tv.value = column(st, static_cast<int>(k));
                    tv.type = out.items[k].expr.type;
                    assign(*vars[k], tv, out.items[k].assignOp);
                }
                ++n;
            }
        } catch (...) {
            release(st);
            throw;
        }
        if (rc != SQLITE_DONE) failStep(st, rc);
        release(st);
        // n counts the rows that were assigned, not rows sent, because no result set goes to the
        // client.
        rowsDone(CMD_SELECT, n);
        return;
    }
    // SELECT INTO creates the target table and fills it, and sends no rows.
    if (!out.into.empty()) {
        selectInto(out, tr.binds);
        return;
    }
    sendResult(out.sql, tr.binds, metaOf(out.cols));
}

void SessionImpl::sendResult(const std::string& sql, const std::vector<Value>& binds,
                             const std::vector<ColumnMeta>& cols) {
    sqlite3_stmt* st = prepare(sql);
    bindValues(st, binds);
    // With an active capture (set up by INSERT ... EXEC), rows are gathered in memory and no
    // tokens reach the client. Only the first result set's columns are kept, and rows from later
    // sets are appended under them.
    bool capturing = capture_ && capture_->active;
    if (capturing) {
        if (capture_->columns.empty()) capture_->columns = cols;
    } else {
        beforeToken();
        if (out_) out_->colMetadata(cols);
    }
    int64_t n = 0;
    int rc;
    // The row vector is reused for every fetched row. out_->row or the capture receives it once
    // per row, the capture keeping a copy of each.
    std::vector<Value> row(cols.size());
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (size_t i = 0; i < cols.size(); ++i) row[i] = column(st, static_cast<int>(i));
        if (capturing) capture_->rows.push_back(row);
        else if (out_) out_->row(row);
        ++n;
        // Cancellation is polled once every 256 rows, when the low eight bits of n are zero: after
        // rows 256, 512 and so on.
        if ((n & 255) == 0 && cancelled()) {
            release(st);
            throwCancelled();
        }
        // A positive rowcountLimit_ stops the fetch early and treats it as a normal end. With a
        // limit of 10, the loop breaks after the 10th row with rc set to SQLITE_DONE.
        if (rowcountLimit_ > 0 && n >= rowcountLimit_) { rc = SQLITE_DONE; break; }
    }
    if (rc != SQLITE_DONE) {
        // inside TRY the error is not sent, but the result set still ends
        if (!capturing && tryDepth_ > 0) done(DONE_ERROR, CMD_SELECT, 0);
        // The error path runs only for a step failure. Stopping at the row limit sets rc to
        // SQLITE_DONE and skips it.
        failStep(st, rc);
    }
    release(st);
    if (capturing) {
        // A captured result reports its count through rowcount_ only, and sends no DONE token.
        rowcount_ = n;
        return;
    }
    rowsDone(CMD_SELECT, n, true);
}

void SessionImpl::selectInto(const SelectOut& out, const std::vector<Value>& binds) {
    std::vector<ColumnDef> defs;
    for (size_t i = 0; i < out.cols.size(); ++i) {
        const SrcCol& c = out.cols[i];
        // Every select-list column needs a name because it becomes a column of the new table.
        if (c.name.empty())
            throw SqlError(1038, "An object or column name is missing or empty. For SELECT INTO statements, verify each column has a name. For other statements, look for empty alias names. Aliases defined as \"\" or [] are not allowed. Change the alias to a valid name.",
                           Abort::Batch, 15);
        ColumnDef d;
        d.name = c.name;
        d.type = c.type;
        // Together with the identity line below, every non-identity column of the new table is
        // nullable whatever the source said, and the identity column is NOT NULL.
        d.nullable = c.nullable || !c.identity;
        d.identity = c.identity;
        if (d.identity) d.nullable = false;
        defs.push_back(d);
    }
    TablePtr t;
    // The new table is a temp table when the INTO name is a temp name, and a base table otherwise.
    TableInfo::Kind kind = out.into.isTemp() ? TableInfo::Temp : TableInfo::Base;
    // The table is created before the source query runs, so a failure while querying or inserting
    // leaves the new table in place.
    createTable(out.into, defs, {}, kind, &t);
    auto rows = query(out.sql, binds);
    std::vector<int> target;
    // The target list covers every column of the new table in order, so source column i feeds new
    // column i.
    for (size_t i = 0; i < t->columns.size(); ++i) target.push_back(static_cast<int>(i));
    std::vector<std::vector<TypedValue>> typed;
    typed.reserve(rows.size());
    for (auto& r : rows) {
        std::vector<TypedValue> tr;
        for (size_t i = 0; i < r.size(); ++i) {
            TypedValue tv;
            tv.value = r[i];
            tv.type = out.cols[i].type;
            tr.push_back(tv);
        }
        typed.push_back(std::move(tr));
    }
    // IDENTITY_INSERT is switched on for the new table so that source identity values are copied
    // instead of regenerated. The session's previous setting is put back on both the success and
    // the error path.
    std::string saved = identityInsert_;
    identityInsert_ = lower(t->name);
    try {
        insertRows(*t, target, typed, "INSERT");
    } catch (...) {
        identityInsert_ = saved;
        throw;
    }
    identityInsert_ = saved;
    // Reports the number of rows read from the source, which equals the number inserted, because
    // insertRows either inserts every row or throws.
    rowsDone(CMD_SELECT, static_cast<int64_t>(rows.size()));
}

// ---- INSERT --------------------------------------------------------------------

Value SessionImpl::storeValue(const TypedValue& v, const ColInfo& col, const TableInfo& t, const char* stmtKind) {
    // NULL skips conversion. It passes only for nullable columns and otherwise raises 515, naming
    // the statement kind passed by the caller.
    if (v.value.isNull()) {
        if (!col.nullable)
            throw SqlError(515, "Cannot insert the value NULL into column '" + col.name + "', table '" +
                                    tableForMessage(t) + "'; column does not allow nulls. " + stmtKind + " fails.",
                           Abort::Statement, 16, 2);
        return Value();
    }
    // Conversion runs in Store mode, which may differ from the Explicit mode used for defaults.
    Value out = convertValue(v.value, v.type, col.type, ConvMode::Store);
    // On overflow the message shows the value cut to the column length. Binary types are cut by
    // byte count and other types go through utf8Prefix.
    if (exceedsLength(out, col.type)) {
        std::string cut = isBinaryType(col.type.id) ? out.s.substr(0, static_cast<size_t>(col.type.length))
                                                    : utf8Prefix(out.s, static_cast<size_t>(col.type.length));
        throw SqlError(2628, "String or binary data would be truncated in table '" + tableForMessage(t) +
                                 "', column '" + col.name + "'. Truncated value: '" + cut + "'.",
                       Abort::Statement, 16, 1);
    }
    return out;
}

// Returns NULL when the column has no default text. The default expression is parsed once by
// wrapping its text as "SELECT <text>" and is cached on the column, so later calls only evaluate
// it.
Value SessionImpl::defaultValue(ColInfo& col) {
    if (col.defaultText.empty()) return Value();
    if (!col.defaultExpr) {
        auto stmts = parseBatch("SELECT " + col.defaultText);
        col.defaultExpr = stmts.at(0)->select->cores.at(0).items.at(0).expr;
    }
    TypedValue tv = eval(*col.defaultExpr);
    if (tv.value.isNull()) return Value();
    // Evaluated again on each call, so a default like a function call can give a different value
    // per row. The result is converted in Explicit mode to the column type, and storeValue still
    // checks it afterwards.
    return convertValue(tv.value, tv.type, col.type, ConvMode::Explicit);
}

int64_t SessionImpl::nextIdentity(TableInfo& t) {
    const ColInfo& c = t.columns[static_cast<size_t>(t.identityCol)];
    // For base tables the engine keeps the counter. The callback lets it start from the current
    // column maximum, or from nothing when the table is empty or holds only NULLs, and a real
    // maximum is truncated to int64.
    if (t.kind == TableInfo::Base) {
        return eng_.nextIdentity(t.dbName, t.objectId, c.seed, c.step, [&]() -> std::optional<int64_t> {
            auto rows = query("SELECT max(\"" + c.name + "\") FROM " + t.qualified());
            if (rows.empty() || rows[0][0].isNull()) return std::nullopt;
            return rows[0][0].kind == Value::Kind::Int ? rows[0][0].i : static_cast<int64_t>(rows[0][0].r);
        });
    }
    // Temp tables and table variables keep their counter in the TableInfo itself, allocated on
    // first use.
    if (!t.localIdentity) t.localIdentity = std::make_shared<int64_t>(0);
    // On first use the counter is set one step below the seed, so the increment that follows
    // returns the seed. With seed 1 and step 1: 0, then 1, then 2 on the next call.
    if (!t.localIdentityUsed) {
        *t.localIdentity = c.seed - c.step;
        t.localIdentityUsed = true;
    }
    *t.localIdentity += c.step;
    return *t.localIdentity;
}

void SessionImpl::uniqueViolation(const TableInfo& t, const std::string& msg, const std::map<std::string, Value>& keyValues) {
    // "UNIQUE constraint failed: T.a, T.b"
    std::vector<std::string> cols;
    // Everything after the first colon of the message is taken as the column list. With no colon
    // the list is empty and no columns are found.
    size_t p = msg.find(':');
    std::string list = p == std::string::npos ? std::string() : msg.substr(p + 1);
    size_t q = 0;
    while (q < list.size()) {
        size_t comma = list.find(',', q);
        if (comma == std::string::npos) comma = list.size();
        // Each comma-separated item loses any "table." prefix and its leading spaces. " T.b"
        // becomes "b".
        std::string item = list.substr(q, comma - q);
        size_t dot = item.rfind('.');
        if (dot != std::string::npos) item = item.substr(dot + 1);
        while (!item.empty() && item[0] == ' ') item.erase(0, 1);
        cols.push_back(item);
        q = comma + 1;
    }
    const KeyInfo* key = nullptr;
    // The constraint is the first key whose column list matches the parsed columns in count and
    // order, compared case-insensitively.
    for (const auto& k : t.keys) {
        if (k.columns.size() != cols.size()) continue;
        bool same = true;
        for (size_t i = 0; i < cols.size() && same; ++i) same = iequals(k.columns[i], cols[i]);
        if (same) { key = &k; break; }
    }
    std::string vals;
    for (size_t i = 0; i < cols.size(); ++i) {
        // Values are looked up by lowercased column name. A column with no supplied value prints
        // as "?".
        auto it = keyValues.find(lower(cols[i]));
        vals += (i ? ", " : "") + (it == keyValues.end() ? std::string("?") : keyText(it->second));
    }
    // Base and temp tables are both named "dbo.<name>", and table variables by their bare name.
    std::string obj = t.kind == TableInfo::Base ? "dbo." + t.name : t.kind == TableInfo::Temp ? "dbo." + t.name : t.name;
    // Primary and unique key constraints raise 2627. Any other matched key, or no match at all,
    // raises 2601 as a unique index, with "?" as the index name when nothing matched.
    if (key && (key->kind == 'P' || key->kind == 'U'))
        throw SqlError(2627, std::string("Violation of ") + (key->kind == 'P' ? "PRIMARY KEY" : "UNIQUE KEY") +
                                 " constraint '" + key->name + "'. Cannot insert duplicate key in object '" + obj +
                                 "'. The duplicate key value is (" + vals + ").",
                       Abort::Statement, 14, 1);
    throw SqlError(2601, "Cannot insert duplicate key row in object '" + obj + "' with unique index '" +
                             (key ? key->name : std::string("?")) + "'. The duplicate key value is (" + vals + ").",
                   Abort::Statement, 14, 1);
}

void SessionImpl::insertRows(TableInfo& t, const std::vector<int>& targetCols,
                             const std::vector<std::vector<TypedValue>>& rows, const char* stmtKind) {
    // Computed columns are left out of the INSERT. phys maps parameter position k+1 back to column
    // index phys[k].
    std::vector<size_t> phys;
    std::string names, marks;
    for (size_t i = 0; i < t.columns.size(); ++i) {
        if (t.columns[i].computed) continue;
        phys.push_back(i);
        names += (names.empty() ? "" : ",") + Translator::quote(t.columns[i].name);
        // Parameters are numbered, giving "?1,?2,?3" for three stored columns.
        marks += (marks.empty() ? "?" : ",?") + std::to_string(phys.size());
    }
    std::string sql = "INSERT INTO " + t.qualified() + " (" + names + ") VALUES (" + marks + ")";
    bool explicitIdentity = false;
    // The identity value counts as explicit when the caller's target list includes the identity
    // column.
    for (int c : targetCols)
        if (c == t.identityCol) explicitIdentity = true;
    Value lastIdentity;
    // Every row runs inside one statement savepoint, so a failure on any row rolls back the rows
    // already inserted by this call.
    statementSavepoint();
    try {
        for (const auto& row : rows) {
            // vals and given are indexed by table column. Entry k of a row belongs to
            // targetCols[k].
            std::vector<Value> vals(t.columns.size());
            std::vector<bool> given(t.columns.size(), false);
            for (size_t k = 0; k < targetCols.size(); ++k) {
                ColInfo& col = t.columns[static_cast<size_t>(targetCols[k])];
                const TypedValue& tv = row[k];
                // DEFAULT and NULL are both refused for an identity column with 339. Any other
                // DEFAULT uses the column default, and storeValue then applies the NOT NULL and
                // length checks.
                if (tv.isDefault) {
                    if (col.identity)
                        throw SqlError(339, "DEFAULT or NULL are not allowed as explicit identity values.", Abort::Statement);
                    TypedValue d;
                    d.value = defaultValue(col);
                    d.type = col.type;
                    vals[static_cast<size_t>(targetCols[k])] = storeValue(d, col, t, stmtKind);
                } else {
                    if (col.identity && tv.value.isNull())
                        throw SqlError(339, "DEFAULT or NULL are not allowed as explicit identity values.", Abort::Statement);
                    vals[static_cast<size_t>(targetCols[k])] = storeValue(tv, col, t, stmtKind);
                }
                given[static_cast<size_t>(targetCols[k])] = true;
            }
            // Columns not given take a fresh identity value or their default. A NOT NULL column
            // without a default fails in storeValue with 515.
            for (size_t i = 0; i < t.columns.size(); ++i) {
                if (given[i] || t.columns[i].computed) continue;
                ColInfo& col = t.columns[i];
                if (col.identity) {
                    vals[i] = Value::integer(nextIdentity(t));
                } else {
                    TypedValue d;
                    d.value = defaultValue(col);
                    d.type = col.type;
                    vals[i] = storeValue(d, col, t, stmtKind);
                }
            }
            if (t.identityCol >= 0) {
                lastIdentity = vals[static_cast<size_t>(t.identityCol)];
                // Explicit identity values move the counter so that later generated values do not
                // fall behind: the engine is told for base tables, and the local counter is raised
                // to the highest value seen. With a local counter at 5, an explicit 9 sets it to
                // 9, while an explicit 3 leaves it at 5.
                if (explicitIdentity && lastIdentity.kind == Value::Kind::Int) {
                    const ColInfo& ic = t.columns[static_cast<size_t>(t.identityCol)];
                    if (t.kind == TableInfo::Base) {
                        eng_.observeIdentity(t.dbName, t.objectId, lastIdentity.i, ic.step, [&]() -> std::optional<int64_t> {
                            auto rows = query("SELECT max(" + Translator::quote(ic.name) + ") FROM " + t.qualified());
                            if (rows.empty() || rows[0][0].isNull()) return std::nullopt;
                            return rows[0][0].i;
                        });
                    } else {
                        if (!t.localIdentity) t.localIdentity = std::make_shared<int64_t>(0);
                        if (!t.localIdentityUsed || lastIdentity.i > *t.localIdentity) *t.localIdentity = lastIdentity.i;
                        t.localIdentityUsed = true;
                    }
                }
            }
            // The statement is prepared and bound again for each row, using the SQLite storage
            // class of each Value.
            sqlite3_stmt* st = prepare(sql);
            for (size_t k = 0; k < phys.size(); ++k) {
                const Value& v = vals[phys[k]];
                int idx = static_cast<int>(k + 1);
                switch (v.kind) {
                case Value::Kind::Null: sqlite3_bind_null(st, idx); break;
                case Value::Kind::Int: sqlite3_bind_int64(st, idx, v.i); break;
                case Value::Kind::Real: sqlite3_bind_double(st, idx, v.r); break;
                case Value::Kind::Text: sqlite3_bind_text(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
                case Value::Kind::Blob: sqlite3_bind_blob(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
                }
            }
            int rc = sqlite3_step(st);
            // The error text is read before release. Unique and primary key failures are turned
            // into 2627 or 2601 from the row's values, and any other code goes through
            // sqliteError.
            if (rc != SQLITE_DONE) {
                std::string msg = sqlite3_errmsg(db_);
                release(st);
                if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
                    std::map<std::string, Value> kv;
                    // The key-value map covers every column of the failing row, keyed by
                    // lowercased name, so uniqueViolation can pick out the key columns.
                    for (size_t i = 0; i < t.columns.size(); ++i) kv[lower(t.columns[i].name)] = vals[i];
                    uniqueViolation(t, msg, kv);
                }
                sqliteError(rc, msg);
            }
            release(st);
            // Cancellation is checked after each inserted row, inside the savepoint, so a cancel
            // rolls back the whole statement.
            checkCancel();
        }
    } catch (...) {
        releaseSavepoint(false);
        throw;
    }
    releaseSavepoint(true);
    // The session identity and the current frame's scope identity change only when this call
    // generated identity values, and they take the last row's value.
    if (!lastIdentity.isNull() && !explicitIdentity) {
        identity_ = lastIdentity;
        if (!frames_.empty()) frames_.back().scopeIdentity = lastIdentity;
    }
    // rowcount_ is the number of rows handed in. A DEFAULT VALUES insert counts as one row.
    rowcount_ = static_cast<int64_t>(rows.size());
}

void SessionImpl::execInsert(const Stmt& s) {
    // A WITH clause is carried only into an INSERT ... SELECT. With VALUES or EXEC it is refused.
    if (!s.ctes.empty() && !s.select) notSupported("WITH before INSERT ... VALUES");
    TablePtr tp = resolveTable(s.target, true);
    TableInfo& t = *tp;
    if (t.kind == TableInfo::Catalog || t.kind == TableInfo::View)
        throw SqlError(4406, "Update or insert of view or function '" + t.name + "' failed because it contains a derived or constant field.",
                       Abort::Statement);
    // IDENTITY_INSERT is stored as a lowercased table name and compared against this table's
    // lowercased name.
    bool identityInsert = !identityInsert_.empty() && identityInsert_ == lower(t.name);
    std::vector<int> target;
    if (!s.columns.empty()) {
        // The listed columns are checked in order: unknown name (207), repeated column (264),
        // identity without IDENTITY_INSERT (544), then computed column (271).
        for (const auto& c : s.columns) {
            int idx = t.findColumn(c);
            if (idx < 0) throw SqlError(207, "Invalid column name '" + c + "'.", Abort::Scope, 16, 1);
            for (int prev : target)
                if (prev == idx)
                    throw SqlError(264, "The column name '" + c + "' is specified more than once in the SET clause or column list of an INSERT. A column cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is updated only once. If this statement updates or inserts columns into a view, column aliasing can conceal the duplication in your code.",
                                   Abort::Batch, 16);
            if (t.columns[static_cast<size_t>(idx)].identity && !identityInsert)
                throw SqlError(544, "Cannot insert explicit value for identity column in table '" + t.name +
                                        "' when IDENTITY_INSERT is set to OFF.",
                               Abort::Statement, 16, 1);
            if (t.columns[static_cast<size_t>(idx)].computed)
                throw SqlError(271, "The column \"" + c + "\" cannot be modified because it is either a computed column or is the result of a UNION operator.",
                               Abort::Batch);
            target.push_back(idx);
        }
    } else {
        // With no column list, every stored column except the identity column is targeted. Turning
        // IDENTITY_INSERT on then requires an explicit list, except for DEFAULT VALUES.
        for (size_t i = 0; i < t.columns.size(); ++i) {
            if (t.columns[i].computed) continue;
            if (t.columns[i].identity) {
                if (identityInsert && !s.defaultValues)
                    throw SqlError(545, "Explicit value must be specified for identity column in table '" + t.name +
                                            "' either when IDENTITY_INSERT is set to ON or when a replication user is inserting into a NOT FOR REPLICATION identity column.",
                                   Abort::Statement);
                continue;
            }
            target.push_back(static_cast<int>(i));
        }
    }
    // With IDENTITY_INSERT on, an explicit column list must contain the identity column.
    if (identityInsert && t.identityCol >= 0 && !s.columns.empty()) {
        bool has = false;
        for (int c : target) has = has || c == t.identityCol;
        if (!has)
            throw SqlError(545, "Explicit value must be specified for identity column in table '" + t.name +
                                    "' either when IDENTITY_INSERT is set to ON or when a replication user is inserting into a NOT FOR REPLICATION identity column.",
                           Abort::Statement);
    }
    std::vector<std::vector<TypedValue>> rows;
    // DEFAULT VALUES inserts one row with no targets, so insertRows fills every column from
    // identity or defaults.
    if (s.defaultValues) {
        target.clear();
        rows.emplace_back();
    } else if (!s.values.empty()) {
        // Every VALUES row is checked for width before any expression is evaluated. With no column
        // list any mismatch is 213. With a list, too few values is 109 and too many is 110.
        for (const auto& vr : s.values) {
            if (vr.size() != target.size() && s.columns.empty())
                throw SqlError(213, "Column name or number of supplied values does not match table definition.",
                               Abort::Batch, 16);
            if (vr.size() < target.size())
                throw SqlError(109, "There are more columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement.",
                               Abort::Batch, 15);
            if (vr.size() > target.size()) {
                if (s.columns.empty())
                    throw SqlError(213, "Column name or number of supplied values does not match table definition.",
                                   Abort::Batch, 16);
                throw SqlError(110, "There are fewer columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement.",
                               Abort::Batch, 15);
            }
        }
        for (const auto& vr : s.values) {
            std::vector<TypedValue> row;
            row.reserve(vr.size());
            for (const auto& e : vr) row.push_back(eval(*e));
            rows.push_back(std::move(row));
        }
    } else if (s.select) {
        Translator tr(*this);
        // The statement's CTEs are copied onto a copy of the SELECT so the translator sees them.
        Select sel = *s.select;
        if (!s.ctes.empty()) sel.ctes = s.ctes;
        SelectOut out = tr.select(sel, nullptr);
        if (out.assigns)
            throw SqlError(141, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.",
                           Abort::Batch);
        // The select list must match the target width: 213 without a column list, 120 when it is
        // shorter, 121 when it is longer.
        if (out.cols.size() != target.size()) {
            if (s.columns.empty())
                throw SqlError(213, "Column name or number of supplied values does not match table definition.", Abort::Batch);
            if (out.cols.size() < target.size())
                throw SqlError(120, "The select list for the INSERT statement contains fewer items than the insert list. The number of SELECT values must match the number of INSERT columns.",
                               Abort::Batch, 15);
            throw SqlError(121, "The select list for the INSERT statement contains more items than the insert list. The number of SELECT values must match the number of INSERT columns.",
                           Abort::Batch, 15);
        }
        // All source rows are read into memory before inserting, and each value keeps the type of
        // its select-list column.
        auto raw = query(out.sql, tr.binds);
        rows.reserve(raw.size());
        for (auto& r : raw) {
            std::vector<TypedValue> row;
            for (size_t i = 0; i < r.size(); ++i) {
                TypedValue tv;
                tv.value = std::move(r[i]);
                tv.type = out.cols[i].type;
                row.push_back(std::move(tv));
            }
            rows.push_back(std::move(row));
        }
    } else if (s.execSource) {
        // Result sets sent by the executed code are redirected into cap through sendResult. The
        // previous capture is restored on both the success and the error path, so nested INSERT
        // ... EXEC keeps its own buffer.
        Capture cap;
        cap.active = true;
        Capture* saved = capture_;
        capture_ = &cap;
        try {
            if (s.execSource->kind == Stmt::ExecDynamic) execDynamic(*s.execSource);
            else execExec(*s.execSource);
        } catch (...) {
            capture_ = saved;
            throw;
        }
        capture_ = saved;
        // The width is checked only when some result set was produced. With none, no rows are
        // inserted.
        if (!cap.columns.empty() && cap.columns.size() != target.size())
            throw SqlError(213, "Column name or number of supplied values does not match table definition.", Abort::Batch);
        for (auto& r : cap.rows) {
            std::vector<TypedValue> row;
            for (size_t i = 0; i < r.size(); ++i) {
                TypedValue tv;
                tv.value = std::move(r[i]);
                tv.type = cap.columns[i].type;
                row.push_back(std::move(tv));
            }
            rows.push_back(std::move(row));
        }
    }
    // TOP is applied after every source row has been produced, by truncating the list. A negative
    // count, or one at or above the row count, keeps all rows.
    if (s.top) {
        TypedValue tv = eval(*s.top);
        int64_t n = convertValue(tv.value, tv.type, makeType(TypeId::BigInt), ConvMode::Implicit).i;
        if (n >= 0 && static_cast<size_t>(n) < rows.size()) rows.resize(static_cast<size_t>(n));
    }
    insertRows(t, target, rows, "INSERT");
    rowsDone(CMD_INSERT, static_cast<int64_t>(rows.size()));
}

// ---- UPDATE and DELETE ---------------------------------------------------------------

namespace {

// Describes the table being changed by UPDATE or DELETE. simple is true only when there was no
// FROM clause, in which case from holds just the target with its alias.
struct Target {
    TablePtr table;
    std::string alias;  // SQLite alias of the target inside the FROM clause
    std::string from;
    bool simple = true;
};

}  // namespace

// Translates the FROM sources into sc and finds which one is the target. When nothing matches, the
// target is cross-joined as an extra source.
static Target findTarget(SessionImpl& s, Translator& tr, Scope& sc, const ObjectName& name,
                         const std::vector<TableRefPtr>& from) {
    Target t;
    // With no FROM the target is the only source, under an alias generated by the translator.
    if (from.empty()) {
        t.table = s.resolveTable(name, true);
        Source src = tr.sourceForTable(t.table, "");
        t.alias = src.sqlAlias;
        t.from = t.table->qualified() + " AS " + Translator::quote(src.sqlAlias);
        sc.sources.push_back(src);
        return t;
    }
    t.simple = false;
    std::string sql;
    // Each FROM item is translated into sc and the pieces are joined with commas.
    for (size_t i = 0; i < from.size(); ++i) {
        std::string part;
        tr.tableSource(*from[i], sc, part, "");
        sql += (i ? ", " : "") + part;
    }
    // the target is a source of the FROM clause, by alias or by name
    if (name.db.empty() && name.schema.empty()) {
        for (const auto& src : sc.sources) {
            // A source matches when its alias equals the target name, or when it has no alias and
            // its table name equals the target name, compared case-insensitively.
            bool match = iequals(src.alias, name.name) || (src.alias.empty() && iequals(src.tableName, name.name));
            if (match) {
                ObjectName real;
                real.name = src.tableName.empty() ? name.name : src.tableName;
                // find the table behind the source
                for (const auto& ref : from) {
                    // Searches the join tree depth first, left side before right, for a named
                    // reference that has the matching alias or unaliased name. That reference
                    // gives the real table to change.
                    std::function<const TableRef*(const TableRef&)> walk = [&](const TableRef& r) -> const TableRef* {
                        if (r.kind == TableRef::Join) {
                            if (auto x = walk(*r.left)) return x;
                            return walk(*r.right);
                        }
                        if (r.kind == TableRef::Named &&
                            (iequals(r.alias, name.name) || (r.alias.empty() && iequals(r.name.name, name.name))))
                            return &r;
                        return nullptr;
                    };
                    if (const TableRef* r = walk(*ref)) {
                        t.table = s.resolveTable(r->name, true);
                        break;
                    }
                }
                // When no named reference is found, the search stops and the target falls through
                // to being joined as a new source.
                if (!t.table) break;
                t.alias = src.sqlAlias;
                t.from = sql;
                return t;
            }
        }
    }
    // not in FROM: it joins the sources
    t.table = s.resolveTable(name, true);
    Source src = tr.sourceForTable(t.table, "");
    t.alias = src.sqlAlias;
    sc.sources.push_back(src);
    t.from = sql + ", " + t.table->qualified() + " AS " + Translator::quote(src.sqlAlias);
    return t;
}

// Checks names and expressions by translating them without running anything. Statements it does
// not handle pass unchecked.
void SessionImpl::validateStatement(const Stmt& s) {
    switch (s.kind) {
    case Stmt::SelectStmt: {
        Translator tr(*this);
        tr.select(*s.select, nullptr);
        return;
    }
    case Stmt::Insert: {
        // A table that cannot be resolved yet passes without error. Column names are not checked
        // for catalog tables.
        TablePtr t = resolveTable(s.target, false, false);
        if (!t) return;
        for (const auto& c : s.columns)
            if (t->kind != TableInfo::Catalog && t->findColumn(c) < 0)
                throw SqlError(207, "Invalid column name '" + c + "'.", Abort::Batch, 16, 1);
        if (s.select) {
            Translator tr(*this);
            Select sel = *s.select;
            if (!s.ctes.empty()) sel.ctes = s.ctes;
            tr.select(sel, nullptr);
        }
        return;
    }
    case Stmt::Update:
    case Stmt::Delete: {
        // UPDATE and DELETE with CTEs are not checked here. SET targets starting with "@" are
        // variables, so no column check applies to them.
        if (!s.ctes.empty()) return;
        Translator tr(*this);
        Scope sc;
        Target tg = findTarget(*this, tr, sc, s.target, s.from);
        for (size_t i = 0; i < s.sets.size(); ++i) {
            const auto& parts = s.sets[i].first;
            if (!parts.empty() && !parts[0].empty() && parts[0][0] == '@') continue;
            if (tg.table->findColumn(parts.back()) < 0)
                throw SqlError(207, "Invalid column name '" + parts.back() + "'.", Abort::Batch, 16, 1);
            // DEFAULT values have no expression to translate.
            if (s.sets[i].second->kind != Expr::Default) tr.expr(*s.sets[i].second, &sc);
        }
        if (s.where) tr.predicate(*s.where, &sc);
        return;
    }
    default:
        return;
    }
}

void SessionImpl::execUpdate(const Stmt& s) {
    if (!s.ctes.empty()) notSupported("WITH before UPDATE");
    Translator tr(*this);
    Scope sc;
    Target tg = findTarget(*this, tr, sc, s.target, s.from);
    TableInfo& t = *tg.table;
    if (t.kind == TableInfo::Catalog || t.kind == TableInfo::View)
        throw SqlError(4406, "Update or insert of view or function '" + t.name + "' failed because it contains a derived or constant field.",
                       Abort::Statement);
    // Each entry pairs the target column name with the SQL that computes its stored value. setCols
    // holds the column indexes so repeats can be found.
    std::vector<std::pair<std::string, std::string>> sets;  // column, value SQL
    std::vector<int> setCols;
    for (size_t i = 0; i < s.sets.size(); ++i) {
        const auto& parts = s.sets[i].first;
        if (!parts.empty() && !parts[0].empty() && parts[0][0] == '@') notSupported("Assigning variables in UPDATE");
        const std::string& colName = parts.back();
        int idx = t.findColumn(colName);
        if (idx < 0) throw SqlError(207, "Invalid column name '" + colName + "'.", Abort::Scope, 16, 1);
        ColInfo& col = t.columns[static_cast<size_t>(idx)];
        // Identity columns cannot be updated (8102), and computed columns cannot be modified
        // (271).
        if (col.identity) throw SqlError(8102, "Cannot update identity column '" + col.name + "'.", Abort::Statement, 16, 1);
        if (col.computed)
            throw SqlError(271, "The column \"" + col.name + "\" cannot be modified because it is either a computed column or is the result of a UNION operator.",
                           Abort::Batch);
        TExpr v;
        const Expr& e = *s.sets[i].second;
        // DEFAULT is evaluated once here and bound as a constant, so every updated row receives
        // the same value.
        if (e.kind == Expr::Default) {
            Value d = defaultValue(col);
            v.sql = tr.bind(d);
            v.type = col.type;
            v.isNull = d.isNull();
        } else if (s.setOps[i] != "=") {
            Expr bin;
            bin.kind = Expr::Binary;
            bin.op = s.setOps[i].substr(0, 1);
            bin.line = e.line;
            auto colRef = std::make_shared<Expr>();
            colRef->kind = Expr::Column;
            colRef->parts = parts;
            bin.args = {colRef, s.sets[i].second};
            v = tr.expr(bin, &sc);
        } else {
            v = tr.expr(e, &sc);
        }
        // Wraps the value in a qv_store call. It passes the value's type id, the column's type
        // arguments, a nullability flag of 1 or 0, the table and column names for messages, and
        // 'UPDATE' as the statement kind.
        std::string store = "qv_store(" + v.sql + "," + std::to_string(static_cast<int>(v.type.id)) + "," +
                            typeArgs(col.type) + "," + (col.nullable ? "1" : "0") + "," +
                            Translator::literal(tableForMessage(t)) + "," + Translator::literal(col.name) + ",'UPDATE')";
        // The repeated-column check runs only after the column's value has been translated.
        for (int prev : setCols)
            if (prev == idx)
                throw SqlError(264, "The column name '" + col.name + "' is specified more than once in the SET clause or column list of an INSERT. A column cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is updated only once. If this statement updates or inserts columns into a view, column aliasing can conceal the duplication in your code.",
                               Abort::Batch);
        setCols.push_back(idx);
        sets.push_back({col.name, store});
    }
    std::string where = s.where ? tr.predicate(*s.where, &sc).sql : std::string();
    std::string limit;
    if (s.top) limit = " LIMIT " + tr.expr(*s.top, nullptr).sql;
    std::string sql;
    // Without FROM or TOP, a direct UPDATE with the alias used by the translated expressions is
    // enough.
    if (tg.simple && limit.empty()) {
        sql = "UPDATE " + t.qualified() + " AS " + Translator::quote(tg.alias) + " SET ";
        for (size_t i = 0; i < sets.size(); ++i)
            sql += (i ? ", " : "") + Translator::quote(sets[i].first) + " = " + sets[i].second;
        if (!where.empty()) sql += " WHERE " + where;
    } else {
        // Otherwise the target rowids and new values are computed in a subquery over the full
        // FROM, WHERE and LIMIT. The UPDATE then joins back on rowid, so TOP limits the rows
        // chosen and joined columns are visible to the SET expressions.
        std::string inner = "SELECT " + Translator::quote(tg.alias) + ".rowid AS qv_rid";
        for (size_t i = 0; i < sets.size(); ++i) inner += ", " + sets[i].second + " AS qv_v" + std::to_string(i);
        inner += " FROM " + tg.from;
        if (!where.empty()) inner += " WHERE " + where;
        inner += limit;
        sql = "UPDATE " + t.qualified() + " AS qv_tgt SET ";
        for (size_t i = 0; i < sets.size(); ++i)
            sql += (i ? ", " : "") + Translator::quote(sets[i].first) + " = qv_q.qv_v" + std::to_string(i);
        sql += " FROM (" + inner + ") AS qv_q WHERE qv_tgt.rowid = qv_q.qv_rid";
    }
    sqlite3_stmt* st = prepare(sql);
    bindValues(st, tr.binds);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        std::string msg = sqlite3_errmsg(db_);
        release(st);
        if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
            // the statement is undone: work out which new key collides, for the message
            std::map<std::string, Value> kv;
            try {
                // The probe recomputes each selected row as it would look after the update: rowid
                // first, then every column in table order, using the SET expression where one
                // exists.
                std::string probe = "SELECT " + Translator::quote(tg.alias) + ".rowid";
                for (const auto& c : t.columns) {
                    std::string value = Translator::quote(tg.alias) + "." + Translator::quote(c.name);
                    for (const auto& set : sets)
                        if (iequals(set.first, c.name)) value = set.second;
                    probe += ", " + value;
                }
                probe += " FROM " + tg.from + (where.empty() ? "" : " WHERE " + where) + limit;
                auto changed = query(probe, tr.binds);
                std::set<int64_t> changedIds;
                for (const auto& r : changed) changedIds.insert(r[0].i);
                // Reads every row of the table with rowid first. Index 0 is the rowid, so table
                // column i sits at index i+1 in both result sets.
                auto unchanged = query("SELECT rowid, * FROM " + t.qualified());
                auto keyOf = [&](const std::vector<Value>& r, const std::vector<std::string>& cols) {
                    std::string k;
                    for (const auto& c : cols) {
                        const Value& v = r[static_cast<size_t>(t.findColumn(c)) + 1];
                        // A key is the lowercased text of each key column with a separator, and
                        // NULL gets a marker of its own. Rows that differ only in letter case
                        // therefore share a key.
                        k += lower(v.isNull() ? std::string("\x01") : valueToText(v, typeOfValue(v))) + "\x1f";
                    }
                    return k;
                };
                // For each key other than kind 'N', rows left alone are counted first, then the
                // updated rows are added. The first updated row whose key count goes past 1
                // supplies the reported values. Example: an untouched row with a=1 and an updated
                // row whose new a is 1 give a count of 2, so that updated row is reported.
                for (const auto& key : t.keys) {
                    if (key.kind == 'N') continue;
                    std::map<std::string, int> seen;
                    for (const auto& r : unchanged)
                        if (!changedIds.count(r[0].i)) ++seen[keyOf(r, key.columns)];
                    for (const auto& r : changed) {
                        if (++seen[keyOf(r, key.columns)] > 1) {
                            for (size_t i = 0; i < t.columns.size(); ++i) kv[lower(t.columns[i].name)] = r[i + 1];
                            break;
                        }
                    }
                    if (!kv.empty()) break;
                }
            } catch (const SqlError&) {
            }
            // If the probe failed or found no collision, kv is empty and the message shows "?" for
            // each value.
            uniqueViolation(t, msg, kv);
        }
        sqliteError(rc, msg);
    }
    // The row count is read before the statement is released.
    int64_t n = sqlite3_changes(db_);
    release(st);
    rowsDone(CMD_UPDATE, n);
}

void SessionImpl::execDelete(const Stmt& s) {
    if (!s.ctes.empty()) notSupported("WITH before DELETE");
    Translator tr(*this);
    Scope sc;
    Target tg = findTarget(*this, tr, sc, s.target, s.from);
    TableInfo& t = *tg.table;
    // Views and catalog tables raise 4405 for DELETE, while INSERT and UPDATE raise 4406.
    if (t.kind == TableInfo::Catalog || t.kind == TableInfo::View)
        throw SqlError(4405, "View or function '" + t.name + "' is not updatable because the modification affects multiple base tables.",
                       Abort::Statement);
    std::string where = s.where ? tr.predicate(*s.where, &sc).sql : std::string();
    std::string limit;
    if (s.top) limit = " LIMIT " + tr.expr(*s.top, nullptr).sql;
    std::string sql;
    if (tg.simple && limit.empty()) {
        sql = "DELETE FROM " + t.qualified() + " AS " + Translator::quote(tg.alias);
        if (!where.empty()) sql += " WHERE " + where;
    } else {
        // With FROM or TOP, the rows to delete are chosen by rowid from a subquery over the full
        // FROM, WHERE and LIMIT.
        sql = "DELETE FROM " + t.qualified() + " WHERE rowid IN (SELECT " + Translator::quote(tg.alias) + ".rowid FROM " +
              tg.from + (where.empty() ? "" : " WHERE " + where) + limit + ")";
    }
    sqlite3_stmt* st = prepare(sql);
    bindValues(st, tr.binds);
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) failStep(st, rc);
    int64_t n = sqlite3_changes(db_);
    release(st);
    rowsDone(CMD_DELETE, n);
}

void SessionImpl::execTruncate(const Stmt& s) {
    TablePtr t = resolveTable(s.target, true);
    if (t->kind == TableInfo::Base) {
        // TRUNCATE is refused (4712) when a foreign key of another table references this base
        // table. A key whose table id equals this table's own id does not block it.
        auto refs = query("SELECT name FROM \"" + t->schema + "\".__fks WHERE ref_table = ?1 AND table_id <> ?2",
                          {Value::text(t->name), Value::integer(t->objectId)});
        if (!refs.empty())
            throw SqlError(4712, "Cannot truncate table '" + t->name +
                                     "' because it is being referenced by a FOREIGN KEY constraint.",
                           Abort::Statement);
    }
    // Rows are removed with a plain DELETE of every row in the same transaction.
    exec("DELETE FROM " + t->qualified());
    // The base table's counter is dropped from the engine. For other tables, clearing
    // localIdentityUsed makes the next nextIdentity call restart one step below the seed.
    if (t->kind == TableInfo::Base) eng_.forgetIdentity(t->dbName, t->objectId);
    else t->localIdentityUsed = false;
    // the next identity starts at the seed again
    if (t->kind == TableInfo::Base && t->identityCol >= 0) {
        const ColInfo& c = t->columns[static_cast<size_t>(t->identityCol)];
        eng_.nextIdentity(t->dbName, t->objectId, c.seed, c.step, [] { return std::optional<int64_t>(); });
        eng_.forgetIdentity(t->dbName, t->objectId);
    }
    // Only rowcount_ is set here, so no DONE token is sent.
    rowcount_ = 0;
}

}  // namespace tsrv

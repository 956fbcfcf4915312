#include "Translator.h"

#include "FunctionTyping.h"
#include "Lexer.h"

#include <cstdio>
#include <functional>
#include <set>

namespace tsrv {

namespace {

std::string typeArgs(const SqlType& t) {
    return std::to_string(static_cast<int>(t.id)) + "," + std::to_string(t.length) + "," +
           std::to_string(t.precision) + "," + std::to_string(t.scale);
}

bool isText(const SqlType& t) { return isStringType(t.id); }

SqlType intType() { return makeType(TypeId::Int); }

std::string joinNames(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) s += ".";
        s += parts[i];
    }
    return s;
}

}  // namespace

SqlType commonType(const SqlType& a, const SqlType& b) {
    if (isText(a) && isText(b)) {
        SqlType t = typePrecedence(a.id) >= typePrecedence(b.id) ? a : b;
        if (a.length < 0 || b.length < 0) t.length = -1;
        else t.length = std::max(a.length, b.length);
        if (t.id == TypeId::Char || t.id == TypeId::NChar) {
            if (a.id != b.id || a.length != b.length)
                t.id = isNationalType(t.id) ? TypeId::NVarChar : TypeId::VarChar;
        }
        return t;
    }
    if (a.id == TypeId::Decimal && b.id == TypeId::Decimal) {
        int scale = std::max(a.scale, b.scale);
        int whole = std::max(a.precision - a.scale, b.precision - b.scale);
        return makeType(TypeId::Decimal, 0, std::min(38, whole + scale), scale);
    }
    return typePrecedence(a.id) >= typePrecedence(b.id) ? a : b;
}

TExpr capText(TExpr t) {
    if (!isText(t.type) || t.type.length < 0) return t;
    int cap = isNationalType(t.type.id) ? 4000 : 8000;
    if (t.type.length >= cap) {
        t.type.length = cap;
        t.sql = "qv_left(" + t.sql + "," + std::to_string(cap) + ")";
    }
    return t;
}

std::string Translator::quote(const std::string& ident) {
    std::string s = "\"";
    for (char c : ident) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

std::string Translator::literal(const std::string& text) {
    std::string s = "'";
    for (char c : text) {
        if (c == '\'') s += '\'';
        s += c;
    }
    return s + "'";
}

std::string Translator::collate(const TExpr& e) {
    if (isText(e.type) && !e.isNull) return "(" + e.sql + ") COLLATE QV_CI";
    return e.sql;
}

std::string Translator::bind(const Value& v) {
    binds.push_back(v);
    return "?" + std::to_string(binds.size());
}

const Translator::CteDef* Translator::findCte(const std::string& name) const {
    std::string key = lower(name);
    for (auto it = ctes_.rbegin(); it != ctes_.rend(); ++it) {
        auto f = it->find(key);
        if (f != it->end()) return &f->second;
    }
    return nullptr;
}

// ---- conversions ---------------------------------------------------------

TExpr Translator::castTo(const TExpr& e, const SqlType& to, bool tryMode, int style) {
    TExpr r;
    r.type = to;
    r.aggregate = e.aggregate;
    if (e.isNull) {
        r.sql = "NULL";
        r.isNull = false;
        return r;
    }
    r.sql = "qv_cast(" + e.sql + "," + std::to_string(static_cast<int>(e.type.id)) + "," + typeArgs(to) + "," +
            std::to_string(style) + "," + (tryMode ? "1" : "0") + "," + std::to_string(e.type.scale) + ")";
    return r;
}

TExpr Translator::convert(const TExpr& e, const SqlType& to, bool explicitCast, int style) {
    if (e.isNull) {
        TExpr r = e;
        r.type = to;
        return r;
    }
    if (e.type.id == to.id) {
        bool sameLen = e.type.length == to.length || (isText(to) && to.length < 0) ||
                       (isText(to) && e.type.length >= 0 && to.length >= e.type.length && to.id != TypeId::Char &&
                        to.id != TypeId::NChar);
        if (!isText(to) && !isBinaryType(to.id) && to.id != TypeId::Decimal) {
            TExpr r = e;
            r.type = to;
            return r;
        }
        if (to.id == TypeId::Decimal && e.type.scale == to.scale && e.type.precision <= to.precision) {
            TExpr r = e;
            r.type = to;
            return r;
        }
        if ((isText(to) || isBinaryType(to.id)) && sameLen) {
            TExpr r = e;
            r.type = to;
            return r;
        }
    }
    // integers widen without a check
    if (isIntegerType(e.type.id) && isIntegerType(to.id) && e.type.id != TypeId::Bit && to.id != TypeId::Bit &&
        typePrecedence(to.id) >= typePrecedence(e.type.id)) {
        TExpr r = e;
        r.type = to;
        return r;
    }
    (void)explicitCast;
    return castTo(e, to, false, style);
}

// ---- names -----------------------------------------------------------------

TExpr Translator::column(const Expr& e, Scope* sc) {
    const auto& parts = e.parts;
    std::string colName = parts.back();
    for (Scope* s = sc; s; s = s->parent) {
        // ORDER BY may name a select-list column
        if (s->inOrderBy && parts.size() == 1) {
            for (auto& on : s->outputNames) {
                if (iequals(on.first, colName)) {
                    TExpr r;
                    r.sql = quote(on.second);
                    // type is filled by the caller through the output list
                    r.columnName = colName;
                    return r;
                }
            }
        }
        const Source* found = nullptr;
        const SrcCol* fcol = nullptr;
        int matches = 0;
        for (const Source& src : s->sources) {
            if (parts.size() >= 2) {
                const std::string& q = parts[parts.size() - 2];
                bool ok = src.alias.empty() ? iequals(src.tableName, q) : iequals(src.alias, q);
                if (!ok) continue;
            }
            for (const SrcCol& c : src.cols) {
                if (iequals(c.name, colName)) {
                    if (!found || found != &src) ++matches;
                    found = &src;
                    fcol = &c;
                    break;
                }
            }
        }
        if (matches > 1) throw SqlError(209, "Ambiguous column name '" + colName + "'.", Abort::Scope, 16);
        if (found) {
            TExpr r;
            r.sql = quote(found->sqlAlias) + "." + quote(fcol->sqlName);
            r.type = fcol->type;
            r.nullable = fcol->nullable;
            r.identity = fcol->identity;
            r.columnName = colName;
            return r;
        }
        if (parts.size() >= 2) {
            // a qualifier that names a source of this scope stops the search
            const std::string& q = parts[parts.size() - 2];
            for (const Source& src : s->sources) {
                bool ok = src.alias.empty() ? iequals(src.tableName, q) : iequals(src.alias, q);
                if (ok) throw SqlError(207, "Invalid column name '" + colName + "'.", Abort::Scope, 16);
            }
        }
    }
    if (parts.size() >= 2)
        throw SqlError(4104, "The multi-part identifier \"" + joinNames(parts) + "\" could not be bound.",
                       Abort::Scope, 16);
    throw SqlError(207, "Invalid column name '" + colName + "'.", Abort::Scope, 16);
}

Source Translator::sourceForTable(const TablePtr& t, const std::string& alias) {
    Source src;
    src.alias = alias;
    src.tableName = t->name;
    src.sqlAlias = newAlias();
    for (const ColInfo& c : t->columns) {
        SrcCol sc;
        sc.name = c.name;
        sc.sqlName = c.name;
        sc.type = c.type;
        sc.nullable = c.nullable;
        sc.identity = c.identity;
        src.cols.push_back(sc);
    }
    return src;
}

void Translator::tableSource(const TableRef& ref, Scope& sc, std::string& sql, const std::string& joinType) {
    (void)joinType;
    switch (ref.kind) {
    case TableRef::Join: {
        tableSource(*ref.left, sc, sql, "");
        size_t before = sc.sources.size();
        std::string right;
        tableSource(*ref.right, sc, right, "");
        if (ref.joinType == "LEFT" || ref.joinType == "FULL")
            for (size_t i = before; i < sc.sources.size(); ++i)
                for (auto& c : sc.sources[i].cols) c.nullable = true;
        if (ref.joinType == "RIGHT" || ref.joinType == "FULL")
            for (size_t i = 0; i < before; ++i)
                for (auto& c : sc.sources[i].cols) c.nullable = true;
        if (ref.joinType == "CROSS") {
            sql += " CROSS JOIN " + right;
        } else {
            TExpr on = predicate(*ref.on, &sc);
            std::string kw = ref.joinType == "INNER" ? " JOIN " : " " + ref.joinType + " JOIN ";
            sql += kw + right + " ON " + on.sql;
        }
        return;
    }
    case TableRef::Derived: {
        SelectOut d = derivedSelect(*ref.derived, sc.parent);
        Source src;
        src.alias = ref.alias;
        src.sqlAlias = newAlias();
        if (!ref.columnAliases.empty()) {
            if (ref.columnAliases.size() != d.cols.size())
                throw SqlError(8158, "'" + ref.alias + "' has more columns than were specified in the column list.",
                               Abort::Batch);
            for (size_t i = 0; i < d.cols.size(); ++i) d.cols[i].name = ref.columnAliases[i];
        }
        for (size_t i = 0; i < d.cols.size(); ++i) {
            if (d.cols[i].name.empty())
                throw SqlError(8155, "No column name was specified for column " + std::to_string(i + 1) + " of '" +
                                         ref.alias + "'.",
                               Abort::Batch);
            for (size_t k = 0; k < i; ++k)
                if (iequals(d.cols[k].name, d.cols[i].name))
                    throw SqlError(8156, "The column '" + d.cols[i].name + "' was specified multiple times for '" +
                                             ref.alias + "'.",
                                   Abort::Batch);
        }
        src.cols = d.cols;
        sql += "(" + d.sql + ") AS " + quote(src.sqlAlias);
        sc.sources.push_back(src);
        return;
    }
    case TableRef::Values: {
        Source src;
        src.alias = ref.alias;
        src.sqlAlias = newAlias();
        std::vector<SqlType> types;
        std::vector<std::vector<TExpr>> rows;
        for (const auto& row : ref.values) {
            std::vector<TExpr> r;
            for (const auto& e : row) r.push_back(expr(*e, sc.parent));
            if (!rows.empty() && r.size() != rows[0].size())
                throw SqlError(10709, "The number of columns for each row in a table value constructor must be the same.",
                               Abort::Batch);
            for (size_t i = 0; i < r.size(); ++i) {
                if (types.size() <= i) types.push_back(r[i].isNull ? intType() : r[i].type);
                else if (!r[i].isNull) types[i] = commonType(types[i], r[i].type);
            }
            rows.push_back(std::move(r));
        }
        std::string vals;
        for (size_t k = 0; k < rows.size(); ++k) {
            vals += k ? ",(" : "(";
            for (size_t i = 0; i < rows[k].size(); ++i) {
                if (i) vals += ",";
                vals += convert(rows[k][i], types[i]).sql;
            }
            vals += ")";
        }
        std::string inner = "SELECT ";
        for (size_t i = 0; i < types.size(); ++i) {
            SrcCol c;
            c.name = i < ref.columnAliases.size() ? ref.columnAliases[i] : "";
            c.sqlName = "c" + std::to_string(i);
            c.type = types[i];
            src.cols.push_back(c);
            if (i) inner += ",";
            inner += "column" + std::to_string(i + 1) + " AS " + quote(c.sqlName);
        }
        sql += "(" + inner + " FROM (VALUES " + vals + ")) AS " + quote(src.sqlAlias);
        sc.sources.push_back(src);
        return;
    }
    case TableRef::Named: {
        const ObjectName& n = ref.name;
        if (n.db.empty() && n.schema.empty()) {
            if (const CteDef* cte = findCte(n.name)) {
                Source src;
                src.alias = ref.alias;
                src.tableName = n.name;
                src.sqlAlias = newAlias();
                src.cols = cte->cols;
                sql += quote(cte->sqlName) + " AS " + quote(src.sqlAlias);
                sc.sources.push_back(src);
                return;
            }
        }
        TablePtr t = s_.resolveTable(n, false);
        if (t->kind == TableInfo::Catalog || t->kind == TableInfo::View) {
            Source src;
            src.alias = ref.alias;
            src.tableName = t->name;
            src.sqlAlias = newAlias();
            if (t->kind == TableInfo::Catalog) {
                for (const ColInfo& c : t->columns) {
                    SrcCol col;
                    col.name = c.name;
                    col.sqlName = c.name;
                    col.type = c.type;
                    col.nullable = c.nullable;
                    src.cols.push_back(col);
                }
                sql += "(" + t->viewSql + ") AS " + quote(src.sqlAlias);
            } else {
                // views run in their own scope, without the caller's CTEs
                auto saved = std::move(ctes_);
                ctes_.clear();
                SelectOut d = derivedSelect(*t->viewSelect, nullptr);
                ctes_ = std::move(saved);
                for (size_t i = 0; i < d.cols.size(); ++i)
                    if (i < t->viewColumns.size()) d.cols[i].name = t->viewColumns[i];
                src.cols = d.cols;
                sql += "(" + d.sql + ") AS " + quote(src.sqlAlias);
            }
            sc.sources.push_back(src);
            return;
        }
        Source src = sourceForTable(t, ref.alias);
        sql += t->qualified() + " AS " + quote(src.sqlAlias);
        sc.sources.push_back(src);
        return;
    }
    }
}

// ---- SELECT ----------------------------------------------------------------

SelectOut Translator::derivedSelect(const Select& sel, Scope* outer) {
    SelectOut out = select(sel, outer);
    for (auto& it : out.items)
        if (!it.assignVar.empty())
            throw SqlError(141, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.",
                           Abort::Batch);
    return out;
}

SelectOut Translator::select(const Select& sel, Scope* outer) {
    SelectOut out;
    std::string with;
    bool pushed = false;
    if (!sel.ctes.empty()) {
        ctes_.emplace_back();
        pushed = true;
        for (const Cte& c : sel.ctes) {
            SelectOut d = derivedSelect(*c.query, outer);
            CteDef def;
            def.sqlName = "cte" + std::to_string(++aliasCounter_);
            def.cols = d.cols;
            if (!c.columns.empty()) {
                if (c.columns.size() != d.cols.size())
                    throw SqlError(8158, "'" + c.name + "' has more columns than were specified in the column list.",
                                   Abort::Batch);
                for (size_t i = 0; i < d.cols.size(); ++i) def.cols[i].name = c.columns[i];
            }
            with += (with.empty() ? "WITH " : ", ") + quote(def.sqlName) + " AS (" + d.sql + ")";
            ctes_.back()[lower(c.name)] = def;
        }
    }
    try {
        bool compound = sel.cores.size() > 1;
        std::string sql;
        for (size_t i = 0; i < sel.cores.size(); ++i) {
            std::vector<SrcCol> cols;
            std::vector<ItemOut> items;
            std::string c = core(sel.cores[i], outer, compound ? nullptr : &sel, cols, items);
            if (i == 0) {
                out.cols = cols;
                out.items = items;
                out.into = sel.cores[0].into;
            } else {
                if (cols.size() != out.cols.size())
                    throw SqlError(205, "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of expressions in their target lists.",
                                   Abort::Batch);
                for (size_t k = 0; k < cols.size(); ++k) {
                    out.cols[k].type = commonType(out.cols[k].type, cols[k].type);
                    out.cols[k].nullable = out.cols[k].nullable || cols[k].nullable;
                }
                if (!sel.cores[i].into.empty())
                    throw SqlError(196, "SELECT INTO must be the first query in a statement containing a UNION, INTERSECT or EXCEPT operator.",
                                   Abort::Batch);
                sql += " " + sel.setOps[i - 1] + " ";
            }
            if (compound && (sel.cores[i].top || !sel.cores[i].from.empty())) c = "SELECT * FROM (" + c + ")";
            sql += c;
        }
        for (auto& it : out.items)
            if (!it.assignVar.empty()) out.assigns = true;
        if (out.assigns) {
            for (auto& it : out.items)
                if (it.assignVar.empty())
                    throw SqlError(141, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.",
                                   Abort::Batch);
        }
        if (compound) {
            if (!sel.orderBy.empty()) {
                std::string ob;
                for (const OrderItem& o : sel.orderBy) {
                    std::string term;
                    const Expr& e = *o.expr;
                    if (e.kind == Expr::Column) {
                        for (size_t k = 0; k < out.cols.size(); ++k)
                            if (iequals(out.cols[k].name, e.parts.back())) {
                                term = quote(out.cols[k].sqlName);
                                if (isText(out.cols[k].type)) term += " COLLATE QV_CI";
                                break;
                            }
                    } else if (e.kind == Expr::Literal && e.value.kind == Value::Kind::Int) {
                        term = std::to_string(e.value.i);
                    }
                    if (term.empty())
                        throw SqlError(104, "ORDER BY items must appear in the select list if the statement contains a UNION, INTERSECT or EXCEPT operator.",
                                       Abort::Batch);
                    ob += (ob.empty() ? " ORDER BY " : ", ") + term + (o.desc ? " DESC" : "");
                }
                sql += ob;
            }
            if (sel.fetch || sel.offset) {
                sql += " LIMIT " + (sel.fetch ? expr(*sel.fetch, outer).sql : std::string("-1"));
                if (sel.offset) sql += " OFFSET " + expr(*sel.offset, outer).sql;
            }
        }
        out.sql = with.empty() ? sql : with + " " + sql;
    } catch (...) {
        if (pushed) ctes_.pop_back();
        throw;
    }
    if (pushed) ctes_.pop_back();
    return out;
}

std::string Translator::orderTerm(const OrderItem& o, Scope& sc, const std::vector<SrcCol>& cols,
                                  const std::vector<ItemOut>& items) {
    const Expr& e = *o.expr;
    if (e.kind == Expr::Literal && e.value.kind == Value::Kind::Int) {
        int64_t k = e.value.i;
        if (k < 1 || k > static_cast<int64_t>(cols.size()))
            throw SqlError(108, "The ORDER BY position number " + std::to_string(k) +
                                    " is out of range of the number of items in the select list.",
                           Abort::Batch, 15);
        const SrcCol& c = cols[static_cast<size_t>(k - 1)];
        std::string t = quote(c.sqlName);
        if (isText(c.type)) t += " COLLATE QV_CI";
        return t + (o.desc ? " DESC" : "");
    }
    if (e.kind == Expr::Column && e.parts.size() == 1) {
        for (size_t k = 0; k < cols.size(); ++k) {
            if (!items[k].name.empty() && iequals(items[k].name, e.parts[0])) {
                std::string t = quote(cols[k].sqlName);
                if (isText(cols[k].type)) t += " COLLATE QV_CI";
                return t + (o.desc ? " DESC" : "");
            }
        }
    }
    TExpr t = expr(e, &sc);
    return collate(t) + (o.desc ? " DESC" : "");
}

std::string Translator::core(const SelectCore& c, Scope* outer, const Select* whole, std::vector<SrcCol>& cols,
                             std::vector<ItemOut>& items) {
    Scope sc;
    sc.parent = outer;
    std::string from;
    for (size_t i = 0; i < c.from.size(); ++i) {
        std::string part;
        tableSource(*c.from[i], sc, part, "");
        from += (i ? ", " : "") + part;
    }
    // select list
    std::string list;
    int n = 0;
    auto addItem = [&](TExpr te, const std::string& name, const std::string& av, const std::string& aop) {
        ItemOut it;
        it.expr = te;
        it.name = name;
        it.sqlName = "c" + std::to_string(n++);
        it.assignVar = av;
        it.assignOp = aop;
        std::string e = te.sql;
        if (c.distinct && isText(te.type)) e = "(" + e + ") COLLATE QV_CI";
        list += (list.empty() ? "" : ", ") + e + " AS " + quote(it.sqlName);
        SrcCol col;
        col.name = name;
        col.sqlName = it.sqlName;
        col.type = te.type;
        col.nullable = te.nullable;
        col.identity = te.identity;
        cols.push_back(col);
        items.push_back(it);
    };
    for (const SelectItem& item : c.items) {
        const Expr& e = *item.expr;
        if (e.kind == Expr::Star) {
            bool any = false;
            for (const Source& src : sc.sources) {
                if (!e.parts.empty()) {
                    const std::string& q = e.parts.back();
                    bool ok = src.alias.empty() ? iequals(src.tableName, q) : iequals(src.alias, q);
                    if (!ok) continue;
                }
                for (const SrcCol& col : src.cols) {
                    TExpr te;
                    te.sql = quote(src.sqlAlias) + "." + quote(col.sqlName);
                    te.type = col.type;
                    te.nullable = col.nullable;
                    te.identity = col.identity;
                    te.columnName = col.name;
                    addItem(te, col.name, "", "");
                    any = true;
                }
            }
            if (!any) {
                if (e.parts.empty()) throw SqlError(263, "Must specify table to select from.", Abort::Batch, 16);
                throw SqlError(4104, "The multi-part identifier \"" + joinNames(e.parts) + "\" could not be bound.",
                               Abort::Batch);
            }
            continue;
        }
        TExpr te = expr(e, &sc);
        std::string name = item.hasAlias ? item.alias : te.columnName;
        if (!item.assignVar.empty()) name = "";
        addItem(te, name, item.assignVar, item.assignOp);
    }
    std::string sql = "SELECT ";
    if (c.distinct) sql += "DISTINCT ";
    sql += list;
    if (!from.empty()) sql += " FROM " + from;
    if (c.where) {
        TExpr w = predicate(*c.where, &sc);
        if (w.aggregate)
            throw SqlError(147, "An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a select list, and the column being aggregated is an outer reference.",
                           Abort::Batch, 15);
        sql += " WHERE " + w.sql;
    }
    std::set<std::string> groupSql;
    if (!c.groupBy.empty()) {
        std::string g;
        for (const auto& ge : c.groupBy) {
            TExpr t = expr(*ge, &sc);
            groupSql.insert(t.sql);
            g += (g.empty() ? "" : ", ") + collate(t);
        }
        sql += " GROUP BY " + g;
    }
    bool aggregated = !c.groupBy.empty() || c.having;
    for (const auto& it : items) aggregated = aggregated || it.expr.aggregate;
    if (aggregated) {
        // every column outside an aggregate must be grouped, as SQL Server requires
        std::function<void(const Expr&)> check = [&](const Expr& e) {
            if (e.kind == Expr::Func && !e.isWindow &&
                (e.op == "COUNT" || e.op == "COUNT_BIG" || e.op == "SUM" || e.op == "AVG" || e.op == "MIN" ||
                 e.op == "MAX" || e.op == "STRING_AGG"))
                return;
            if (e.kind == Expr::Subquery || e.kind == Expr::Exists || e.kind == Expr::InSelect) {
                for (const auto& a : e.args) check(*a);
                return;
            }
            if (e.kind == Expr::Column) {
                TExpr t = column(e, &sc);
                bool local = false;
                for (const auto& src : sc.sources)
                    if (t.sql.compare(0, quote(src.sqlAlias).size() + 1, quote(src.sqlAlias) + ".") == 0) local = true;
                if (local && !groupSql.count(t.sql)) {
                    std::string shown = e.parts.size() >= 2 ? e.parts[e.parts.size() - 2] + "." + e.parts.back() : e.parts.back();
                    if (e.parts.size() < 2)
                        for (const auto& src : sc.sources)
                            if (t.sql.compare(0, quote(src.sqlAlias).size() + 1, quote(src.sqlAlias) + ".") == 0)
                                shown = (src.alias.empty() ? src.tableName : src.alias) + "." + e.parts.back();
                    throw SqlError(8120, "Column '" + shown +
                                             "' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause.",
                                   Abort::Scope, 16, 1);
                }
                return;
            }
            for (const auto& a : e.args) check(*a);
            for (const auto& a : e.partitionBy) check(*a);
        };
        size_t k = 0;
        for (const SelectItem& item : c.items) {
            if (item.expr->kind == Expr::Star) {
                if (!c.groupBy.empty() || aggregated) {
                    for (const auto& src : sc.sources)
                        for (const auto& col : src.cols) {
                            std::string ref = quote(src.sqlAlias) + "." + quote(col.sqlName);
                            if (!groupSql.count(ref))
                                throw SqlError(8120, "Column '" + (src.alias.empty() ? src.tableName : src.alias) + "." +
                                                         col.name +
                                                         "' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause.",
                                               Abort::Scope, 16, 1);
                        }
                }
                continue;
            }
            if (k < items.size() && groupSql.count(items[k].expr.sql)) { ++k; continue; }
            check(*item.expr);
            ++k;
        }
    }
    if (c.having) sql += " HAVING " + predicate(*c.having, &sc).sql;
    if (whole && !whole->orderBy.empty()) {
        std::string ob;
        Scope osc = sc;
        osc.inOrderBy = false;
        for (const OrderItem& o : whole->orderBy) ob += (ob.empty() ? "" : ", ") + orderTerm(o, osc, cols, items);
        sql += " ORDER BY " + ob;
    }
    std::string limit;
    if (c.top) {
        if (c.topPercent) notSupported("TOP ... PERCENT");
        TExpr t = expr(*c.top, outer);
        limit = t.sql;
    }
    if (whole && (whole->fetch || whole->offset)) {
        if (c.top)
            throw SqlError(10741, "A TOP can not be used in the same query or sub-query as a OFFSET.", Abort::Batch, 15);
        limit = whole->fetch ? expr(*whole->fetch, outer).sql : std::string("-1");
        if (whole->offset) limit += " OFFSET " + expr(*whole->offset, outer).sql;
    }
    if (!limit.empty()) sql += " LIMIT " + limit;
    return sql;
}

// ---- expressions -------------------------------------------------------------

TExpr Translator::expr(const Expr& e, Scope* sc) {
    TExpr r;
    switch (e.kind) {
    case Expr::Literal: {
        r.type = e.litType;
        r.nullable = e.value.isNull();
        switch (e.value.kind) {
        case Value::Kind::Null:
            r.sql = "NULL";
            r.isNull = true;
            break;
        case Value::Kind::Int: r.sql = std::to_string(e.value.i); break;
        case Value::Kind::Real: r.sql = bind(e.value); break;
        case Value::Kind::Text: r.sql = literal(e.value.s); break;
        case Value::Kind::Blob: r.sql = bind(e.value); break;
        }
        return r;
    }
    case Expr::Column:
        return column(e, sc);
    case Expr::Variable: {
        Variable* v = s_.findVariable(e.op);
        if (!v) throw SqlError(137, "Must declare the scalar variable \"" + e.op + "\".", Abort::Batch, 15, 2);
        if (v->table) throw SqlError(137, "Must declare the scalar variable \"" + e.op + "\".", Abort::Batch, 15, 2);
        r.sql = bind(v->value);
        r.type = v->type;
        return r;
    }
    case Expr::SysVar: {
        Value v = s_.sysVar(e.op);
        r.sql = bind(v);
        if (e.op == "@@IDENTITY") r.type = makeType(TypeId::Decimal, 0, 38, 0);
        else if (e.op == "@@VERSION" || e.op == "@@SERVERNAME" || e.op == "@@LANGUAGE" || e.op == "@@SERVICENAME")
            r.type = makeType(TypeId::NVarChar, e.op == "@@VERSION" ? 300 : 128);
        else if (e.op == "@@SPID") r.type = makeType(TypeId::SmallInt);
        else if (e.op == "@@DATEFIRST") r.type = makeType(TypeId::TinyInt);
        else r.type = intType();
        return r;
    }
    case Expr::Star:
        throw SqlError(102, "Incorrect syntax near '*'.", Abort::Batch, 15);
    case Expr::Default:
        throw SqlError(102, "Incorrect syntax near the keyword 'DEFAULT'.", Abort::Batch, 15);
    case Expr::Unary: {
        TExpr a = expr(*e.args[0], sc);
        if (isText(a.type)) {
            if (e.op == "~") throw SqlError(402, "The data types " + baseTypeName(a.type.id) + " and " + baseTypeName(a.type.id) + " are incompatible in the '~' operator.", Abort::Batch);
            a = convert(a, makeType(TypeId::Float, 0, 53));
        }
        r = a;
        r.sql = "(" + e.op + a.sql + ")";
        r.columnName.clear();
        r.identity = false;
        if (a.type.id == TypeId::Bit || a.type.id == TypeId::TinyInt) r.type = intType();
        return r;
    }
    case Expr::Binary:
        return binary(e, sc);
    case Expr::Compare: {
        TExpr l = expr(*e.args[0], sc);
        TExpr rr = expr(*e.args[1], sc);
        return compare(e.op, l, rr);
    }
    case Expr::And:
    case Expr::Or: {
        TExpr a = expr(*e.args[0], sc), b = expr(*e.args[1], sc);
        r.sql = "(" + a.sql + (e.kind == Expr::And ? " AND " : " OR ") + b.sql + ")";
        r.type = makeType(TypeId::Bit);
        r.aggregate = a.aggregate || b.aggregate;
        return r;
    }
    case Expr::Not: {
        TExpr a = expr(*e.args[0], sc);
        r.sql = "(NOT " + a.sql + ")";
        r.type = makeType(TypeId::Bit);
        r.aggregate = a.aggregate;
        return r;
    }
    case Expr::IsNull: {
        TExpr a = expr(*e.args[0], sc);
        r.sql = "(" + a.sql + (e.negated ? " IS NOT NULL)" : " IS NULL)");
        r.type = makeType(TypeId::Bit);
        r.aggregate = a.aggregate;
        return r;
    }
    case Expr::Like: {
        TExpr v = expr(*e.args[0], sc);
        TExpr p = expr(*e.args[1], sc);
        if (!isText(v.type) && !v.isNull) v = convert(v, makeType(TypeId::VarChar, 8000), true);
        if (!isText(p.type) && !p.isNull) p = convert(p, makeType(TypeId::VarChar, 8000), true);
        r.sql = "qv_like(" + v.sql + "," + p.sql;
        if (e.args.size() > 2) r.sql += "," + expr(*e.args[2], sc).sql;
        r.sql += ")";
        if (e.negated) r.sql = "(NOT " + r.sql + ")";
        r.type = makeType(TypeId::Bit);
        r.aggregate = v.aggregate || p.aggregate;
        return r;
    }
    case Expr::InList: {
        TExpr v = expr(*e.args[0], sc);
        std::vector<TExpr> list;
        SqlType t = v.type;
        for (size_t i = 1; i < e.args.size(); ++i) {
            list.push_back(expr(*e.args[i], sc));
            if (!list.back().isNull) t = commonType(t, list.back().type);
        }
        if (v.isNull) t = list.empty() ? t : list[0].type;
        std::string lhs = convert(v, t).sql;
        if (isText(t)) lhs = "(" + lhs + ") COLLATE QV_CI";
        std::string items;
        for (auto& it : list) items += (items.empty() ? "" : ",") + convert(it, t).sql;
        r.sql = "(" + lhs + (e.negated ? " NOT IN (" : " IN (") + items + "))";
        r.type = makeType(TypeId::Bit);
        return r;
    }
    case Expr::InSelect: {
        TExpr v = expr(*e.args[0], sc);
        SelectOut sub = derivedSelect(*e.subquery, sc);
        if (sub.cols.size() != 1)
            throw SqlError(116, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.",
                           Abort::Batch);
        std::string lhs = v.sql;
        if (isText(v.type) && isText(sub.cols[0].type)) lhs = "(" + lhs + ") COLLATE QV_CI";
        else if (isText(v.type) != isText(sub.cols[0].type) && !v.isNull)
            lhs = convert(v, sub.cols[0].type).sql;
        r.sql = "(" + lhs + (e.negated ? " NOT IN (" : " IN (") + sub.sql + "))";
        r.type = makeType(TypeId::Bit);
        return r;
    }
    case Expr::Between: {
        TExpr v = expr(*e.args[0], sc), lo = expr(*e.args[1], sc), hi = expr(*e.args[2], sc);
        TExpr a = compare(">=", v, lo), b = compare("<=", v, hi);
        r.sql = e.negated ? "(NOT (" + a.sql + " AND " + b.sql + "))" : "(" + a.sql + " AND " + b.sql + ")";
        r.type = makeType(TypeId::Bit);
        r.aggregate = v.aggregate;
        return r;
    }
    case Expr::Exists: {
        SelectOut sub = derivedSelect(*e.subquery, sc);
        r.sql = "EXISTS (" + sub.sql + ")";
        r.type = makeType(TypeId::Bit);
        return r;
    }
    case Expr::Subquery: {
        SelectOut sub = derivedSelect(*e.subquery, sc);
        if (sub.cols.size() != 1)
            throw SqlError(116, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.",
                           Abort::Batch);
        // more than one row is an error, as in SQL Server
        r.sql = "(SELECT qv_single(" + quote(sub.cols[0].sqlName) + ") FROM (" + sub.sql + " LIMIT 2))";
        r.type = sub.cols[0].type;
        return r;
    }
    case Expr::Case: {
        size_t i = 0;
        TExpr operand;
        if (e.hasOperand) operand = expr(*e.args[i++], sc);
        std::vector<std::pair<TExpr, TExpr>> whens;
        size_t end = e.args.size() - (e.hasElse ? 1 : 0);
        SqlType t;
        bool haveType = false;
        bool agg = false;
        for (; i + 1 < end + 1 && i < end; i += 2) {
            TExpr cond = e.hasOperand ? compare("=", operand, expr(*e.args[i], sc)) : expr(*e.args[i], sc);
            TExpr val = expr(*e.args[i + 1], sc);
            agg = agg || cond.aggregate || val.aggregate;
            if (!val.isNull) {
                t = haveType ? commonType(t, val.type) : val.type;
                haveType = true;
            }
            whens.push_back({cond, val});
        }
        TExpr elseVal;
        bool hasElse = e.hasElse;
        if (hasElse) {
            elseVal = expr(*e.args.back(), sc);
            agg = agg || elseVal.aggregate;
            if (!elseVal.isNull) {
                t = haveType ? commonType(t, elseVal.type) : elseVal.type;
                haveType = true;
            }
        }
        if (!haveType) t = intType();
        r.sql = "CASE";
        for (auto& w : whens) r.sql += " WHEN " + w.first.sql + " THEN " + convert(w.second, t).sql;
        if (hasElse) r.sql += " ELSE " + convert(elseVal, t).sql;
        r.sql += " END";
        r.type = t;
        r.aggregate = agg;
        return r;
    }
    case Expr::Func:
        return function(e, sc);
    case Expr::Cast: {
        TExpr a = expr(*e.args[0], sc);
        int style = 0;
        if (e.args.size() > 1) {
            const Expr& st = *e.args[1];
            if (st.kind == Expr::Literal && st.value.kind == Value::Kind::Int) style = static_cast<int>(st.value.i);
        }
        bool tryMode = e.op == "TRY_CAST" || e.op == "TRY_CONVERT";
        SqlType to = e.castType;
        if (a.isNull) {
            r.sql = "NULL";
            r.type = to;
            return r;
        }
        if (!tryMode && style == 0 && a.type == to) {
            a.columnName.clear();
            return a;
        }
        r = castTo(a, to, tryMode, style);
        return r;
    }
    }
    throw SqlError(102, "Incorrect syntax.", Abort::Batch, 15);
}

TExpr Translator::compare(const std::string& op, TExpr l, TExpr r) {
    TExpr out;
    out.type = makeType(TypeId::Bit);
    out.aggregate = l.aggregate || r.aggregate;
    std::string sop = op;
    if (l.isNull || r.isNull) {
        out.sql = "(" + l.sql + " " + sop + " " + r.sql + ")";
        return out;
    }
    bool lt = isText(l.type), rt = isText(r.type);
    if (lt && rt) {
        out.sql = "(" + l.sql + " " + sop + " (" + r.sql + ") COLLATE QV_CI)";
        return out;
    }
    if (lt != rt || (isDateType(l.type.id) && isDateType(r.type.id) && l.type.id != r.type.id) ||
        (isDateType(l.type.id) != isDateType(r.type.id)) ||
        (l.type.id == TypeId::UniqueIdentifier) != (r.type.id == TypeId::UniqueIdentifier)) {
        SqlType t = commonType(l.type, r.type);
        l = convert(l, t);
        r = convert(r, t);
    }
    out.sql = "(" + l.sql + " " + sop + " " + r.sql + ")";
    return out;
}

TExpr Translator::binary(const Expr& e, Scope* sc) {
    TExpr l = expr(*e.args[0], sc);
    TExpr r = expr(*e.args[1], sc);
    TExpr out;
    out.aggregate = l.aggregate || r.aggregate;
    const std::string& op = e.op;
    bool lt = isText(l.type) && !l.isNull, rt = isText(r.type) && !r.isNull;
    if (op == "+" && ((lt && (rt || r.isNull)) || (rt && l.isNull))) {
        // string concatenation
        SqlType a = l.isNull ? r.type : l.type, b = r.isNull ? l.type : r.type;
        bool national = isNationalType(a.id) || isNationalType(b.id);
        int len = (a.length < 0 || b.length < 0) ? -1 : a.length + b.length;
        int cap = national ? 4000 : 8000;
        if (len > cap) len = (a.length < 0 || b.length < 0 || a.id == TypeId::Text) ? -1 : cap;
        out.type = makeType(national ? TypeId::NVarChar : TypeId::VarChar, len);
        out.sql = "(" + l.sql + " || " + r.sql + ")";
        return len == cap ? capText(out) : out;
    }
    if ((isDateType(l.type.id) || isDateType(r.type.id)) && (op == "+" || op == "-")) {
        TExpr d = isDateType(l.type.id) ? l : r;
        TExpr n = isDateType(l.type.id) ? r : l;
        if (isDateType(n.type.id)) {
            // datetime - datetime: the difference as a datetime from 1900-01-01
            out.type = makeType(TypeId::DateTime);
            out.sql = "qv_dateadd('millisecond', qv_datediff('millisecond', " + r.sql + ", " + l.sql +
                      "), '1900-01-01 00:00:00.000', " + std::to_string(static_cast<int>(TypeId::DateTime)) + ")";
            return out;
        }
        if (d.type.id != TypeId::DateTime && d.type.id != TypeId::SmallDateTime)
            throw SqlError(206, "Operand type clash: " + baseTypeName(d.type.id) + " is incompatible with " +
                                    baseTypeName(n.type.id),
                           Abort::Batch);
        if (isText(n.type)) n = convert(n, makeType(TypeId::Float, 0, 53));
        std::string amount = op == "-" && isDateType(l.type.id) ? "(-(" + n.sql + "))" : n.sql;
        out.type = d.type;
        out.sql = "qv_dateadd('millisecond', CAST(ROUND((" + amount + ") * 86400000.0) AS INTEGER), " + d.sql + ", " +
                  std::to_string(static_cast<int>(d.type.id)) + ")";
        return out;
    }
    if (lt && rt) {
        std::string opname = op == "-" ? "subtract" : op == "*" ? "multiply" : op == "/" ? "divide" : op == "%" ? "modulo" : op;
        throw SqlError(402, "The data types " + baseTypeName(l.type.id) + " and " + baseTypeName(r.type.id) +
                                " are incompatible in the " + opname + " operator.",
                       Abort::Batch);
    }
    SqlType t;
    if (l.isNull && r.isNull) t = intType();
    else if (l.isNull) t = r.type;
    else if (r.isNull) t = l.type;
    else t = commonType(l.type, r.type);
    if (isText(t)) t = makeType(TypeId::Int);
    if (t.id == TypeId::Bit || t.id == TypeId::TinyInt || t.id == TypeId::SmallInt) {
        if (!(l.type.id == r.type.id && t.id != TypeId::Bit)) t = intType();
    }
    auto asDecimal = [](const SqlType& x) {
        switch (x.id) {
        case TypeId::TinyInt: return makeType(TypeId::Decimal, 0, 3, 0);
        case TypeId::SmallInt: return makeType(TypeId::Decimal, 0, 5, 0);
        case TypeId::Int: return makeType(TypeId::Decimal, 0, 10, 0);
        case TypeId::BigInt: return makeType(TypeId::Decimal, 0, 19, 0);
        case TypeId::Bit: return makeType(TypeId::Decimal, 0, 1, 0);
        default: return x;
        }
    };
    SqlType ld = asDecimal(l.type), rd = asDecimal(r.type);
    if (t.id == TypeId::Decimal && ld.id == TypeId::Decimal && rd.id == TypeId::Decimal) {
        int s1 = ld.scale, s2 = rd.scale, p1 = ld.precision, p2 = rd.precision;
        int p, s;
        if (op == "*") { p = p1 + p2 + 1; s = s1 + s2; }
        else if (op == "/") { s = std::max(6, s1 + p2 + 1); p = p1 - s1 + s2 + s; }
        else { s = std::max(s1, s2); p = std::max(p1 - s1, p2 - s2) + s + 1; }
        if (p > 38) { s = std::max(std::min(s, 6), s - (p - 38)); p = 38; }
        t = makeType(TypeId::Decimal, 0, p, s);
    }
    if (lt) l = convert(l, t);
    if (rt) r = convert(r, t);
    out.type = t;
    if (op == "/") out.sql = "qv_div(" + l.sql + "," + r.sql + ")";
    else if (op == "%") out.sql = "qv_mod(" + l.sql + "," + r.sql + ")";
    else if (op == "^") out.sql = "qv_xor(" + l.sql + "," + r.sql + ")";
    else out.sql = "(" + l.sql + " " + op + " " + r.sql + ")";
    if (t.id == TypeId::Decimal && op == "/") {
        // decimal division keeps fractions even when both values are whole
        out.sql = "qv_div(CAST(" + l.sql + " AS REAL)," + r.sql + ")";
    }
    return out;
}

// ---- functions -------------------------------------------------------------

// A call of a built-in function, typed by its entry in FunctionTyping.cpp.
TExpr Translator::function(const Expr& e, Scope* sc) {
    const std::string& f = e.op;
    if (!e.parts.empty() && e.parts.size() > 1 && !iequals(e.parts[0], "dbo") && !iequals(e.parts[0], "sys"))
        throw SqlError(4121, "Cannot find either column \"" + e.parts[0] + "\" or the user-defined function or aggregate \"" +
                                 joinNames(e.parts) + "\", or the name is ambiguous.",
                       Abort::Batch);

    const FunctionTyping* fn = findFunction(f);
    FunctionCall c{*this, s_, e, sc, {}, {}, {}, {}, {}, false};

    // Aggregates and window functions: the rule gives the type, the function's
    // name and what goes between its parentheses; the OVER clause is added here.
    if (fn && (fn->kind == FunctionKind::Aggregate || fn->kind == FunctionKind::Window)) {
        bool star = false;
        for (const auto& a : e.args) {
            if (a->kind == Expr::Star) {
                star = true;
                c.inner = "*";
                continue;
            }
            TExpr t = expr(*a, sc);
            if (t.aggregate && !e.isWindow)
                throw SqlError(130, "Cannot perform an aggregate function on an expression containing an aggregate or a subquery.",
                               Abort::Batch);
            c.args.push_back(t);
        }
        checkArity(*fn, c.args.size() + (star && fn->arity.star ? 1 : 0));
        c.sqlName = lower(f);
        fn->type(c);
        c.r.sql = c.sqlName + "(" + c.inner + ")";
        if (e.isWindow) {
            std::string over;
            if (!e.partitionBy.empty()) {
                over += "PARTITION BY ";
                for (size_t i = 0; i < e.partitionBy.size(); ++i)
                    over += (i ? ", " : "") + collate(expr(*e.partitionBy[i], sc));
            }
            if (!e.windowOrder.empty()) {
                over += (over.empty() ? "" : " ") + std::string("ORDER BY ");
                for (size_t i = 0; i < e.windowOrder.size(); ++i)
                    over += (i ? ", " : "") + collate(expr(*e.windowOrder[i].expr, sc)) +
                            (e.windowOrder[i].desc ? " DESC" : "");
            }
            c.r.sql += " OVER (" + over + ")";
        }
        if (c.castToInteger) c.r.sql = "CAST(" + c.r.sql + " AS INTEGER)";
        c.r.aggregate = !e.isWindow;
        return c.r;
    }

    if (fn && fn->kind == FunctionKind::DatePart) {
        if (e.args.empty()) checkArity(*fn, 0);
        std::string part = e.args.at(0)->kind == Expr::Literal ? e.args[0]->value.s : std::string();
        if (part.empty()) throw SqlError(1023, "Invalid parameter 1 specified for " + lower(f) + ".", Abort::Batch, 15);
        checkArity(*fn, e.args.size());
        c.part = literal(part);
        fn->type(c);
        return c.r;
    }

    // An unknown name's arguments are translated too: their own errors come first.
    for (const auto& a : e.args) {
        c.args.push_back(expr(*a, sc));
        c.r.aggregate = c.r.aggregate || c.args.back().aggregate;
    }
    if (!fn) throw SqlError(195, "'" + f + "' is not a recognized built-in function name.", Abort::Batch, 15);
    checkArity(*fn, c.args.size());
    fn->type(c);
    return c.r;
}

}  // namespace tsrv

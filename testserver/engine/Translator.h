// Turns T-SQL queries and expressions into SQLite SQL, resolving names and
// inferring SQL Server's types on the way.
#pragma once

#include "Internal.h"

namespace tsrv {

struct TExpr {
    std::string sql;
    SqlType type;
    bool isNull = false;      // the NULL literal
    bool nullable = true;
    bool aggregate = false;
    bool identity = false;
    std::string columnName;   // name a result column gets from a plain column reference
};

struct SrcCol {
    std::string name;      // as SQL Server knows it
    std::string sqlName;   // as SQLite knows it
    SqlType type;
    bool nullable = true;
    bool identity = false;
};

struct Source {
    std::string alias;     // explicit alias, or empty
    std::string tableName; // the object's own name (for qualification without an alias)
    std::string sqlAlias;
    std::vector<SrcCol> cols;
};

struct Scope {
    Scope* parent = nullptr;
    std::vector<Source> sources;
    // select-list names visible to ORDER BY: name -> output column
    std::vector<std::pair<std::string, std::string>> outputNames;
    bool inOrderBy = false;
};

struct ItemOut {
    TExpr expr;
    std::string name;
    std::string sqlName;
    std::string assignVar, assignOp;
};

struct SelectOut {
    std::string sql;
    std::vector<SrcCol> cols;
    std::vector<ItemOut> items;  // of the first core (assignments)
    bool assigns = false;
    ObjectName into;
};

class Translator {
public:
    explicit Translator(SessionImpl& s) : s_(s) {}

    SelectOut select(const Select& sel, Scope* outer);
    TExpr expr(const Expr& e, Scope* sc);
    TExpr predicate(const Expr& e, Scope* sc) { return expr(e, sc); }
    TExpr convert(const TExpr& e, const SqlType& to, bool explicitCast = false, int style = 0);
    std::string bind(const Value& v);
    void tableSource(const TableRef& ref, Scope& sc, std::string& sql, const std::string& joinType);
    Source sourceForTable(const TablePtr& t, const std::string& alias);

    std::vector<Value> binds;

    TExpr compare(const std::string& op, TExpr l, TExpr r);

    static std::string quote(const std::string& ident);
    static std::string literal(const std::string& text);
    static std::string collate(const TExpr& e);  // adds the collation to text

private:
    SessionImpl& s_;
    int aliasCounter_ = 0;
    struct CteDef {
        std::string sqlName;
        std::vector<SrcCol> cols;
    };
    std::vector<std::map<std::string, CteDef>> ctes_;

    std::string newAlias() { return "t" + std::to_string(++aliasCounter_); }
    std::string core(const SelectCore& c, Scope* outer, const Select* whole, std::vector<SrcCol>& cols,
                     std::vector<ItemOut>& items);
    TExpr column(const Expr& e, Scope* sc);
    TExpr function(const Expr& e, Scope* sc);
    TExpr binary(const Expr& e, Scope* sc);
    std::string orderTerm(const OrderItem& o, Scope& sc, const std::vector<SrcCol>& cols, const std::vector<ItemOut>& items);
    TExpr castTo(const TExpr& e, const SqlType& to, bool tryMode, int style);
    const CteDef* findCte(const std::string& name) const;
    SelectOut derivedSelect(const Select& sel, Scope* outer);
};

SqlType commonType(const SqlType& a, const SqlType& b);

// Text that is not (n)varchar(max) stops at 8000 bytes, as in SQL Server.
TExpr capText(TExpr t);

}  // namespace tsrv

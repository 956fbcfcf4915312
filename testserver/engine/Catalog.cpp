// The catalogue: each database keeps its objects, columns, parameters and
// keys in tables of its own SQLite file; the system views are built on them.
#include "Internal.h"
#include "Lexer.h"
#include "Translator.h"

#include <cctype>

namespace tsrv {

namespace catalog {

// Builds the SQLite schema name for a database by lower-casing the name and replacing every
// character other than a letter, digit or underscore with an underscore, behind a fixed "db_"
// prefix. For example, "Sales-2" gives "db_sales_2". Every catalogue query in this file quotes the
// result and uses it as the schema prefix.
std::string schemaFor(const std::string& dbName) {
    std::string s = "db_";
    for (char c : lower(dbName)) s += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
    return s;
}

// Creates the catalogue tables and indexes inside the given attached schema. Each statement uses
// IF NOT EXISTS, so calling this again on a catalogue that is already there changes nothing.
// Object rows carry a two-character xtype such as 'U ' or 'P ', and the other tables point back to
// them through object_id or table_id.
void ensure(sqlite3* db, const std::string& schema) {
    // Quoted schema plus dot, so names with any characters produced by schemaFor stay valid
    // identifiers in every CREATE below.
    std::string S = "\"" + schema + "\".";
    std::string sql =
        "CREATE TABLE IF NOT EXISTS " + S + "__objects (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE QV_CI, "
        "xtype TEXT NOT NULL, parent_id INT NOT NULL DEFAULT 0, crdate TEXT, modified TEXT, definition TEXT, sqlname TEXT);"
        "CREATE INDEX IF NOT EXISTS " + S + "__objects_name ON __objects(name);"
        "CREATE INDEX IF NOT EXISTS " + S + "__objects_xtype ON __objects(xtype);"
        "CREATE TABLE IF NOT EXISTS " + S + "__columns (object_id INT, column_id INT, name TEXT COLLATE QV_CI, "
        "type_id INT, type_name TEXT, length INT, prec INT, scale INT, nullable INT, is_identity INT, seed INT, step INT, "
        "default_name TEXT, default_text TEXT, computed_text TEXT, PRIMARY KEY (object_id, column_id));"
        "CREATE TABLE IF NOT EXISTS " + S + "__params (object_id INT, ordinal INT, proc_name TEXT COLLATE QV_CI, "
        "name TEXT COLLATE QV_CI, type_id INT, type_name TEXT, length INT, prec INT, scale INT, is_output INT, "
        "has_default INT, PRIMARY KEY (object_id, ordinal));"
        "CREATE INDEX IF NOT EXISTS " + S + "__params_proc ON __params(proc_name);"
        "CREATE TABLE IF NOT EXISTS " + S + "__keys (table_id INT, name TEXT COLLATE QV_CI, kind TEXT, columns TEXT, "
        "sqlname TEXT, object_id INT);"
        "CREATE TABLE IF NOT EXISTS " + S + "__fks (table_id INT, name TEXT COLLATE QV_CI, columns TEXT, "
        "ref_table TEXT COLLATE QV_CI, ref_columns TEXT, on_delete TEXT, on_update TEXT, object_id INT);"
        "CREATE TABLE IF NOT EXISTS " + S + "__checks (table_id INT, name TEXT COLLATE QV_CI, text TEXT, object_id INT);";
    char* err = nullptr;
    // All statements go through one sqlite3_exec call, which stops at the first failing statement;
    // the tables created before it remain.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The SQLite message is copied before sqlite3_free releases it, and a fixed text stands in
        // when SQLite gave none.
        std::string m = err ? err : "catalogue creation failed";
        sqlite3_free(err);
        throw SqlError(50000, "Could not prepare the database catalogue: " + m, Abort::Batch);
    }
}

}  // namespace catalog

namespace {

// Splits a tab-separated list, as stored in the key and foreign-key column fields, and drops empty
// pieces. For example, "a\t\tb\t" gives ["a", "b"], and an empty string gives an empty vector.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    size_t p = 0;
    // Using <= lets the loop take the last piece when the string does not end in a tab; the final
    // step sets p past the end and stops it.
    while (p <= s.size()) {
        size_t q = s.find('\t', p);
        if (q == std::string::npos) q = s.size();
        // Skips zero-length pieces from doubled, leading or trailing tabs.
        if (q > p) out.push_back(s.substr(p, q - p));
        p = q + 1;
    }
    return out;
}

// Reads an integer from a query cell: a Real is truncated toward zero, and a null, text or any
// other kind reads as 0.
int64_t asInt(const Value& v) { return v.kind == Value::Kind::Int ? v.i : v.kind == Value::Kind::Real ? static_cast<int64_t>(v.r) : 0; }
// Reads a text cell; a null or non-text cell reads as an empty string, so callers cannot tell a
// null from an empty value through this helper.
std::string asText(const Value& v) { return v.kind == Value::Kind::Text ? v.s : std::string(); }

// SQL Server's system type ids, in the order of TypeId.
const char* kSysTypeCase =
    "CASE type_id WHEN 0 THEN 104 WHEN 1 THEN 48 WHEN 2 THEN 52 WHEN 3 THEN 56 WHEN 4 THEN 127 WHEN 5 THEN 106 "
    "WHEN 6 THEN 60 WHEN 7 THEN 122 WHEN 8 THEN 62 WHEN 9 THEN 59 WHEN 10 THEN 175 WHEN 11 THEN 167 WHEN 12 THEN 35 "
    "WHEN 13 THEN 239 WHEN 14 THEN 231 WHEN 15 THEN 99 WHEN 16 THEN 40 WHEN 17 THEN 61 WHEN 18 THEN 58 WHEN 19 THEN 42 "
    "WHEN 20 THEN 41 WHEN 21 THEN 173 WHEN 22 THEN 165 WHEN 23 THEN 36 ELSE 56 END";

// SQL expression giving max_length in bytes for a stored type_id and length. Types 13 and 14
// double the stored length, so a length of 50 gives 100, while a negative length gives -1. Types
// 10, 11, 21 and 22 pass the length through unchanged, and the remaining ids map to fixed sizes,
// with 8 as the fallback.
const char* kMaxLengthCase =
    "CASE WHEN type_id IN (13,14) THEN (CASE WHEN length < 0 THEN -1 ELSE length * 2 END) "
    "WHEN type_id IN (10,11,21,22) THEN length WHEN type_id IN (12,15) THEN 16 "
    "WHEN type_id IN (0,1) THEN 1 WHEN type_id = 2 THEN 2 WHEN type_id IN (3,9,7,18) THEN 4 "
    "WHEN type_id IN (4,8,6,17) THEN 8 WHEN type_id = 16 THEN 3 WHEN type_id = 23 THEN 16 "
    "WHEN type_id = 5 THEN 9 ELSE 8 END";

// Describes one catalogue view: the schema and name it answers to, its declared column list
// (parsed into ColInfo by parseColumns), and the SQLite SELECT that produces its rows once the
// placeholders are filled in.
struct ViewDef {
    const char* schema;  // "sys", "INFORMATION_SCHEMA" or "" (dbo or none)
    const char* name;
    const char* columns; // "name type, name type"
    std::string sql;     // {S} = quoted SQLite schema, {DB} = database name literal
};

// Builds the shared SELECT behind sys.objects and its filtered relatives. The WHERE text is
// appended after the FROM clause, so callers pass it with a leading space or pass "" for no
// filter. Any xtype not listed in the CASE is reported as USER_TABLE.
std::string objectsSelect(const char* where) {
    return std::string(
               "SELECT name AS name, id AS object_id, NULL AS principal_id, 1 AS schema_id, parent_id AS parent_object_id, "
               "xtype AS type, CASE xtype WHEN 'U ' THEN 'USER_TABLE' WHEN 'P ' THEN 'SQL_STORED_PROCEDURE' "
               "WHEN 'V ' THEN 'VIEW' WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT' WHEN 'UQ' THEN 'UNIQUE_CONSTRAINT' "
               "WHEN 'F ' THEN 'FOREIGN_KEY_CONSTRAINT' WHEN 'D ' THEN 'DEFAULT_CONSTRAINT' WHEN 'C ' THEN 'CHECK_CONSTRAINT' "
               "ELSE 'USER_TABLE' END AS type_desc, crdate AS create_date, modified AS modify_date, 0 AS is_ms_shipped, "
               "0 AS is_published, 0 AS is_schema_published FROM {S}.__objects") +
           where;
}

// Column list shared by every view built from objectsSelect; its order must match the SELECT's
// output order, because the column metadata and the rows are produced separately.
const char* kObjectsCols =
    "name sysname, object_id int, principal_id int, schema_id int, parent_object_id int, type char(2), "
    "type_desc nvarchar(60), create_date datetime, modify_date datetime, is_ms_shipped bit, is_published bit, "
    "is_schema_published bit";

// Returns the fixed list of catalogue views, built once on first call as a function-local static.
// Each entry's column list and SQL must agree in count and order. The SQL only reads the catalogue
// tables created by catalog::ensure, and catalogView later substitutes {S} and {DB} into it.
const std::vector<ViewDef>& viewDefs() {
    static const std::vector<ViewDef> defs = {
        {"", "sysobjects",
         "name sysname, id int, xtype char(2), uid smallint, info smallint, status int, base_schema_ver int, "
         "replinfo int, parent_obj int, crdate datetime, ftcatid smallint, schema_ver int, stats_schema_ver int, "
         "type char(2), userstat smallint, sysstat smallint, indexdel smallint, refdate datetime, version int, "
         "deltrig int, instrig int, updtrig int, seltrig int, category int, cache smallint",
         "SELECT name AS name, id AS id, xtype AS xtype, 1 AS uid, 0 AS info, 0 AS status, 0 AS base_schema_ver, "
         "0 AS replinfo, parent_id AS parent_obj, crdate AS crdate, 0 AS ftcatid, 0 AS schema_ver, 0 AS stats_schema_ver, "
         "CASE WHEN xtype IN ('PK','UQ') THEN 'K ' ELSE xtype END AS type, 0 AS userstat, "
         "CASE xtype WHEN 'U ' THEN 3 WHEN 'P ' THEN 4 ELSE 0 END AS sysstat, 0 AS indexdel, crdate AS refdate, "
         "0 AS version, 0 AS deltrig, 0 AS instrig, 0 AS updtrig, 0 AS seltrig, 0 AS category, 0 AS cache "
         "FROM {S}.__objects"},
        {"sys", "objects", kObjectsCols, objectsSelect("")},
        {"sys", "all_objects", kObjectsCols, objectsSelect("")},
        {"sys", "procedures",
         "name sysname, object_id int, principal_id int, schema_id int, parent_object_id int, type char(2), "
         "type_desc nvarchar(60), create_date datetime, modify_date datetime, is_ms_shipped bit, is_published bit, "
         "is_schema_published bit, is_auto_executed bit, is_execution_replicated bit, is_repl_serializable_only bit, "
         "skips_repl_constraints bit",
         "SELECT *, 0 AS is_auto_executed, 0 AS is_execution_replicated, 0 AS is_repl_serializable_only, "
         "0 AS skips_repl_constraints FROM (" + objectsSelect(" WHERE xtype = 'P '") + ")"},
        {"sys", "tables", kObjectsCols, objectsSelect(" WHERE xtype = 'U '")},
        {"sys", "views", kObjectsCols, objectsSelect(" WHERE xtype = 'V '")},
        {"sys", "columns",
         "object_id int, name sysname, column_id int, system_type_id tinyint, user_type_id int, max_length smallint, "
         "precision tinyint, scale tinyint, collation_name sysname, is_nullable bit, is_identity bit, is_computed bit",
         std::string("SELECT object_id AS object_id, name AS name, column_id AS column_id, ") + kSysTypeCase +
             " AS system_type_id, " + kSysTypeCase + " AS user_type_id, " + kMaxLengthCase +
             " AS max_length, prec AS precision, scale AS scale, CASE WHEN type_id BETWEEN 10 AND 15 THEN "
             "'SQL_Latin1_General_CP1_CI_AS' END AS collation_name, nullable AS is_nullable, is_identity AS is_identity, "
             "CASE WHEN computed_text IS NULL THEN 0 ELSE 1 END AS is_computed FROM {S}.__columns"},
        {"sys", "parameters",
         "object_id int, name sysname, parameter_id int, system_type_id tinyint, user_type_id int, max_length smallint, "
         "precision tinyint, scale tinyint, is_output bit, has_default_value bit",
         std::string("SELECT object_id AS object_id, name AS name, ordinal AS parameter_id, ") + kSysTypeCase +
             " AS system_type_id, " + kSysTypeCase + " AS user_type_id, " + kMaxLengthCase +
             " AS max_length, prec AS precision, scale AS scale, is_output AS is_output, has_default AS has_default_value "
             "FROM {S}.__params"},
        {"sys", "sql_modules", "object_id int, definition nvarchar(max)",
         "SELECT id AS object_id, definition AS definition FROM {S}.__objects WHERE definition IS NOT NULL"},
        {"sys", "schemas", "name sysname, schema_id int, principal_id int",
         "SELECT column1 AS name, column2 AS schema_id, column3 AS principal_id FROM (VALUES ('dbo',1,1),"
         "('guest',2,2),('INFORMATION_SCHEMA',3,3),('sys',4,4))"},
        {"sys", "indexes",
         "object_id int, name sysname, index_id int, type tinyint, type_desc nvarchar(60), is_unique bit, "
         "is_primary_key bit, is_unique_constraint bit",
         "SELECT table_id AS object_id, name AS name, rowid + 1 AS index_id, 2 AS type, 'NONCLUSTERED' AS type_desc, "
         "CASE WHEN kind = 'N' THEN 0 ELSE 1 END AS is_unique, CASE WHEN kind = 'P' THEN 1 ELSE 0 END AS is_primary_key, "
         "CASE WHEN kind = 'U' THEN 1 ELSE 0 END AS is_unique_constraint FROM {S}.__keys"},
        {"sys", "foreign_keys",
         "name sysname, object_id int, parent_object_id int, referenced_object_id int, type char(2), type_desc nvarchar(60)",
         "SELECT f.name AS name, f.object_id AS object_id, f.table_id AS parent_object_id, "
         "(SELECT id FROM {S}.__objects o WHERE o.name = f.ref_table AND o.xtype = 'U ') AS referenced_object_id, "
         "'F ' AS type, 'FOREIGN_KEY_CONSTRAINT' AS type_desc FROM {S}.__fks f"},
        {"INFORMATION_SCHEMA", "TABLES",
         "TABLE_CATALOG nvarchar(128), TABLE_SCHEMA nvarchar(128), TABLE_NAME sysname, TABLE_TYPE varchar(10)",
         "SELECT {DB} AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, name AS TABLE_NAME, "
         "CASE xtype WHEN 'V ' THEN 'VIEW' ELSE 'BASE TABLE' END AS TABLE_TYPE FROM {S}.__objects "
         "WHERE xtype IN ('U ','V ')"},
        {"INFORMATION_SCHEMA", "COLUMNS",
         "TABLE_CATALOG nvarchar(128), TABLE_SCHEMA nvarchar(128), TABLE_NAME sysname, COLUMN_NAME sysname, "
         "ORDINAL_POSITION int, COLUMN_DEFAULT nvarchar(4000), IS_NULLABLE varchar(3), DATA_TYPE nvarchar(128), "
         "CHARACTER_MAXIMUM_LENGTH int, CHARACTER_OCTET_LENGTH int, NUMERIC_PRECISION tinyint, "
         "NUMERIC_PRECISION_RADIX smallint, NUMERIC_SCALE int, DATETIME_PRECISION smallint, "
         "CHARACTER_SET_CATALOG sysname, CHARACTER_SET_SCHEMA sysname, CHARACTER_SET_NAME sysname, "
         "COLLATION_CATALOG sysname, COLLATION_SCHEMA sysname, COLLATION_NAME sysname, DOMAIN_CATALOG sysname, "
         "DOMAIN_SCHEMA sysname, DOMAIN_NAME sysname",
         "SELECT {DB} AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, o.name AS TABLE_NAME, c.name AS COLUMN_NAME, "
         "c.column_id AS ORDINAL_POSITION, c.default_text AS COLUMN_DEFAULT, "
         "CASE WHEN c.nullable THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, c.type_name AS DATA_TYPE, "
         "CASE WHEN c.type_id BETWEEN 10 AND 15 OR c.type_id IN (21,22) THEN c.length END AS CHARACTER_MAXIMUM_LENGTH, "
         "CASE WHEN c.type_id IN (13,14) THEN (CASE WHEN c.length < 0 THEN -1 ELSE c.length * 2 END) "
         "WHEN c.type_id BETWEEN 10 AND 15 OR c.type_id IN (21,22) THEN c.length END AS CHARACTER_OCTET_LENGTH, "
         "CASE c.type_id WHEN 1 THEN 3 WHEN 2 THEN 5 WHEN 3 THEN 10 WHEN 4 THEN 19 WHEN 5 THEN c.prec WHEN 6 THEN 19 "
         "WHEN 7 THEN 10 WHEN 8 THEN 53 WHEN 9 THEN 24 END AS NUMERIC_PRECISION, "
         "CASE WHEN c.type_id BETWEEN 1 AND 7 THEN 10 WHEN c.type_id IN (8,9) THEN 2 END AS NUMERIC_PRECISION_RADIX, "
         "CASE WHEN c.type_id BETWEEN 1 AND 4 THEN 0 WHEN c.type_id = 5 THEN c.scale WHEN c.type_id IN (6,7) THEN 4 END "
         "AS NUMERIC_SCALE, CASE WHEN c.type_id IN (16,18) THEN 0 WHEN c.type_id = 17 THEN 3 "
         "WHEN c.type_id IN (19,20) THEN c.scale END AS DATETIME_PRECISION, NULL AS CHARACTER_SET_CATALOG, "
         "NULL AS CHARACTER_SET_SCHEMA, CASE WHEN c.type_id IN (10,11,12) THEN 'iso_1' "
         "WHEN c.type_id IN (13,14,15) THEN 'UNICODE' END AS CHARACTER_SET_NAME, NULL AS COLLATION_CATALOG, "
         "NULL AS COLLATION_SCHEMA, CASE WHEN c.type_id BETWEEN 10 AND 15 THEN 'SQL_Latin1_General_CP1_CI_AS' END "
         "AS COLLATION_NAME, NULL AS DOMAIN_CATALOG, NULL AS DOMAIN_SCHEMA, NULL AS DOMAIN_NAME "
         "FROM {S}.__columns c JOIN {S}.__objects o ON o.id = c.object_id WHERE o.xtype = 'U '"},
        {"INFORMATION_SCHEMA", "ROUTINES",
         "SPECIFIC_CATALOG nvarchar(128), SPECIFIC_SCHEMA nvarchar(128), SPECIFIC_NAME sysname, "
         "ROUTINE_CATALOG nvarchar(128), ROUTINE_SCHEMA nvarchar(128), ROUTINE_NAME sysname, "
         "ROUTINE_TYPE nvarchar(20), DATA_TYPE sysname, ROUTINE_BODY nvarchar(30), ROUTINE_DEFINITION nvarchar(4000), "
         "IS_DETERMINISTIC nvarchar(10), SQL_DATA_ACCESS nvarchar(30), IS_NULL_CALL nvarchar(10), "
         "CREATED datetime, LAST_ALTERED datetime",
         "SELECT {DB} AS SPECIFIC_CATALOG, 'dbo' AS SPECIFIC_SCHEMA, name AS SPECIFIC_NAME, {DB} AS ROUTINE_CATALOG, "
         "'dbo' AS ROUTINE_SCHEMA, name AS ROUTINE_NAME, 'PROCEDURE' AS ROUTINE_TYPE, NULL AS DATA_TYPE, "
         "'SQL' AS ROUTINE_BODY, substr(definition, 1, 4000) AS ROUTINE_DEFINITION, 'NO' AS IS_DETERMINISTIC, "
         "'MODIFIES' AS SQL_DATA_ACCESS, NULL AS IS_NULL_CALL, crdate AS CREATED, modified AS LAST_ALTERED "
         "FROM {S}.__objects WHERE xtype = 'P '"},
        {"INFORMATION_SCHEMA", "PARAMETERS",
         "SPECIFIC_CATALOG nvarchar(128), SPECIFIC_SCHEMA nvarchar(128), SPECIFIC_NAME sysname, ORDINAL_POSITION int, "
         "PARAMETER_MODE nvarchar(10), IS_RESULT nvarchar(10), AS_LOCATOR nvarchar(10), PARAMETER_NAME sysname, "
         "DATA_TYPE nvarchar(128), CHARACTER_MAXIMUM_LENGTH int, CHARACTER_OCTET_LENGTH int, COLLATION_CATALOG sysname, "
         "COLLATION_SCHEMA sysname, COLLATION_NAME sysname, CHARACTER_SET_CATALOG sysname, CHARACTER_SET_SCHEMA sysname, "
         "CHARACTER_SET_NAME sysname, NUMERIC_PRECISION tinyint, NUMERIC_PRECISION_RADIX smallint, NUMERIC_SCALE int, "
         "DATETIME_PRECISION smallint, INTERVAL_TYPE nvarchar(30), INTERVAL_PRECISION smallint, "
         "USER_DEFINED_TYPE_CATALOG sysname, USER_DEFINED_TYPE_SCHEMA sysname, USER_DEFINED_TYPE_NAME sysname, "
         "SCOPE_CATALOG sysname, SCOPE_SCHEMA sysname, SCOPE_NAME sysname",
         "SELECT {DB} AS SPECIFIC_CATALOG, 'dbo' AS SPECIFIC_SCHEMA, proc_name AS SPECIFIC_NAME, "
         "ordinal AS ORDINAL_POSITION, CASE WHEN is_output THEN 'INOUT' ELSE 'IN' END AS PARAMETER_MODE, "
         "'NO' AS IS_RESULT, 'NO' AS AS_LOCATOR, name AS PARAMETER_NAME, type_name AS DATA_TYPE, "
         "CASE WHEN type_id BETWEEN 10 AND 15 OR type_id IN (21,22) THEN length END AS CHARACTER_MAXIMUM_LENGTH, "
         "CASE WHEN type_id IN (13,14) THEN (CASE WHEN length < 0 THEN -1 ELSE length * 2 END) "
         "WHEN type_id BETWEEN 10 AND 15 OR type_id IN (21,22) THEN length END AS CHARACTER_OCTET_LENGTH, "
         "NULL AS COLLATION_CATALOG, NULL AS COLLATION_SCHEMA, CASE WHEN type_id BETWEEN 10 AND 15 THEN "
         "'SQL_Latin1_General_CP1_CI_AS' END AS COLLATION_NAME, NULL AS CHARACTER_SET_CATALOG, "
         "NULL AS CHARACTER_SET_SCHEMA, CASE WHEN type_id IN (10,11,12) THEN 'iso_1' WHEN type_id IN (13,14,15) "
         "THEN 'UNICODE' END AS CHARACTER_SET_NAME, CASE type_id WHEN 1 THEN 3 WHEN 2 THEN 5 WHEN 3 THEN 10 "
         "WHEN 4 THEN 19 WHEN 5 THEN prec WHEN 6 THEN 19 WHEN 7 THEN 10 WHEN 8 THEN 53 WHEN 9 THEN 24 END "
         "AS NUMERIC_PRECISION, CASE WHEN type_id BETWEEN 1 AND 7 THEN 10 WHEN type_id IN (8,9) THEN 2 END "
         "AS NUMERIC_PRECISION_RADIX, CASE WHEN type_id BETWEEN 1 AND 4 THEN 0 WHEN type_id = 5 THEN scale "
         "WHEN type_id IN (6,7) THEN 4 END AS NUMERIC_SCALE, CASE WHEN type_id IN (16,18) THEN 0 "
         "WHEN type_id = 17 THEN 3 WHEN type_id IN (19,20) THEN scale END AS DATETIME_PRECISION, "
         "NULL AS INTERVAL_TYPE, NULL AS INTERVAL_PRECISION, NULL AS USER_DEFINED_TYPE_CATALOG, "
         "NULL AS USER_DEFINED_TYPE_SCHEMA, NULL AS USER_DEFINED_TYPE_NAME, NULL AS SCOPE_CATALOG, "
         "NULL AS SCOPE_SCHEMA, NULL AS SCOPE_NAME FROM {S}.__params WHERE ordinal > 0"},
    };
    return defs;
}

// Replaces every occurrence of from with to, scanning left to right. For example, "{S}.__objects"
// with {S} set to "\"db_x\"" becomes "\"db_x\".__objects".
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    size_t p = 0;
    while ((p = s.find(from, p)) != std::string::npos) {
        s.replace(p, from.size(), to);
        // Moving past the inserted text keeps a replacement that itself contains the search string
        // from being matched again.
        p += to.size();
    }
}

// Parses a column spec such as "name sysname, id int" into ColInfo entries. Each item is split at
// its first space into a name and a type text, and the type text goes to parseTypeName. Commas
// inside parentheses stay with the type.
std::vector<ColInfo> parseColumns(const char* spec) {
    std::vector<ColInfo> cols;
    std::string s = spec;
    size_t p = 0;
    while (p < s.size()) {
        size_t q = s.find(',', p);
        // a comma inside parentheses belongs to the type
        while (q != std::string::npos) {
            size_t open = s.rfind('(', q), close = s.rfind(')', q);
            // A comma is inside parentheses when the nearest '(' before it lies within the current
            // item and no ')' follows that '('. In "p decimal(10,2), q int", the comma in "(10,2)"
            // sees the '(' after "decimal" and no later ')', so the search moves on. The comma
            // after ")" sees a ')' past the '(' and ends the item.
            if (open != std::string::npos && open >= p && (close == std::string::npos || close < open))
                q = s.find(',', q + 1);
            else break;
        }
        if (q == std::string::npos) q = s.size();
        std::string item = s.substr(p, q - p);
        while (!item.empty() && item[0] == ' ') item.erase(0, 1);
        // With no space in the item, sp is npos and sp + 1 wraps to 0, so the whole item becomes
        // both the name and the type text.
        size_t sp = item.find(' ');
        ColInfo c;
        c.name = item.substr(0, sp);
        c.type = parseTypeName(item.substr(sp + 1));
        cols.push_back(c);
        p = q + 1;
    }
    return cols;
}

}  // namespace

// Case-insensitive search by column name. It returns the index of the first match, or -1 when no
// column matches.
int TableInfo::findColumn(const std::string& n) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (iequals(columns[i].name, n)) return static_cast<int>(i);
    return -1;
}

// Resolves a catalogue view name for a database, or returns nullptr. The table-driven views come
// first. Each returned TableInfo is a fresh Catalog object whose viewSql is the view's SQL with
// the placeholders filled in; its column list is shared from a parse cache. sys.databases is built
// separately because its rows come from the engine's database list rather than from catalogue
// tables.
TablePtr SessionImpl::catalogView(const ObjectName& n, const std::string& dbName) {
    std::string schemaName = n.schema;
    for (const ViewDef& d : viewDefs()) {
        // Entries with an empty schema, currently only sysobjects, answer to no schema, "dbo" or
        // "sys". Entries with a schema need an exact case-insensitive schema match.
        bool schemaOk = d.schema[0] ? iequals(schemaName, d.schema)
                                    : (schemaName.empty() || iequals(schemaName, "dbo") || iequals(schemaName, "sys"));
        if (!schemaOk || !iequals(n.name, d.name)) continue;
        // attach is called before building the SQL because the view text refers to the database's
        // attached SQLite schema through {S}.
        std::string schema = attach(dbName);
        auto t = std::make_shared<TableInfo>();
        t->kind = TableInfo::Catalog;
        t->dbName = dbName;
        t->schema = schema;
        t->name = d.name;
        // The parse cache is static and therefore shared by all sessions, so the mutex guards it.
        // Keys join the view's schema and name; for example sysobjects is stored under
        // ".sysobjects".
        static std::map<std::string, std::vector<ColInfo>> colCache;
        static std::mutex colMu;
        {
            std::lock_guard<std::mutex> lock(colMu);
            auto& cached = colCache[std::string(d.schema) + "." + d.name];
            // An empty entry means "not parsed yet", so the parse runs only the first time for
            // each view.
            if (cached.empty()) cached = parseColumns(d.columns);
            t->columns = cached;
        }
        std::string sql = d.sql;
        // {S} gets the quoted schema and {DB} a SQL literal of the database name, so the name
        // cannot break out of the string in the generated SQL.
        replaceAll(sql, "{S}", "\"" + schema + "\"");
        replaceAll(sql, "{DB}", Translator::literal(dbName));
        t->viewSql = sql;
        return t;
    }
    // sys.databases is matched only with an explicit "sys" schema. Its rows list the engine's
    // databases as a VALUES table, and its schema and dbName fields are left unset.
    if (iequals(schemaName, "sys") && iequals(n.name, "databases")) {
        auto t = std::make_shared<TableInfo>();
        t->kind = TableInfo::Catalog;
        t->name = "databases";
        t->columns = parseColumns("name sysname, database_id int, create_date datetime, state_desc nvarchar(60)");
        std::string vals;
        // Database ids are numbered from 1 in the order the engine returns its databases, so they
        // are positions in that list rather than stored ids.
        int id = 1;
        for (const auto& db : eng_.databases()) {
            vals += (vals.empty() ? "" : ",") + std::string("(") + Translator::literal(db.name) + "," +
                    std::to_string(id++) + ",'2024-01-01 00:00:00.000','ONLINE')";
        }
        t->viewSql = "SELECT column1 AS name, column2 AS database_id, column3 AS create_date, column4 AS state_desc "
                     "FROM (VALUES " + vals + ")";
        return t;
    }
    // A name that matches no view returns nullptr; resolveTable decides whether that is an error.
    return nullptr;
}

// Loads a user table or view definition from the catalogue of the given database, through the
// session's table cache. It returns nullptr when no object of type 'U ' or 'V ' has that name.
// Views keep their parsed SELECT and column list. Base tables get columns in column_id order, plus
// their keys, foreign keys and check constraints.
TablePtr SessionImpl::loadTable(const std::string& dbName, const std::string& name) {
    std::string schema = attach(dbName);
    // Cache key: the attached schema plus the lower-cased name, so differently cased spellings of
    // a name share one entry.
    std::string key = schema + "." + lower(name);
    auto it = tableCache_.find(key);
    // A hit returns the shared TableInfo without querying the catalogue.
    if (it != tableCache_.end()) return it->second;
    std::string S = "\"" + schema + "\".";
    // The name match uses the QV_CI collation declared on __objects.name, and only table and view
    // rows are considered.
    auto rows = query("SELECT id, name, xtype, definition, sqlname FROM " + S +
                          "__objects WHERE name = ?1 AND xtype IN ('U ','V ')",
                      {Value::text(name)});
    if (rows.empty()) return nullptr;
    auto t = std::make_shared<TableInfo>();
    t->dbName = dbName;
    t->schema = schema;
    t->objectId = asInt(rows[0][0]);
    t->name = asText(rows[0][1]);
    t->sqlName = asText(rows[0][4]);
    // Views store their CREATE VIEW text. It is re-parsed here, and the first statement must be a
    // CREATE VIEW, otherwise the batch aborts.
    if (asText(rows[0][2]) == "V ") {
        t->kind = TableInfo::View;
        auto stmts = parseBatch(asText(rows[0][3]));
        if (stmts.empty() || stmts[0]->kind != Stmt::CreateView)
            throw SqlError(50000, "The definition of view '" + name + "' cannot be read.", Abort::Batch);
        t->viewSelect = stmts[0]->select;
        t->viewColumns = stmts[0]->columns;
        // Views are cached without reading __columns, __keys or the other constraint tables.
        tableCache_[key] = t;
        return t;
    }
    t->kind = TableInfo::Base;
    // ORDER BY column_id makes the vector index match column order, which identityCol and
    // findColumn rely on.
    auto cols = query("SELECT name, type_id, length, prec, scale, nullable, is_identity, seed, step, default_name, "
                      "default_text, computed_text FROM " + S + "__columns WHERE object_id = ?1 ORDER BY column_id",
                      {Value::integer(t->objectId)});
    for (auto& r : cols) {
        ColInfo c;
        c.name = asText(r[0]);
        c.type = makeType(static_cast<TypeId>(asInt(r[1])), static_cast<int>(asInt(r[2])), static_cast<int>(asInt(r[3])),
                          static_cast<int>(asInt(r[4])));
        c.nullable = asInt(r[5]) != 0;
        c.identity = asInt(r[6]) != 0;
        c.seed = asInt(r[7]);
        c.step = asInt(r[8]);
        c.defaultName = asText(r[9]);
        c.defaultText = asText(r[10]);
        c.computedText = asText(r[11]);
        // Computed-ness comes from the cell being non-null rather than from the text, because
        // asText reads a null as "" as well.
        c.computed = !r[11].isNull();
        // identityCol records the vector index of the identity column; if several rows were
        // flagged, the last one wins.
        if (c.identity) t->identityCol = static_cast<int>(t->columns.size());
        t->columns.push_back(c);
    }
    for (auto& r : query("SELECT name, kind, columns, sqlname FROM " + S + "__keys WHERE table_id = ?1",
                         {Value::integer(t->objectId)})) {
        KeyInfo k;
        k.name = asText(r[0]);
        // The stored kind's first character is used ('P', 'U' or 'N', as sys.indexes reads them);
        // an empty kind defaults to 'N'.
        k.kind = asText(r[1]).empty() ? 'N' : asText(r[1])[0];
        // Key and foreign-key columns are stored as tab-joined names and split back here.
        k.columns = splitList(asText(r[2]));
        k.sqliteName = asText(r[3]);
        t->keys.push_back(k);
    }
    for (auto& r : query("SELECT name, columns, ref_table, ref_columns, on_delete, on_update FROM " + S +
                             "__fks WHERE table_id = ?1",
                         {Value::integer(t->objectId)})) {
        FkInfo f;
        f.name = asText(r[0]);
        f.columns = splitList(asText(r[1]));
        f.refTable = asText(r[2]);
        f.refColumns = splitList(asText(r[3]));
        f.onDelete = asText(r[4]);
        f.onUpdate = asText(r[5]);
        t->fks.push_back(f);
    }
    for (auto& r : query("SELECT name, text FROM " + S + "__checks WHERE table_id = ?1", {Value::integer(t->objectId)})) {
        CheckInfo c;
        c.name = asText(r[0]);
        c.text = asText(r[1]);
        t->checks.push_back(c);
    }
    // Only fully loaded base tables reach the cache; a lookup that found nothing is not cached and
    // is queried again next time.
    tableCache_[key] = t;
    return t;
}

// Looks up a temporary table by lower-cased name. Scopes are searched from the innermost outward,
// so an inner definition hides an outer one with the same name; nullptr means no scope has it.
TablePtr SessionImpl::findTemp(const std::string& name) {
    std::string key = lower(name);
    // Reverse iteration starts at the most recently pushed scope.
    for (auto it = tempScopes_.rbegin(); it != tempScopes_.rend(); ++it) {
        auto f = it->find(key);
        if (f != it->end()) return f->second;
    }
    return nullptr;
}

// Resolves a table reference in a fixed order: table variables, temporary tables, database
// qualifier, catalogue views, then user tables, followed by permission and updatability checks.
// With mustExist false, names that are not found return nullptr instead of raising errors 1087 or
// 208. A permission denial or a write to a catalogue view or to a view always raises.
TablePtr SessionImpl::resolveTable(const ObjectName& n, bool forWrite, bool mustExist) {
    // refreshCache runs before any lookup, so the cached entries read below reflect its result.
    refreshCache();
    // Names starting with '@' are only table variables; a scalar variable of that name counts as
    // not found.
    if (!n.name.empty() && n.name[0] == '@') {
        Variable* v = findVariable(n.name);
        if (!v || !v->table) {
            if (!mustExist) return nullptr;
            throw SqlError(1087, "Must declare the table variable \"" + n.name + "\".", Abort::Batch, 15, 2);
        }
        return v->table;
    }
    // Temporary names never reach the database qualifier or catalogue checks, so any db or schema
    // part on them is ignored.
    if (n.isTemp()) {
        TablePtr t = findTemp(n.name);
        if (!t && mustExist) throw SqlError(208, "Invalid object name '" + n.name + "'.", Abort::Scope, 16, 0);
        return t;
    }
    std::string dbName = curDb_;
    // A database qualifier is replaced by the name the engine has on record, and that name is what
    // the catalogue views and the permission message then use.
    if (!n.db.empty()) {
        DatabaseInfo info;
        if (!eng_.findDatabase(n.db, info)) {
            if (!mustExist) return nullptr;
            throw SqlError(208, "Invalid object name '" + n.display() + "'.", Abort::Scope, 16, 1);
        }
        dbName = info.name;
    }
    bool systemSchema = iequals(n.schema, "sys") || iequals(n.schema, "INFORMATION_SCHEMA");
    // sysobjects is checked as a catalogue view even without a system schema. If catalogView
    // rejects it, for a schema such as "guest", the lookup falls through to user tables, while sys
    // and INFORMATION_SCHEMA names never do.
    if (systemSchema || iequals(n.name, "sysobjects")) {
        TablePtr t = catalogView(n, dbName);
        if (t) {
            if (forWrite)
                throw SqlError(259, "Ad hoc updates to system catalogs are not allowed.", Abort::Statement, 16);
            return t;
        }
        if (systemSchema) {
            if (!mustExist) return nullptr;
            throw SqlError(208, "Invalid object name '" + n.display() + "'.", Abort::Scope, 16, 1);
        }
    }
    // Only the name is passed, so a dbo or other schema part has no effect on which user table is
    // found.
    TablePtr t = loadTable(dbName, n.name);
    if (!t) {
        if (!mustExist) return nullptr;
        throw SqlError(208, "Invalid object name '" + n.display() + "'.", Abort::Scope, 16, 1);
    }
    // Permission is checked against the stored object name. A write is reported as UPDATE whatever
    // statement caused it.
    if (eng_.isDenied(login_, t->name)) {
        std::string verb = forWrite ? "UPDATE" : "SELECT";
        throw SqlError(229, "The " + verb + " permission was denied on the object '" + t->name + "', database '" +
                                dbName + "', schema 'dbo'.",
                       Abort::Statement, 14, 5);
    }
    // All views are rejected for writes here, so the updatability message is the same for any
    // view.
    if (forWrite && t->kind == TableInfo::View)
        throw SqlError(4405, "View or function '" + t->name + "' is not updatable because the modification affects multiple base tables.",
                       Abort::Statement);
    return t;
}

// Returns the object id for a possibly qualified name, or 0 when it is not found. The optional
// type is matched against xtype. Temporary tables get a negative id derived from their SQLite
// name, so they never collide with the positive ids in __objects.
int64_t SessionImpl::objectIdOf(const std::string& text, const std::string& type) {
    ObjectName n;
    {
        // split db.schema.name
        std::vector<std::string> parts;
        std::string cur;
        bool br = false;
        // Brackets are removed, and dots inside them do not split. For example, "[a.b].dbo.T"
        // gives the parts "a.b", "dbo" and "T".
        for (char c : text) {
            if (c == '[') { br = true; continue; }
            if (c == ']') { br = false; continue; }
            if (c == '.' && !br) { parts.push_back(cur); cur.clear(); continue; }
            cur += c;
        }
        parts.push_back(cur);
        // Parts are taken from the end, so one part is a name, two are schema.name and three or
        // more end in db.schema.name. The schema is parsed but plays no part in the lookup below.
        n.name = parts.back();
        if (parts.size() >= 2) n.schema = parts[parts.size() - 2];
        if (parts.size() >= 3) n.db = parts[parts.size() - 3];
    }
    if (n.isTemp()) {
        TablePtr t = findTemp(n.name);
        // The hash is masked to 30 bits and then negated and shifted by one, so the result lies
        // between -1 and -(2^30). It is never 0, and 0 can therefore keep meaning "not found".
        return t ? -static_cast<int64_t>(std::hash<std::string>{}(t->sqlName) & 0x3FFFFFFF) - 1 : 0;
    }
    std::string dbName = curDb_;
    if (!n.db.empty()) {
        DatabaseInfo info;
        if (!eng_.findDatabase(n.db, info)) return 0;
        dbName = info.name;
    }
    std::string schema = attach(dbName);
    std::string sql = "SELECT id FROM \"" + schema + "\".__objects WHERE name = ?1";
    std::vector<Value> binds{Value::text(n.name)};
    // The type is upper-cased and space-padded to two characters to match the stored xtype format,
    // so "u" becomes "U ".
    if (!type.empty()) {
        std::string t = upper(type);
        while (t.size() < 2) t += ' ';
        sql += " AND xtype = ?2";
        binds.push_back(Value::text(t));
    }
    auto rows = query(sql, binds);
    // With duplicate names and no type filter, the first row SQLite returns is used.
    return rows.empty() ? 0 : asInt(rows[0][0]);
}

// Looks up a name by id in the current database only; an unknown id gives an empty string.
std::string SessionImpl::objectNameOf(int64_t id) {
    std::string schema = attach(curDb_);
    auto rows = query("SELECT name FROM \"" + schema + "\".__objects WHERE id = ?1", {Value::integer(id)});
    return rows.empty() ? std::string() : asText(rows[0][0]);
}

// Loads a stored procedure by name from the current or named database, or returns nullptr when the
// database or procedure is not found. The parsed definition is reused from the engine's cache
// while the stamp is unchanged; otherwise the definition is re-parsed and stored back under the
// new stamp.
ProcPtr SessionImpl::loadProc(const ObjectName& n) {
    std::string dbName = curDb_;
    // Only the db part of the name is used; any schema part is ignored.
    if (!n.db.empty()) {
        DatabaseInfo info;
        if (!eng_.findDatabase(n.db, info)) return nullptr;
        dbName = info.name;
    }
    std::string schema = attach(dbName);
    // Found by name ("+xtype" keeps SQLite off the xtype index, which would
    // walk every procedure of the database for each call).
    auto rows = query("SELECT id, modified, definition, name FROM \"" + schema +
                          "\".__objects WHERE name = ?1 AND +xtype = 'P '",
                      {Value::text(n.name)});
    if (rows.empty()) return nullptr;
    int64_t id = asInt(rows[0][0]);
    // The stamp joins the modified text and the definition's length, for example "M#120" for a
    // modified value M and a 120-character definition. A change to either one makes the cached
    // entry miss.
    std::string stamp = asText(rows[0][1]) + "#" + std::to_string(asText(rows[0][2]).size());
    // The cache is keyed by database, id and stamp, so another session's edit to the procedure is
    // picked up by the next call.
    if (ProcPtr p = eng_.cachedProc(dbName, id, stamp)) return p;
    auto stmts = parseBatch(asText(rows[0][2]));
    // The stored text must start with a CREATE PROCEDURE statement; anything else aborts the
    // batch.
    if (stmts.empty() || stmts[0]->kind != Stmt::CreateProc)
        throw SqlError(50000, "The definition of procedure '" + n.name + "' cannot be read.", Abort::Batch);
    auto p = std::make_shared<ProcDef>();
    p->objectId = id;
    p->name = asText(rows[0][3]);
    p->dbName = dbName;
    p->params = stmts[0]->params;
    p->body = stmts[0]->body;
    p->definition = asText(rows[0][2]);
    // The parsed procedure is stored in the engine, not the session, so other sessions reuse it
    // while the stamp matches.
    eng_.storeProc(dbName, id, stamp, p);
    return p;
}

}  // namespace tsrv

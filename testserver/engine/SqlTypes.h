// SQL Server data types: names, precedence, conversions and their errors.
#pragma once

#include "Engine.h"

#include <string>

namespace tsrv {

bool typeFromName(const std::string& upperName, SqlType& t);
std::string typeName(const SqlType& t);   // "varchar(50)", "int", "decimal(10,2)"
std::string baseTypeName(TypeId id);      // "varchar", "int", "decimal"
int typePrecedence(TypeId id);            // higher wins in implicit conversions

bool isStringType(TypeId id);
bool isNationalType(TypeId id);
bool isNumericType(TypeId id);            // bit and the integer, decimal, money and float types
bool isIntegerType(TypeId id);            // bit, tinyint .. bigint
bool isDateType(TypeId id);
bool isBinaryType(TypeId id);
SqlType makeType(TypeId id, int length = 0, int precision = 0, int scale = 0);

// UTF-8 helpers. Text outside the 8-bit code page (Windows-1252) becomes '?'.
std::string toCodePage(const std::string& utf8);
size_t utf8Length(const std::string& s);
std::string utf8Prefix(const std::string& s, size_t chars);

enum class ConvMode {
    Explicit,  // CAST / CONVERT: strings cut silently
    Implicit,  // comparisons, arithmetic, parameters
    Store      // into a column: a string too long is an error (the caller reports 2628)
};

// Converts v from type 'from' to type 'to'. Throws SqlError with SQL Server's
// number and text when the value cannot be converted.
Value convertValue(const Value& v, const SqlType& from, const SqlType& to, ConvMode mode, int style = 0);

// True when a converted string value would not fit the type's length.
bool exceedsLength(const Value& v, const SqlType& to);

// Text form of a value, as CAST(x AS varchar) gives it.
std::string valueToText(const Value& v, const SqlType& from, int style = 0);

// The type a value of unknown origin has (Int -> int, Real -> float, Text -> varchar ...).
SqlType typeOfValue(const Value& v);

// Dates: canonical text forms used for storage.
bool parseDateTime(const std::string& s, int& y, int& mo, int& d, int& h, int& mi, int& sec, int& nanos,
                   bool& hasDate, bool& hasTime, bool* outOfRange = nullptr);
std::string formatDateTime(int y, int mo, int d, int h, int mi, int sec, int nanos, TypeId as, int scale = 7);
int64_t daysFromCivil(int y, int m, int d);
void civilFromDays(int64_t z, int& y, int& m, int& d);

}  // namespace tsrv

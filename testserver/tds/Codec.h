// TDS data types: TYPE_INFO and values, both directions, and the conversions
// between the engine's values (tsrv::Value) and SQL Server's wire formats.
#pragma once

#include "Wire.h"
#include "engine/Engine.h"

#include <cstdint>
#include <string>

namespace tsrv::tds {

// TDS versions as LOGINACK carries them.
enum : uint32_t { TDS71 = 0x71000001, TDS72 = 0x72090002, TDS73 = 0x730B0003, TDS74 = 0x74000004 };

// Type codes on the wire.
enum : uint8_t {
    T_NULL = 0x1F, T_INT1 = 0x30, T_BIT = 0x32, T_INT2 = 0x34, T_INT4 = 0x38, T_DATETIM4 = 0x3A,
    T_FLT4 = 0x3B, T_MONEY = 0x3C, T_DATETIME = 0x3D, T_FLT8 = 0x3E, T_MONEY4 = 0x7A, T_INT8 = 0x7F,
    T_GUID = 0x24, T_INTN = 0x26, T_DECIMAL = 0x37, T_NUMERIC = 0x3F, T_BITN = 0x68,
    T_DECIMALN = 0x6A, T_NUMERICN = 0x6C, T_FLTN = 0x6D, T_MONEYN = 0x6E, T_DATETIMN = 0x6F,
    T_DATEN = 0x28, T_TIMEN = 0x29, T_DATETIME2N = 0x2A, T_DATETIMEOFFSETN = 0x2B,
    T_CHAR = 0x2F, T_VARCHAR = 0x27, T_BINARY = 0x2D, T_VARBINARY = 0x25,
    T_BIGVARBIN = 0xA5, T_BIGVARCHR = 0xA7, T_BIGBINARY = 0xAD, T_BIGCHAR = 0xAF,
    T_NVARCHAR = 0xE7, T_NCHAR = 0xEF, T_XML = 0xF1, T_UDT = 0xF0,
    T_TEXT = 0x23, T_IMAGE = 0x22, T_NTEXT = 0x63, T_SSVARIANT = 0x62
};

// SQL_Latin1_General_CP1_CI_AS, the collation of every character column and parameter.
extern const char kCollation[5];

// A value the column's type cannot hold; becomes an ERROR token with SQL Server's number.
struct ConversionError {
    int32_t number;
    std::string text;
};

// The type as it goes on the wire (lengths clamped, MAX decided, old-version substitutes).
SqlType wireType(const SqlType& t, uint32_t tdsVersion);
// TYPE_INFO of a column or return value of type t (already passed through wireType).
void putTypeInfo(std::string& o, const SqlType& t, uint32_t tdsVersion);
// COLMETADATA carries a table name after TYPE_INFO for TEXT, NTEXT and IMAGE.
bool isLegacyLob(const SqlType& t);
// wireType's IMAGE for clients before TDS 7.2 (binary of length -1).
bool isImage(const SqlType& t);
// The value in the representation putTypeInfo announced; throws ConversionError.
void putValue(std::string& o, const SqlType& t, const Value& v, uint32_t tdsVersion);

// TYPE_INFO and value of an RPC parameter; throws ProtocolError.
void readParam(Reader& r, SqlType& type, Value& value);

// Calendar helpers shared with the tests.
struct DateTimeParts {
    int year = 1900, month = 1, day = 1;
    int64_t ticks = 0;        // time of day in 100 ns units
    int offsetMinutes = 0;    // from a "+hh:mm" suffix
    bool hasDate = false, hasTime = false;
};
bool parseDateTime(const std::string& text, DateTimeParts& out);
int64_t daysFromCivil(int y, int m, int d);  // days since 1970-01-01
void civilFromDays(int64_t days, int& y, int& m, int& d);
// "YYYY-MM-DD", "HH:MM:SS.fff", "YYYY-MM-DD HH:MM:SS.fff"; fraction digits between
// minFrac and maxFrac, the ones past minFrac only while they are not zero.
std::string formatDate(int y, int m, int d);
std::string formatTime(int64_t ticks, int minFrac, int maxFrac);

std::string formatReal(double v);
std::string guidToText(const uint8_t* b);     // wire order (first three groups little-endian)
bool guidFromText(const std::string& s, uint8_t* out);

}  // namespace tsrv::tds

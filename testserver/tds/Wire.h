// Byte-level helpers of the wire protocol: a bounds-checked reader, little- and
// big-endian writers, and the text encodings TDS uses (UTF-16LE, CP1252).
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tsrv::tds {

// A client sent something that is not valid TDS; the connection is closed.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A well-formed request asking for something this server does not do; the
// client gets an error and the connection stays.
struct UnsupportedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    explicit Reader(const std::string& s)
        : p_(reinterpret_cast<const uint8_t*>(s.data())), n_(s.size()) {}

    size_t remaining() const { return n_ - pos_; }
    size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == n_; }
    const uint8_t* data() const { return p_; }

    const uint8_t* take(size_t k) {
        if (k > n_ - pos_) throw ProtocolError("truncated message");
        const uint8_t* r = p_ + pos_;
        pos_ += k;
        return r;
    }
    void skip(size_t k) { take(k); }
    uint8_t peek() const {
        if (pos_ >= n_) throw ProtocolError("truncated message");
        return p_[pos_];
    }
    uint8_t u8() { return *take(1); }
    uint16_t u16() { const uint8_t* b = take(2); return uint16_t(b[0] | b[1] << 8); }
    uint32_t u32() {
        const uint8_t* b = take(4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint64_t u64() { uint64_t lo = u32(); uint64_t hi = u32(); return lo | hi << 32; }
    uint16_t u16be() { const uint8_t* b = take(2); return uint16_t(b[0] << 8 | b[1]); }
    std::string bytes(size_t k) { const uint8_t* b = take(k); return std::string(reinterpret_cast<const char*>(b), k); }
    // UTF-16LE text of 'chars' code units, returned as UTF-8.
    std::string ucs2(size_t chars);
    std::string bVarchar() { return ucs2(u8()); }    // 1-byte length in characters
    std::string usVarchar() { return ucs2(u16()); }  // 2-byte length in characters

private:
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Appending little-endian integers to a byte buffer held in a std::string.
inline void put8(std::string& o, uint8_t v) { o.push_back(char(v)); }
inline void put16(std::string& o, uint16_t v) { char b[2] = {char(v), char(v >> 8)}; o.append(b, 2); }
inline void put32(std::string& o, uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    o.append(b, 4);
}
inline void put64(std::string& o, uint64_t v) { put32(o, uint32_t(v)); put32(o, uint32_t(v >> 32)); }
inline void put16be(std::string& o, uint16_t v) { char b[2] = {char(v >> 8), char(v)}; o.append(b, 2); }
inline void put32be(std::string& o, uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    o.append(b, 4);
}
inline void patch16(std::string& o, size_t at, uint16_t v) { o[at] = char(v); o[at + 1] = char(v >> 8); }

// Text conversions. Invalid input never throws: bad sequences become U+FFFD
// (or '?' where the target cannot hold it).
std::string utf8ToUtf16(const std::string& s);                       // UTF-16LE bytes
std::string utf16ToUtf8(const uint8_t* data, size_t bytes);
std::string cp1252ToUtf8(const std::string& s);
std::string utf8ToCp1252(const std::string& s);                      // '?' for the rest
size_t utf16Units(const std::string& utf8);                          // length in UTF-16 code units

// B_VARCHAR / US_VARCHAR from UTF-8 text (cut at the length the field can hold).
void putBVarchar(std::string& o, const std::string& utf8);
void putUsVarchar(std::string& o, const std::string& utf8);

}  // namespace tsrv::tds

#include "Response.h"

namespace tsrv::tds {

namespace {
enum : uint8_t {
    TOK_COLMETADATA = 0x81, TOK_ROW = 0xD1, TOK_DONE = 0xFD, TOK_DONEPROC = 0xFE, TOK_DONEINPROC = 0xFF,
    TOK_ERROR = 0xAA, TOK_INFO = 0xAB, TOK_RETURNSTATUS = 0x79, TOK_RETURNVALUE = 0xAC,
    TOK_ENVCHANGE = 0xE3, TOK_LOGINACK = 0xAD, TOK_FEATUREEXTACK = 0xAE
};
constexpr auto kPollInterval = std::chrono::milliseconds(1);
}  // namespace

Response::Response(Transport& transport, std::string serverName, uint16_t spid)
    : transport_(transport), serverName_(std::move(serverName)), spid_(spid) {
    buf_.reserve(2 * 4096);
}

void Response::setPacketSize(uint32_t size) {
    payloadMax_ = size - kHeaderSize;
    if (buf_.capacity() < 2 * size) buf_.reserve(2 * size);
}

void Response::begin() {
    buf_.clear();
    if (buf_.capacity() > (1u << 20)) {  // one huge value was sent: give the memory back
        std::string().swap(buf_);
        buf_.reserve(2 * (payloadMax_ + kHeaderSize));
    }
    packetId_ = 1;
    attention_ = false;
    pollStalled_ = false;
    lastWasFinalDone_ = false;
    lastDoneAt_ = std::string::npos;
    skipRows_ = false;
    pendingError_ = false;
    // An attention that came with the request (the client gave up at once) is
    // seen before the first statement runs.
    lastPoll_ = std::chrono::steady_clock::time_point();
}

void Response::finish() {
    if (lost_) return;
    if (attention_) {
        // Whatever whole tokens are buffered stay: the client reads up to this DONE.
        startToken();
        putDone(TOK_DONE, DONE_ATTN, 0, 0);
    } else if (!lastWasFinalDone_) {
        startToken();
        putDone(TOK_DONE, pendingError_ ? DONE_ERROR : DONE_FINAL, 0, 0);
    }
    while (buf_.size() > payloadMax_ && !lost_) {
        sendPacket(reinterpret_cast<const uint8_t*>(buf_.data()), payloadMax_, false);
        buf_.erase(0, payloadMax_);
    }
    if (!lost_) sendPacket(reinterpret_cast<const uint8_t*>(buf_.data()), buf_.size(), true);
    buf_.clear();
    lastDoneAt_ = std::string::npos;
}

void Response::sendPacket(const uint8_t* payload, size_t size, bool eom) {
    uint8_t header[kHeaderSize];
    writePacketHeader(header, PKT_REPLY, eom ? ST_EOM : 0, uint16_t(size + kHeaderSize), spid_, packetId_++);
    if (!transport_.send(header, payload, size)) lost_ = true;
}

void Response::startToken() {
    // A DONE followed by further tokens must say so, or the client stops reading at it.
    if (lastDoneAt_ != std::string::npos) {
        buf_[lastDoneAt_ + 1] = char(uint8_t(buf_[lastDoneAt_ + 1]) | DONE_MORE);
        lastDoneAt_ = std::string::npos;
    }
}

void Response::tokenWritten(bool finalDone) {
    lastWasFinalDone_ = finalDone;
    if (buf_.size() > payloadMax_) flushFull();
}

void Response::flushFull() {
    // Keep the tail (at least one byte) for the packet that finish() marks EOM.
    size_t off = 0;
    while (buf_.size() - off > payloadMax_ && !lost_) {
        sendPacket(reinterpret_cast<const uint8_t*>(buf_.data()) + off, payloadMax_, false);
        off += payloadMax_;
    }
    buf_.erase(0, off);
    if (!pollStalled_ && !attention_) checkAttention();
}

void Response::checkAttention() {
    lastPoll_ = std::chrono::steady_clock::now();
    switch (transport_.poll()) {
    case Transport::Poll::Attention: attention_ = true; break;
    case Transport::Poll::Closed: lost_ = true; break;
    case Transport::Poll::Nothing: break;
    }
}

bool Response::cancelled() {
    if (stopped()) return true;
    if (!pollStalled_ && std::chrono::steady_clock::now() - lastPoll_ >= kPollInterval) checkAttention();
    return stopped();
}

void Response::putDone(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rowCount) {
    put8(buf_, token);
    put16(buf_, status);
    put16(buf_, curCmd);
    if (version_ >= TDS72) put64(buf_, rowCount);
    else put32(buf_, uint32_t(rowCount));
}

void Response::done(DoneKind kind, uint16_t status, uint16_t curCmd, uint64_t rowCount) {
    if (stopped()) return;
    status &= uint16_t(~DONE_ATTN);
    if (pendingError_ && kind != DoneKind::DoneInProc) {
        status |= DONE_ERROR;
        pendingError_ = false;
    }
    skipRows_ = false;
    uint8_t token = kind == DoneKind::Done ? TOK_DONE : kind == DoneKind::DoneProc ? TOK_DONEPROC : TOK_DONEINPROC;
    startToken();
    // Flush before, not after: the DONE stays buffered until the next token says whether more follows.
    if (buf_.size() > payloadMax_) flushFull();
    if (!(status & DONE_MORE)) lastDoneAt_ = buf_.size();
    putDone(token, status, curCmd, rowCount);
    lastWasFinalDone_ = kind != DoneKind::DoneInProc && !(status & DONE_MORE);
}

void Response::colMetadata(const std::vector<ColumnMeta>& columns) {
    if (stopped()) return;
    startToken();
    skipRows_ = false;
    columns_.clear();
    put8(buf_, TOK_COLMETADATA);
    put16(buf_, uint16_t(columns.size()));
    for (const ColumnMeta& c : columns) {
        SqlType t = wireType(c.type, version_);
        columns_.push_back(t);
        if (version_ >= TDS72) put32(buf_, 0);
        else put16(buf_, 0);
        put16(buf_, uint16_t((c.nullable ? 0x01 : 0) | (c.updatable ? 0x08 : 0) | (c.identity ? 0x10 : 0)));
        putTypeInfo(buf_, t, version_);
        if (isLegacyLob(t)) {  // table name: one empty part
            if (version_ >= TDS72) put8(buf_, 1);
            put16(buf_, 0);
        }
        putBVarchar(buf_, c.name);
    }
    tokenWritten();
}

void Response::row(const std::vector<Value>& values) {
    if (stopped() || skipRows_ || columns_.empty()) return;
    startToken();
    size_t mark = buf_.size();
    static const Value kNull;
    try {
        put8(buf_, TOK_ROW);
        for (size_t k = 0; k < columns_.size(); ++k)
            putValue(buf_, columns_[k], k < values.size() ? values[k] : kNull, version_);
    } catch (const ConversionError& e) {
        buf_.resize(mark);
        Message m;
        m.number = e.number;
        m.severity = 16;
        m.text = e.text;
        message(m);
        skipRows_ = true;
        pendingError_ = true;
        return;
    }
    tokenWritten();
}

void Response::message(const Message& m) {
    if (stopped()) return;
    startToken();
    put8(buf_, m.isError ? TOK_ERROR : TOK_INFO);
    size_t lenAt = buf_.size();
    put16(buf_, 0);
    put32(buf_, uint32_t(m.number));
    put8(buf_, m.state);
    put8(buf_, m.severity);
    std::string text = m.text;
    if (utf16Units(text) > 4000) {  // SQL Server's own limit keeps the token under 64 KiB
        size_t cut = 0, units = 0;
        while (cut < text.size() && units < 4000) {
            auto c = uint8_t(text[cut]);
            if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
            ++cut;
            while (cut < text.size() && (uint8_t(text[cut]) & 0xC0) == 0x80) ++cut;
        }
        text.resize(cut);
    }
    putUsVarchar(buf_, text);
    putBVarchar(buf_, serverName_);
    putBVarchar(buf_, m.procName);
    if (version_ >= TDS72) put32(buf_, uint32_t(m.line));
    else put16(buf_, uint16_t(m.line));
    patch16(buf_, lenAt, uint16_t(buf_.size() - lenAt - 2));
    tokenWritten();
}

void Response::returnStatus(int32_t status) {
    if (stopped()) return;
    startToken();
    put8(buf_, TOK_RETURNSTATUS);
    put32(buf_, uint32_t(status));
    tokenWritten();
}

void Response::returnValue(uint16_t ordinal, const std::string& name, bool isUdf,
                           const SqlType& type, const Value& value) {
    if (stopped()) return;
    startToken();
    size_t mark = buf_.size();
    SqlType t = wireType(type, version_);
    // Output parameters have no TEXT forms; before 7.2 they have no MAX forms either.
    int max = version_ >= TDS72 ? -1 : 0;
    if (t.id == TypeId::Text) t = wireType(SqlType{TypeId::VarChar, max, 0, 0}, version_);
    if (t.id == TypeId::NText) t = wireType(SqlType{TypeId::NVarChar, max, 0, 0}, version_);
    if (isImage(t)) t = wireType(SqlType{TypeId::VarBinary, 0, 0, 0}, version_);
    try {
        put8(buf_, TOK_RETURNVALUE);
        put16(buf_, ordinal);
        putBVarchar(buf_, name);
        put8(buf_, isUdf ? 0x02 : 0x01);
        if (version_ >= TDS72) put32(buf_, 0);
        else put16(buf_, 0);
        put16(buf_, 0x01);  // nullable
        putTypeInfo(buf_, t, version_);
        putValue(buf_, t, value, version_);
    } catch (const ConversionError& e) {
        buf_.resize(mark);
        Message m;
        m.number = e.number;
        m.severity = 16;
        m.text = e.text;
        message(m);
        pendingError_ = true;
        return;
    }
    tokenWritten();
}

void Response::envChange(EnvChangeType type, const std::string& newValue, const std::string& oldValue) {
    if (stopped()) return;
    startToken();
    put8(buf_, TOK_ENVCHANGE);
    size_t lenAt = buf_.size();
    put16(buf_, 0);
    put8(buf_, uint8_t(type));
    switch (type) {
    case EnvChangeType::Database: case EnvChangeType::Language: case EnvChangeType::PacketSize:
        putBVarchar(buf_, newValue);
        putBVarchar(buf_, oldValue);
        break;
    default:  // collation and transaction descriptors are raw bytes
        put8(buf_, uint8_t(newValue.size() > 255 ? 255 : newValue.size()));
        buf_.append(newValue, 0, 255);
        put8(buf_, uint8_t(oldValue.size() > 255 ? 255 : oldValue.size()));
        buf_.append(oldValue, 0, 255);
        break;
    }
    patch16(buf_, lenAt, uint16_t(buf_.size() - lenAt - 2));
    if (type == EnvChangeType::BeginTran) transaction_ = newValue;
    if (type == EnvChangeType::CommitTran || type == EnvChangeType::RollbackTran) transaction_.clear();
    tokenWritten();
}

void Response::loginAck(uint32_t tdsVersion) {
    startToken();
    put8(buf_, TOK_LOGINACK);
    size_t lenAt = buf_.size();
    put16(buf_, 0);
    put8(buf_, 1);  // SQL interface
    put32be(buf_, tdsVersion);
    putBVarchar(buf_, "Microsoft SQL Server");
    const uint8_t progVersion[4] = {16, 0, 0x03, 0xE8};  // 16.0.1000
    buf_.append(reinterpret_cast<const char*>(progVersion), 4);
    patch16(buf_, lenAt, uint16_t(buf_.size() - lenAt - 2));
    tokenWritten();
}

void Response::featureExtAck() {
    startToken();
    put8(buf_, TOK_FEATUREEXTACK);
    put8(buf_, 0xFF);  // no feature taken up
    tokenWritten();
}

void Response::resetConnectionAck() {
    startToken();
    put8(buf_, TOK_ENVCHANGE);
    put16(buf_, 3);
    put8(buf_, 18);
    put8(buf_, 0);
    put8(buf_, 0);
    tokenWritten();
}

void Response::internalError(const std::string& what) {
    if (stopped()) return;
    startToken();
    Message m;
    m.number = 50000;
    m.severity = 16;
    m.text = "Internal error of the test server: " + what;
    message(m);
    putDone(TOK_DONE, DONE_ERROR, 0, 0);
    tokenWritten(true);
}

}  // namespace tsrv::tds

// Encodes the engine's tokens and streams them to the client in packets of the
// negotiated size as they are produced. Also notices an attention from the
// client while a request runs.
#pragma once

#include "Codec.h"
#include "Protocol.h"
#include "engine/Engine.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tsrv::tds {

// Where packets go; the socket in the server, a buffer in tests.
class Transport {
public:
    virtual ~Transport() = default;
    // Sends one packet (header and payload); false when the connection is gone.
    virtual bool send(const uint8_t* header, const uint8_t* payload, size_t size) = 0;
    enum class Poll { Nothing, Attention, Closed };
    // Looks for an attention without blocking and consumes it.
    virtual Poll poll() = 0;
};

class Response final : public TokenSink {
public:
    Response(Transport& transport, std::string serverName, uint16_t spid);

    void setVersion(uint32_t tdsVersion) { version_ = tdsVersion; }
    uint32_t version() const { return version_; }
    void setPacketSize(uint32_t size);

    // A response message: begin, tokens, finish (which ends it with EOM).
    void begin();
    void finish();
    // An attention that arrived while nothing ran: finish() answers it.
    void acknowledgeAttention() { attention_ = true; }
    bool attention() const { return attention_; }
    bool lost() const { return lost_; }
    const std::string& transactionDescriptor() const { return transaction_; }

    // Login reply pieces.
    void loginAck(uint32_t tdsVersion);
    void featureExtAck();
    void resetConnectionAck();
    // An exception out of the engine: an error and a DONE with the error bit.
    void internalError(const std::string& what);

    // TokenSink
    void colMetadata(const std::vector<ColumnMeta>& columns) override;
    void row(const std::vector<Value>& values) override;
    void done(DoneKind kind, uint16_t status, uint16_t curCmd, uint64_t rowCount) override;
    void message(const Message& m) override;
    void returnStatus(int32_t status) override;
    void returnValue(uint16_t ordinal, const std::string& name, bool isUdf,
                     const SqlType& type, const Value& value) override;
    void envChange(EnvChangeType type, const std::string& newValue,
                   const std::string& oldValue) override;
    bool cancelled() override;

private:
    bool stopped() const { return attention_ || lost_; }
    void startToken();
    void tokenWritten(bool finalDone = false);
    void flushFull();
    void sendPacket(const uint8_t* payload, size_t size, bool eom);
    void checkAttention();
    void putDone(uint8_t token, uint16_t status, uint16_t curCmd, uint64_t rowCount);

    Transport& transport_;
    std::string serverName_;
    uint16_t spid_;
    uint32_t version_ = TDS74;
    size_t payloadMax_ = 4096 - kHeaderSize;
    std::string buf_;
    uint8_t packetId_ = 1;
    bool attention_ = false;
    bool lost_ = false;
    bool pollStalled_ = false;
    bool lastWasFinalDone_ = false;
    size_t lastDoneAt_ = std::string::npos;  // a DONE still in the buffer, to mark "more" if tokens follow
    bool skipRows_ = false;      // a row failed to convert: the rest of that result is dropped
    bool pendingError_ = false;  // ... and the next DONE carries the error bit
    std::vector<SqlType> columns_;
    std::string transaction_;
    std::chrono::steady_clock::time_point lastPoll_;
};

}  // namespace tsrv::tds

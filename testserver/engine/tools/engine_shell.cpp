// Runs GO-separated T-SQL batches from standard input straight on the engine
// and prints what a client would receive. For developing the engine.
#include "Engine.h"
#include "SqlTypes.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace tsrv;

namespace {

class PrintSink : public TokenSink {
public:
    void colMetadata(const std::vector<ColumnMeta>& cols) override {
        std::cout << "COLUMNS:";
        for (auto& c : cols) std::cout << " [" << c.name << " " << typeName(c.type) << "]";
        std::cout << "\n";
        types_.clear();
        for (auto& c : cols) types_.push_back(c.type);
    }
    void row(const std::vector<Value>& values) override {
        std::cout << "  ROW:";
        for (size_t i = 0; i < values.size(); ++i) {
            const Value& v = values[i];
            if (v.isNull()) std::cout << " NULL";
            else std::cout << " " << valueToText(v, i < types_.size() ? types_[i] : typeOfValue(v));
            std::cout << (i + 1 < values.size() ? " |" : "");
        }
        std::cout << "\n";
    }
    void done(DoneKind kind, uint16_t status, uint16_t cmd, uint64_t count) override {
        const char* k = kind == DoneKind::Done ? "DONE" : kind == DoneKind::DoneProc ? "DONEPROC" : "DONEINPROC";
        std::cout << k << " status=0x" << std::hex << status << std::dec << " cmd=0x" << std::hex << cmd << std::dec;
        if (status & DONE_COUNT) std::cout << " count=" << count;
        std::cout << "\n";
    }
    void message(const Message& m) override {
        std::cout << (m.isError ? "ERROR " : "INFO ") << m.number << " sev " << int(m.severity) << " state "
                  << int(m.state) << " line " << m.line << (m.procName.empty() ? "" : " proc " + m.procName) << ": "
                  << m.text << "\n";
    }
    void returnStatus(int32_t s) override { std::cout << "RETURNSTATUS " << s << "\n"; }
    void returnValue(uint16_t ord, const std::string& name, bool, const SqlType& t, const Value& v) override {
        std::cout << "RETURNVALUE " << ord << " " << name << " = " << (v.isNull() ? "NULL" : valueToText(v, t)) << "\n";
    }
    void envChange(EnvChangeType t, const std::string& nv, const std::string&) override {
        std::cout << "ENVCHANGE " << static_cast<int>(t) << " " << (t == EnvChangeType::Database ? nv : "") << "\n";
    }
    bool cancelled() override { return false; }

private:
    std::vector<SqlType> types_;
};

}  // namespace

int main(int argc, char** argv) {
    EngineConfig cfg;
    cfg.databases.push_back("test");
    auto engine = createEngine(cfg);
    Message err;
    LoginRequest req;
    req.user = "sa";
    req.database = argc > 1 ? argv[1] : "test";
    auto session = engine->login(req, err);
    if (!session) {
        std::cerr << err.text << "\n";
        return 1;
    }
    PrintSink sink;
    std::string line, batch;
    auto run = [&] {
        if (batch.find_first_not_of(" \t\r\n") != std::string::npos) {
            std::cout << "---\n";
            auto t0 = std::chrono::steady_clock::now();
            session->executeBatch(batch, sink);
            if (std::getenv("QV_TIME"))
                std::cout << "elapsed " << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() << " ms\n";
        }
        batch.clear();
    };
    while (std::getline(std::cin, line)) {
        std::string t = line;
        while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.pop_back();
        if (t == "GO" || t == "go") { run(); continue; }
        batch += line + "\n";
    }
    run();
    return 0;
}

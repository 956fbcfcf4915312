// The engine: databases, logins and the state sessions share.
#include "Internal.h"
#include "Lexer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tsrv {

namespace {

// A file name that keeps the database's name readable but safe.
std::string fileNameFor(const std::string& name) {
    std::string out;
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '_' || c == '-') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + ".sqlite";
}

std::string nameFromFile(const std::string& file) {
    std::string base = file.substr(0, file.size() - 7);
    std::string out;
    for (size_t i = 0; i < base.size(); ++i) {
        if (base[i] == '%' && i + 2 < base.size()) {
            out += static_cast<char>(std::strtol(base.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += base[i];
        }
    }
    return out;
}

void initFile(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string m = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + path + ": " + m);
    }
    registerFunctions(db, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    try {
        catalog::ensure(db, "main");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// Collects what a script's batches answer, to report the first error.
class CollectSink : public TokenSink {
public:
    std::vector<Message> errors;
    void colMetadata(const std::vector<ColumnMeta>&) override {}
    void row(const std::vector<Value>&) override {}
    void done(DoneKind, uint16_t, uint16_t, uint64_t) override {}
    void message(const Message& m) override {
        if (m.isError) errors.push_back(m);
    }
    void returnStatus(int32_t) override {}
    void returnValue(uint16_t, const std::string&, bool, const SqlType&, const Value&) override {}
    void envChange(EnvChangeType, const std::string&, const std::string&) override {}
    bool cancelled() override { return false; }
};

}  // namespace

EngineImpl::EngineImpl(const EngineConfig& cfg) : cfg_(cfg) {
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    if (cfg_.dataDir.empty()) {
        // nothing is kept: the databases live in a private folder in memory where there is one
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::string tmpl = std::string(base) + "/quorvil-testserver-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("cannot create a folder for the in-memory databases");
        dir_ = buf.data();
        tempDir_ = true;
    } else {
        dir_ = cfg_.dataDir;
        mkdir(dir_.c_str(), 0700);
        struct stat st{};
        if (stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw std::runtime_error("the data folder " + dir_ + " cannot be used");
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string f = e->d_name;
                if (f.size() > 7 && f.compare(f.size() - 7, 7, ".sqlite") == 0) {
                    DatabaseInfo info;
                    info.name = nameFromFile(f);
                    info.path = dir_ + "/" + f;
                    dbs_[lower(info.name)] = info;
                }
            }
            closedir(d);
        }
    }
    if (!dbs_.count("master")) createDatabase("master");
    for (const auto& n : cfg_.databases)
        if (!dbs_.count(lower(n))) createDatabase(n);
}

EngineImpl::~EngineImpl() {
    if (tempDir_) {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& kv : dbs_) {
            unlink(kv.second.path.c_str());
            unlink((kv.second.path + "-wal").c_str());
            unlink((kv.second.path + "-shm").c_str());
            unlink((kv.second.path + "-journal").c_str());
        }
        rmdir(dir_.c_str());
    }
}

std::string EngineImpl::pathFor(const std::string& name) const { return dir_ + "/" + fileNameFor(name); }

bool EngineImpl::findDatabase(const std::string& name, DatabaseInfo& out) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = dbs_.find(lower(name));
    if (it == dbs_.end()) return false;
    out = it->second;
    return true;
}

std::vector<DatabaseInfo> EngineImpl::databases() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<DatabaseInfo> v;
    for (auto& kv : dbs_) v.push_back(kv.second);
    return v;
}

DatabaseInfo EngineImpl::createDatabase(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    if (dbs_.count(lower(name)))
        throw SqlError(1801, "Database '" + name + "' already exists. Choose a different database name.", Abort::Statement,
                       16, 3);
    if (name.empty() || name.size() > 128)
        throw SqlError(102, "Incorrect syntax near '" + name + "'.", Abort::Batch, 15);
    DatabaseInfo info;
    info.name = name;
    info.path = pathFor(name);
    unlink(info.path.c_str());
    unlink((info.path + "-wal").c_str());
    unlink((info.path + "-shm").c_str());
    initFile(info.path);
    dbs_[lower(name)] = info;
    return info;
}

void EngineImpl::dropDatabase(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = dbs_.find(lower(name));
    if (it == dbs_.end())
        throw SqlError(3701, "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.",
                       Abort::Statement, 11, 1);
    if (inUse_[lower(name)] > 0)
        throw SqlError(3702, "Cannot drop database \"" + it->second.name + "\" because it is currently in use.",
                       Abort::Statement, 16, 4);
    unlink(it->second.path.c_str());
    unlink((it->second.path + "-wal").c_str());
    unlink((it->second.path + "-shm").c_str());
    dbs_.erase(it);
    ++schemaGen_;
}

bool EngineImpl::isDenied(const std::string& login, const std::string& object) const {
    for (const auto& d : cfg_.denies)
        if (iequals(d.first, login) && iequals(d.second, object)) return true;
    return false;
}

int64_t EngineImpl::nextIdentity(const std::string& db, int64_t objectId, int64_t seed, int64_t step,
                                 const std::function<std::optional<int64_t>()>& currentMax) {
    std::unique_lock<std::mutex> lock(mu_);
    auto key = std::make_pair(lower(db), objectId);
    auto it = identity_.find(key);
    if (it == identity_.end()) {
        lock.unlock();
        auto m = currentMax();
        lock.lock();
        it = identity_.find(key);
        if (it == identity_.end()) it = identity_.emplace(key, m ? *m : seed - step).first;
    }
    it->second += step;
    return it->second;
}

void EngineImpl::observeIdentity(const std::string& db, int64_t objectId, int64_t value, int64_t step,
                                 const std::function<std::optional<int64_t>()>& currentMax) {
    std::unique_lock<std::mutex> lock(mu_);
    auto key = std::make_pair(lower(db), objectId);
    auto it = identity_.find(key);
    if (it == identity_.end()) {
        lock.unlock();
        auto m = currentMax();
        lock.lock();
        it = identity_.find(key);
        if (it == identity_.end()) it = identity_.emplace(key, m ? *m : value - step).first;
    }
    if ((step > 0 && value > it->second) || (step < 0 && value < it->second)) it->second = value;
}

void EngineImpl::forgetIdentity(const std::string& db, int64_t objectId) {
    std::lock_guard<std::mutex> lock(mu_);
    identity_.erase(std::make_pair(lower(db), objectId));
}

ProcPtr EngineImpl::cachedProc(const std::string& db, int64_t id, const std::string& stamp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = procs_.find(std::make_pair(lower(db), id));
    if (it == procs_.end() || it->second.first != stamp) return nullptr;
    return it->second.second;
}

void EngineImpl::storeProc(const std::string& db, int64_t id, const std::string& stamp, ProcPtr p) {
    std::lock_guard<std::mutex> lock(mu_);
    procs_[std::make_pair(lower(db), id)] = {stamp, std::move(p)};
}

void EngineImpl::sessionUsing(const std::string& db, int delta) {
    std::lock_guard<std::mutex> lock(mu_);
    inUse_[lower(db)] += delta;
}

int EngineImpl::sessionsUsing(const std::string& db) {
    std::lock_guard<std::mutex> lock(mu_);
    return inUse_[lower(db)];
}

std::unique_ptr<Session> EngineImpl::login(const LoginRequest& req, Message& error) {
    error = Message();
    error.isError = true;
    if (!cfg_.logins.empty()) {
        bool ok = false;
        for (const auto& l : cfg_.logins)
            if (iequals(l.first, req.user) && l.second == req.password) ok = true;
        if (!ok) {
            error.number = 18456;
            error.severity = 14;
            error.state = 1;
            error.text = "Login failed for user '" + req.user + "'.";
            return nullptr;
        }
    }
    std::string db = req.database.empty() ? std::string("master") : req.database;
    DatabaseInfo info;
    if (!findDatabase(db, info)) {
        error.number = 4060;
        error.severity = 11;
        error.state = 1;
        error.text = "Cannot open database \"" + db + "\" requested by the login. The login failed.";
        return nullptr;
    }
    return std::make_unique<SessionImpl>(*this, req.user, info.name);
}

void EngineImpl::runScript(const std::string& database, const std::string& script) {
    SessionImpl s(*this, "dbo", database, true);
    std::istringstream in(script);
    std::string line, batch;
    int batchStart = 1, lineNo = 0;
    auto run = [&]() {
        bool blank = batch.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank) {
            CollectSink sink;
            s.executeBatch(batch, sink);
            if (!sink.errors.empty()) {
                const Message& m = sink.errors[0];
                throw std::runtime_error("Msg " + std::to_string(m.number) + ", Level " + std::to_string(m.severity) +
                                         ", State " + std::to_string(m.state) + ", Line " +
                                         std::to_string(batchStart + m.line - 1) + "\n" + m.text);
            }
        }
        batch.clear();
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = line;
        while (!t.empty() && (t.back() == '\r' || t.back() == ' ' || t.back() == '\t')) t.pop_back();
        size_t a = t.find_first_not_of(" \t");
        std::string word = a == std::string::npos ? std::string() : t.substr(a);
        if (iequals(word, "GO")) {
            run();
            batchStart = lineNo + 1;
            continue;
        }
        batch += line + "\n";
    }
    run();
}

std::unique_ptr<Engine> createEngine(const EngineConfig& config) { return std::make_unique<EngineImpl>(config); }

}  // namespace tsrv

/*
 * Keeps the queue in one SQLite file: Statement wraps each prepared statement, and every PollQueue
 * method takes mutex_ before touching db_. Changes run inside BEGIN IMMEDIATE transactions. depth_
 * caches the row count so the bound can be applied without counting; open sets it from the table,
 * and push, prune and remove keep it in step with what they commit. pruneLocked applies the age
 * and size bounds inside a caller's transaction. Ids come from AUTOINCREMENT, so after() can page
 * through rows in the order they were added.
 */
#include "gateway/PollQueue.h"

#include <chrono>
#include <sqlite3.h>

namespace gateway {

namespace {

// A prepared statement that finalizes itself.
class Statement {
public:
    // When preparing fails, stmt_ stays null: step() reports SQLITE_ERROR without touching SQLite,
    // and the finalize in the destructor does nothing.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int k, std::int64_t v) { sqlite3_bind_int64(stmt_, k, v); return *this; }
    // With SQLITE_STATIC, SQLite does not copy the bytes, so a bound string must outlive the
    // statement's steps; every string bound in this file does.
    Statement& bind(int k, const std::string& v) { sqlite3_bind_text(stmt_, k, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); return *this; }
    Statement& blob(int k, const std::string& v) { sqlite3_bind_blob(stmt_, k, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); return *this; }
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::int64_t integer(int k) const { return sqlite3_column_int64(stmt_, k); }
    // Read as a blob so that payloads keep every byte, zero included; a NULL gives an empty
    // string.
    std::string text(int k) const
    {
        const void* p = sqlite3_column_blob(stmt_, k);
        const int n = sqlite3_column_bytes(stmt_, k);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Wall-clock milliseconds since the epoch, so queued_at keeps its meaning across restarts and the
// age bound counts time the gateway was down.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

PollQueue::~PollQueue() { close(); }

// Uses sqlite3_exec's own message when it gives one, otherwise the connection's last error.
bool PollQueue::exec(const char* sql, std::string& error)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool PollQueue::open(const QueueSettings& settings, std::string& error)
{
    std::lock_guard lock(mutex_);
    // A second open on an open queue succeeds without taking the new settings.
    if (db_)
        return true;
    settings_ = settings;
    const std::string& path = settings.path;
    auto failed = [&](const std::string& why) {
        error = "the queue " + path + ": " + why;
        if (db_)
            sqlite3_close(db_);
        db_ = nullptr;
        return false;
    };
    if (path.empty())
        return failed("no path: set [queue] path or the state directory");
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        return failed(std::string(db_ ? sqlite3_errmsg(db_) : "cannot open") +
                      "; check that its folder exists and the gateway may write there");
    std::string why;
    // Exclusive: a second gateway on the same file would send the same polls twice. The lock
    // is taken by the first transaction below and held until close().
    if (!exec("PRAGMA locking_mode=EXCLUSIVE", why))
        return failed(why);
    {
        Statement wal(db_, "PRAGMA journal_mode=WAL");
        if (wal.step() != SQLITE_ROW || wal.text(0) != "wal") {
            const std::string busy = sqlite3_errcode(db_) == SQLITE_BUSY ? std::string(": in use by another process (another gateway?)") : "";
            return failed("cannot switch to WAL mode" + busy);
        }
    }
    if (!exec("PRAGMA synchronous=FULL", why))
        return failed(why);
    // This first write transaction takes the exclusive lock. AUTOINCREMENT keeps deleted ids from
    // being handed out again.
    if (!exec("BEGIN IMMEDIATE;"
              "CREATE TABLE IF NOT EXISTS polls(id INTEGER PRIMARY KEY AUTOINCREMENT, line TEXT NOT NULL,"
              " module TEXT NOT NULL, sequence INTEGER NOT NULL, topic TEXT NOT NULL, payload BLOB NOT NULL,"
              " queued_at INTEGER NOT NULL, sent INTEGER NOT NULL DEFAULT 0);"
              "CREATE INDEX IF NOT EXISTS polls_age ON polls(queued_at);"
              "CREATE TABLE IF NOT EXISTS sequences(line TEXT NOT NULL, module TEXT NOT NULL,"
              " sequence INTEGER NOT NULL, PRIMARY KEY(line, module));"
              "COMMIT;",
              why)) {
        if (sqlite3_errcode(db_) == SQLITE_BUSY || sqlite3_errcode(db_) == SQLITE_LOCKED)
            why += " (in use by another process: another gateway?)";
        return failed(why);
    }
    Statement count(db_, "SELECT COUNT(*) FROM polls");
    // depth_ is counted only here; after this, it is kept in step by the changes this class makes.
    depth_ = count.step() == SQLITE_ROW ? static_cast<long>(count.integer(0)) : 0;
    return true;
}

void PollQueue::close()
{
    std::lock_guard lock(mutex_);
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
    depth_ = 0;
}

bool PollQueue::isOpen() const
{
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

// The caller holds mutex_ and an open transaction, and a zero bound is off. The size part counts
// the rows left after the age part: a depth of 1005, a bound of 1000 and 2 rows too old give a
// LIMIT of 3 over the lowest ids, which are the oldest.
long PollQueue::pruneLocked()
{
    long dropped = 0;
    if (settings_.maxAge.count() > 0) {
        Statement old(db_, "DELETE FROM polls WHERE queued_at < ?");
        old.bind(1, nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(settings_.maxAge).count());
        if (old.step() == SQLITE_DONE)
            dropped += sqlite3_changes(db_);
    }
    if (settings_.maxMessages > 0 && depth_ - dropped > settings_.maxMessages) {
        Statement over(db_, "DELETE FROM polls WHERE id IN (SELECT id FROM polls ORDER BY id LIMIT ?)");
        over.bind(1, static_cast<std::int64_t>(depth_ - dropped - settings_.maxMessages));
        if (over.step() == SQLITE_DONE)
            dropped += sqlite3_changes(db_);
    }
    depth_ -= dropped;
    return dropped;
}

long PollQueue::prune()
{
    std::lock_guard lock(mutex_);
    if (!db_)
        return 0;
    std::string error;
    if (!exec("BEGIN IMMEDIATE", error))
        return 0;
    const long dropped = pruneLocked();
    // After a failed commit, depth_ has already been lowered by pruneLocked, so the rows are
    // counted again; if the count fails, depth_ keeps the lowered value.
    if (!exec("COMMIT", error)) {
        exec("ROLLBACK", error);
        Statement count(db_, "SELECT COUNT(*) FROM polls");
        depth_ = count.step() == SQLITE_ROW ? static_cast<long>(count.integer(0)) : depth_;
        return 0;
    }
    return dropped;
}

bool PollQueue::push(const std::string& line, const std::string& module, long sequence, const std::string& topic,
                     const std::string& payload, long& dropped, std::string& error)
{
    std::lock_guard lock(mutex_);
    dropped = 0;
    if (!db_) {
        error = "the queue is not open";
        return false;
    }
    if (!exec("BEGIN IMMEDIATE", error))
        return false;
    Statement insert(db_, "INSERT INTO polls(line, module, sequence, topic, payload, queued_at) VALUES(?, ?, ?, ?, ?, ?)");
    insert.bind(1, line).bind(2, module).bind(3, static_cast<std::int64_t>(sequence)).bind(4, topic).blob(5, payload).bind(6, nowMs());
    // max() keeps the stored number from moving back when a lower sequence arrives.
    Statement number(db_, "INSERT INTO sequences(line, module, sequence) VALUES(?, ?, ?)"
                          " ON CONFLICT(line, module) DO UPDATE SET sequence = max(sequence, excluded.sequence)");
    number.bind(1, line).bind(2, module).bind(3, static_cast<std::int64_t>(sequence));
    std::string ignored;
    if (insert.step() != SQLITE_DONE || number.step() != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        exec("ROLLBACK", ignored);
        return false;
    }
    // Counted before pruning so that the size bound includes the new row, which is the newest id
    // and so is never among the rows it deletes.
    ++depth_;
    const long fell = pruneLocked();
    if (!exec("COMMIT", error)) {
        exec("ROLLBACK", ignored);
        // Undoes the increment and gives back what pruneLocked subtracted: with fell at 2, D+1-2
        // becomes D again, the count before push.
        depth_ -= 1 - fell;
        return false;
    }
    dropped = fell;
    return true;
}

std::vector<PollQueue::Entry> PollQueue::after(std::int64_t after, int limit)
{
    std::lock_guard lock(mutex_);
    std::vector<Entry> entries;
    if (!db_ || limit <= 0)
        return entries;
    // Paging is by id, not by offset: passing the last id seen returns the next batch even after
    // earlier rows are removed.
    Statement select(db_, "SELECT id, topic, payload, sent FROM polls WHERE id > ? ORDER BY id LIMIT ?");
    select.bind(1, after).bind(2, static_cast<std::int64_t>(limit));
    while (select.step() == SQLITE_ROW)
        entries.push_back(Entry{select.integer(0), select.text(1), select.text(2), select.integer(3) != 0});
    return entries;
}

void PollQueue::remove(const std::vector<std::int64_t>& ids)
{
    std::lock_guard lock(mutex_);
    if (!db_ || ids.empty())
        return;
    std::string error;
    if (!exec("BEGIN IMMEDIATE", error))
        return;
    long removed = 0;
    // An id already gone deletes nothing and adds nothing to removed.
    for (std::int64_t id : ids) {
        Statement del(db_, "DELETE FROM polls WHERE id = ?");
        del.bind(1, id);
        if (del.step() == SQLITE_DONE)
            removed += sqlite3_changes(db_);
    }
    // depth_ changes only when the deletions commit.
    if (exec("COMMIT", error)) {
        depth_ -= removed;
    } else {
        exec("ROLLBACK", error);
    }
}

void PollQueue::markSent(const std::vector<std::int64_t>& ids)
{
    std::lock_guard lock(mutex_);
    if (!db_ || ids.empty())
        return;
    std::string error;
    if (!exec("BEGIN IMMEDIATE", error))
        return;
    for (std::int64_t id : ids) {
        Statement mark(db_, "UPDATE polls SET sent = 1 WHERE id = ?");
        mark.bind(1, id);
        mark.step();
    }
    exec("COMMIT", error);
}

long PollQueue::depth() const
{
    std::lock_guard lock(mutex_);
    return depth_;
}

// Returns 0 both when the module has no row yet and when the queue is closed.
long PollQueue::lastSequence(const std::string& line, const std::string& module) const
{
    std::lock_guard lock(mutex_);
    if (!db_)
        return 0;
    Statement select(db_, "SELECT sequence FROM sequences WHERE line = ? AND module = ?");
    select.bind(1, line).bind(2, module);
    return select.step() == SQLITE_ROW ? static_cast<long>(select.integer(0)) : 0;
}

}  // namespace gateway

#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/locale/encoding_utf.hpp>

#include "hive_file.h"

namespace platform {

struct RegistryKey {
    std::string path;  // UTF-8, names joined by '\', empty for the root
    REGSAM access;
};

namespace {

RegistryKey machineRoot{"", KEY_ALL_ACCESS};

const char* const defaultHivePath = "/var/lib/quorvel/registry.db";
const int defaultBusyTimeoutMs = 5000;

const char* const schemaSql =
    "CREATE TABLE IF NOT EXISTS reg_key (\n"
    "  path TEXT PRIMARY KEY COLLATE NOCASE\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS reg_value (\n"
    "  key  TEXT NOT NULL COLLATE NOCASE REFERENCES reg_key(path),\n"
    "  name TEXT NOT NULL COLLATE NOCASE,\n"
    "  type INTEGER NOT NULL,\n"
    "  data BLOB NOT NULL,\n"
    "  PRIMARY KEY (key, name)\n"
    ");\n";

// The shape the tables must have: exactly these columns, each with its declared type and,
// where schemaSql has them, NOT NULL and COLLATE NOCASE, the primary keys (path) and
// (key, name), and reg_value.key referring to reg_key. Anything else is another client's
// table under our name, which the statements below cannot be trusted with.
struct ColumnShape {
    const char* table;
    const char* column;
    const char* type;
    bool notNull;
    bool noCase;
    bool primaryKey;
};

const ColumnShape tableShape[] = {
    {"reg_key", "path", "TEXT", false, true, true},
    {"reg_value", "key", "TEXT", true, true, true},
    {"reg_value", "name", "TEXT", true, true, true},
    {"reg_value", "type", "INTEGER", true, false, false},
    {"reg_value", "data", "BLOB", true, false, false},
};

const char* const registryTables[] = {"reg_key", "reg_value"};

// The page cache: SQLite's usual 2 MB for reading, and what a save needs while it writes.
const char* const readingCacheSql = "PRAGMA cache_size = -2000";
const char* const writingCacheSql = "PRAGMA cache_size = -1048576";

// What the hive file holds.
enum class Schema {
    Missing,   // no registry tables yet (an empty file among others): an empty hive
    Ready,     // the registry tables
    Unusable,  // not a database, or tables of another shape
};

// Access rights that need a hive the process may write.
const REGSAM writeAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

enum StatementId { FindKey, AddKey, FindValue, KeyValues, PutValue, DataVersion, StatementCount };

const char* const statementSql[StatementCount] = {
    "SELECT 1 FROM reg_key WHERE path = ?1",
    "INSERT OR IGNORE INTO reg_key (path) VALUES (?1)",
    "SELECT name, type, data FROM reg_value WHERE key = ?1 AND name = ?2",
    "SELECT name, type, data FROM reg_value WHERE key = ?1",
    // An existing value keeps the letter case of its name, as on Windows.
    "INSERT INTO reg_value (key, name, type, data) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
    "PRAGMA data_version",
};

std::string configuredHivePath()
{
    const char* path = std::getenv("QUORVEL_REGISTRY");
    return path && *path ? path : defaultHivePath;
}

// Names are kept as UTF-8; UTF-16 that has no UTF-8 form (an unpaired surrogate) is refused.
bool toUtf8(const WCHAR* text, std::string& utf8)
{
    utf8.clear();
    for (const WCHAR* c = text; c && *c; ++c) {
        if (*c >= 0x80)
            break;
        utf8 += static_cast<char>(*c);
        if (!c[1])
            return true;  // plain ASCII, the usual case
    }
    try {
        utf8 = text ? boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::stop)
                    : std::string();
        return true;
    } catch (const boost::locale::conv::conversion_error&) {
        return false;
    }
}

// Key paths as the hive compares them: ASCII letters folded, like COLLATE NOCASE.
std::string folded(const std::string& path)
{
    std::string text = path;
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// What a read scope has learnt about one key.
struct KnownKey {
    bool existenceKnown = false;
    bool exists = false;
    bool valuesKnown = false;
    std::vector<Value> values;
};

// A statement prepared once per connection, reset and unbound when the guard ends.
class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement()
    {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }
    void bindText(int index, const std::string& text)
    {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    }

private:
    sqlite3_stmt* stmt_;
};

// The machine hive: one connection per process, opened on first use and kept.
//
// Read scopes keep what they read (which keys exist, the values of each key) for the next
// read scope, as long as the file's data version says that no other process has committed
// in between and this process has written nothing: the service loads the same settings
// four times a second, and they seldom change.
class Hive {
public:
    static Hive& instance()
    {
        static Hive hive;
        return hive;
    }

    ~Hive() { close(); }

    // Serialises every use of the connection; a scope holds it for its lifetime.
    std::recursive_mutex mutex;

    // The connection to the configured hive file. It is reopened when $QUORVEL_REGISTRY
    // names another file, or the file was removed, replaced or changed otherwise than by
    // this connection (see HiveFile), but never inside a scope: SQLite would go on
    // trusting its cache of a file written over with the same change counter. A missing
    // file gives no connection and success unless create is set: the hive is then empty.
    LSTATUS connect(bool create, sqlite3** db)
    {
        if (!(db_ && scopeDepth_ > 0)) {
            const std::string path = configuredHivePath();
            FileStamp stamp;
            const bool exists = HiveFile::look(path, &stamp);
            const int statError = errno;
            if (db_ && (path != path_ || !exists || file_.differs(stamp)))
                close();
            if (!db_) {
                if (!exists && !create) {
                    *db = nullptr;
                    return statError == ENOENT || statError == ENOTDIR
                               ? ERROR_SUCCESS
                               : win32ErrorFromErrno(statError);
                }
                const LSTATUS rc = open(path, create);
                if (rc != ERROR_SUCCESS)
                    return rc;
            }
        }
        *db = db_;
        return ERROR_SUCCESS;
    }

    // What the hive file holds; an error only when that cannot be told now (ERROR_BUSY
    // while another client holds the file locked). Needs a connection. The tables are
    // looked at again whenever another client has committed since.
    LSTATUS schema(Schema* state)
    {
        if (schemaReady_) {
            *state = Schema::Ready;
            return ERROR_SUCCESS;
        }
        if (damaged_) {
            *state = Schema::Unusable;
            return ERROR_SUCCESS;
        }
        const int rc = inspectSchema(state);
        if (rc != SQLITE_OK) {
            const LSTATUS failed = readFailed(rc);
            if (!damaged_)
                return failed;
            *state = Schema::Unusable;
        }
        if (*state != Schema::Unusable)
            unusable_.clear();
        schemaReady_ = *state == Schema::Ready;
        return ERROR_SUCCESS;
    }

    // The answer to a read that failed. Unless the hive was only busy (or memory short),
    // it cannot be read whole: it is unusable, as a file that is not a database, until
    // the file changes, so that no reader takes what it read before the failure for all
    // there is.
    LSTATUS readFailed(int rc)
    {
        switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_INTERRUPT:
            return error(rc);
        case SQLITE_NOTADB:
            unusable_ = path_ + " is not a database";
            break;
        case SQLITE_CORRUPT:
            unusable_ = path_ + " is a damaged database";
            break;
        default:
            unusable_ = path_ + " cannot be read: " + sqlite3_errstr(rc);
            break;
        }
        damaged_ = true;
        schemaReady_ = false;
        return error(rc);
    }

    // Whether the hive holds the registry tables, else the answer of a call that needs
    // them: missing for an empty hive, corrupt for an unusable one, or why the hive
    // cannot be looked at. Needs a connection.
    LSTATUS tablesReady(LSTATUS missing)
    {
        Schema state = Schema::Missing;
        const LSTATUS rc = schema(&state);
        if (rc != ERROR_SUCCESS)
            return rc;
        switch (state) {
        case Schema::Ready:
            return ERROR_SUCCESS;
        case Schema::Unusable:
            return ERROR_REGISTRY_CORRUPT;
        default:
            return missing;
        }
    }

    // Creates the tables unless the hive has them; called inside a write transaction. An
    // unusable hive is left as it is.
    LSTATUS createSchema()
    {
        const LSTATUS rc = tablesReady(ERROR_FILE_NOT_FOUND);
        if (rc != ERROR_FILE_NOT_FOUND)
            return rc;
        const int created = sqlite3_exec(db_, schemaSql, nullptr, nullptr, nullptr);
        return created == SQLITE_OK ? LSTATUS(ERROR_SUCCESS) : error(created);
    }

    void schemaCommitted() { schemaReady_ = true; }

    // Why the hive was unusable when its tables were last looked at; empty when it was not.
    const std::string& unusableReason() const { return unusable_; }

    Statement statement(StatementId id)
    {
        if (!statements_[id])
            sqlite3_prepare_v3(db_, statementSql[id], -1, SQLITE_PREPARE_PERSISTENT,
                               &statements_[id], nullptr);
        return Statement(statements_[id]);
    }

    // The Win32 error that stands for an SQLite result code.
    LSTATUS error(int rc) const
    {
        if (rc == SQLITE_CONSTRAINT_FOREIGNKEY)
            return ERROR_KEY_DELETED;  // the key's row is gone
        if (rc == SQLITE_CONSTRAINT_COMMITHOOK)
            return ERROR_KEY_DELETED;  // the hive file was written over under the open key
        switch (rc & 0xff) {
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
        case SQLITE_ERROR:  // a table of another shape, for instance
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_CANTOPEN:
            return db_ ? win32ErrorFromErrno(sqlite3_system_errno(db_)) : ERROR_REGISTRY_IO_FAILED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
        }
    }

    // Whether a key has its row. Needs a connection to a hive with tables.
    LSTATUS findKey(const std::string& path, bool* exists)
    {
        KnownKey* known = remembered(path);
        if (known && known->existenceKnown) {
            *exists = known->exists;
            return ERROR_SUCCESS;
        }
        Statement find = statement(FindKey);
        if (!find.get())
            return error(sqlite3_errcode(db_));
        find.bindText(1, path);
        const int step = sqlite3_step(find.get());
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return readFailed(step);
        *exists = step == SQLITE_ROW;
        if (known) {
            known->existenceKnown = true;
            known->exists = *exists;
        }
        return ERROR_SUCCESS;
    }

    // A value of a key, or null when there is none. Needs a connection to a hive with
    // tables. A read scope reads all values of a key at once: a load reads them all.
    LSTATUS findValue(const std::string& keyPath, const std::string& name, const Value** value)
    {
        *value = nullptr;
        KnownKey* known = remembered(keyPath);
        std::vector<Value>* values = &single_;
        if (known) {
            values = &known->values;
            if (!known->valuesKnown) {
                values->clear();
                const LSTATUS rc = readValues(KeyValues, keyPath, name, *values);
                if (rc != ERROR_SUCCESS)
                    return rc;
                known->valuesKnown = true;
            }
        } else {
            values->clear();
            const LSTATUS rc = readValues(FindValue, keyPath, name, *values);
            if (rc != ERROR_SUCCESS)
                return rc;
        }
        for (const Value& v : *values)
            if (v.name.size() == name.size() && sqlite3_stricmp(v.name.c_str(), name.c_str()) == 0)
                *value = &v;
        return ERROR_SUCCESS;
    }

    // Forgets what read scopes learnt and counts a new version of the hive; every write
    // calls it.
    void changed()
    {
        known_.clear();
        lastPath_.clear();
        lastKnown_ = nullptr;
        ++version_;
    }

    // The hive's version (see hiveVersion). Needs the mutex.
    LSTATUS version(std::uint64_t* version)
    {
        sqlite3* db = nullptr;
        LSTATUS rc = connect(false, &db);
        if (rc == ERROR_SUCCESS && db)
            rc = checkDataVersion();
        *version = version_;
        return rc;
    }

    // How long a call, or a whole write scope, waits for a hive held locked by another
    // client.
    int busyTimeout() const { return busyTimeoutMs_; }
    void setBusyTimeout(int ms) { busyTimeoutMs_ = ms; }

    // Takes the hive for a scope, and begins a transaction for an outermost one: a
    // deferred one to read, whose read lock is taken at once, an immediate one (the write
    // lock taken up front, waiting while the hive is busy) to write. Returns whether it
    // began one; status is ERROR_BUSY when the hive was held locked. The scope gives the
    // mutex back when it ends. Every wait of a write scope, from its start to its commit,
    // ends at one deadline.
    bool enterScope(bool write, LSTATUS* status)
    {
        mutex.lock();
        sqlite3* db = nullptr;
        bool began = false;
        if (scopeDepth_ == 0) {
            if (write)
                scopeDeadline_ = std::chrono::steady_clock::now() +
                                 std::chrono::milliseconds(busyTimeoutMs_);
            scopeStatus_ = connect(write, &db);
            if (scopeStatus_ == ERROR_SUCCESS && db && sqlite3_get_autocommit(db)) {
                const int rc = sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr,
                                            nullptr, nullptr);
                began = rc == SQLITE_OK;
                scopeStatus_ = began ? LSTATUS(ERROR_SUCCESS) : error(rc);
            }
            // The pages a write scope changes stay in the cache until it commits; the pages
            // it reads need room beside them, or each would be read from the file again.
            writing_ = began && write;
            if (writing_)
                sqlite3_exec(db, writingCacheSql, nullptr, nullptr, nullptr);
            if (began && !write) {
                scopeStatus_ = checkDataVersion();
                remembering_ = scopeStatus_ == ERROR_SUCCESS;
                if (scopeStatus_ == ERROR_BUSY) {
                    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                    began = false;
                }
            }
        }
        ++scopeDepth_;
        *status = scopeStatus_;
        return began;
    }

    // Ends a scope, committing the transaction it began or rolling it back. A commit that
    // fails rolls back too: the hive is then as it was before the scope.
    LSTATUS endScope(bool began, bool commit)
    {
        --scopeDepth_;
        if (!began) {
            if (scopeDepth_ == 0)
                scopeDeadline_.reset();
            return ERROR_SUCCESS;
        }
        remembering_ = false;
        const int rc = commit ? sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr)
                              : SQLITE_ABORT;
        scopeDeadline_.reset();
        committed(rc == SQLITE_OK);
        if (rc != SQLITE_OK) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            schemaReady_ = false;  // the tables may have gone with the transaction
            changed();
        }
        if (writing_)
            sqlite3_exec(db_, readingCacheSql, nullptr, nullptr, nullptr);
        writing_ = false;
        return rc == SQLITE_OK || !commit ? LSTATUS(ERROR_SUCCESS) : error(rc);
    }

    // To be called after each statement that may have committed a write transaction of
    // this connection, with whether it succeeded: the file's stamp is then taken again, so
    // that the process's own writes are not taken for a change by someone else.
    void committed(bool succeeded)
    {
        if (succeeded && committing_ && sqlite3_get_autocommit(db_))
            file_.committed(db_, path_);
        committing_ = false;
    }

private:
    Hive() = default;

    // Opens the connection, and opens it again while the file changes under the opening
    // (see HiveFile::settle), for as long as a call waits for a busy hive.
    LSTATUS open(const std::string& path, bool create)
    {
        // A new hive is readable by every user whatever the umask; an empty file is an
        // empty database.
        if (create) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST)
                return win32ErrorFromErrno(errno);
            if (fd >= 0) {
                ::fchmod(fd, 0644);
                ::close(fd);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs_);
        for (;;) {
            FileStamp before;  // taken before the file is opened, so that it hides no change
            if (!HiveFile::look(path, &before))
                return !create && (errno == ENOENT || errno == ENOTDIR) ? ERROR_SUCCESS
                                                                        : win32ErrorFromErrno(errno);
            sqlite3* db = nullptr;
            const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                           nullptr);
            if (rc != SQLITE_OK) {
                const int err = db ? sqlite3_system_errno(db) : 0;
                sqlite3_close(db);
                if (!create && (err == ENOENT || err == ENOTDIR))
                    return ERROR_SUCCESS;  // removed since the look: an empty hive
                return err != 0 ? win32ErrorFromErrno(err) : ERROR_REGISTRY_IO_FAILED;
            }
            setUp(db);
            const int settled = file_.settle(db, path, before);
            if (settled == SQLITE_OK) {
                db_ = db;
                break;
            }
            sqlite3_close(db);
            if (settled != SQLITE_ABORT)
                return error(settled);
            if (std::chrono::steady_clock::now() >= deadline)
                return ERROR_BUSY;  // the file keeps changing: look again later
        }
        path_ = path;
        ++version_;
        return ERROR_SUCCESS;
    }

    // The connection's settings, made before anything is read through it.
    void setUp(sqlite3* db)
    {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_handler(db, &Hive::waitWhileBusy, this);
        sqlite3_commit_hook(db, &Hive::mayCommit, this);
        sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        // The pages of a write transaction stay in memory until it commits: a page written
        // to the file before would need the file to itself (waiting for every reader each
        // time), and would change the file's stamp before the commit.
        sqlite3_exec(db, "PRAGMA cache_spill = OFF", nullptr, nullptr, nullptr);
    }

    // Busy handler: waits in short sleeps until the deadline of the write scope, or, outside
    // one, until the wait limit has passed since this wait began.
    static int waitWhileBusy(void* self, int attempts)
    {
        return static_cast<Hive*>(self)->waitWhileBusy(attempts);
    }

    int waitWhileBusy(int attempts)
    {
        using namespace std::chrono;
        const steady_clock::time_point now = steady_clock::now();
        if (attempts == 0)
            callDeadline_ = now + milliseconds(busyTimeoutMs_);
        const steady_clock::time_point deadline = scopeDeadline_ ? *scopeDeadline_ : callDeadline_;
        if (now >= deadline)
            return 0;
        static const int delaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        const int last = static_cast<int>(sizeof delaysMs / sizeof delaysMs[0]) - 1;
        const milliseconds delay(delaysMs[std::min(attempts, last)]);
        std::this_thread::sleep_for(std::min<steady_clock::duration>(delay, deadline - now));
        return 1;
    }

    // Commit hook: a write goes to the file only while it is the file the connection knows
    // (HiveFile::mayCommit). Otherwise the commit becomes a rollback, and the next call
    // reopens the connection.
    static int mayCommit(void* self)
    {
        Hive* hive = static_cast<Hive*>(self);
        hive->committing_ = hive->file_.mayCommit(hive->db_, hive->path_);
        return hive->committing_ ? 0 : 1;
    }

    void close()
    {
        for (sqlite3_stmt*& stmt : statements_) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
        sqlite3_close(db_);
        db_ = nullptr;
        schemaReady_ = false;
        damaged_ = false;
        remembering_ = false;
        changed();
        dataVersion_ = -1;
        unusable_.clear();
    }

    // Whether another client has committed since the last look: then what was learnt is
    // forgotten, the tables are looked at again and the version counts on. An error when
    // the hive cannot be read (ERROR_BUSY while another client holds it locked): nothing
    // learnt is trusted then. In a transaction, this takes its read lock.
    LSTATUS checkDataVersion()
    {
        Statement version = statement(DataVersion);
        const int step = version.get() ? sqlite3_step(version.get()) : sqlite3_errcode(db_);
        if (step != SQLITE_ROW) {
            changed();
            schemaReady_ = false;
            dataVersion_ = -1;
            return error(step);
        }
        const sqlite3_int64 now = sqlite3_column_int64(version.get(), 0);
        if (now != dataVersion_) {
            changed();
            schemaReady_ = false;
            damaged_ = false;  // another client may have put it right: read it again
        }
        dataVersion_ = now;
        return ERROR_SUCCESS;
    }

    // Finds out what the hive file holds, under one read lock: each registry table either
    // missing or of the expected shape, and no other object under their names. An SQLite
    // error when the file cannot be read.
    int inspectSchema(Schema* state)
    {
        if (!sqlite3_get_autocommit(db_))
            return inspectTables(state);
        int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return rc;
        rc = inspectTables(state);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        return rc;
    }

    int inspectTables(Schema* state)
    {
        int tables = 0;
        for (const char* table : registryTables) {
            sqlite3_stmt* stmt = nullptr;
            int rc = sqlite3_prepare_v2(db_,
                                        "SELECT type FROM sqlite_master "
                                        "WHERE name = ?1 COLLATE NOCASE AND type <> 'trigger'",
                                        -1, &stmt, nullptr);
            bool present = false, isTable = true;
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
                while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                    const unsigned char* type = sqlite3_column_text(stmt, 0);
                    present = true;
                    isTable = isTable && type && std::strcmp(reinterpret_cast<const char*>(type), "table") == 0;
                }
                if (rc == SQLITE_DONE)
                    rc = SQLITE_OK;
            }
            sqlite3_finalize(stmt);
            if (rc != SQLITE_OK)
                return rc;
            if (!present)
                continue;
            if (!isTable || !tableHasShape(table)) {
                *state = Schema::Unusable;
                unusable_ = std::string(isTable ? "table " : "") + table + " in " + path_ +
                            (isTable ? " has other columns or constraints than the registry's"
                                     : " is not a table");
                return SQLITE_OK;
            }
            ++tables;
        }
        *state = tables == 2 ? Schema::Ready : Schema::Missing;
        return SQLITE_OK;
    }

    // Whether an existing table has the columns and constraints of tableShape.
    bool tableHasShape(const char* table)
    {
        int expected = 0;
        for (const ColumnShape& shape : tableShape) {
            if (std::strcmp(shape.table, table) != 0)
                continue;
            ++expected;
            const char* type = nullptr;
            const char* collation = nullptr;
            int notNull = 0, primaryKey = 0;
            if (sqlite3_table_column_metadata(db_, "main", table, shape.column, &type, &collation,
                                              &notNull, &primaryKey, nullptr) != SQLITE_OK ||
                !type || sqlite3_stricmp(type, shape.type) != 0 ||
                (shape.notNull && !notNull) ||
                (shape.noCase && (!collation || sqlite3_stricmp(collation, "NOCASE") != 0)) ||
                shape.primaryKey != (primaryKey != 0))
                return false;
        }
        // No further columns, and for reg_value the reference to reg_key.
        const std::string quoted = std::string("'") + table + "'";
        const bool valueTable = std::strcmp(table, "reg_value") == 0;
        return count("SELECT count(*) FROM pragma_table_xinfo(" + quoted + ")") == expected &&
               (!valueTable ||
                count("SELECT count(*) FROM pragma_foreign_key_list('reg_value') WHERE "
                      "\"table\" = 'reg_key' COLLATE NOCASE AND \"from\" = 'key' COLLATE NOCASE "
                      "AND (\"to\" IS NULL OR \"to\" = 'path' COLLATE NOCASE)") == 1);
    }

    // The single number a query gives; -1 when it fails.
    int count(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        int n = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    }

    // The entry of a key while a read scope remembers, else null.
    KnownKey* remembered(const std::string& path)
    {
        if (!remembering_)
            return nullptr;
        if (!lastKnown_ || path != lastPath_) {  // a load asks for one key many times in a row
            lastKnown_ = &known_[folded(path)];
            lastPath_ = path;
        }
        return lastKnown_;
    }

    LSTATUS readValues(StatementId id, const std::string& keyPath, const std::string& name,
                       std::vector<Value>& values)
    {
        Statement find = statement(id);
        if (!find.get())
            return error(sqlite3_errcode(db_));
        find.bindText(1, keyPath);
        if (id == FindValue)
            find.bindText(2, name);
        int step;
        while ((step = sqlite3_step(find.get())) == SQLITE_ROW) {
            // NOT NULL columns, as the shape was checked; a table changed since then, or
            // no memory for the text, must still not be read through a null pointer.
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(find.get(), 0));
            const BYTE* bytes = static_cast<const BYTE*>(sqlite3_column_blob(find.get(), 2));
            const int size = sqlite3_column_bytes(find.get(), 2);
            if (!name || (!bytes && size > 0)) {
                values.clear();
                return sqlite3_errcode(db_) == SQLITE_NOMEM ? LSTATUS(ERROR_NOT_ENOUGH_MEMORY)
                                                            : LSTATUS(ERROR_REGISTRY_CORRUPT);
            }
            values.emplace_back();
            Value& v = values.back();
            v.name.assign(name, static_cast<std::size_t>(sqlite3_column_bytes(find.get(), 0)));
            v.type = static_cast<DWORD>(sqlite3_column_int64(find.get(), 1));
            if (size > 0)
                v.data.assign(bytes, bytes + size);
        }
        if (step != SQLITE_DONE)
            values.clear();
        return step == SQLITE_DONE ? LSTATUS(ERROR_SUCCESS) : readFailed(step);
    }

    sqlite3* db_ = nullptr;
    std::string path_;
    HiveFile file_;             // what the connection knows of the file
    bool committing_ = false;  // the commit hook let a write transaction commit
    bool schemaReady_ = false;
    bool damaged_ = false;     // a read failed: the hive is unusable until the file changes
    std::string unusable_;  // see unusableReason
    int busyTimeoutMs_ = defaultBusyTimeoutMs;
    std::chrono::steady_clock::time_point callDeadline_;
    std::optional<std::chrono::steady_clock::time_point> scopeDeadline_;  // of a write scope
    bool writing_ = false;  // in the transaction of a write scope
    int scopeDepth_ = 0;
    LSTATUS scopeStatus_ = ERROR_SUCCESS;  // of the outermost scope
    std::uint64_t version_ = 0;
    sqlite3_stmt* statements_[StatementCount] = {};
    bool remembering_ = false;  // inside a read scope's transaction
    sqlite3_int64 dataVersion_ = -1;
    std::unordered_map<std::string, KnownKey> known_;  // by folded path
    std::string lastPath_;
    KnownKey* lastKnown_ = nullptr;
    std::vector<Value> single_;                         // a value read outside read scopes
};

// Checks the arguments of opening a key and makes the full path of the sub-key below the
// open key. Empty names (two separators in a row, one at either end) are refused.
LSTATUS subKeyPath(HKEY key, const WCHAR* subKey, HKEY* result, std::string& path)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::string sub;
    if (!toUtf8(subKey, sub))
        return ERROR_INVALID_PARAMETER;
    if (sub.empty()) {
        path = key->path;
        return ERROR_SUCCESS;
    }
    if (sub.front() == '\\' || sub.back() == '\\' || sub.find("\\\\") != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    path = key->path.empty() ? sub : key->path + '\\' + sub;
    return ERROR_SUCCESS;
}

// Checks the handle of a value call and the access it needs, and converts the value name.
LSTATUS valueArguments(HKEY key, REGSAM needed, const WCHAR* valueName, std::string& name)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!(key->access & needed))
        return ERROR_ACCESS_DENIED;
    return toUtf8(valueName, name) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// The hive taken for one call: the mutex held and the connection made (none for a
// missing file unless the call creates it).
struct HiveCall {
    explicit HiveCall(bool create) : lock(hive.mutex), status(hive.connect(create, &db)) {}

    Hive& hive = Hive::instance();
    std::lock_guard<std::recursive_mutex> lock;
    sqlite3* db = nullptr;
    LSTATUS status;
};

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &machineRoot;

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, REGSAM access, HKEY* result)
{
    std::string path;
    LSTATUS rc = subKeyPath(key, subKey, result, path);
    if (rc != ERROR_SUCCESS)
        return rc;

    HiveCall call(false);
    if (call.status != ERROR_SUCCESS)
        return call.status;
    Hive& hive = call.hive;
    sqlite3* db = call.db;
    if (!path.empty()) {
        if (!db)
            return ERROR_FILE_NOT_FOUND;
        rc = hive.tablesReady(ERROR_FILE_NOT_FOUND);
        if (rc != ERROR_SUCCESS)
            return rc;
        bool exists = false;
        rc = hive.findKey(path, &exists);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (!exists)
            return ERROR_FILE_NOT_FOUND;
    }
    if ((access & writeAccess) && db && sqlite3_db_readonly(db, "main") == 1)
        return ERROR_ACCESS_DENIED;
    *result = new RegistryKey{path, access};
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR*, DWORD,
                        REGSAM access, const void*, HKEY* result, DWORD* disposition)
{
    if (reserved != 0)
        return ERROR_INVALID_PARAMETER;
    std::string path;
    LSTATUS rc = subKeyPath(key, subKey, result, path);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (path.empty()) {
        *result = new RegistryKey{path, access};
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }

    HiveCall call(true);
    if (call.status != ERROR_SUCCESS)
        return call.status;
    Hive& hive = call.hive;
    sqlite3* db = call.db;
    hive.changed();

    // The key and every missing key above it appear together or not at all. Outside a
    // transaction the write lock is taken up front, so a busy hive is waited for.
    const bool ownTransaction = sqlite3_get_autocommit(db) != 0;
    int step = sqlite3_exec(db, ownTransaction ? "BEGIN IMMEDIATE" : "SAVEPOINT create_key",
                            nullptr, nullptr, nullptr);
    if (step != SQLITE_OK)
        return hive.error(step);
    const LSTATUS schema = hive.createSchema();
    if (schema != ERROR_SUCCESS) {
        sqlite3_exec(db, ownTransaction ? "ROLLBACK" : "ROLLBACK TO create_key; RELEASE create_key",
                     nullptr, nullptr, nullptr);
        return schema;
    }
    bool created = false;
    for (std::size_t end = path.find('\\'); step == SQLITE_OK; end = path.find('\\', end + 1)) {
        const std::string prefix = path.substr(0, end);
        Statement add = hive.statement(AddKey);
        if (!add.get()) {
            step = sqlite3_errcode(db);
            break;
        }
        add.bindText(1, prefix);
        step = sqlite3_step(add.get());
        if (step != SQLITE_DONE)
            break;
        step = SQLITE_OK;
        created = sqlite3_changes(db) > 0;
        if (end == std::string::npos)
            break;
    }
    if (step == SQLITE_OK)
        step = sqlite3_exec(db, ownTransaction ? "COMMIT" : "RELEASE create_key", nullptr,
                            nullptr, nullptr);
    hive.committed(step == SQLITE_OK);
    if (step != SQLITE_OK) {
        sqlite3_exec(db, ownTransaction ? "ROLLBACK" : "ROLLBACK TO create_key; RELEASE create_key",
                     nullptr, nullptr, nullptr);
        return hive.error(step);
    }
    hive.schemaCommitted();

    *result = new RegistryKey{path, access};
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type,
                         BYTE* data, DWORD* dataSize)
{
    if (reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    std::string name;
    LSTATUS rc = valueArguments(key, KEY_QUERY_VALUE, valueName, name);
    if (rc != ERROR_SUCCESS)
        return rc;

    HiveCall call(false);
    if (call.status != ERROR_SUCCESS)
        return call.status;
    if (!call.db)
        return ERROR_FILE_NOT_FOUND;
    rc = call.hive.tablesReady(ERROR_FILE_NOT_FOUND);
    if (rc != ERROR_SUCCESS)
        return rc;

    const Value* value = nullptr;
    rc = call.hive.findValue(key->path, name, &value);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!value)
        return ERROR_FILE_NOT_FOUND;

    const DWORD size = static_cast<DWORD>(value->data.size());
    if (type)
        *type = value->type;
    if (data) {
        if (*dataSize < size)
            rc = ERROR_MORE_DATA;
        else if (size != 0)
            std::memcpy(data, value->data.data(), size);
    }
    if (dataSize)
        *dataSize = size;
    return rc;
}

LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD dataSize)
{
    if (reserved != 0 || (!data && dataSize != 0))
        return ERROR_INVALID_PARAMETER;
    std::string name;
    const LSTATUS rc = valueArguments(key, KEY_SET_VALUE, valueName, name);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (key->path.empty())
        return ERROR_ACCESS_DENIED;  // the root of the hive holds no values of its own

    HiveCall call(false);
    if (call.status != ERROR_SUCCESS)
        return call.status;
    Hive& hive = call.hive;
    if (!call.db)
        return ERROR_KEY_DELETED;  // the hive file went away under the open key
    const LSTATUS ready = hive.tablesReady(ERROR_KEY_DELETED);
    if (ready != ERROR_SUCCESS)
        return ready;
    hive.changed();

    Statement put = hive.statement(PutValue);
    if (!put.get())
        return hive.error(sqlite3_errcode(call.db));
    put.bindText(1, key->path);
    put.bindText(2, name);
    sqlite3_bind_int64(put.get(), 3, type);
    static const BYTE none = 0;  // an empty value is an empty blob, not NULL
    sqlite3_bind_blob(put.get(), 4, data ? data : &none, static_cast<int>(dataSize),
                      SQLITE_STATIC);
    const int step = sqlite3_step(put.get());
    hive.committed(step == SQLITE_DONE);
    return step == SQLITE_DONE ? LSTATUS(ERROR_SUCCESS) : hive.error(step);
}

LSTATUS RegCloseKey(HKEY key)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (key != HKEY_LOCAL_MACHINE)
        delete key;
    return ERROR_SUCCESS;
}

LSTATUS hiveVersion(std::uint64_t* version)
{
    if (!version)
        return ERROR_INVALID_PARAMETER;
    Hive& hive = Hive::instance();
    std::lock_guard<std::recursive_mutex> lock(hive.mutex);
    return hive.version(version);
}

std::string unusableHiveReason()
{
    Hive& hive = Hive::instance();
    std::lock_guard<std::recursive_mutex> lock(hive.mutex);
    return hive.unusableReason();
}

RegistryWaitLimit::RegistryWaitLimit(std::chrono::milliseconds limit)
{
    Hive& hive = Hive::instance();
    std::lock_guard<std::recursive_mutex> lock(hive.mutex);
    previousMs_ = hive.busyTimeout();
    hive.setBusyTimeout(static_cast<int>(limit.count()));
}

RegistryWaitLimit::~RegistryWaitLimit()
{
    Hive& hive = Hive::instance();
    std::lock_guard<std::recursive_mutex> lock(hive.mutex);
    hive.setBusyTimeout(previousMs_);
}

RegistryReadScope::RegistryReadScope()
{
    began_ = Hive::instance().enterScope(false, &status_);
}

RegistryReadScope::~RegistryReadScope()
{
    Hive& hive = Hive::instance();
    hive.endScope(began_, true);
    hive.mutex.unlock();
}

RegistryWriteScope::RegistryWriteScope()
{
    began_ = Hive::instance().enterScope(true, &status_);
}

RegistryWriteScope::~RegistryWriteScope()
{
    if (active_)
        Hive::instance().endScope(began_, false);
    Hive::instance().mutex.unlock();
}

LSTATUS RegistryWriteScope::commit()
{
    if (!active_)
        return ERROR_SUCCESS;
    active_ = false;
    return Hive::instance().endScope(began_, true);
}

}  // namespace platform

/*
 * Tests the registry API emulated over a SQLite hive file named by QUORVEL_REGISTRY. It covers
 * case-insensitive key and value lookups, handle access rights, refusal of malformed names, read
 * and write scopes, waiting on a locked hive, tables of another shape, and a hive version that
 * must change with every change of the file or its content, including when another file is copied
 * or renamed over it. The fixture gives each test a hive path in its own temporary directory, plus
 * a second SQLite connection acting as an administrator. use only repoints the environment
 * variable, and the registry follows it on its next call. RenameRightAfterOpen swaps SQLite's
 * default VFS so a file can be renamed over the hive while it is being opened. The last test runs
 * in a forked child with its own mount namespace to get a file system that keeps whole seconds.
 */
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/ForkedChild.h"
#include "support/HiveCopy.h"
#include "support/HiveLock.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitFor.h"

using namespace platform;

namespace {

// The schema administrators seed the hive with.
const char* const schema =
    "CREATE TABLE IF NOT EXISTS reg_key (path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS reg_value ("
    "  key  TEXT NOT NULL COLLATE NOCASE REFERENCES reg_key(path),"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY (key, name));";

// A hive file of its own per test, named by $QUORVEL_REGISTRY, and another SQLite
// client on it standing for an administrator's tool.
class RegistryTest : public ::testing::Test {
protected:
    // sqlite3_close accepts a null connection, so tests that never called sql need no special case
    // here.
    void SetUp() override { use("registry.db"); }
    void TearDown() override { sqlite3_close(client); }

    void use(const std::string& name)
    {
        // Only the path and the environment change; no file is created, so a fresh name stands for
        // a missing hive until a key is written.
        hive = dir + "/" + name;
        setenv("QUORVEL_REGISTRY", hive.c_str(), 1);
    }

    // Runs SQL through the other client, opened on the current hive file.
    void sql(const std::string& text)
    {
        // The client is closed and opened again on each call, so it always works on the file now
        // at hive, also after use, a rename or a removal. Its ASSERTs return only from this
        // helper.
        sqlite3_close(client);
        ASSERT_EQ(SQLITE_OK, sqlite3_open(hive.c_str(), &client));
        char* error = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(client, text.c_str(), nullptr, nullptr, &error))
            << (error ? error : "") << "\n" << text;
    }

    // EXPECT instead of ASSERT lets the helper return a key. On failure it returns nullptr, which
    // callers check with ASSERT_NE.
    static HKEY open(const char16_t* path, REGSAM access = KEY_READ)
    {
        HKEY key = nullptr;
        EXPECT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key));
        return key;
    }

    static HKEY create(const char16_t* path, DWORD* disposition = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, disposition));
        return key;
    }

    // The key is closed on success, so checks that need only the status leave no handle open.
    static LSTATUS openStatus(const char16_t* path)
    {
        HKEY key = nullptr;
        const LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
        if (rc == 0)
            RegCloseKey(key);
        return rc;
    }

    // 64 bytes are enough for every value these tests store; only the status is used.
    static LSTATUS queryStatus(HKEY key, const char16_t* name)
    {
        BYTE data[64];
        DWORD size = sizeof data;
        return RegQueryValueExW(key, name, nullptr, nullptr, data, &size);
    }

    static LSTATUS createStatus(const char16_t* path)
    {
        HKEY key = nullptr;
        const LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc == 0)
            RegCloseKey(key);
        return rc;
    }

    // A missing file reads as an empty string.
    std::string fileBytes() const
    {
        std::ifstream file(hive, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // The vector is cut down to the size the call reported, so comparisons cover the value's bytes
    // only. After a failure it is empty.
    static std::vector<BYTE> query(HKEY key, const char16_t* name, DWORD* type = nullptr)
    {
        std::vector<BYTE> data(64);
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS rc = RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
        EXPECT_EQ(0, rc);
        data.resize(rc == 0 ? size : 0);
        return data;
    }

    TemporaryDirectory temporary;
    // dir refers into temporary, which is declared first and so constructed before it.
    const std::string& dir = temporary.path();
    std::string hive;
    sqlite3* client = nullptr;
};

}  // namespace

TEST_F(RegistryTest, ReadsAHiveSeededByAnotherClient)
{
    // Type 4 is REG_DWORD and type 1 is REG_SZ, as the type checks below confirm. The Name blob is
    // 7 bytes long, which is the size expected below.
    sql(std::string(schema) +
        "INSERT INTO reg_key VALUES ('SOFTWARE'), ('SOFTWARE\\Vendor');"
        "INSERT INTO reg_value VALUES ('SOFTWARE\\Vendor', 'Count', 4, X'05000000');"
        "INSERT INTO reg_value VALUES ('SOFTWARE\\Vendor', 'Name', 1, X'41004200000000');");

    HKEY key = open(u"software\\VENDOR");  // names ignore letter case
    ASSERT_NE(nullptr, key);
    DWORD type = REG_NONE;
    EXPECT_EQ((std::vector<BYTE>{5, 0, 0, 0}), query(key, u"COUNT", &type));
    EXPECT_EQ(DWORD(REG_DWORD), type);

    // The size alone, then a buffer too small for the data.
    DWORD size = 0;
    // With no buffer, the call succeeds and reports only the size and the type the data needs.
    EXPECT_EQ(0, RegQueryValueExW(key, u"name", nullptr, &type, nullptr, &size));
    EXPECT_EQ(7u, size);
    EXPECT_EQ(DWORD(REG_SZ), type);
    BYTE small[4];
    size = sizeof small;
    // A buffer that is too small gives ERROR_MORE_DATA and still reports the full size of 7 bytes.
    EXPECT_EQ(LSTATUS(ERROR_MORE_DATA), RegQueryValueExW(key, u"Name", nullptr, nullptr, small, &size));
    EXPECT_EQ(7u, size);

    size = sizeof small;
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), RegQueryValueExW(key, u"Missing", nullptr, nullptr, small, &size));
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), openStatus(u"SOFTWARE\\Vendor\\Sub"));
    RegCloseKey(key);
}

// On a missing hive, a key lookup gives ERROR_FILE_NOT_FOUND while the root opens, and neither of
// them creates the file.
TEST_F(RegistryTest, AMissingFileIsAnEmptyHiveUntilAKeyIsCreated)
{
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), openStatus(u"SOFTWARE"));
    EXPECT_EQ(0, openStatus(u""));  // the root itself
    EXPECT_FALSE(std::filesystem::exists(hive));

    // The umask of 077 would leave a new file at 0600. Expecting 0644 shows that the registry sets
    // the hive's mode itself.
    const mode_t oldMask = umask(077);
    DWORD disposition = 0;
    // Creating the deepest key also makes every ancestor, as the opens below check with names in
    // different letter case.
    HKEY key = create(u"SOFTWARE\\A\\B", &disposition);
    umask(oldMask);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disposition);
    RegCloseKey(key);

    struct stat st;
    ASSERT_EQ(0, stat(hive.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    for (const char16_t* path : {u"SOFTWARE", u"SOFTWARE\\A", u"SOFTWARE\\a\\b"})
        EXPECT_EQ(0, openStatus(path));

    // The same key in other letter case is found, not created again.
    RegCloseKey(create(u"software\\a\\B", &disposition));
    EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
}

// A handle allows only what it was opened for. KEY_READ refuses writes, KEY_SET_VALUE refuses
// reads, and values cannot be set on HKEY_LOCAL_MACHINE itself.
TEST_F(RegistryTest, HandlesGrantOnlyTheirAccess)
{
    RegCloseKey(create(u"SOFTWARE\\A"));
    const BYTE data[4] = {1, 0, 0, 0};

    HKEY readOnly = open(u"SOFTWARE\\A", KEY_READ);
    EXPECT_EQ(LSTATUS(ERROR_ACCESS_DENIED), RegSetValueExW(readOnly, u"V", 0, REG_DWORD, data, 4));
    RegCloseKey(readOnly);

    HKEY writeOnly = open(u"SOFTWARE\\A", KEY_SET_VALUE);
    EXPECT_EQ(0, RegSetValueExW(writeOnly, u"V", 0, REG_DWORD, data, 4));
    DWORD size = 0;
    EXPECT_EQ(LSTATUS(ERROR_ACCESS_DENIED), RegQueryValueExW(writeOnly, u"V", nullptr, nullptr, nullptr, &size));
    RegCloseKey(writeOnly);

    EXPECT_EQ(LSTATUS(ERROR_ACCESS_DENIED), RegSetValueExW(HKEY_LOCAL_MACHINE, u"V", 0, REG_DWORD, data, 4));
}

TEST_F(RegistryTest, MalformedNamesAreRefused)
{
    // The four refused forms are a leading backslash, a trailing backslash, an empty component
    // between two backslashes, and a lone high surrogate 0xD800 with no low surrogate after it.
    const std::u16string unpaired{u'A', 0xD800};
    for (const std::u16string& path :
         {std::u16string(u"\\SOFTWARE"), std::u16string(u"SOFTWARE\\"),
          std::u16string(u"SOFTWARE\\\\A"), unpaired}) {
        HKEY key = nullptr;
        EXPECT_EQ(LSTATUS(ERROR_INVALID_PARAMETER),
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr));
    }
    HKEY key = create(u"SOFTWARE");
    const BYTE data[1] = {0};
    // Value names are checked the same way as key paths.
    EXPECT_EQ(LSTATUS(ERROR_INVALID_PARAMETER), RegSetValueExW(key, unpaired.c_str(), 0, REG_BINARY, data, 1));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ChangesByOthersAreSeenOnTheNextQuery)
{
    HKEY key = create(u"SOFTWARE\\A");
    const BYTE one[4] = {1, 0, 0, 0};
    ASSERT_EQ(0, RegSetValueExW(key, u"V", 0, REG_DWORD, one, 4));
    EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), query(key, u"V"));

    // Outside a scope, each query reads the file again, so the other client's update shows at
    // once.
    sql("UPDATE reg_value SET data = X'02000000'");
    EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0}), query(key, u"V"));
    {
        // Scopes nest, and inside them the thread that owns them can still write and read back its
        // own writes.
        RegistryReadScope scope;
        EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0}), query(key, u"V"));
        RegistryReadScope nested;
        ASSERT_EQ(0, RegSetValueExW(key, u"W", 0, REG_DWORD, one, 4));  // the owning thread writes on
        EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), query(key, u"W"));
    }
    // A scope opened after the next update sees it, together with W, which was written inside the
    // earlier scope.
    sql("UPDATE reg_value SET data = X'03000000' WHERE name = 'V'");
    {
        RegistryReadScope scope;
        EXPECT_EQ((std::vector<BYTE>{3, 0, 0, 0}), query(key, u"V"));
        EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), query(key, u"W"));
    }

    // A key removed by an administrator under an open handle can no longer take values.
    sql("DELETE FROM reg_value; DELETE FROM reg_key WHERE path = 'SOFTWARE\\A'");
    EXPECT_EQ(LSTATUS(ERROR_KEY_DELETED), RegSetValueExW(key, u"V", 0, REG_DWORD, one, 4));
    RegCloseKey(key);
}

// The hive named by the environment is taken up at each call: SOFTWARE\First exists only in
// registry.db, and SOFTWARE\Second only in second.db.
TEST_F(RegistryTest, FollowsTheConfiguredFileAndItsReplacement)
{
    RegCloseKey(create(u"SOFTWARE\\First"));
    use("second.db");
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), openStatus(u"SOFTWARE\\First"));
    RegCloseKey(create(u"SOFTWARE\\Second"));

    use("registry.db");
    EXPECT_EQ(0, openStatus(u"SOFTWARE\\First"));

    // An administrator puts another file in its place, then removes it.
    std::filesystem::rename(dir + "/second.db", hive);
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), openStatus(u"SOFTWARE\\First"));
    EXPECT_EQ(0, openStatus(u"SOFTWARE\\Second"));
    std::filesystem::remove(hive);
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), openStatus(u"SOFTWARE\\Second"));
}

TEST_F(RegistryTest, AWriteScopeKeepsItsWritesOnlyOnceCommitted)
{
    HKEY kept = create(u"SOFTWARE\\Kept");
    HKEY gone = create(u"SOFTWARE\\Gone");
    // The key is removed behind the open handle, so writes through gone fail while kept stays
    // usable.
    sql("DELETE FROM reg_key WHERE path = 'SOFTWARE\\Gone'");
    const BYTE one[4] = {1, 0, 0, 0};
    {
        RegistryWriteScope scope;
        EXPECT_EQ(0, scope.status());
        EXPECT_EQ(0, RegSetValueExW(kept, u"Before", 0, REG_DWORD, one, 4));
        // A failed write does not end the scope: the write to After below still succeeds.
        EXPECT_EQ(LSTATUS(ERROR_KEY_DELETED), RegSetValueExW(gone, u"V", 0, REG_DWORD, one, 4));
        EXPECT_EQ(0, RegSetValueExW(kept, u"After", 0, REG_DWORD, one, 4));
        EXPECT_EQ(0, queryStatus(kept, u"Before"));  // the scope's own thread sees its writes
    }
    // Leaving the scope without commit drops every write made in it, Before and After alike.
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), queryStatus(kept, u"Before"));
    {
        RegistryWriteScope scope;
        EXPECT_EQ(0, RegSetValueExW(kept, u"Committed", 0, REG_DWORD, one, 4));
        EXPECT_EQ(0, scope.commit());
    }
    RegCloseKey(gone);

    // Another client sees the committed value alone.
    sql("SELECT 1");
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(client, "SELECT group_concat(name, ',') FROM reg_value",
                                            -1, &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    EXPECT_STREQ("Committed", reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    RegCloseKey(kept);
}

TEST_F(RegistryTest, AWriteScopeWaitsForALockedHiveUntilOneDeadline)
{
    HKEY key = create(u"SOFTWARE\\A");
    // HiveLock holds a lock on the hive file until it is released, and RegistryWaitLimit limits
    // waits to one second.
    HiveLock lock(hive);
    ASSERT_TRUE(lock.held());
    const RegistryWaitLimit limit(std::chrono::seconds(1));
    const BYTE one[4] = {1, 0, 0, 0};
    const auto start = std::chrono::steady_clock::now();
    {
        RegistryWriteScope scope;
        // The scope already reports ERROR_BUSY when it is opened, and each call inside it gives
        // the same status.
        EXPECT_EQ(LSTATUS(ERROR_BUSY), scope.status());
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(LSTATUS(ERROR_BUSY), RegSetValueExW(key, u"V", 0, REG_DWORD, one, 4));
        EXPECT_EQ(LSTATUS(ERROR_BUSY), createStatus(u"SOFTWARE\\A\\B"));
    }
    // One second of waiting; each write waiting on its own would take half a minute.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    lock.release();
    // None of the busy writes reached the file.
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), queryStatus(key, u"V"));
    RegCloseKey(key);
}

namespace {

// reg_value as the registry makes it, with one column changed.
std::string valueTable(const std::string& keyColumn, const std::string& nameColumn,
                       const std::string& rest = "type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY (key, name)")
{
    // With the default rest this builds the registry's own reg_value; each case below changes one
    // column or the trailing constraints.
    return "CREATE TABLE reg_value (" + keyColumn + ", " + nameColumn + ", " + rest + ");";
}

// The same column definitions as in the schema at the top.
const std::string keyColumn = "key TEXT NOT NULL COLLATE NOCASE REFERENCES reg_key(path)";
const std::string nameColumn = "name TEXT NOT NULL COLLATE NOCASE";
const std::string keyTable = "CREATE TABLE reg_key (path TEXT PRIMARY KEY COLLATE NOCASE);";
// The insert names its columns, so it also works on a table with an extra column that has a
// default.
const std::string vendorRows =
    "INSERT INTO reg_key VALUES ('SOFTWARE'), ('SOFTWARE\\Vendor');"
    "INSERT INTO reg_value (key, name, type, data) VALUES ('SOFTWARE\\Vendor', 'Count', 4, X'05000000');";

}  // namespace

TEST_F(RegistryTest, TablesOfAnotherShapeAreAnUnusableHiveLikeAFileThatIsNoDatabase)
{
    // What the hive names as the reason.
    const std::string notADatabase = hive + " is not a database";
    // The reason text names the table that differs from the registry's layout.
    auto otherShape = [&](const char* table) {
        return "table " + std::string(table) + " in " + hive + " has other columns or constraints than the registry's";
    };
    struct Case {
        const char* what;
        std::string sql;  // empty: a text file
        std::string reason;
    } cases[] = {
        {"no database", "", notADatabase},
        {"a nullable name holding NULL",
         keyTable + valueTable(keyColumn, "name TEXT COLLATE NOCASE") + vendorRows +
             "INSERT INTO reg_value (key, name, type, data) VALUES ('SOFTWARE\\Vendor', NULL, 1, X'4100');",
         otherShape("reg_value")},
        {"no data column", keyTable + valueTable(keyColumn, nameColumn, "type INTEGER NOT NULL, PRIMARY KEY (key, name)") +
                               "INSERT INTO reg_key VALUES ('SOFTWARE'), ('SOFTWARE\\Vendor');",
         otherShape("reg_value")},
        {"no primary key", keyTable + valueTable(keyColumn, nameColumn, "type INTEGER NOT NULL, data BLOB NOT NULL") + vendorRows,
         otherShape("reg_value")},
        {"names that compare by case", keyTable + valueTable(keyColumn, "name TEXT NOT NULL") + vendorRows,
         otherShape("reg_value")},
        {"a nullable type", keyTable + valueTable(keyColumn, nameColumn, "type INTEGER, data BLOB NOT NULL, PRIMARY KEY (key, name)") + vendorRows,
         otherShape("reg_value")},
        {"a column more", keyTable + valueTable(keyColumn, nameColumn, "type INTEGER NOT NULL, data BLOB NOT NULL, "
                                                                       "note TEXT NOT NULL DEFAULT '', PRIMARY KEY (key, name)") + vendorRows,
         otherShape("reg_value")},
        {"values of no key", keyTable + valueTable("key TEXT NOT NULL COLLATE NOCASE", nameColumn) + vendorRows,
         otherShape("reg_value")},
        {"keys that compare by case", "CREATE TABLE reg_key (path TEXT PRIMARY KEY);" + valueTable(keyColumn, nameColumn) + vendorRows,
         otherShape("reg_key")},
        {"keys in a view", "CREATE TABLE keys (path TEXT PRIMARY KEY COLLATE NOCASE);"
                           "CREATE VIEW reg_key AS SELECT path FROM keys;" + valueTable(keyColumn, nameColumn),
         "reg_key in " + hive + " is not a table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new file: either text that is not a database, or the tables its
        // SQL creates.
        std::filesystem::remove(hive);
        if (c.sql.empty())
            std::ofstream(hive) << "SQLite format 3? no, a text file standing where the hive should be\n";
        else
            sql(c.sql);
        // The client is closed and set to null so that no other connection holds the file and
        // TearDown does not close it twice.
        sqlite3_close(client);
        client = nullptr;
        // The file's bytes are taken now to show later that the registry neither repairs nor
        // writes an unusable hive.
        const std::string before = fileBytes();

        // Both outside and inside a read scope, even a key that does not exist reports
        // ERROR_REGISTRY_CORRUPT, not ERROR_FILE_NOT_FOUND.
        for (bool inScope : {false, true}) {
            std::optional<RegistryReadScope> scope;
            if (inScope)
                scope.emplace();
            EXPECT_EQ(LSTATUS(ERROR_REGISTRY_CORRUPT), openStatus(u"SOFTWARE\\Vendor"));
            EXPECT_EQ(LSTATUS(ERROR_REGISTRY_CORRUPT), openStatus(u"SOFTWARE\\Missing"));
        }
        EXPECT_EQ(LSTATUS(ERROR_REGISTRY_CORRUPT), createStatus(u"SOFTWARE\\Vendor\\New"));
        // The root opens without reading the hive, so it still opens on an unusable one.
        EXPECT_EQ(0, openStatus(u""));  // the root is always there
        EXPECT_EQ(before, fileBytes());
        EXPECT_EQ(c.reason, unusableHiveReason());
    }
}

TEST_F(RegistryTest, TablesChangedByAnotherClientAreLookedAtAgain)
{
    HKEY key = create(u"SOFTWARE\\Vendor");
    const BYTE one[4] = {1, 0, 0, 0};
    ASSERT_EQ(0, RegSetValueExW(key, u"V", 0, REG_DWORD, one, 4));
    {
        RegistryReadScope scope;
        EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), query(key, u"V"));
    }

    // Another client puts a table of another shape in place, with a value without name.
    sql("PRAGMA foreign_keys = OFF; DROP TABLE reg_value;" + valueTable(keyColumn, "name TEXT COLLATE NOCASE") +
        "INSERT INTO reg_value (key, name, type, data) VALUES ('SOFTWARE\\Vendor', NULL, 4, X'02000000'),"
        "  ('SOFTWARE\\Vendor', 'V', 4, X'03000000');");
    {
        RegistryReadScope scope;
        EXPECT_EQ(LSTATUS(ERROR_REGISTRY_CORRUPT), queryStatus(key, u"V"));
    }
    EXPECT_NE(std::string::npos, unusableHiveReason().find("table reg_value in "));

    // Put right again, the hive is usable again.
    sql("DROP TABLE reg_value;" + valueTable(keyColumn, nameColumn) +
        "INSERT INTO reg_value (key, name, type, data) VALUES ('SOFTWARE\\Vendor', 'V', 4, X'04000000');");
    {
        RegistryReadScope scope;
        EXPECT_EQ((std::vector<BYTE>{4, 0, 0, 0}), query(key, u"V"));
    }
    // Once the table has the registry's layout again, reads work and unusableHiveReason is empty
    // again.
    EXPECT_EQ("", unusableHiveReason());
    RegCloseKey(key);
}

TEST_F(RegistryTest, AHiveLockedByAnotherClientIsBusyNotMissing)
{
    HKEY key = create(u"SOFTWARE\\Vendor");
    const BYTE one[4] = {1, 0, 0, 0};
    ASSERT_EQ(0, RegSetValueExW(key, u"V", 0, REG_DWORD, one, 4));

    // A copy this process has not looked at yet: locked before the first look, then
    // locked again once the process knows it.
    std::filesystem::copy_file(hive, dir + "/second.db");
    use("second.db");
    for (const char* when : {"before the first look", "on a known hive"}) {
        SCOPED_TRACE(when);
        HiveLock lock(hive);
        ASSERT_TRUE(lock.held());
        // Waits of 50 ms keep each busy call short.
        const RegistryWaitLimit shortWaits(std::chrono::milliseconds(50));

        std::uint64_t version = 0;
        EXPECT_EQ(LSTATUS(ERROR_BUSY), hiveVersion(&version));
        EXPECT_EQ(LSTATUS(ERROR_BUSY), openStatus(u"SOFTWARE\\Vendor"));
        // Under the lock the registry cannot tell that a key is missing, so it reports busy as
        // well.
        EXPECT_EQ(LSTATUS(ERROR_BUSY), openStatus(u"SOFTWARE\\Missing"));  // that cannot be told either
        EXPECT_EQ(LSTATUS(ERROR_BUSY), queryStatus(key, u"V"));
        {
            RegistryReadScope scope;
            EXPECT_EQ(LSTATUS(ERROR_BUSY), scope.status());
            EXPECT_EQ(LSTATUS(ERROR_BUSY), queryStatus(key, u"V"));
        }
        EXPECT_EQ(LSTATUS(ERROR_BUSY), createStatus(u"SOFTWARE\\Vendor\\New"));

        // After release the same calls work, and a missing key is reported as missing again.
        lock.release();
        RegistryReadScope scope;
        EXPECT_EQ(0, scope.status());
        EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), query(key, u"V"));
        EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), openStatus(u"SOFTWARE\\Missing"));
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, TheHiveVersionChangesWithEveryChangeAndOnlyThen)
{
    auto version = [] {
        std::uint64_t v = 0;
        EXPECT_EQ(0, hiveVersion(&v));
        return v;
    };
    // A missing file has a version of its own, and that version stays the same while the file
    // stays missing.
    const std::uint64_t missing = version();
    EXPECT_EQ(missing, version());

    HKEY key = create(u"SOFTWARE\\A");  // creates the file
    const std::uint64_t created = version();
    EXPECT_NE(missing, created);
    EXPECT_EQ(created, version());
    {
        // Reading inside a scope changes nothing, so the version stays as it was.
        RegistryReadScope scope;  // reading changes nothing
        EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), queryStatus(key, u"Missing"));
    }
    EXPECT_EQ(created, version());

    const BYTE one[4] = {1, 0, 0, 0};
    ASSERT_EQ(0, RegSetValueExW(key, u"V", 0, REG_DWORD, one, 4));  // this process writes
    const std::uint64_t written = version();
    EXPECT_NE(created, written);

    // A commit by the other client changes the version just as a write by this process does.
    sql("UPDATE reg_value SET data = X'02000000'");  // another client commits
    const std::uint64_t updated = version();
    EXPECT_NE(written, updated);
    EXPECT_EQ(updated, version());

    // Same content in a new file, renamed into place, still gives a new version.
    std::filesystem::copy_file(hive, dir + "/copy.db");  // the same content in another file
    std::filesystem::rename(dir + "/copy.db", hive);
    EXPECT_NE(updated, version());
    RegCloseKey(key);
}

namespace {

// A hive holding SOFTWARE\A with the DWORD "V", made by one commit, as a save makes it.
void makeHive(const std::string& path, BYTE v)
{
    // Leaves QUORVEL_REGISTRY pointing at path; callers either make the test's own hive last or
    // call use afterwards. The single committed scope means one commit, so two hives made this way
    // have the same change counter. Its ASSERT returns only from this helper.
    setenv("QUORVEL_REGISTRY", path.c_str(), 1);
    RegistryWriteScope scope;
    HKEY key = nullptr;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const BYTE data[4] = {v, 0, 0, 0};
    EXPECT_EQ(0, RegSetValueExW(key, u"V", 0, REG_DWORD, data, 4));
    RegCloseKey(key);
    EXPECT_EQ(0, scope.commit());
}

std::uint64_t currentVersion()
{
    std::uint64_t v = 0;
    // Asking for the version also makes the registry look at the file named now.
    EXPECT_EQ(0, hiveVersion(&v));
    return v;
}

}  // namespace

// Two hives with the same change counter look alike to SQLite; only the file's stamp tells
// that one was copied over the other in place.
TEST_F(RegistryTest, AHiveWrittenOverInPlaceIsReadAgainAlsoAfterOwnWrites)
{
    // second.db is made first, so that the environment ends up on the test's own hive.
    makeHive(dir + "/second.db", 2);
    makeHive(hive, 1);
    ASSERT_EQ(hiveChangeCounter(dir + "/second.db"), hiveChangeCounter(hive));
    HKEY key = open(u"SOFTWARE\\A", KEY_ALL_ACCESS);
    EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), query(key, u"V"));
    const std::uint64_t first = currentVersion();

    // copyHiveOver writes the other hive over this one in place. The version still changes, and
    // the new value 2 is read.
    ASSERT_TRUE(copyHiveOver(dir + "/second.db", hive));
    const std::uint64_t copied = currentVersion();
    EXPECT_NE(first, copied);
    EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0}), query(key, u"V"));
    EXPECT_EQ(copied, currentVersion());

    // This process writes (the file's stamp changes with it), then a hive with as many
    // commits is copied over.
    std::filesystem::copy_file(dir + "/second.db", dir + "/third.db");
    use("third.db");
    // second.db starts at the same change counter c as the hive. Copied to third.db and updated
    // once, it reaches c+1. The hive also reaches c+1 through the write of W below, so the
    // counters match again, as the ASSERT checks.
    sql("UPDATE reg_value SET data = X'03000000'");
    use("registry.db");
    const BYTE one[4] = {1, 0, 0, 0};
    ASSERT_EQ(0, RegSetValueExW(key, u"W", 0, REG_DWORD, one, 4));
    const std::uint64_t written = currentVersion();
    EXPECT_NE(copied, written);
    EXPECT_EQ(written, currentVersion());
    ASSERT_EQ(hiveChangeCounter(dir + "/third.db"), hiveChangeCounter(hive));

    ASSERT_TRUE(copyHiveOver(dir + "/third.db", hive));
    // The copy gives V the value 3 and removes W, which only the overwritten hive had.
    EXPECT_NE(written, currentVersion());
    EXPECT_EQ((std::vector<BYTE>{3, 0, 0, 0}), query(key, u"V"));
    EXPECT_EQ(LSTATUS(ERROR_FILE_NOT_FOUND), queryStatus(key, u"W"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriteScopeLeavesAHiveWrittenOverMeanwhileAsItIs)
{
    makeHive(dir + "/other.db", 2);
    makeHive(hive, 1);
    HKEY key = open(u"SOFTWARE\\A", KEY_ALL_ACCESS);
    const BYTE five[4] = {5, 0, 0, 0};
    {
        RegistryWriteScope scope;
        EXPECT_EQ(0, RegSetValueExW(key, u"V", 0, REG_DWORD, five, 4));
        ASSERT_TRUE(copyHiveOver(dir + "/other.db", hive));
        // Pages from the cache of the file that was there must not go into this one.
        EXPECT_EQ(LSTATUS(ERROR_KEY_DELETED), scope.commit());
    }
    // The hive's bytes have to equal other.db byte for byte.
    std::ifstream original(dir + "/other.db", std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(original), std::istreambuf_iterator<char>()) ==
                fileBytes())
        << "the file copied over was written to";
    EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0}), query(key, u"V"));

    // Outside the scope, a write goes to the file that is now there.
    EXPECT_EQ(0, RegSetValueExW(key, u"V", 0, REG_DWORD, five, 4));  // the file now there takes it
    EXPECT_EQ((std::vector<BYTE>{5, 0, 0, 0}), query(key, u"V"));
    RegCloseKey(key);
}

namespace {

// SQLite's default file layer with one change: right after it has opened the file named
// hive, it renames another file over it once, as an administrator restoring a saved hive
// at the worst moment would. Default while it lives.
class RenameRightAfterOpen {
public:
    RenameRightAfterOpen(const std::string& hive, const std::string& replacement)
    {
        // Copies the default VFS and replaces only its name and xOpen. Passing 1 to
        // sqlite3_vfs_register makes the copy the default.
        real_ = sqlite3_vfs_find(nullptr);
        wrapper_ = *real_;
        wrapper_.zName = "rename-right-after-open";
        wrapper_.xOpen = &RenameRightAfterOpen::open;
        // The name is compared with the one SQLite passes to xOpen as an exact string, so the path
        // is kept in canonical form.
        hive_ = std::filesystem::weakly_canonical(hive).string();
        replacement_ = replacement;
        sqlite3_vfs_register(&wrapper_, 1);
    }
    // The real VFS becomes the default again before the wrapper is unregistered, so a default VFS
    // is there at every moment.
    ~RenameRightAfterOpen()
    {
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&wrapper_);
    }
    RenameRightAfterOpen(const RenameRightAfterOpen&) = delete;
    RenameRightAfterOpen& operator=(const RenameRightAfterOpen&) = delete;

    // replacement_ is cleared once the rename has happened, so an empty value means it is done,
    // and it happens only once.
    static bool renamed() { return replacement_.empty(); }

private:
    // The real open runs first. The rename follows only if that open succeeded, only for the main
    // database file at the hive path, and only once. Journal and other files pass through
    // unchanged.
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        const int rc = real_->xOpen(real_, name, file, flags, outFlags);
        if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && name && hive_ == name && !replacement_.empty()) {
            EXPECT_EQ(0, std::rename(replacement_.c_str(), hive_.c_str()));
            replacement_.clear();
        }
        return rc;
    }

    // Statics because xOpen is a plain function pointer with no user data, so only one instance
    // can be used at a time.
    static sqlite3_vfs* real_;
    static sqlite3_vfs wrapper_;
    static std::string hive_;
    static std::string replacement_;
};

sqlite3_vfs* RenameRightAfterOpen::real_ = nullptr;
sqlite3_vfs RenameRightAfterOpen::wrapper_;
std::string RenameRightAfterOpen::hive_;
std::string RenameRightAfterOpen::replacement_;

}  // namespace

// The restore the README advises, made while the connection is being opened again: the
// stamp of the file renamed there must not stand for the file the connection opened.
TEST_F(RegistryTest, AHiveRenamedOverWhileTheConnectionOpensIsTakenUpAtTheNextCall)
{
    makeHive(dir + "/restored.db", 2);
    makeHive(hive, 1);
    HKEY key = open(u"SOFTWARE\\A");
    EXPECT_EQ((std::vector<BYTE>{1, 0, 0, 0}), query(key, u"V"));
    sql("UPDATE reg_value SET data = X'03000000'");  // the next call opens the file again
    {
        RenameRightAfterOpen restore(hive, dir + "/restored.db");
        // This call opens the hive again, and the rename happens inside that open.
        currentVersion();
        EXPECT_TRUE(RenameRightAfterOpen::renamed());
    }
    // The next call takes up the renamed file and reads its value 2, instead of taking its stamp
    // for the file that was opened.
    EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0}), query(key, u"V"));
    RegCloseKey(key);
}

namespace {

// The value "V" of SOFTWARE\A as a number; -1 when it cannot be read.
int valueOfV()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0, KEY_READ, &key) != 0)
        return -1;
    BYTE data[4] = {};
    DWORD size = sizeof data;
    const LSTATUS rc = RegQueryValueExW(key, u"V", nullptr, nullptr, data, &size);
    RegCloseKey(key);
    // Values in these tests are {v, 0, 0, 0}, so the first byte is the whole number.
    return rc == 0 && size == 4 ? data[0] : -1;
}

}  // namespace

// On a file system that keeps whole seconds (ext4 with 128-byte inodes, here in an image
// mounted in a mount namespace of a child process), a hive copied in place within the
// same second as the last change, with the same size and change counter, keeps every
// field of its stamp. It is read again once that second is surely past.
TEST_F(RegistryTest, AHiveCopiedInPlaceWithinTheSameSecondIsReadAgainOnceTheSecondIsPast)
{
    use("elsewhere.db");
    currentVersion();  // no connection for the child to inherit
    const std::string image = dir + "/coarse.img";
    const std::string mounted = dir + "/coarse";
    // inChildProcess runs the lambda in a forked child and returns its text: empty on success, a
    // failure message, or a reason to skip that starts with "skip: ".
    const std::string result = inChildProcess([&]() -> std::string {
        // A private mount namespace keeps the loop mount visible to the child alone.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip: no mount namespace of its own";
        std::filesystem::create_directory(mounted);
        // An 8 MiB ext4 image with 128-byte inodes gives whole-second timestamps. When it cannot
        // be made or mounted, the test is skipped instead of failing.
        if (std::system(("truncate -s 8M '" + image + "' && mkfs.ext4 -q -I 128 '" + image + "' 2>/dev/null").c_str()) !=
                0 ||
            std::system(("mount -o loop '" + image + "' '" + mounted + "' 2>/dev/null").c_str()) != 0)
            return "skip: no ext4 image could be made and mounted";
        std::string failure;
        const std::string hivePath = mounted + "/registry.db";
        makeHive(mounted + "/second.db", 2);
        // At the start of a second, so that all below happens within it.
        timespec now{};
        // Spins until at most 100 ms of the second have passed. Started at 12.35 s, it ends
        // between 13.00 s and 13.10 s, which leaves about 0.9 s for making the hive and the copy.
        do {
            clock_gettime(CLOCK_REALTIME, &now);
        } while (now.tv_nsec > 100000000);
        makeHive(hivePath, 1);
        if (valueOfV() != 1)
            failure = "the hive was not read";
        std::error_code error;
        std::filesystem::copy_file(mounted + "/second.db", hivePath, std::filesystem::copy_options::overwrite_existing,
                                   error);
        struct stat hiveStat, copyStat;
        ::stat(hivePath.c_str(), &hiveStat);
        ::stat((mounted + "/second.db").c_str(), &copyStat);
        clock_gettime(CLOCK_REALTIME, &now);
        // The copy must share the second and the zero nanoseconds of now, its size, and its change
        // counter. Only then does the copy match the old file in every field of the stamp, which
        // is the case this test is about.
        if (error || hiveStat.st_mtim.tv_sec != now.tv_sec || hiveStat.st_mtim.tv_nsec != 0 ||
            hiveStat.st_size != copyStat.st_size || hiveChangeCounter(hivePath) != hiveChangeCounter(mounted + "/second.db"))
            failure = "the copy is not one that keeps the stamp";
        else if (!waitFor([] { return valueOfV() == 2; }, std::chrono::seconds(10)))
            failure = "the copy was not read within 10 s";
        // Points the registry at a file outside the image again before the image is unmounted.
        use("elsewhere.db");
        currentVersion();
        std::system(("umount '" + mounted + "'").c_str());
        return failure;
    });
    // A skip reason from the child turns into a skipped test here; any other text is a failure.
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << result;
    EXPECT_EQ("", result);
}

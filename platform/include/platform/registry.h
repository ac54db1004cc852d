#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/win32_error.h"

// The registry below HKEY_LOCAL_MACHINE. On Linux the machine hive is an SQLite file,
// $QUORVEL_REGISTRY (default /var/lib/quorvel/registry.db), with one row per key and one
// per value. Key and value names compare case-insensitively (ASCII); value data is kept
// as the bytes Windows keeps (REG_DWORD little-endian, REG_SZ UTF-16LE with its NUL).
// The file's permissions stand for the keys' access rights: a user who may not write the
// file can read every key but open none for writing.
//
// While another client holds the file locked (an sqlite3 shell in a transaction, a long
// save), every call waits a few seconds and then answers ERROR_BUSY (170): the hive is
// there, but what it holds cannot be told now. A write that finds the file written over
// behind the connection's back (another hive copied over it in place) is refused with
// ERROR_KEY_DELETED (1018) and leaves that file as it is. A file that is not a database,
// whose tables have another shape than the registry's, or that fails to be read (a
// damaged file, an I/O error), is an unusable hive: opening a key below the root,
// reading, creating and writing all answer ERROR_REGISTRY_CORRUPT (1015) until the file
// changes.
namespace platform {

using BYTE = std::uint8_t;
using WCHAR = char16_t;  // a UTF-16 code unit, as on Windows
using LSTATUS = std::int32_t;
using REGSAM = DWORD;

// An open key: its path below HKEY_LOCAL_MACHINE and the access granted.
struct RegistryKey;
using HKEY = RegistryKey*;

// The root of the machine hive; always open, closing it does nothing.
extern const HKEY HKEY_LOCAL_MACHINE;

enum : REGSAM {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_ALL_ACCESS = 0xF003F,
};

enum : DWORD { REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4 };
enum : DWORD { REG_OPTION_NON_VOLATILE = 0 };
enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Opens an existing key (2 when it is missing). A null or empty sub-key opens the key itself.
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result);

// Opens a key, creating it and every missing key above it in one transaction. The first
// creation creates the hive file (mode 0644).
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass,
                        DWORD options, REGSAM access, const void* securityAttributes,
                        HKEY* result, DWORD* disposition);

// Without a data buffer, reports the data size; with one too small, answers 234
// (ERROR_MORE_DATA) and the size needed. A missing value answers 2.
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type,
                         BYTE* data, DWORD* dataSize);

// Stores the bytes as given, in one statement, so a reader never sees half a value.
LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD dataSize);

LSTATUS RegCloseKey(HKEY key);

// Stands in for a change notification: a number that differs from the one answered before
// whenever the hive may have changed in between (another client committed, this process
// wrote, $QUORVEL_REGISTRY names another file, the file was replaced or written over in
// place: its device, inode, size, modification or change time differ; once more two
// seconds after a change, which a file system that keeps whole seconds could hide) and
// stays the same while it has not. It reads no key, so it costs far less than reading the
// values again.
LSTATUS hiveVersion(std::uint64_t* version);

// What made the hive unusable when a call last looked at it: "<file> is not a database",
// "<file> is a damaged database", "<file> cannot be read: <why>", or which registry table
// has another shape. Empty when the hive was usable or empty then, or has not been looked
// at since the file was opened.
std::string unusableHiveReason();

// Limits how long the calls of this process, and each write scope as a whole, wait for a
// hive that another client holds locked, for as long as it lives; the previous limit is
// back afterwards.
class RegistryWaitLimit {
public:
    explicit RegistryWaitLimit(std::chrono::milliseconds limit);
    ~RegistryWaitLimit();
    RegistryWaitLimit(const RegistryWaitLimit&) = delete;
    RegistryWaitLimit& operator=(const RegistryWaitLimit&) = delete;

private:
    int previousMs_;
};

// Holds one read transaction on the hive for its lifetime, so that a series of queries
// sees one state of the hive and pays for one file lock instead of one per query. Other
// threads of the process wait for the hive while it lives; the owning thread may go on
// calling the functions above. Scopes nest; only the outermost one holds a transaction.
class RegistryReadScope {
public:
    RegistryReadScope();
    ~RegistryReadScope();
    RegistryReadScope(const RegistryReadScope&) = delete;
    RegistryReadScope& operator=(const RegistryReadScope&) = delete;

    // ERROR_BUSY when the outermost scope found the hive held locked by another client
    // (it then holds no transaction, and each call waits and answers for itself), else
    // ERROR_SUCCESS or what keeps the hive from being read.
    LSTATUS status() const { return status_; }

private:
    bool began_;
    LSTATUS status_ = ERROR_SUCCESS;
};

// Groups the writes of its lifetime into one transaction, so that they cost one flush to
// disk instead of one each and other processes see them all at once or not at all.
// commit() makes them last and reports whether they reached the file; a scope that ends
// without commit(), or whose commit fails, leaves the hive as it was. All waits for a hive
// that another client holds, from the scope's start to its commit, end at one deadline:
// the wait limit after the start. When the hive cannot be written, no transaction begins
// and each write fails on its own, as without the scope.
class RegistryWriteScope {
public:
    RegistryWriteScope();
    ~RegistryWriteScope();
    RegistryWriteScope(const RegistryWriteScope&) = delete;
    RegistryWriteScope& operator=(const RegistryWriteScope&) = delete;

    LSTATUS commit();

    // ERROR_BUSY when the hive stayed locked by another client until the deadline (no
    // transaction began, and every write in the scope fails at once), else ERROR_SUCCESS
    // or what keeps the hive from being written.
    LSTATUS status() const { return status_; }

private:
    bool began_;
    bool active_ = true;
    LSTATUS status_ = ERROR_SUCCESS;
};

}  // namespace platform

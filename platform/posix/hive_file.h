#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

// How the registry knows that its hive file changed behind its connection. SQLite alone
// notices only writers that count up the file's change counter under its locks; a hive
// renamed over the file, or copied over it in place ("cp other.db registry.db"), may well
// hold the same counter, and SQLite would go on trusting the pages it has cached. So the
// connection keeps the stamp of the file it knows (what stat tells: device, inode, size,
// modification and change time) and is opened again whenever the file at the path has
// another stamp. A stamp can only make the registry look again, never hide a change.
namespace platform {

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    timespec taken{};  // the clock when the stamp was taken
};

class HiveFile {
public:
    // Takes the stamp of the file at a path; false when it cannot be taken (errno tells why).
    static bool look(const std::string& path, FileStamp* stamp);

    // Settles what a connection just opened on the path knows: before is the stamp taken
    // before it was opened. Takes SQLite's read lock once, so that SQLite compares the
    // file's change counter at every later lock (it does not at the first one) and counts
    // every commit of another client in its data version, and looks at the file again
    // under that lock. SQLITE_OK when the two looks agree: the connection knows the file
    // at the path, as the stamp tells. SQLITE_ABORT when they differ (another file renamed
    // there, another client's commit, a copy): the connection is then to be opened again.
    // SQLITE_BUSY while another client holds the file locked past the wait.
    int settle(sqlite3* db, const std::string& path, const FileStamp& before);

    // Whether the connection must be opened again before it reads: the file at the path
    // (stamp now) is another one or has another size or time than the one it knows, or
    // the known stamp was taken so soon after the file's last change that an in-place
    // copy within the same tick of a coarse file-system clock (whole seconds on some file
    // systems) would keep every field of it, and that tick is now surely past.
    bool differs(const FileStamp& now) const;

    // After a commit of this connection, so that its own change is not taken for someone
    // else's: the size and times are taken again with SQLite's data version. The identity
    // is kept: a file renamed there meanwhile still differs.
    void committed(sqlite3* db, const std::string& path);

    // Whether a write transaction may commit into the file at the path: it is still the
    // file the connection knows, and its size and times are the known ones or SQLite has
    // seen another client commit since they were taken (its data version moved). A file
    // written over behind SQLite's back must not get pages from the cache of the old one.
    bool mayCommit(sqlite3* db, const std::string& path) const;

private:
    FileStamp stamp_;               // of the file whose content the connection knows
    unsigned int dataVersion_ = 0;  // SQLite's count of changes when it was taken
};

}  // namespace platform

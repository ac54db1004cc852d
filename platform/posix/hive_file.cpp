#include "hive_file.h"

#include <time.h>

namespace platform {

namespace {

// The coarsest file-system clock the stamp allows for: whole seconds (ext4 with small
// inodes, NFS), two seconds (FAT).
const time_t coarseTickSeconds = 2;

bool operator==(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator<(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool sameFile(const FileStamp& a, const FileStamp& b)
{
    return a.dev == b.dev && a.ino == b.ino;
}

bool sameContentStamp(const FileStamp& a, const FileStamp& b)
{
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
}

// When a change within the same coarse tick as the file's last change can no longer come:
// the stamp was taken before then, so such a change would leave every field as it is.
timespec settledAt(const FileStamp& stamp)
{
    timespec latest = stamp.modified < stamp.changed ? stamp.changed : stamp.modified;
    latest.tv_sec += coarseTickSeconds;
    return latest;
}

unsigned int dataVersion(sqlite3* db)
{
    unsigned int version = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

}  // namespace

bool HiveFile::look(const std::string& path, FileStamp* stamp)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    stamp->dev = st.st_dev;
    stamp->ino = st.st_ino;
    stamp->size = st.st_size;
    stamp->modified = st.st_mtim;
    stamp->changed = st.st_ctim;
    clock_gettime(CLOCK_REALTIME, &stamp->taken);
    return true;
}

int HiveFile::settle(sqlite3* db, const std::string& path, const FileStamp& before)
{
    int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_exec(db, "PRAGMA data_version", nullptr, nullptr, nullptr);
    FileStamp now;
    const bool looked = look(path, &now);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return rc;
    // A file that is no database takes no lock; it is settled all the same when it stayed
    // as it was.
    if (!looked || !sameFile(before, now) || !sameContentStamp(before, now))
        return SQLITE_ABORT;
    stamp_ = before;
    dataVersion_ = dataVersion(db);
    return SQLITE_OK;
}

bool HiveFile::differs(const FileStamp& now) const
{
    if (!sameFile(stamp_, now) || !sameContentStamp(stamp_, now))
        return true;
    const timespec settled = settledAt(stamp_);
    return stamp_.taken < settled && !(now.taken < settled);
}

void HiveFile::committed(sqlite3* db, const std::string& path)
{
    FileStamp now;
    if (!look(path, &now) || !sameFile(stamp_, now)) {
        stamp_.size = -1;  // differs from any file: the next call opens the file again
        return;
    }
    stamp_ = now;
    dataVersion_ = dataVersion(db);
}

bool HiveFile::mayCommit(sqlite3* db, const std::string& path) const
{
    FileStamp now;
    return look(path, &now) && sameFile(stamp_, now) &&
           (sameContentStamp(stamp_, now) || dataVersion(db) != dataVersion_);
}

}  // namespace platform

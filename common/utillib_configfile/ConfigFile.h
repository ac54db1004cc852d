#pragma once

#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "common/locked_file/fileReader.h"
#include "common/locked_file/fileUpdater.h"
#include "common/utillib_configfile/CfgFileSnapshot.h"
#include "common/win32_file_handle/handle_lock.h"

// An INI file held open and locked whole for the object's lifetime (shared when
// opened for reading, exclusive for writing), loaded into the snapshot it derives
// from and rewritten in place on request. An object exists opened, locked and loaded
// as asked, or not at all; destroying it never saves.
class C_ConfigFile : public C_CfgFileSnapshot {
public:
    enum : unsigned {
        readFlag = 0x01,    // open for reading; the file must exist
        writeFlag = 0x02,   // open for reading and writing, create when missing, lock exclusively
        noLoadFlag = 0x10,  // start empty instead of loading
    };

    // wait true waits for the file without limit; false gives up at the first refusal
    // with win32_file::temporarily_unavailable. Other open errors throw "File open
    // failed" at once; Configuration::SyntaxError and read errors of the load fail
    // construction too, with the file untouched and unlocked.
    C_ConfigFile(const std::string& path, unsigned flags, bool wait, bool noLoad);
    ~C_ConfigFile() override;
    C_ConfigFile(const C_ConfigFile&) = delete;
    C_ConfigFile& operator=(const C_ConfigFile&) = delete;

    // Re-reads the whole file; on failure the snapshot keeps its previous content.
    void load();
    // Rewrites the whole file from the snapshot and cuts it after the last byte
    // written. A content that makes the file longer first gets its room: without it (a
    // full disk, the file size limit) the save throws "File write failed" with the file
    // as it was. A write that fails later throws before anything is cut and leaves in
    // the file the bytes that reached it, and nothing more: the object writes nothing
    // after it. It also throws, without writing, when the path no longer names the
    // file (another process renamed it away, replaced or removed it), and when it no
    // longer does once written. Needs writeFlag (else std::logic_error).
    void save();
    // Writes the snapshot into another file, created when missing, under its own
    // exclusive lock, waiting without limit; this object stays bound to its own file.
    // A path that names this object's own file, however spelt, saves as save does.
    void saveAs(const boost::filesystem::path& path) const;

private:
    std::iostream& stream();
    void saveInPlace() const;

    // Held through a pointer so that a file replaced before it was locked can give
    // way to the file the path names now.
    std::unique_ptr<win32_file::handle_lock> handleLock;
    std::unique_ptr<fileReader> reader;
    std::unique_ptr<fileUpdater> updater;
};

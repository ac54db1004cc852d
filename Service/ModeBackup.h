#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "Settings/WendrelConfigFile.h"

namespace Quorvel {

// The service's record of the lines whose mode it changed in "wendrel.ini": per line the
// mode it wrote last and the mode to put back, kept in the backup file so that a run
// that ends without reverting can be reverted at the next start.
class ModeBackup {
public:
    ModeBackup();

    // Replaces the record with the backup file's content; a missing or refused file
    // leaves it empty, and a refused one is moved aside for inspection.
    void load();
    // Writes the record to the backup file. The caller holds the lock.
    void save();
    // Reverts every recorded line (start-up recovery). A stop requested of the thread
    // ends it between lines, and the lines not reverted stay in the backup file. Where
    // the thread can be interrupted, a stop also ends a line's wait for "wendrel.ini":
    // boost::thread_interrupted then leaves, once the backup file is written.
    void restoreAllLines();
    // Switches one line to a mode and records it. False when the switch was refused or
    // "wendrel.ini" could not be used: the record is then as it was, and the line is not
    // this switch's to revert.
    bool setLineMode(int line, const std::string& mode);
    // Reverts one line where it still holds the mode set last, and drops its record.
    void restoreLine(int line);

private:
    // Writes a record's bytes to the backup file in place of the file's content.
    void save(const std::string& bytes);
    // restoreLine without the lock and the save: the bytes by which the record's file
    // shrank, 0 when the line stays recorded or had no record.
    std::size_t revertLine(int line);

    boost::property_tree::ptree tree;
    std::mutex mutex;
    // A refused backup file that could not be moved aside: no save replaces it.
    bool refusedAtName = false;
};

// The line's "Mode" in "wendrel.ini".
void setLineModeInWendrelINI(int line, std::string mode);
std::string getLineModeFromWendrelINI(int line, std::string defaultMode);

}  // namespace Quorvel

// Path of the backup file in the Windows directory.
std::string backupFilePath();
// lineSection followed by "." and the child name when it is not empty.
std::string lineKey(int line, const std::string& child);

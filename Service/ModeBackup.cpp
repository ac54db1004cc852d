#include "Service/ModeBackup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/thread/thread.hpp>

#include "Settings/WendrelConfigFile.h"
#include "common/log/log.h"
#include "common/utillib_configfile/CfgFileGrammar.h"
#include "common/utillib_configfile/ConfigFile.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"
#include "common/win32_file_handle/system_error.h"
#include "platform/whole_file.h"

namespace Quorvel {

namespace {

using boost::property_tree::ptree;

const char currentMode[] = "current_mode";
const char savedMode[] = "saved_mode";

// What became of one use of "wendrel.ini".
enum class IniAccess {
    done,
    sectionMissing,  // also a section without a "Mode" key
    failed,          // the file could not be opened, parsed or written: it is untouched
};

// The file is written and read as a Windows text file: every LF stands as CR LF on disk.
std::string toTextFile(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return bytes;
}

std::string fromTextFile(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n')
            text += bytes[i];
    }
    return text;
}

// A switch refused before anything is written: logged, and the line left as it is.
void refuseSwitch(int line, const std::string& reason)
{
    const std::string text = "Can't set mode for line " + std::to_string(line) + ": " + reason;
    QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
}

// The INI library writes values unescaped: a line break in a mode would split the
// line and corrupt the recording application's file.
bool refusedForLineBreak(int line, const std::string& mode)
{
    if (mode.find_first_of("\r\n") == std::string::npos)
        return false;
    refuseSwitch(line, "the mode contains a line break");
    return true;
}

// The backup file's reader refuses a file with a NUL byte, so a record holding one,
// as the mode set or as the mode to put back, could not be reverted after a crash.
bool refusedForNul(int line, const std::string& mode, const std::string& which)
{
    if (mode.find('\0') == std::string::npos)
        return false;
    refuseSwitch(line, which + " contains a NUL byte");
    return true;
}

// Two sentences of a message: a first one that already ends with its full stop keeps
// just that one.
std::string followedBy(std::string text, const std::string& next)
{
    if (text.empty() || text.back() != '.')
        text += '.';
    return text + " " + next;
}

std::string sectionMissingText(const std::string& section, int line)
{
    return followedBy("Can't find section " + section, "Can't set mode for line " + std::to_string(line));
}

// The line number of an element name: what follows its first four characters.
bool lineNumberOf(const std::string& name, int& line)
{
    if (name.size() <= 4)
        return false;
    try {
        line = boost::lexical_cast<int>(name.substr(4));
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
    return true;
}

// A mode as "wendrel.ini" gives it back once written: the file keeps no trailing
// blanks, so a mode that ends in one still counts as held when read back without it.
std::string asReadBack(std::string mode)
{
    trimRight(mode);
    return mode;
}

boost::optional<std::string> recorded(const ptree& record, int line, const char* child)
{
    return record.get_optional<std::string>(lineKey(line, child));
}

std::string win32Message(platform::DWORD error)
{
    return win32_file::win32_category().message(static_cast<int>(error));
}

// A record holds a line's element and, in it, the line's two modes: two levels.
const int recordDepth = 2;
// Far beyond any record: the elements of over ten thousand lines with their modes. The
// reader refuses a larger file, so no switch writes one.
const std::size_t largestBackupFile = 1024 * 1024;
// The start-up revert rewrites the backup file once the elements dropped since the last
// rewrite make up a quarter of what remains: each rewrite is then at most four fifths of
// the one before, so together they write at most four times the file, and a record of a
// few lines is still rewritten after every line.
const std::size_t revertRewriteShare = 4;

// Whether the elements of an XML text nest deeper than the levels given, found without
// recursion: the XML reader recurses once per level, so a deep file must never reach it.
// What holds no element is skipped as the reader skips it (declaration, comments, CDATA
// and other "<!" markup, quoted attribute values); the count never falls below zero, so
// it is never lower than the depth the reader reaches.
bool nestsDeeperThan(const std::string& text, int levels)
{
    int depth = 0;
    std::size_t at = 0;
    const auto skipPast = [&](const char* end) {
        at = text.find(end, at);
        at = at == std::string::npos ? text.size() : at + std::strlen(end);
    };
    while ((at = text.find('<', at)) != std::string::npos) {
        if (text.compare(at, 2, "<?") == 0) {
            skipPast("?>");
        } else if (text.compare(at, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(at, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(at, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(at, 2, "</") == 0) {
            skipPast(">");
            if (depth > 0)
                --depth;
        } else {
            // A start tag up to its ">" outside quoted values; "/>" opens no level.
            char quote = 0;
            char last = 0;
            for (++at; at < text.size() && (quote || text[at] != '>'); ++at) {
                const char c = text[at];
                if (quote && c == quote)
                    quote = 0;
                else if (!quote && (c == '"' || c == '\''))
                    quote = c;
                last = c;
            }
            if (depth + 1 > levels)
                return true;
            if (last != '/')
                ++depth;
        }
    }
    return false;
}

// The record a backup file holds, or why it is refused: the whole file parses, or
// none of it counts.
std::string readRecord(const std::string& bytes, ptree& record)
{
    // The XML reader takes a NUL byte for the end of the text and drops what follows.
    if (bytes.find('\0') != std::string::npos)
        return "it holds a NUL byte";
    if (nestsDeeperThan(bytes, recordDepth))
        return "its elements nest deeper than a record's";
    try {
        std::istringstream in(fromTextFile(bytes));
        boost::property_tree::read_xml(in, record);
    } catch (const boost::property_tree::xml_parser_error& e) {
        return e.message() + " at line " + std::to_string(e.line());
    } catch (const std::exception& e) {
        return e.what();
    }
    // Line ends between the elements are no value of the record.
    record.data().clear();
    return std::string();
}

// The backup file's bytes for a record.
std::string backupFileBytes(const ptree& record)
{
    std::ostringstream out;
    boost::property_tree::write_xml(out, record,
                                    boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    return toTextFile(out.str());
}

// The bytes that one element of a record takes in the backup file: elements follow one
// another without anything between them.
std::size_t elementBytes(const ptree::value_type& element)
{
    static const std::size_t emptyRecord = backupFileBytes(ptree()).size();
    ptree alone;
    alone.push_back(element);
    return backupFileBytes(alone).size() - emptyRecord;
}

}  // namespace

// The getter's and the setter's work, telling the mode backup whether the file could
// be used. The names stay those of the operations, which the log shows.
static std::string getLineModeFromWendrelINI(int line, std::string defaultMode, IniAccess& access)
{
    const std::string section = lineSection(line);
    std::string path = "wendrel.ini";
    try {
        path = wendrelConfigFilePath(WendrelIni);
        C_ConfigFile file(path, 0x03, true, false);
        std::string mode = file.getSection(section, false).getValue("Mode");
        access = IniAccess::done;
        return mode;
    } catch (const Configuration::SectionNotFoundError&) {
        breakIfDebuggerPresent();
        const std::string text = sectionMissingText(section, line);
        QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
        access = IniAccess::sectionMissing;
    } catch (const Configuration::KeyNotFoundError&) {
        breakIfDebuggerPresent();
        const std::string text = followedBy("Can't find key Mode in section " + section,
                                            "Can't get mode for line " + std::to_string(line));
        QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
        access = IniAccess::sectionMissing;
    } catch (const std::exception& e) {
        breakIfDebuggerPresent();
        const std::string text =
            followedBy("Can't read " + path + ": " + e.what(), "Can't get mode for line " + std::to_string(line));
        QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
        access = IniAccess::failed;
    }
    return defaultMode;
}

static void setLineModeInWendrelINI(int line, std::string mode, IniAccess& access)
{
    access = IniAccess::failed;
    if (refusedForLineBreak(line, mode))
        return;
    const std::string section = lineSection(line);
    std::string path = "wendrel.ini";
    try {
        path = wendrelConfigFilePath(WendrelIni);
        C_ConfigFile file(path, 0x03, true, false);
        file.getSection(section, false).setValue("Mode", mode);
        file.save();
        access = IniAccess::done;
    } catch (const Configuration::SectionNotFoundError&) {
        breakIfDebuggerPresent();
        const std::string text = sectionMissingText(section, line);
        QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
        access = IniAccess::sectionMissing;
    } catch (const std::exception& e) {
        breakIfDebuggerPresent();
        const std::string text =
            followedBy("Can't update " + path + ": " + e.what(), "Can't set mode for line " + std::to_string(line));
        QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
    }
}

void setLineModeInWendrelINI(int line, std::string mode)
{
    IniAccess access;
    setLineModeInWendrelINI(line, std::move(mode), access);
}

std::string getLineModeFromWendrelINI(int line, std::string defaultMode)
{
    IniAccess access;
    return getLineModeFromWendrelINI(line, std::move(defaultMode), access);
}

ModeBackup::ModeBackup() = default;

void ModeBackup::load()
{
    std::lock_guard<std::mutex> hold(mutex);
    tree.clear();
    refusedAtName = false;
    std::string path;
    std::string bytes;
    platform::DWORD error = platform::ERROR_FILE_NOT_FOUND;
    try {
        path = backupFilePath();
    } catch (const std::exception&) {
        // Without a Windows directory there is no backup file either.
    }
    if (!path.empty()) {
        // New backup files that a killed run wrote but never put in place.
        platform::removeStaleTemporaries(path.c_str());
        error = platform::readWholeFile(path.c_str(), bytes, largestBackupFile);
    }
    if (error == platform::ERROR_FILE_NOT_FOUND) {
        QUORVEL_LOG(LogLevel::INFO, "Backup file not found, nothing to revert");
        return;
    }
    ptree record;
    std::string refusal;
    if (error == platform::ERROR_SUCCESS)
        refusal = readRecord(bytes, record);
    else if (error == platform::ERROR_INSUFFICIENT_BUFFER)
        refusal = "it is larger than " + std::to_string(largestBackupFile) + " bytes";
    else
        refusal = win32Message(error);
    if (refusal.empty()) {
        tree.swap(record);
        return;
    }

    // The refused file keeps its content for inspection under another name, and the
    // record starts empty at the backup file's name. Where it cannot be moved, no save
    // replaces it.
    std::string keptAs;
    const platform::DWORD moved = platform::moveAside(path.c_str(), keptAs);
    refusedAtName = moved != platform::ERROR_SUCCESS && moved != platform::ERROR_FILE_NOT_FOUND;
    std::string outcome = "Nothing reverted";
    if (moved == platform::ERROR_SUCCESS)
        outcome = "Kept as " + keptAs + ", nothing reverted";
    else if (refusedAtName)
        outcome = followedBy("Can't move it aside: " + win32Message(moved),
                             "Nothing reverted, and no backup is written while it stays");
    const std::string text = followedBy("Can't read backup file " + path + ": " + refusal, outcome);
    QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
}

void ModeBackup::save()
{
    save(backupFileBytes(tree));
}

void ModeBackup::save(const std::string& bytes)
{
    bool saved = false;
    try {
        saved = !refusedAtName &&
                platform::replaceWholeFile(backupFilePath().c_str(), bytes) == platform::ERROR_SUCCESS;
    } catch (const std::exception&) {
    }
    if (!saved) {
        breakIfDebuggerPresent();
        QUORVEL_LOG(LogLevel::ERROR, "Can't update backup, wendrel.ini could be corrupted if the service is terminated");
    }
}

void ModeBackup::restoreAllLines()
{
    std::vector<std::string> names;
    std::size_t remaining = 0;
    {
        std::lock_guard<std::mutex> hold(mutex);
        for (const ptree::value_type& child : tree)
            names.push_back(child.first);
        remaining = backupFileBytes(tree).size();
    }
    if (names.empty())
        return;
    const std::string list = boost::algorithm::join(names, ", ");
    QUORVEL_LOG(LogLevel::INFO, "Reverting %s", list.c_str());

    // The file is rewritten after a batch of lines, not after each. A crash before the
    // rewrite leaves lines recorded that are reverted already; reverting them again at
    // the next start is harmless, as a line is written back only where it still holds
    // the mode recorded as set.
    std::size_t unsaved = 0;
    std::size_t next = 0;
    bool interrupted = false;
    for (; next < names.size(); ++next) {
        // A stop ends the revert between lines, or a line's wait for "wendrel.ini" when
        // the thread can be interrupted; the lines not reverted stay recorded.
        if (boost::this_thread::interruption_requested())
            break;
        const std::string& name = names[next];
        int line;
        if (!lineNumberOf(name, line)) {
            const std::string text = "Can't get a line number from the backup element " + name + ", not reverted";
            QUORVEL_LOG(LogLevel::ERROR, "%s", text.c_str());
            continue;
        }
        std::lock_guard<std::mutex> hold(mutex);
        std::size_t dropped = 0;
        try {
            dropped = revertLine(line);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
            break;
        }
        unsaved += dropped;
        remaining -= std::min(dropped, remaining);
        if (unsaved > 0 && unsaved * revertRewriteShare >= remaining) {
            save(backupFileBytes(tree));
            unsaved = 0;
        }
    }
    if (next < names.size())
        QUORVEL_LOG(LogLevel::INFO, "Stop requested, %zu backup elements left for the next start",
                    names.size() - next);
    if (unsaved > 0) {
        std::lock_guard<std::mutex> hold(mutex);
        save(backupFileBytes(tree));
    }
    if (interrupted)
        throw boost::thread_interrupted();
}

// The backup file is written before "wendrel.ini", so that a crash between the two
// leaves a record that reverts the line if, and only if, it holds the mode set. A switch
// whose record the backup file could not give back at the next start is refused first.
bool ModeBackup::setLineMode(int line, const std::string& mode)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (refusedForLineBreak(line, mode) || refusedForNul(line, mode, "the mode"))
        return false;
    boost::optional<std::string> saved = recorded(tree, line, savedMode);
    const boost::optional<std::string> current = recorded(tree, line, currentMode);

    IniAccess access;
    const std::string actual = getLineModeFromWendrelINI(line, "", access);
    if (access == IniAccess::failed)
        return false;
    if (!saved || !current || actual != asReadBack(*current))
        saved = actual;
    if (refusedForNul(line, *saved, "the mode in wendrel.ini"))
        return false;

    ptree switched = tree;
    switched.put(lineKey(line, currentMode), mode);
    switched.put(lineKey(line, savedMode), *saved);

    // While the line holds the mode set before, a crash may come before or after the
    // new mode reaches it; the file keeps the earlier element too, so that the start-up
    // revert, which takes the line's elements one after the other, finds whichever
    // matches.
    const bool bothElements = current && *current != mode;
    ptree ahead;
    if (bothElements) {
        ahead = switched;
        ahead.push_back(ptree::value_type(lineSection(line), tree.get_child(lineSection(line))));
    }
    const std::string bytes = backupFileBytes(bothElements ? ahead : switched);
    if (bytes.size() > largestBackupFile) {
        refuseSwitch(line, "the backup file would be larger than " + std::to_string(largestBackupFile) + " bytes");
        return false;
    }

    ptree before;
    before.swap(tree);
    tree.swap(switched);
    save(bytes);

    try {
        setLineModeInWendrelINI(line, mode, access);
    } catch (...) {
        // Interrupted while waiting for the file: nothing was written.
        tree = before;
        save(backupFileBytes(tree));
        throw;
    }
    if (access == IniAccess::failed) {
        // Never record a mode that was not written: a later revert could take it for
        // ours and overwrite someone else's.
        tree = before;
        save(backupFileBytes(tree));
        return false;
    }
    if (bothElements)
        save(backupFileBytes(tree));
    return true;
}

void ModeBackup::restoreLine(int line)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (revertLine(line) > 0)
        save(backupFileBytes(tree));
}

std::size_t ModeBackup::revertLine(int line)
{
    const boost::optional<std::string> saved = recorded(tree, line, savedMode);
    const boost::optional<std::string> current = recorded(tree, line, currentMode);
    if (!saved)
        return 0;

    // A line whose file cannot be used stays recorded, for a later start to revert.
    IniAccess access;
    const std::string actual = getLineModeFromWendrelINI(line, "", access);
    if (access == IniAccess::failed)
        return 0;
    if (current && actual == asReadBack(*current)) {
        setLineModeInWendrelINI(line, *saved, access);
        if (access == IniAccess::failed)
            return 0;
    }

    // The element that the lookups above found: with elements of one name in the file,
    // each revert takes one of them.
    const ptree::assoc_iterator element = tree.find(lineSection(line));
    if (element == tree.not_found())
        return 0;
    const ptree::iterator dropped = tree.to_iterator(element);
    const std::size_t bytes = elementBytes(*dropped);
    tree.erase(dropped);
    return bytes;
}

}  // namespace Quorvel

std::string backupFilePath()
{
    return windowsDirectory() + "kvx_quorvel_saved_modes.bak";
}

std::string lineKey(int line, const std::string& child)
{
    return child.empty() ? lineSection(line) : lineSection(line) + "." + child;
}

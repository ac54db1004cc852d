/*
 * Builds the fixtures for the mode backup tests: XML backup text made from per-line elements, INI
 * text with one section per line, parsers that split captured console lines into level, function
 * and message, a directory filter by name prefix, and a temporary Windows directory. element takes
 * its tag from lineSection, and backupFile puts the XML declaration in front of already joined
 * elements. WindowsDirectory sets WINDIR and the journal socket variable to its temporary
 * directory for as long as the object lives.
 */
#include "ModeBackupTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "Service/ModeBackup.h"

const char xmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// The tag comes from lineSection, so element(3, "A", "B") wraps
// "<current_mode>A</current_mode><saved_mode>B</saved_mode>" in that line's tag, with no
// whitespace anywhere.
std::string element(int line, const std::string& current, const std::string& saved)
{
    const std::string name = lineSection(line);
    return "<" + name + "><current_mode>" + current + "</current_mode><saved_mode>" + saved + "</saved_mode></" +
           name + ">";
}

std::string backupFile(const std::string& elements)
{
    return xmlDeclaration + elements;
}

std::string wendrelIni(const LineModes& modes)
{
    std::string text = "[General]\r\nVersion=3\r\n\r\n";
    for (const auto& [line, mode] : modes) {
        // 32 bytes hold "[Line", the sign and digits of any int, "]" and the terminator.
        char section[32];
        std::snprintf(section, sizeof(section), "[Line%02d]", line);
        text += std::string(section) + "\r\n; line " + std::to_string(line) + "\r\nChannelName=Channel " +
                std::to_string(line) + "\r\nMode=" + mode + "\r\n\r\n";
    }
    return text;
}

namespace {

// file "(" line "): " level ": [" function "] : " message
struct LogLine {
    std::string level;
    std::string function;
    std::string message;
};

// Each marker is searched after the previous one, so "a.cpp(10): info: [f] : done" gives level
// "info", function "f" and message "done". A line missing any marker is kept whole as the message
// with an empty level and function, so the result has one entry per input line.
std::vector<LogLine> logLines(const std::string& console)
{
    std::vector<LogLine> lines;
    std::istringstream in(console);
    std::string text;
    while (std::getline(in, text)) {
        const std::size_t levelStart = text.find("): ");
        const std::size_t functionStart = text.find(": [", levelStart);
        const std::size_t messageStart = text.find("] : ", functionStart);
        if (levelStart == std::string::npos || functionStart == std::string::npos ||
            messageStart == std::string::npos) {
            lines.push_back({"", "", text});
            continue;
        }
        lines.push_back({text.substr(levelStart + 3, functionStart - levelStart - 3),
                         text.substr(functionStart + 3, messageStart - functionStart - 3),
                         text.substr(messageStart + 4)});
    }
    return lines;
}

}  // namespace

// An unparsed line comes out as ": " followed by its whole text.
std::vector<std::string> logMessages(const std::string& console)
{
    std::vector<std::string> messages;
    for (const LogLine& line : logLines(console))
        messages.push_back(line.level + ": " + line.message);
    return messages;
}

std::vector<std::string> logFunctions(const std::string& console)
{
    std::vector<std::string> functions;
    for (const LogLine& line : logLines(console))
        functions.push_back(line.function);
    return functions;
}

// rfind(prefix, 0) only tests the start of the name, and an empty prefix matches every entry.
// Names come in directory_iterator order, which the standard leaves unspecified.
std::vector<std::string> namesStartingWith(const std::string& directory, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

// Members initialize in declaration order, so directory exists before windir and journal read its
// path. The journal variable names a path inside it that this code never creates.
WindowsDirectory::WindowsDirectory()
    : windir("WINDIR", directory.path()), journal("QUORVEL_JOURNAL_SOCKET", directory.path() + "/no-journal")
{
}

/*
 * Helpers for the stream tests. They turn text into a snapshot and back through string streams,
 * flatten a snapshot into one string per model item for comparison, and build a large sample file.
 */
#include "CfgFileTestSupport.h"

#include <cstdio>
#include <sstream>

std::vector<std::string> modelOf(const C_CfgFileSnapshot& snapshot)
{
    std::vector<std::string> model;
    if (snapshot.byteOrderMark)
        model.push_back("bom");
    for (const std::string& line : snapshot.leadingLines)
        model.push_back("top:" + line);
    for (const C_CfgFileSection& section : snapshot.sections) {
        model.push_back("[" + section.name + "]");
        for (const C_CfgFileEntry& entry : section.entries) {
            if (entry.isKeyValue)
                model.push_back("kv:" + entry.key + "=" + entry.value);
            else
                model.push_back("raw:" + entry.key);
        }
    }
    return model;
}

C_CfgFileSnapshot parsed(const std::string& text)
{
    std::istringstream in(text);
    C_CfgFileSnapshot snapshot;
    // Any exception from parse passes to the caller, which is how tests see SyntaxError.
    snapshot.parse(in);
    return snapshot;
}

std::string serialized(const C_CfgFileSnapshot& snapshot)
{
    std::ostringstream out;
    snapshot.serialize(out);
    return out.str();
}

std::string recordingIni(std::size_t lines)
{
    // The opening part forms the General section. Each pass adds a blank line and one Line section
    // with two comments and four keys, so lines = 3 gives 4 sections.
    std::string text = "; recorder configuration\r\n[General]\r\nLines=" + std::to_string(lines) + "\r\n";
    char name[16];
    for (std::size_t i = 1; i <= lines; ++i) {
        // Zero-padded to four digits: i = 7 gives "Line0007".
        std::snprintf(name, sizeof name, "Line%04zu", i);
        text += std::string("\r\n[") + name + "]\r\n; channel settings\r\nChannelName=Channel " +
                std::to_string(i) + "\r\nMode=REC\r\nGain = 12 \r\n# trigger\r\nTrigger=VOX\r\n";
    }
    return text;
}

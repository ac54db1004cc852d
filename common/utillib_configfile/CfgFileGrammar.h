#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The line grammar of an INI file. Text is bytes: no code page, no quoting or
// escaping; a UTF-8 byte-order mark in front of the file is kept apart from its first
// line (see C_CfgFileSnapshot). "Blank" means space and tab only.

// Removes trailing spaces and tabs.
void trimRight(std::string& text);

// True when the text is empty or holds only spaces and tabs.
bool isBlank(const std::string& text);

// Checks a header line ("[" first, a "]" somewhere after it) and yields the bytes
// between "[" and the first "]", untrimmed. Throws Configuration::SyntaxError.
void ParseSectionHeader(const std::string& line, std::string& name);

// Whether the line is a header whose name, the bytes between "[" and the first "]", is
// exactly the name given.
bool isHeaderOf(const std::string& line, const std::string& name);

// Finds the run of lines of the next section at or after start: first is its header,
// end the next header or the number of lines. Every header met is validated.
// Lines before the first header belong to no section.
bool findNextSection(const std::vector<std::string>& lines, std::size_t start,
                     std::size_t& first, std::size_t& end);

// Removes a UTF-8 byte-order mark from the front of the text; true when there was one.
bool removeByteOrderMark(std::string& text);
// Puts a UTF-8 byte-order mark in front of the text.
void addByteOrderMark(std::string& text);

// Section names and keys compare case-insensitively, one byte at a time, with the
// global locale's upper-casing; under the default locale only A-Z and a-z fold.
bool namesEqual(const std::string& a, const std::string& b);

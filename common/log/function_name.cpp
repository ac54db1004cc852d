#include "common/log/function_name.h"

#include <cstring>
#include <ostream>

namespace {

constexpr std::string_view operatorWord = "operator";

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the word "operator" ends just before position end.
bool operatorEndsAt(std::string_view text, std::size_t end)
{
    if (end < operatorWord.size() ||
        text.substr(end - operatorWord.size(), operatorWord.size()) != operatorWord)
        return false;
    const std::size_t start = end - operatorWord.size();
    return start == 0 || !isIdentifierChar(text[start - 1]);
}

// The end of an operator's symbol that starts at position start, after "operator" and
// any blank: "()", "[]", "new" or "delete" with an optional "[]", or a run of operator
// characters such as "<<=" or "->*". At start itself when no symbol is there (a
// conversion operator). The symbol's brackets are no brackets of the signature.
std::size_t operatorSymbolEnd(std::string_view text, std::size_t start)
{
    const std::string_view rest = text.substr(start);
    if (rest.substr(0, 2) == "()" || rest.substr(0, 2) == "[]")
        return start + 2;
    for (std::string_view word : {std::string_view("new"), std::string_view("delete")}) {
        if (rest.substr(0, word.size()) == word &&
            (rest.size() == word.size() || !isIdentifierChar(rest[word.size()]))) {
            std::size_t end = start + word.size();
            if (text.substr(end, 3) == " []")
                return end + 3;
            if (text.substr(end, 2) == "[]")
                return end + 2;
            return end;
        }
    }
    std::size_t end = start;
    while (end < text.size() && text[end] != '\0' && std::strchr("+-*/%^&|~!=<>,", text[end]) != nullptr)
        ++end;
    return end;
}

// Where the scan goes on after the word "operator" that ends at position end: past its
// blank and symbol when it has one.
std::size_t skipOperatorSymbol(std::string_view text, std::size_t end)
{
    std::size_t start = end;
    if (start < text.size() && text[start] == ' ')
        ++start;
    const std::size_t symbolEnd = operatorSymbolEnd(text, start);
    return symbolEnd > start ? symbolEnd : end;
}

}  // namespace

std::string_view findFunctionName(const char* signature)
{
    const std::string_view text(signature);
    int angles = 0;
    int parens = 0;
    int brackets = 0;
    std::size_t tokenStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool outside = angles == 0 && parens == 0 && brackets == 0;
        if (outside && operatorEndsAt(text, i)) {
            // "operator" with its symbol, or with the blank before a conversion's type,
            // stays in the token.
            const std::size_t next = skipOperatorSymbol(text, i);
            if (next == i && text[i] == ' ')
                continue;
            i = next;
            if (i >= text.size())
                break;
        }
        switch (text[i]) {
        case ' ':
            if (outside)
                tokenStart = i + 1;
            break;
        case '(':
            if (outside)
                return text.substr(tokenStart, i - tokenStart);
            ++parens;
            break;
        case ')':
            --parens;
            break;
        case '<':
            ++angles;
            break;
        case '>':
            --angles;
            break;
        case '[':
            ++brackets;
            break;
        case ']':
            --brackets;
            break;
        default:
            break;
        }
    }
    return text;
}

void writeFunctionName(const char* signature, std::ostream& stream)
{
    const std::string_view name = findFunctionName(signature);
    int depth = 0;
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (depth == 0 && operatorEndsAt(name, i)) {
            i = skipOperatorSymbol(name, i);
            if (i >= name.size())
                break;
        }
        if (name[i] == '<') {
            if (depth == 0)
                stream.write(name.data() + segmentStart, static_cast<std::streamsize>(i + 1 - segmentStart));
            ++depth;
        } else if (name[i] == '>') {
            if (--depth == 0)
                segmentStart = i;
        }
    }
    stream.write(name.data() + segmentStart, static_cast<std::streamsize>(name.size() - segmentStart));
}

/*
 * Table tests for reading configuration text. Each case gives input bytes, the model that modelOf
 * prints, and the bytes that serialized writes. In the model, "top:" marks lines before any
 * header, "bom" the leading mark, "[name]" a header, "kv:" a pair and "raw:" any other line. Every
 * output is parsed again to check that a second pass gives the same model and bytes. Error cases
 * check the exact SyntaxError message.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CfgFileTestSupport.h"
#include "common/utillib_configfile/ConfigurationExceptions.h"

using namespace std::string_literals;

namespace {

// model holds one string per modelOf entry; written is the full serialized output.
struct ParseCase {
    const char* name;
    std::string input;
    std::vector<std::string> model;
    std::string written;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << c.name;
}

// Line ends of every kind are written back as CRLF, and a last line without one gains it. In a
// pair, blanks after the key and at the end of the value are dropped, but those before the value
// stay: "Mode = REC " becomes "Mode= REC". Lines starting with '#', '/' or ';', and lines of only
// blanks or tabs, stay raw; a blank before ';' makes the line a pair.
const ParseCase parseCases[] = {
    {"EmptyFile", "", {}, ""},
    {"OnlyLineEnds", "\r\n\n\r\r\n", {"top:", "top:", "top:", "top:"}, "\r\n\r\n\r\n\r\n"},
    {"NoHeaderAtAll", "; comment\r\nMode=REC\r\n", {"top:; comment", "top:Mode=REC"}, "; comment\r\nMode=REC\r\n"},
    {"LinesBeforeFirstHeaderKeptInPlace", "; top\n\nstray text\r\n[Line01]\r\nMode=REC\r\n",
     {"top:; top", "top:", "top:stray text", "[Line01]", "kv:Mode=REC"},
     "; top\r\n\r\nstray text\r\n[Line01]\r\nMode=REC\r\n"},
    {"ByteOrderMarkKeptBeforeFirstHeader", "\xEF\xBB\xBF[Line01]\r\nMode=REC\r\n[Line02]\r\nMode=CNT\r\n",
     {"bom", "[Line01]", "kv:Mode=REC", "[Line02]", "kv:Mode=CNT"},
     "\xEF\xBB\xBF[Line01]\r\nMode=REC\r\n[Line02]\r\nMode=CNT\r\n"},
    {"ByteOrderMarkKeptBeforeLeadingLines", "\xEF\xBB\xBF; saved\n[Line01]\n", {"bom", "top:; saved", "[Line01]"},
     "\xEF\xBB\xBF; saved\r\n[Line01]\r\n"},
    // Only the first bytes of the file can be a mark; a second one starts an ordinary line.
    {"SecondByteOrderMarkIsText", "\xEF\xBB\xBF\xEF\xBB\xBF[Line01]\r\n[Line02]\r\n",
     {"bom", "top:\xEF\xBB\xBF[Line01]", "[Line02]"}, "\xEF\xBB\xBF\xEF\xBB\xBF[Line01]\r\n[Line02]\r\n"},
    {"BlankBeforeHeaderMakesNoHeader", " [Line01]\r\n[Line02]\r\n", {"top: [Line01]", "[Line02]"},
     " [Line01]\r\n[Line02]\r\n"},
    {"BlanksAroundEquals", "[S]\r\nMode = REC \r\nGain\t=\t12\t\r\n",
     {"[S]", "kv:Mode= REC", "kv:Gain=\t12"}, "[S]\r\nMode= REC\r\nGain=\t12\r\n"},
    {"LeadingBlanksStayInKey", "[S]\r\n  Mode=REC\r\n", {"[S]", "kv:  Mode=REC"}, "[S]\r\n  Mode=REC\r\n"},
    {"TextAfterBracketIsKept", "[Line01] ; first line\r\nMode=REC\r\n",
     {"[Line01]", "kv:Mode=REC"}, "[Line01] ; first line\r\nMode=REC\r\n"},
    {"SecondBracketBelongsAfterName", "[a]b]\r\n", {"[a]"}, "[a]b]\r\n"},
    {"BlanksInsideBracketsBelongToName", "[ Line01 ]\r\n", {"[ Line01 ]"}, "[ Line01 ]\r\n"},
    {"EmptySectionName", "[]\r\nk=v\r\n", {"[]", "kv:k=v"}, "[]\r\nk=v\r\n"},
    {"CommentAndBlankLinesKeptVerbatim", "[S]\r\n# hash \r\n/ slash\r\n;semi=colon\r\n \t \r\n\r\nk=v\r\n",
     {"[S]", "raw:# hash ", "raw:/ slash", "raw:;semi=colon", "raw: \t ", "raw:", "kv:k=v"},
     "[S]\r\n# hash \r\n/ slash\r\n;semi=colon\r\n \t \r\n\r\nk=v\r\n"},
    {"BlankBeforeSemicolonIsKeyValue", "[S]\r\n ;k=v\r\n", {"[S]", "kv: ;k=v"}, "[S]\r\n ;k=v\r\n"},
    {"TwoEqualsSplitAtFirst", "[S]\r\nPath=a=b = \r\n", {"[S]", "kv:Path=a=b ="}, "[S]\r\nPath=a=b =\r\n"},
    {"EmptyKeyAndEmptyValue", "[S]\r\n=v\r\nk=\r\n=\r\n", {"[S]", "kv:=v", "kv:k=", "kv:="},
     "[S]\r\n=v\r\nk=\r\n=\r\n"},
    {"DuplicateKeysAndSectionsKept", "[S]\r\nMode=A\r\nmode=B\r\n[s]\r\nMode=C\r\n",
     {"[S]", "kv:Mode=A", "kv:mode=B", "[s]", "kv:Mode=C"}, "[S]\r\nMode=A\r\nmode=B\r\n[s]\r\nMode=C\r\n"},
    {"BytesKeptAsBytes", "[\xC4]\r\n\xE4\xFF=\0\x1A\x80\r\n"s, {"[\xC4]", "kv:\xE4\xFF=\0\x1A\x80"s},
     "[\xC4]\r\n\xE4\xFF=\0\x1A\x80\r\n"s},
    {"TrailingBlankLinesStayWithLastSection", "[S]\r\nk=v\r\n\r\n\r\n", {"[S]", "kv:k=v", "raw:", "raw:"},
     "[S]\r\nk=v\r\n\r\n\r\n"},
    {"LfLineEnds", "[S]\na=1\nb=2\n", {"[S]", "kv:a=1", "kv:b=2"}, "[S]\r\na=1\r\nb=2\r\n"},
    {"CrLineEnds", "[S]\ra=1\rb=2\r", {"[S]", "kv:a=1", "kv:b=2"}, "[S]\r\na=1\r\nb=2\r\n"},
    {"MixedLineEnds", "[S]\r\na=1\rb=2\nc=3", {"[S]", "kv:a=1", "kv:b=2", "kv:c=3"},
     "[S]\r\na=1\r\nb=2\r\nc=3\r\n"},
    {"LfCrAndCrCrAreTwoLineEnds", "[S]\n\ra=1\r\rb=2", {"[S]", "raw:", "kv:a=1", "raw:", "kv:b=2"},
     "[S]\r\n\r\na=1\r\n\r\nb=2\r\n"},
    {"LastLineGainsLineEnd", "[S]\r\nk=v", {"[S]", "kv:k=v"}, "[S]\r\nk=v\r\n"},
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ModelAndRewrittenBytes)
{
    const ParseCase& c = GetParam();
    C_CfgFileSnapshot snapshot = parsed(c.input);
    EXPECT_EQ(modelOf(snapshot), c.model);
    std::string written = serialized(snapshot);
    EXPECT_EQ(written, c.written);

    // The rewritten file reads back to the same model and the same bytes.
    C_CfgFileSnapshot again = parsed(written);
    EXPECT_EQ(modelOf(again), c.model);
    EXPECT_EQ(serialized(again), written);
}

INSTANTIATE_TEST_SUITE_P(Ini, ParseTable, ::testing::ValuesIn(parseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct ErrorCase {
    const char* name;
    std::string input;
    std::string message;
};

// Each message quotes the offending line without its line end.
const ErrorCase errorCases[] = {
    {"HeaderWithoutClosingBracket", "[Line01\r\nMode=REC\r\n",
     "Syntax error. Section header invalid: \"[Line01\""},
    {"BadHeaderAboveAnySection", "stray\r\n[Line01\r\n", "Syntax error. Section header invalid: \"[Line01\""},
    {"LineWithoutEquals", "[S]\r\nMode REC\r\n", "Syntax error. Key-value pair format violated: \"Mode REC\""},
    {"BlankBeforeSemicolon", "[S]\r\n ; comment\r\n",
     "Syntax error. Key-value pair format violated: \" ; comment\""},
    {"BlankBeforeHeaderInsideSection", "[S]\r\n [T]\r\n", "Syntax error. Key-value pair format violated: \" [T]\""},
    {"OtherWhiteSpaceIsNotBlank", "[S]\r\n\v\r\n", "Syntax error. Key-value pair format violated: \"\v\""},
    {"NonBreakingSpaceIsNotBlank", "[S]\r\n\xA0\r\n", "Syntax error. Key-value pair format violated: \"\xA0\""},
    // The headers bounding a section are checked before the section's lines.
    {"BoundingHeaderCheckedFirst", "[S]\r\nno pair\r\n[T\r\n", "Syntax error. Section header invalid: \"[T\""},
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, ExactMessage)
{
    const ErrorCase& c = GetParam();
    try {
        // Only SyntaxError is caught here; any other exception escapes and fails the test.
        parsed(c.input);
        FAIL() << "no error for " << c.name;
    } catch (const Configuration::SyntaxError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Ini, ErrorTable, ::testing::ValuesIn(errorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

}  // namespace

// Parses and rewrites a large recording-application INI file with the INI library,
// and in the same run reads and writes it with Boost.PropertyTree's ini_parser and
// parses it with inih; prints the time ratios at the end. The library keeps every
// comment and blank line for a faithful rewrite, Boost.PropertyTree keeps none, and
// inih only reports pairs to a callback without storing them.

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <ini.h>

#include "common/utillib_configfile/CfgFileSnapshot.h"

namespace {

// The number of generated line sections; with [General] the parsed text holds lineCount + 1
// sections, which QuorvelParse checks after its loop.
const int lineCount = 1000;

// Sections "Line0001"… with a handful of keys and comments each, CR LF line ends.
const std::string& recorderIni()
{
    // Built once, on the first call, and shared by every benchmark, so all of them time the same
    // text and their bytes-processed figures can be compared.
    static const std::string text = [] {
        std::string t = "; Recorder configuration\r\n[General]\r\nLineCount=1000\r\nDataPath=D:\\Rec\r\n";
        char line[32];
        for (int i = 1; i <= lineCount; ++i) {
            // "%04d" pads to four digits: 1 gives "Line0001" and 1000 gives "Line1000", so
            // "Line0500" in QuorvelRewrite names a section that exists.
            std::snprintf(line, sizeof line, "Line%04d", i);
            t += std::string("\r\n[") + line + "]\r\n"
                 "; channel as shown to the operator\r\n"
                 "ChannelName=Channel " + std::to_string(i) + "\r\n"
                 "Mode=REC\r\n"
                 "Gain = 12\r\n"
                 "# voice-activated start\r\n"
                 "Trigger=VOX\r\n"
                 "Compression=G.726\r\n";
        }
        return t;
    }();
    return text;
}

void QuorvelParse(benchmark::State& state)
{
    std::istringstream in(recorderIni());
    C_CfgFileSnapshot snapshot;
    for (auto _ : state) {
        snapshot.parse(in);
        // Touching the parsed sections keeps the optimizer from dropping the parse.
        benchmark::DoNotOptimize(snapshot.sections.data());
    }
    if (snapshot.sectionCount() != lineCount + 1)
        state.SkipWithError("wrong section count");
    // Iterations times the text size, so the report shows a throughput in bytes per second beside
    // the time.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recorderIni().size()));
}

void QuorvelWrite(benchmark::State& state)
{
    std::istringstream in(recorderIni());
    C_CfgFileSnapshot snapshot;
    // Parsed once before the loop, so only serialize is timed.
    snapshot.parse(in);
    for (auto _ : state) {
        // A fresh stream on each pass, so every serialize writes into an empty buffer.
        std::ostringstream out;
        snapshot.serialize(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recorderIni().size()));
}

// What the service does to switch one line: parse, change one value, rewrite.
void QuorvelRewrite(benchmark::State& state)
{
    std::istringstream in(recorderIni());
    C_CfgFileSnapshot snapshot;
    for (auto _ : state) {
        snapshot.parse(in);
        snapshot.getSection("Line0500").setValue("Mode", "CNT");
        std::ostringstream out;
        snapshot.serialize(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recorderIni().size()));
}

void PropertyTreeRead(benchmark::State& state)
{
    for (auto _ : state) {
        // Stream and tree are made inside the loop, so every pass reads the whole text from its
        // start into an empty tree.
        std::istringstream in(recorderIni());
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(in, tree);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recorderIni().size()));
}

void PropertyTreeWrite(benchmark::State& state)
{
    std::istringstream in(recorderIni());
    boost::property_tree::ptree tree;
    boost::property_tree::ini_parser::read_ini(in, tree);
    for (auto _ : state) {
        std::ostringstream out;
        boost::property_tree::ini_parser::write_ini(out, tree);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recorderIni().size()));
}

// The inih handler: user points at the counter passed to ini_parse_string, and the nonzero return
// tells inih the pair was handled.
int countPair(void* user, const char*, const char*, const char*)
{
    ++*static_cast<int*>(user);
    return 1;
}

void InihParse(benchmark::State& state)
{
    for (auto _ : state) {
        int pairs = 0;
        // ini_parse_string returns 0 on success and otherwise the line of the first error or a
        // negative value.
        if (ini_parse_string(recorderIni().c_str(), countPair, &pairs) != 0)
            state.SkipWithError("inih failed");
        benchmark::DoNotOptimize(pairs);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(recorderIni().size()));
}

BENCHMARK(QuorvelParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(PropertyTreeRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(InihParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(QuorvelWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(PropertyTreeWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(QuorvelRewrite)->Unit(benchmark::kMicrosecond);

// Console output as usual, then the ratios of the CPU times per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the mean comes after the single runs and wins.
        for (const Run& run : runs) {
            // Runs are keyed by function name, so repetitions of one benchmark share an entry and
            // a later run replaces an earlier one; errored runs leave no entry, so ratio skips
            // them.
            bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((run.run_type == Run::RT_Iteration || mean) && !run.error_occurred)
                times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::printf("\nTime ratios (below 1: the INI library is faster)\n");
        ratio("parse", "QuorvelParse", "PropertyTreeRead");
        ratio("parse", "QuorvelParse", "InihParse");
        ratio("write", "QuorvelWrite", "PropertyTreeWrite");
        ratio("parse+set+write vs read+write", "QuorvelRewrite", "PropertyTreeRead", "PropertyTreeWrite");
    }

private:
    // Divides our time by the sum of theirs and theirsToo: for instance, 300 against a 200 read
    // plus a 100 write prints 1.00.
    void ratio(const char* what, const std::string& ours, const std::string& theirs,
               const std::string& theirsToo = std::string()) const
    {
        auto time = [this](const std::string& name) {
            auto it = times_.find(name);
            return it == times_.end() ? 0.0 : it->second;
        };
        double other = time(theirs) + (theirsToo.empty() ? 0.0 : time(theirsToo));
        // A name missing from times_ reads as 0.0, so a benchmark that did not run or failed drops
        // the whole line instead of dividing by zero.
        if (time(ours) <= 0.0 || other <= 0.0)
            return;
        std::string others = theirs + (theirsToo.empty() ? "" : " + " + theirsToo);
        std::printf("  %-32s %s / %s = %.2f\n", what, ours.c_str(), others.c_str(), time(ours) / other);
    }

    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Arguments left over once Initialize has taken its own flags end the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Called after RunSpecifiedBenchmarks has returned, when times_ holds every finished run.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

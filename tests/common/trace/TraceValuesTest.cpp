/*
 * Tests the value-reporting path. A counted_object or an openValues call asks the installed
 * handlers for a visitor with a "value_visitor_new" event, reports into that visitor through
 * enter/value/leave calls, and releases it with "value_visitor_delete". The fixture installs one
 * recording_handler that supplies a recording_visitor, so tests can compare both the visitor's
 * calls and the handler's events. Cases cover declined nodes, which stop forwarding below them,
 * replays of rsm maps, moved-from handlers, and throws from visitors and constructors. Each case
 * requires every entered node to be left and the visitor to be released.
 */
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TraceRecorder.h"
#include "common/trace/counted_object.h"
#include "common/trace/event_handlers.h"
#include "common/trace/rsm.h"
#include "common/trace/value_handler.h"

using recursive_string_map::rsm;
using testing::ElementsAre;
using testing::ElementsAreArray;
using trace_test::event_log;
using trace_test::foreign_chain;
using trace_test::pointer_text;
using trace_test::recording_handler;
using trace_test::recording_visitor;

namespace {

// Counted on construction and destruction. The bool constructor throws after the base has already
// counted the object, which the last test relies on.
struct widget : trace::counted_object<widget> {
    widget() = default;
    explicit widget(bool fail)
    {
        if (fail)
            throw std::runtime_error("widget failed");
    }
};

// The visitor enters this type name under object_count. The text depends on the compiler, so
// expectations are built from this value rather than written out.
const std::string widgetType = typeid(widget).name();

// One handler on the test's thread that supplies `visitor` on "value_visitor_new".
class TraceValuesTest : public testing::Test {
protected:
    // Resets `installed` first, so the old links leave the thread before the handler and chain
    // they came from are replaced. The new objects are then created in dependency order: handler,
    // chain, installation.
    void install(recursive_string_map::visitor* supplied)
    {
        installed.reset();
        handler = std::make_unique<recording_handler>("h", log);
        handler->supplying(supplied);
        chain = std::make_unique<foreign_chain>(std::vector<const trace::event_handler_base*>{handler.get()});
        installed = std::make_unique<trace::event_handlers>(chain->head());
    }

    std::string deleted(const recursive_string_map::visitor& v) const
    {
        // The delete event carries the visitor's address as "%p" prints it, so the expectation is
        // built from the actual object.
        return "h: value_visitor_delete " + pointer_text(&v);
    }
    std::string visitorNew() const { return "h: value_visitor_new"; }

    // The events, with the slot address of "value_visitor_new" cut off.
    std::vector<std::string> events() const
    {
        std::vector<std::string> result;
        for (const std::string& e : *log)
            result.push_back(e.rfind(visitorNew(), 0) == 0 ? visitorNew() : e);
        return result;
    }

    event_log log = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<recording_handler> handler;
    std::unique_ptr<foreign_chain> chain;
    std::unique_ptr<trace::event_handlers> installed;
};

TEST_F(TraceValuesTest, WithoutAVisitorCountedObjectsOnlyAskForOne)
{
    install(nullptr);
    { widget w; }
    // With no visitor supplied, construction and destruction each send only a request, and no
    // delete event follows.
    EXPECT_THAT(events(), ElementsAre(visitorNew(), visitorNew()));
}

TEST_F(TraceValuesTest, CountedObjectsReportPlusAndMinusOneUnderTheirTypeName)
{
    struct Case {
        const char* name;
        std::set<std::string> declined;
        // The destruction expectation is derived from this vector by turning "value + 1" into
        // "value + -1". Cases with no value call stay unchanged.
        std::vector<std::string> construction;  // the destruction is the same with -1
    } cases[] = {
        {"enters everything", {},
         {"enter object_count", "enter " + widgetType, "value + 1", "leave", "leave"}},
        {"declines object_count", {"object_count"}, {"enter object_count"}},
        {"declines the type", {widgetType}, {"enter object_count", "enter " + widgetType, "leave"}},
    };
    // A declined node gets no leave and nothing below it. For example, declining the type gives
    // enter object_count, enter type, and a single leave, for object_count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recording_visitor visitor(c.declined);
        // Cleared for each case, because events() reads the whole shared log.
        log->clear();
        install(&visitor);

        auto w = std::make_unique<widget>();
        EXPECT_THAT(visitor.calls, ElementsAreArray(c.construction));
        visitor.calls.clear();
        w.reset();
        std::vector<std::string> destruction = c.construction;
        for (std::string& call : destruction) {
            if (call == "value + 1")
                call = "value + -1";
        }
        EXPECT_THAT(visitor.calls, ElementsAreArray(destruction));
        // Construction and destruction each request a visitor and then release it, so a visitor is
        // held only while one count is reported.
        EXPECT_THAT(events(), ElementsAre(visitorNew(), deleted(visitor), visitorNew(), deleted(visitor)));
    }
}

TEST_F(TraceValuesTest, CopiesAreCountedToo)
{
    recording_visitor visitor;
    install(&visitor);
    widget original;
    visitor.calls.clear();
    // The copy constructor is counted too, with the same +1 sequence as default construction.
    widget copy(original);
    EXPECT_THAT(visitor.calls, ElementsAre("enter object_count", "enter " + widgetType, "value + 1",
                                           "leave", "leave"));
}

TEST_F(TraceValuesTest, TheVisitorStoredLastReceivesTheValues)
{
    recording_visitor olderVisitor;
    recording_visitor newerVisitor;
    recording_handler older("older", log);
    recording_handler newer("newer", log);
    older.supplying(&olderVisitor);
    newer.supplying(&newerVisitor);
    foreign_chain olderChain({&older});
    foreign_chain newerChain({&newer});
    trace::event_handlers first(olderChain.head());
    trace::event_handlers second(newerChain.head());

    // Both handlers answer value_visitor_new; the answer stored last is the visitor that is used.
    trace::openValues("node").add(1);
    // Handlers run newest first, so the older handler stores its visitor last.
    EXPECT_THAT(olderVisitor.calls, ElementsAre("enter node", "value + 1", "leave"));
    EXPECT_TRUE(newerVisitor.calls.empty());
    // Entries 0 and 1 are the two requests. The release then reaches both handlers, and each
    // reports the older visitor's address.
    EXPECT_EQ("newer: value_visitor_delete " + pointer_text(&olderVisitor), log->at(2));
    EXPECT_EQ("older: value_visitor_delete " + pointer_text(&olderVisitor), log->at(3));
}

TEST_F(TraceValuesTest, ScalarValuesAreReportedUnderTheirOperationKey)
{
    struct Case {
        // In the recorded text, assign shows as "=" and add as "+"; text is quoted and doubles
        // carry a "d" suffix.
        std::function<void(trace::detail::value_handler&)> report;
        const char* call;
    } cases[] = {
        {[](trace::detail::value_handler& h) { h.assign("text"); }, "value = \"text\""},
        {[](trace::detail::value_handler& h) { h.assign(2.5); }, "value = 2.5d"},
        {[](trace::detail::value_handler& h) { h.assign(std::int32_t{-3}); }, "value = -3"},
        {[](trace::detail::value_handler& h) { h.add("text"); }, "value + \"text\""},
        {[](trace::detail::value_handler& h) { h.add(2.5); }, "value + 2.5d"},
        {[](trace::detail::value_handler& h) { h.add(std::int32_t{-3}); }, "value + -3"},
    };
    recording_visitor visitor;
    install(&visitor);
    for (const Case& c : cases) {
        visitor.calls.clear();
        {
            // The handler lives only in this block, so its destruction produces the final "leave"
            // before the check.
            auto handler = trace::openValues("node");
            c.report(handler);
        }
        EXPECT_THAT(visitor.calls, ElementsAre("enter node", c.call, "leave"));
    }
}

TEST_F(TraceValuesTest, ADeclinedNodeStopsForwardingButEnteredNodesAreLeft)
{
    recording_visitor visitor({"b"});
    install(&visitor);
    // Once b is declined, open("c") and both values go nowhere. Only a is left, since the declined
    // b gets no leave.
    trace::openValues("a").open("b").open("c").add(1).assign("x");
    EXPECT_THAT(visitor.calls, ElementsAre("enter a", "enter b", "leave"));
    // Declining a node still results in exactly one visitor request and one release.
    EXPECT_THAT(events(), ElementsAre(visitorNew(), deleted(visitor)));
}

// a: {b: 2}, c: "x", n: no map
rsm replayed()
{
    // The nested map is built with the outer map's cache. getOrCreate returns an entry whose val
    // is then set.
    rsm map;
    auto nested = boost::make_shared<rsm>(map.cache);
    *nested->getOrCreate("b").val = std::int32_t{2};
    *map.getOrCreate("a").val = nested;
    *map.getOrCreate("c").val = std::string("x");
    // "n" gets an entry but no value; the replay enters and leaves it with nothing in between.
    map.getOrCreate("n");
    return map;
}

// The calls a replay gives for each top-level key, with the operation key `op`
// and the keys in `declined` refused.
std::vector<std::string> expectedReplay(const rsm& map, const std::string& op,
                                        const std::set<std::string>& declined)
{
    // For key "a" with op "=", the calls are: enter a, enter b, value = 2, leave, leave. Keys
    // follow the order map.values gives them.
    std::vector<std::string> calls{"enter root"};
    for (const rsm::entry& e : map.values) {
        const std::string& key = e.first;
        calls.push_back("enter " + key);
        // A declined key is entered but gets no children and no leave, matching the visitor's
        // contract in the earlier tests.
        if (declined.count(key) != 0)
            continue;
        // In replayed(), only a holds a nested map and only c holds a string. Those two branches
        // cover every key with a value, and n falls through to a bare enter/leave.
        if (key == "a") {
            calls.insert(calls.end(), {"enter b", "value " + op + " 2", "leave"});
        } else if (key == "c") {
            calls.push_back("value " + op + " \"x\"");
        }
        calls.push_back("leave");
    }
    calls.push_back("leave");
    return calls;
}

TEST_F(TraceValuesTest, MapsAreReplayedWithTheirLeavesLiftedIntoNodes)
{
    const rsm map = replayed();
    for (const std::set<std::string>& declined :
         {std::set<std::string>{}, std::set<std::string>{"a"}, std::set<std::string>{"c"}}) {
        for (const char* op : {"=", "+"}) {
            SCOPED_TRACE(std::string(op) + " declining " + std::to_string(declined.size()));
            recording_visitor visitor(declined);
            install(&visitor);
            {
                auto handler = trace::openValues("root");
                if (std::string(op) == "=")
                    handler.assign(map);
                else
                    handler.add(map);
                // A replay changes neither depth nor state: this still reaches the visitor.
                handler.add(1);
                // The extra add reaching the visitor shows the handler is back at root depth after
                // the replay. It is then popped, so the comparison covers only the replay.
                ASSERT_EQ("value + 1", visitor.calls.back());
                visitor.calls.pop_back();
            }
            EXPECT_THAT(visitor.calls, ElementsAreArray(expectedReplay(map, op, declined)));
        }
    }
}

TEST_F(TraceValuesTest, ATransferLeavesTheSourceInert)
{
    recording_visitor visitor;
    install(&visitor);
    auto source = trace::openValues("a");
    {
        // The move hands the open node to target. Afterwards source forwards nothing, so its add
        // and open leave no trace; only target's value and the final leave reach the visitor.
        trace::detail::visitor_value_handler target(std::move(source));
        source.add(1).open("b");
        target.add(2);
    }
    EXPECT_THAT(visitor.calls, ElementsAre("enter a", "value + 2", "leave"));
    // One request and one release in total: the move does not release the visitor twice.
    EXPECT_THAT(events(), ElementsAre(visitorNew(), deleted(visitor)));
}

TEST_F(TraceValuesTest, AVisitorThatThrowsStillGetsItsNodesLeftAndReleased)
{
    recording_visitor visitor;
    // The visitor throws when it enters widget's type node, which happens during construction.
    visitor.throw_on = widgetType;
    install(&visitor);
    // The throw escapes construction, yet object_count is still left and the visitor is released.
    EXPECT_THROW(widget w, std::runtime_error);
    EXPECT_THAT(visitor.calls, ElementsAre("enter object_count", "enter " + widgetType, "leave"));
    EXPECT_THAT(events(), ElementsAre(visitorNew(), deleted(visitor)));
}

TEST_F(TraceValuesTest, AFailedConstructionIsCountedBackDown)
{
    recording_visitor visitor;
    install(&visitor);
    // The base counted +1 before widget's constructor threw. The language then destroys the built
    // base, which reports -1, so the count ends where it started.
    EXPECT_THROW(widget w(true), std::runtime_error);
    EXPECT_THAT(visitor.calls,
                ElementsAre("enter object_count", "enter " + widgetType, "value + 1", "leave", "leave",
                            "enter object_count", "enter " + widgetType, "value + -1", "leave", "leave"));
}

}  // namespace

/*
 * Checks the per-thread tracing machinery. Scopes link themselves into a thread-local chain whose
 * head is read through scope_slot, and event_handlers installs handler chains built by
 * foreign_chain into event_slot. Each test installs recording handlers that append to a shared
 * log, opens scopes or emits events, and compares the log with lines of the form "<tag>: <event>
 * <values> head=<scope>". The chain installed last is consulted first, and destroying an
 * installation restores the previous head. Several tests force throws from handlers or clones to
 * check that scopes and handler lists are still unwound.
 */
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TraceRecorder.h"
#include "common/trace/emit.h"
#include "common/trace/event_handlers.h"
#include "common/trace/scope.h"
#include "common/trace/shared_tls_slot.h"

using testing::ElementsAre;
using trace_test::event_log;
using trace_test::foreign_chain;
using trace_test::recording_handler;

namespace {

// The calling thread's scope slot holds the innermost open scope, so this is null when no scope is
// open on that thread, as the tests assert.
const void* scopeHead()
{
    return trace::detail::scope_slot().get();
}

// Returns the calling thread's first handler link. Most tests only compare it by address, so it is
// kept untyped; one test casts it back to handler_link.
const void* handlerHead()
{
    return trace::detail::event_slot().get();
}

// Installs one recording handler on the calling thread for the test's duration.
class TraceScopeTest : public testing::Test {
protected:
    event_log log = std::make_shared<std::vector<std::string>>();
    // Acts only as a template: tests hand it to foreign_chain, and the installed link works on a
    // clone of it (see InstalledHandlersAreCopiesOfTheirOwn). Recorder and clone write to the same
    // shared `log`.
    recording_handler recorder{"h", log};
};

TEST(TraceWithoutHandler, EmitReadsNoValueAndScopesStillLink)
{
    // ASSERT rather than EXPECT, because with a handler installed the emit below would format the
    // bogus pointer.
    ASSERT_EQ(nullptr, handlerHead());
    // A handler-less emit must not format: this pointer would crash any reader.
    trace::emit("event", "%s", reinterpret_cast<const char*>(1));

    // Saved rather than assumed null, so the final check only requires both scopes to have
    // unlinked themselves.
    const void* before = scopeHead();
    {
        trace::scope outer(QUORVEL_SOURCE_LOCATION(), "outer");
        EXPECT_EQ(&outer, scopeHead());
        {
            trace::scope inner(QUORVEL_SOURCE_LOCATION(), "inner");
            EXPECT_EQ(&inner, scopeHead());
            // Each scope keeps the head it replaced; restoring that head on destruction gives the
            // pop checked just below.
            EXPECT_EQ(&outer, inner.previous_scope());
        }
        EXPECT_EQ(&outer, scopeHead());
    }
    EXPECT_EQ(before, scopeHead());
}

TEST_F(TraceScopeTest, NestedScopesReportInOrderWhileTheyHeadTheChain)
{
    foreign_chain chain({&recorder});
    // Installs this thread's own links for the chain's handlers; they are removed when `installed`
    // is destroyed at the end of the test.
    trace::event_handlers installed(chain.head());
    {
        trace::scope a(QUORVEL_SOURCE_LOCATION(), "A");
        trace::scope b(QUORVEL_SOURCE_LOCATION(), "B");
    }
    // scope_enter is reported after the scope becomes head and scope_exit before it stops being
    // head, so head names the scope itself in all four lines. The trailing ",0" marks a normal
    // exit.
    EXPECT_THAT(*log, ElementsAre("h: scope_enter A head=A", "h: scope_enter B head=B",
                                  "h: scope_exit B,0 head=B", "h: scope_exit A,0 head=A"));
    EXPECT_EQ(nullptr, scopeHead());
}

TEST_F(TraceScopeTest, ScopeKeepsItsOwnCopyOfTheLocation)
{
    SourceLocation location{"file.cpp", 42, "void f()"};
    trace::scope s(location, "copied");
    // Changing the caller's location after construction must not reach the scope, so the scope
    // holds its own copy.
    location.line = 7;
    EXPECT_EQ(42, s.source_location().line);
    EXPECT_STREQ("void f()", s.source_location().function);
}

TEST_F(TraceScopeTest, ScopeLeftByAnExceptionReportsOne)
{
    foreign_chain chain({&recorder});
    trace::event_handlers installed(chain.head());
    try {
        trace::scope s(QUORVEL_SOURCE_LOCATION(), "failing");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    // The ",1" in scope_exit marks a scope left by a throw; compare ",0" in the nested-scope test.
    EXPECT_THAT(*log, ElementsAre("h: scope_enter failing head=failing",
                                  "h: scope_exit failing,1 head=failing"));
}

TEST_F(TraceScopeTest, ScopeIsPoppedWhenAHandlerThrows)
{
    // The handler throws from the scope's constructor in the first pass and from its destructor in
    // the second.
    for (const char* event : {"scope_enter", "scope_exit"}) {
        SCOPED_TRACE(event);
        recording_handler thrower("t", log);
        thrower.throwing_on(event);
        foreign_chain chain({&thrower});
        // outer is opened before any handler is installed, so it reports nothing and stays the
        // head to return to.
        trace::scope outer(QUORVEL_SOURCE_LOCATION(), "outer");
        trace::event_handlers installed(chain.head());

        // In both passes the runtime_error escapes the block, and the check that follows requires
        // inner to be unlinked either way.
        EXPECT_THROW(
            {
                trace::scope inner(QUORVEL_SOURCE_LOCATION(), "inner");
                // Only reached when the enter event passed.
                EXPECT_EQ(&inner, scopeHead());
            },
            std::runtime_error);
        EXPECT_EQ(&outer, scopeHead());
    }
}

TEST_F(TraceScopeTest, HandlersAreCalledNewestFirstAndRemovalRestoresTheList)
{
    recording_handler older("older", log);
    recording_handler newer("newer", log);
    foreign_chain olderChain({&older});
    foreign_chain newerChain({&newer});

    // Head before any installation; compared at the end to show that the first installation
    // changed it.
    const void* empty = handlerHead();
    trace::event_handlers first(olderChain.head());
    const void* afterFirst = handlerHead();
    {
        trace::event_handlers second(newerChain.head());
        // Emitted while both installations exist: newer is consulted first, then older.
        trace::emit("e", "%d", 1);
    }
    // Destroying `second` restores exactly the head that `first` left.
    EXPECT_EQ(afterFirst, handlerHead());
    trace::emit("e", "%d", 2);

    EXPECT_THAT(*log, ElementsAre("newer: e 1", "older: e 1", "older: e 2"));
    EXPECT_NE(empty, afterFirst);
}

TEST_F(TraceScopeTest, InstallerPutsTheChainsLastHandlerFirst)
{
    recording_handler a("a", log);
    recording_handler b("b", log);
    recording_handler earlier("earlier", log);
    foreign_chain earlierChain({&earlier});
    // The installer puts a ahead of b even though b heads the foreign chain. Both come before
    // "earlier", because this chain was installed later.
    foreign_chain chain({&a, &b});  // head b, then a

    trace::event_handlers installedEarlier(earlierChain.head());
    trace::event_handlers installed(chain.head());
    trace::emit("e", "%s", "x");

    EXPECT_THAT(*log, ElementsAre("a: e x", "b: e x", "earlier: e x"));
}

TEST_F(TraceScopeTest, EveryHandlerGetsTheValuesFromTheStart)
{
    recording_handler a("a", log);
    recording_handler b("b", log);
    foreign_chain chain({&a, &b});
    trace::event_handlers installed(chain.head());

    // Every handler formats the same va_list. The second line matching the first shows each
    // handler reads the values from the start, not from where the previous one stopped.
    trace::emit("e", "%s,%d,%g", "text", 12, 2.5);
    EXPECT_THAT(*log, ElementsAre("a: e text,12,2.5", "b: e text,12,2.5"));
}

TEST_F(TraceScopeTest, HandlerWithoutCloneGetsALinkThatForwardsNothing)
{
    trace_test::unclonable_handler unclonable("u", log);
    // A handler_link built directly from a handler heads the thread's list on its own, without
    // event_handlers. Because clone() returns null, its proxy has no target.
    trace::handler_link link(unclonable);
    EXPECT_EQ(&link, handlerHead());
    EXPECT_EQ(nullptr, link.proxy.target());
    EXPECT_EQ(nullptr, link.proxy.clone());

    // With no target the link forwards nothing, so the log stays empty.
    trace::emit("e", "%d", 1);
    EXPECT_TRUE(log->empty());
}

// Clones until told to fail.
class clone_failing_handler : public recording_handler {
public:
    // `fail` is shared by the original and every clone, so setting it after construction affects
    // all copies.
    clone_failing_handler(std::string tag, event_log log, std::shared_ptr<bool> fail)
        : recording_handler(std::move(tag), std::move(log)), fail(std::move(fail))
    {
    }
    clone_failing_handler* clone() const override
    {
        if (*fail)
            throw std::runtime_error("no clone");
        // The copy constructor keeps the same `fail` pointer, so the clone can also be told to
        // fail.
        return new clone_failing_handler(*this);
    }

private:
    std::shared_ptr<bool> fail;
};

TEST_F(TraceScopeTest, AFailedInstallationRemovesWhatItInstalled)
{
    auto fail = std::make_shared<bool>(false);
    clone_failing_handler failing("failing", log, fail);
    recording_handler earlier("earlier", log);
    foreign_chain earlierChain({&earlier});
    // The recorder is cloned and installed first; then cloning the failing handler throws, and the
    // recorder's link must be removed again.
    foreign_chain chain({&failing, &recorder});  // the recorder is installed first

    trace::event_handlers installedEarlier(earlierChain.head());
    const void* before = handlerHead();
    *fail = true;
    EXPECT_THROW(trace::event_handlers installed(chain.head()), std::runtime_error);
    EXPECT_EQ(before, handlerHead());
    trace::emit("e", "%d", 1);
    // Only the earlier handler sees the event: nothing of the recorder's clone is left on the
    // thread.
    EXPECT_THAT(*log, ElementsAre("earlier: e 1"));
}

TEST_F(TraceScopeTest, InstalledHandlersAreCopiesOfTheirOwn)
{
    foreign_chain chain({&recorder});
    trace::event_handlers installed(chain.head());

    auto link = static_cast<const trace::handler_link*>(handlerHead());
    ASSERT_NE(nullptr, link);
    // An installed link routes events through its own proxy. The proxy's target is a fresh clone,
    // distinct from both the recorder and the foreign chain's own target.
    EXPECT_EQ(&link->proxy, link->handler);
    EXPECT_NE(nullptr, link->proxy.target());
    EXPECT_NE(&recorder, link->proxy.target());
    EXPECT_NE(chain.head()->proxy.target(), link->proxy.target());
}

TEST_F(TraceScopeTest, HandlersBelongToTheThreadTheyWereInstalledOn)
{
    foreign_chain chain({&recorder});
    trace::event_handlers installed(chain.head());
    // A new thread starts with empty slots, so its scope and emit reach no handler and the log
    // stays empty.
    std::thread([] {
        EXPECT_EQ(nullptr, handlerHead());
        trace::scope s(QUORVEL_SOURCE_LOCATION(), "elsewhere");
        trace::emit("elsewhere", "%d", 1);
    }).join();
    EXPECT_TRUE(log->empty());
}

}  // namespace

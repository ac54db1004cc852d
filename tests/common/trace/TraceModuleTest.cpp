/*
 * Checks that a separately built module loaded with dlopen shares tracing state with the program:
 * thread-local slots found by name, the scope chain and the handler list. It also checks that keys
 * taken from the module's literals keep the module loaded until they are released. Each test
 * requires that the module is not yet loaded, opens it with RTLD_LOCAL and looks up exported
 * functions through function<F>(). close() drops the test's own handle early, so a test can
 * observe whether something else still holds the module.
 */
#include <dlfcn.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TraceRecorder.h"
#include "common/trace/event_handlers.h"
#include "common/trace/rsm.h"
#include "common/trace/scope.h"
#include "common/trace/shared_tls_slot.h"

using testing::ElementsAre;

namespace {

bool moduleLoaded()
{
    // RTLD_NOLOAD returns a handle only when the module is already loaded and never loads it; the
    // extra reference is dropped at once.
    void* probe = dlopen(TRACE_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (probe != nullptr)
        dlclose(probe);
    return probe != nullptr;
}

// The test module, loaded for the test; close() drops the test's own reference.
class TraceModuleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A module still loaded from an earlier test would hide whether this test's references are
        // what keep it loaded.
        ASSERT_FALSE(moduleLoaded());
        handle = dlopen(TRACE_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
    }
    void TearDown() override { close(); }

    template <class F>
    F* function(const char* name)
    {
        void* f = dlsym(handle, name);
        // A missing symbol is recorded as a failure and comes back as a null pointer.
        EXPECT_NE(nullptr, f) << name;
        return reinterpret_cast<F*>(f);
    }

    void close()
    {
        if (handle != nullptr)
            dlclose(handle);
        // Resetting the handle stops TearDown from closing it a second time after an explicit
        // close().
        handle = nullptr;
    }

    void* handle = nullptr;
};

TEST_F(TraceModuleTest, ModuleFindsTheSameSlotByName)
{
    auto moduleValue = function<void*(const char*)>("module_slot_value");
    auto moduleSet = function<void(const char*, void*)>("module_set_slot_value");
    int programValue = 0;
    int moduleOwn = 0;

    // Made by the program first, then by the module.
    trace::shared_tls_slot programFirst("trace_test_program_first");
    // A slot is found by name from either side, whichever side creates it first, and different
    // names get different indexes.
    programFirst.set(&programValue);
    EXPECT_EQ(&programValue, moduleValue("trace_test_program_first"));

    // Made by the module first, then by the program.
    moduleSet("trace_test_module_first", &moduleOwn);
    trace::shared_tls_slot moduleFirst("trace_test_module_first");
    EXPECT_EQ(&moduleOwn, moduleFirst.get());
    EXPECT_NE(programFirst.index(), moduleFirst.index());

    // Still one value per thread.
    std::thread([&] { EXPECT_EQ(nullptr, moduleValue("trace_test_program_first")); }).join();
    // Clearing the slots stops them from pointing at these stack variables once they are gone.
    programFirst.set(nullptr);
    moduleFirst.set(nullptr);
}

// The innermost scope and its predecessor, as seen inside the module's call.
std::string headInsideModule;
// Globals, because the callback handed to the module is a plain function pointer and so must be a
// lambda without captures.
const trace::scope* previousInsideModule = nullptr;

TEST_F(TraceModuleTest, ModuleSharesTheScopeChainAndHandlerList)
{
    auto tracedCall = function<void(void (*)())>("module_traced_call");
    auto log = std::make_shared<std::vector<std::string>>();
    trace_test::recording_handler recorder("h", log);
    // foreign_chain builds its handler links on another thread.
    trace_test::foreign_chain chain({&recorder});

    trace::scope programScope(QUORVEL_SOURCE_LOCATION(), "program_scope");
    // While installed, the module's scope_enter, module_event and scope_exit all reach the
    // recorder, and each entry ends with the name of the innermost scope at that moment.
    trace::event_handlers installed(chain.head());
    tracedCall([] {
        auto head = static_cast<const trace::scope*>(trace::detail::scope_slot().get());
        headInsideModule = head->scope_name();
        previousInsideModule = head->previous_scope();
    });

    EXPECT_EQ("module_scope", headInsideModule);
    EXPECT_EQ(&programScope, previousInsideModule);
    // Once the call returns, the program's scope is the head again.
    EXPECT_EQ(&programScope, trace::detail::scope_slot().get());
    EXPECT_THAT(*log, ElementsAre("h: scope_enter module_scope head=module_scope",
                                  "h: module_event 7 head=module_scope",
                                  "h: scope_exit module_scope,0 head=module_scope"));
}

TEST_F(TraceModuleTest, IndexedLiteralsKeepTheirModuleLoadedUntilTheLastIsReleased)
{
    const char* alpha = function<const char*()>("module_literal_alpha")();
    const char* beta = function<const char*()>("module_literal_beta")();
    auto first = std::make_unique<recursive_string_map::rsm>();
    // The second map shares the first one's cache, so both of the module's literals are pinned
    // through one cache.
    auto second = std::make_unique<recursive_string_map::rsm>(first->cache);
    first->getOrCreate(alpha);
    second->getOrCreate(beta);
    ASSERT_EQ(1u, first->literals.size());
    ASSERT_EQ(1u, second->literals.size());

    // After the test's handle is gone, the pins keep the module loaded; it unloads only when the
    // second map, the last holder of the shared cache, is destroyed.
    close();
    EXPECT_TRUE(moduleLoaded());
    first.reset();
    EXPECT_TRUE(moduleLoaded());
    second.reset();
    EXPECT_FALSE(moduleLoaded());
}

TEST_F(TraceModuleTest, DestroyingTheCacheUnpinsItsModules)
{
    auto cache = boost::make_shared<recursive_string_map::detail::shared_literal_info_cache>();
    ASSERT_TRUE(cache->acquire(function<const char*()>("module_literal_alpha")()));
    ASSERT_TRUE(cache->acquire(function<const char*()>("module_literal_beta")()));

    close();
    EXPECT_TRUE(moduleLoaded());
    // Destroying the cache itself releases the pins that acquire took.
    cache.reset();
    EXPECT_FALSE(moduleLoaded());
}

}  // namespace

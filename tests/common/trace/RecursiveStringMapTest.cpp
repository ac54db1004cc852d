/*
 * Tests rsm, a string-keyed map whose values are int, double, text or a nested map, together with
 * the cache that indexes keys by address when they lie in a loaded image. The platform image
 * functions are wrapped in counting versions, so a test can assert how many image lookups, pins
 * and unpins a scenario made; SetUp zeroes the counters. The helpers put values, build nested maps
 * and reach into them. The tests cover address indexing of literal keys, shared pins, copying and
 * assignment, equality across kinds and levels, and visiting through
 * trace_test::recording_visitor.
 */
#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TraceRecorder.h"
#include "common/trace/rsm.h"

using recursive_string_map::rsm;
using recursive_string_map::value;
using recursive_string_map::detail::image_functions;
using recursive_string_map::detail::module_pinner;
using recursive_string_map::detail::platform_image_functions;
using recursive_string_map::detail::shared_literal_info_cache;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::UnorderedElementsAre;

// A key in the program's writable data: an image address whose text a test can
// change, to see that an indexed address is never read again.
char shiftingKey[] = "shift";

namespace {

// The platform's image functions, counted.
int queries = 0;
int pins = 0;
int unpins = 0;

// Each counting wrapper bumps its counter and then defers to the platform function, so behaviour
// stays real.
const void* countedImageBase(const void* address)
{
    ++queries;
    return platform_image_functions().image_base(address);
}

void* countedPin(const void* base)
{
    ++pins;
    return platform_image_functions().pin(base);
}

void countedUnpin(void* pin)
{
    ++unpins;
    platform_image_functions().unpin(pin);
}

// Passed to caches and pinners so that they call the counting wrappers.
const image_functions counted{countedImageBase, countedPin, countedUnpin};

// Finds the image holding this test's code through a function address; it should match the module
// recorded for a key in the program's data.
const void* programImage()
{
    return platform_image_functions().image_base(reinterpret_cast<const void*>(&programImage));
}

class RecursiveStringMapTest : public testing::Test {
protected:
    // The counters are globals, so each test starts them from zero.
    void SetUp() override { queries = pins = unpins = 0; }

    static boost::shared_ptr<shared_literal_info_cache> countedCache(
        const image_functions& functions = counted)
    {
        return boost::make_shared<shared_literal_info_cache>(functions);
    }
};

// getOrCreate yields a pointer to the entry's value, which is assigned in place; a second put
// under the same key overwrites it.
void put(rsm& map, const char* key, value v)
{
    *map.getOrCreate(key).val = std::move(v);
}

boost::shared_ptr<rsm> nested(const std::function<void(rsm&)>& fill)
{
    auto map = boost::make_shared<rsm>();
    fill(*map);
    return map;
}

// Callers pass only keys they stored a nested map under, because boost::get on a reference throws
// when the entry holds another kind.
boost::shared_ptr<rsm>& nestedAt(rsm& map, const char* key)
{
    return boost::get<boost::shared_ptr<rsm>>(*map.get(key).val);
}

TEST_F(RecursiveStringMapTest, LiteralKeyIsIndexedByAddressAndFoundWithoutItsText)
{
    rsm map(countedCache());
    // The key is an array in the program image, so it is indexed by its address and its module is
    // queried and pinned once.
    put(map, shiftingKey, 7);

    ASSERT_EQ(1u, map.literals.size());
    // literals maps the address to the same entry that a lookup by text finds in values.
    EXPECT_EQ(&*map.values.find("shift"), map.literals.at(shiftingKey));
    const auto& info = map.cache->infos.at(shiftingKey);
    EXPECT_EQ(1u, info.count);
    EXPECT_EQ(programImage(), info.module);
    EXPECT_EQ(1, queries);
    EXPECT_EQ(1, pins);

    // A second put through the same address hits the address index: there is no new image query
    // and the count stays at 1.
    put(map, shiftingKey, 8);
    EXPECT_EQ(1, queries);
    EXPECT_EQ(1u, info.count);

    // Changing the text behind the address shows that get finds the entry by address and never
    // reads the characters; the text is restored straight away.
    shiftingKey[0] = 'd';
    value* found = map.get(shiftingKey).val;
    shiftingKey[0] = 's';
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(value(8), *found);
    // By text, "dhift" matches nothing, because the entry is stored as "shift".
    EXPECT_EQ(nullptr, map.get("dhift").val);
}

TEST_F(RecursiveStringMapTest, HeapAndStackKeysAreNeverIndexed)
{
    std::vector<char> heapKey{'s', 'h', 'i', 'f', 't', '\0'};
    char stackKey[] = "shift";
    // Heap and stack addresses lie in no image, so nothing is indexed or pinned and lookups use
    // the current text; once the first letter changes, the key no longer matches.
    for (char* key : {heapKey.data(), stackKey}) {
        rsm map(countedCache());
        put(map, key, 1);
        EXPECT_TRUE(map.literals.empty());
        EXPECT_TRUE(map.cache->infos.empty());
        EXPECT_EQ(0, pins);

        key[0] = 'd';
        EXPECT_EQ(nullptr, map.get(key).val);
        key[0] = 's';
        ASSERT_NE(nullptr, map.get(key).val);
        EXPECT_EQ(value(1), *map.get(key).val);
    }
}

TEST_F(RecursiveStringMapTest, TwoLiteralsWithOneTextShareAnEntryAndOnePin)
{
    static const char first[] = "twin";
    static const char second[] = "twin";
    // Two separate arrays with the same text, checked to have different addresses.
    ASSERT_NE(static_cast<const void*>(first), static_cast<const void*>(second));
    {
        rsm map(countedCache());
        put(map, first, 1);
        put(map, second, 2);

        // One entry in values and two address records pointing to it; both lie in one module, so
        // it is pinned once, and destroying the map releases that pin once.
        EXPECT_EQ(1u, map.values.size());
        ASSERT_EQ(2u, map.literals.size());
        EXPECT_EQ(map.literals.at(first), map.literals.at(second));
        EXPECT_EQ(value(2), *map.get(first).val);
        EXPECT_EQ(1, pins);
        EXPECT_EQ(0, unpins);
    }
    EXPECT_EQ(1, unpins);
}

TEST_F(RecursiveStringMapTest, LookupWithoutCreatingChangesNothing)
{
    rsm map(countedCache());
    put(map, "present", 1);
    // A miss through get returns a null value and a null cache, and adds nothing; the single image
    // query came from "present".
    const auto missing = map.get("missing");
    EXPECT_EQ(nullptr, missing.val);
    EXPECT_EQ(nullptr, missing.cache);
    EXPECT_EQ(1u, map.values.size());
    EXPECT_EQ(1u, map.literals.size());
    EXPECT_EQ(1, queries);

    // getOrCreate returns the address of the map's own cache member and a default value whose
    // first alternative is an empty nested-map pointer.
    const auto created = map.getOrCreate("missing");
    ASSERT_NE(nullptr, created.val);
    EXPECT_EQ(&map.cache, created.cache);
    EXPECT_EQ(0, created.val->which());
    EXPECT_FALSE(boost::get<boost::shared_ptr<rsm>>(*created.val));
}

TEST_F(RecursiveStringMapTest, AssignmentReleasesTheTargetsLiterals)
{
    rsm target(countedCache());
    put(target, "key", 1);
    ASSERT_EQ(1, pins);

    rsm other;
    put(other, "other", std::string("x"));
    // Assignment releases the target's literal, unpinning its module, and takes the source's
    // cache; the target's address index is left empty.
    target = other;

    EXPECT_EQ(1, unpins);
    EXPECT_TRUE(target.literals.empty());
    EXPECT_EQ(other.cache, target.cache);
    EXPECT_TRUE(target == other);
}

TEST_F(RecursiveStringMapTest, PinningOffStillIndexesLiterals)
{
    // Null pin and unpin functions switch pinning off; keys are still indexed by address, but no
    // pin counts are kept.
    rsm map(countedCache(image_functions{countedImageBase, nullptr, nullptr}));
    put(map, "key", 1);
    EXPECT_FALSE(map.cache->pinner.pinning());
    EXPECT_EQ(1u, map.literals.size());
    EXPECT_EQ(1u, map.cache->infos.count("key"));
    EXPECT_TRUE(map.cache->pinner.counts().empty());
}

TEST_F(RecursiveStringMapTest, AnImageThatCannotBePinnedKeepsItsKeysByText)
{
    // A pin function that returns null means the image cannot be held, so the key is neither
    // indexed nor recorded and stays reachable by its text.
    auto refuse = [](const void*) -> void* { return nullptr; };
    rsm map(countedCache(image_functions{countedImageBase, refuse, countedUnpin}));
    put(map, "key", 1);
    EXPECT_TRUE(map.literals.empty());
    EXPECT_TRUE(map.cache->infos.empty());
    EXPECT_TRUE(map.cache->pinner.counts().empty());
    EXPECT_EQ(value(1), *map.get("key").val);
}

TEST_F(RecursiveStringMapTest, PinnerHoldsOneReferencePerModuleUntilTheLastOrItsEnd)
{
    const void* program = programImage();
    // With RTLD_NOLOAD a handle comes back only if the library is already loaded; a symbol in it
    // yields the base of a second image, distinct from the program.
    void* libstdcxx = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, libstdcxx);
    const void* library = platform_image_functions().image_base(dlsym(libstdcxx, "_ZSt9terminatev"));
    dlclose(libstdcxx);
    ASSERT_NE(nullptr, library);
    ASSERT_NE(program, library);
    {
        module_pinner pinner(counted);
        // Repeated pins of one module are counted by the pinner and reach the platform once;
        // unpinning one leaves a count of 1, and the pinner's end releases each module, two unpins
        // in all.
        ASSERT_TRUE(pinner.pin(program));
        ASSERT_TRUE(pinner.pin(program));
        ASSERT_TRUE(pinner.pin(library));
        EXPECT_EQ(2, pins);
        pinner.unpin(program);
        EXPECT_EQ(0, unpins);
        EXPECT_EQ(1u, pinner.counts().at(program).count);
    }
    EXPECT_EQ(2, unpins);
}

TEST_F(RecursiveStringMapTest, CopiesAreDeepAndShareTheCache)
{
    rsm source;
    put(source, "a", nested([](rsm& m) { put(m, "b", nested([](rsm& n) { put(n, "c", 1); })); }));
    // A const snapshot, used to show that edits made through the copies leave source unchanged.
    const rsm original = source;

    rsm copied(source);
    rsm assigned;
    assigned = source;
    // Copy construction and assignment both share the cache pointer but clone every nested map, so
    // the identical edits below touch neither source nor the other copy, and the two copies end up
    // equal.
    for (rsm* copy : {&copied, &assigned}) {
        EXPECT_EQ(source.cache, copy->cache);
        EXPECT_TRUE(copy->literals.empty());
        rsm& a = *nestedAt(*copy, "a");
        EXPECT_EQ(nestedAt(source, "a")->cache, a.cache);
        EXPECT_NE(nestedAt(source, "a"), nestedAt(*copy, "a"));
        put(*nestedAt(a, "b"), "c", 2);
        put(a, "d", 3);
    }
    EXPECT_TRUE(source == original);
    EXPECT_TRUE(copied == assigned);
    EXPECT_FALSE(copied == source);
}

TEST_F(RecursiveStringMapTest, AMapCanBeAssignedFromItsOwnNestedMap)
{
    rsm map;
    put(map, "a", nested([](rsm& m) { put(m, "b", nested([](rsm& n) { put(n, "c", 1); })); }));
    map = *nestedAt(map, "a");  // the nested map goes with the entries it replaces

    rsm expected;
    put(expected, "b", nested([](rsm& n) { put(n, "c", 1); }));
    EXPECT_TRUE(map == expected);

    // Self-assignment must leave the map as it was.
    map = map;
    EXPECT_TRUE(map == expected);
}

TEST_F(RecursiveStringMapTest, EqualityComparesKindsAndValuesAtEveryLevel)
{
    using fill = std::function<void(rsm&)>;
    // NaN never equals itself, so two maps holding NaN under the same key compare unequal.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case fills two fresh maps and gives the expected result: 1 against 1.0 differs by kind,
    // and an absent nested map differs from an empty one.
    struct Case {
        const char* name;
        fill left;
        fill right;
        bool equal;
    } cases[] = {
        {"empty maps", [](rsm&) {}, [](rsm&) {}, true},
        {"same int", [](rsm& m) { put(m, "a", 1); }, [](rsm& m) { put(m, "a", 1); }, true},
        {"int and double", [](rsm& m) { put(m, "a", 1); }, [](rsm& m) { put(m, "a", 1.0); }, false},
        {"text case", [](rsm& m) { put(m, "a", std::string("x")); },
         [](rsm& m) { put(m, "a", std::string("X")); }, false},
        {"NaN", [&](rsm& m) { put(m, "a", nan); }, [&](rsm& m) { put(m, "a", nan); }, false},
        {"no map and no map", [](rsm& m) { m.getOrCreate("a"); }, [](rsm& m) { m.getOrCreate("a"); },
         true},
        {"no map and empty map", [](rsm& m) { m.getOrCreate("a"); },
         [](rsm& m) { put(m, "a", boost::make_shared<rsm>()); }, false},
        {"equal nested", [](rsm& m) { put(m, "a", nested([](rsm& n) { put(n, "b", 2); })); },
         [](rsm& m) { put(m, "a", nested([](rsm& n) { put(n, "b", 2); })); }, true},
        {"unequal nested", [](rsm& m) { put(m, "a", nested([](rsm& n) { put(n, "b", 2); })); },
         [](rsm& m) { put(m, "a", nested([](rsm& n) { put(n, "b", 3); })); }, false},
        {"other key", [](rsm& m) { put(m, "a", 1); }, [](rsm& m) { put(m, "b", 1); }, false},
        {"more keys", [](rsm& m) { put(m, "a", 1); },
         [](rsm& m) {
             put(m, "a", 1);
             put(m, "b", 1);
         },
         false},
    };
    for (const Case& c : cases) {
        rsm left;
        rsm right;
        c.left(left);
        c.right(right);
        // Every case is checked in both directions, so equality must be symmetric.
        EXPECT_EQ(c.equal, left == right) << c.name;
        EXPECT_EQ(c.equal, right == left) << c.name;
    }
}

TEST_F(RecursiveStringMapTest, VisitingEntersNestedMapsUnlessDeclined)
{
    // calls lists the visitor calls in order; a declined name gets its enter call but no leave and
    // no visit of its contents.
    struct Case {
        const char* name;
        std::function<void(rsm&)> fill;
        std::set<std::string> declined;
        std::vector<std::string> calls;
    } cases[] = {
        {"leaves", [](rsm& m) { put(m, "i", 1); }, {}, {"value i 1"}},
        {"double", [](rsm& m) { put(m, "d", 2.5); }, {}, {"value d 2.5d"}},
        {"text", [](rsm& m) { put(m, "t", std::string("x")); }, {}, {"value t \"x\""}},
        {"no map", [](rsm& m) { m.getOrCreate("a"); }, {}, {"enter a", "leave"}},
        {"no map declined", [](rsm& m) { m.getOrCreate("a"); }, {"a"}, {"enter a"}},
        {"nested", [](rsm& m) { put(m, "a", nested([](rsm& n) { put(n, "b", 1); })); }, {},
         {"enter a", "value b 1", "leave"}},
        {"nested declined", [](rsm& m) { put(m, "a", nested([](rsm& n) { put(n, "b", 1); })); },
         {"a"}, {"enter a"}},
        {"inner declined",
         [](rsm& m) {
             // Declining b still leaves a, so the trace is enter a, enter b, leave, with the
             // single leave belonging to a.
             put(m, "a", nested([](rsm& n) { put(n, "b", nested([](rsm& o) { put(o, "c", 1); })); }));
         },
         {"b"}, {"enter a", "enter b", "leave"}},
    };
    for (const Case& c : cases) {
        rsm map;
        c.fill(map);
        trace_test::recording_visitor visitor(c.declined);
        map.visit(visitor);
        EXPECT_THAT(visitor.calls, ElementsAreArray(c.calls)) << c.name;
    }
}

TEST_F(RecursiveStringMapTest, VisitingTakesEveryEntryOnce)
{
    rsm map;
    put(map, "x", 1);
    put(map, "y", 2);
    put(map, "z", std::string("t"));
    trace_test::recording_visitor visitor;
    map.visit(visitor);
    // Order is not asserted, only that each entry appears exactly once.
    EXPECT_THAT(visitor.calls, UnorderedElementsAre("value x 1", "value y 2", "value z \"t\""));
}

}  // namespace

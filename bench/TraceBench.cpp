// What tracing costs when no handler is installed (the state of both programs),
// and what the literal index of the recursive string map saves on a lookup.
#include <string>

#include <benchmark/benchmark.h>

#include "common/trace/counted_object.h"
#include "common/trace/emit.h"
#include "common/trace/rsm.h"
#include "common/trace/scope.h"

namespace {

struct counted : trace::counted_object<counted> {};

void emitWithoutHandler(benchmark::State& state)
{
    for (auto _ : state)
        trace::emit("event", "%d", 1);
}
BENCHMARK(emitWithoutHandler);

void scopeWithoutHandler(benchmark::State& state)
{
    for (auto _ : state) {
        trace::scope s(QUORVEL_SOURCE_LOCATION(), "bench");
        benchmark::DoNotOptimize(&s);
    }
}
BENCHMARK(scopeWithoutHandler);

void countedObjectWithoutHandler(benchmark::State& state)
{
    for (auto _ : state) {
        counted c;
        benchmark::DoNotOptimize(&c);
    }
}
BENCHMARK(countedObjectWithoutHandler);

const char literalKey[] = "a_rather_long_key_of_a_trace_value_node_name";

// A literal key, found by its address after the first lookup.
void lookupLiteralKey(benchmark::State& state)
{
    recursive_string_map::rsm map;
    map.getOrCreate(literalKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(map.getOrCreate(literalKey).val);
}
BENCHMARK(lookupLiteralKey);

// The same text from the heap: hashed and compared every time.
void lookupHeapKey(benchmark::State& state)
{
    recursive_string_map::rsm map;
    const std::string heapKey(literalKey);
    map.getOrCreate(heapKey.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(map.getOrCreate(heapKey.c_str()).val);
}
BENCHMARK(lookupHeapKey);

}  // namespace

#pragma once

#include <cstdint>
#include <string>

#include <boost/functional/hash.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <boost/variant.hpp>

#include "common/trace/shared_literal_info_cache.h"
#include "common/trace/visitor.h"

namespace recursive_string_map {

class rsm;

// One node's value, by kind: 0 nested map (possibly none), 1 int, 2 double, 3 text.
// Copying shares a nested map; the map's own copies are deep.
using value = boost::variant<boost::shared_ptr<rsm>, std::int32_t, double, std::string>;

using cache_handle = boost::shared_ptr<detail::shared_literal_info_cache>;

// What a lookup found: the entry's value (null when the key is missing), and for
// getOrCreate the map's cache, for making nested maps that share it.
struct value_ref {
    value* val;
    cache_handle* cache;
};

// A map from text keys to values, nested to any depth. Keys that are string
// literals of a loaded image are also indexed by address, so that looking them up
// again neither hashes nor compares the text; such a key's text must stay the same
// while its image is loaded. Maps that share a cache (copies, nested copies) must
// be used by one thread at a time. Entries only grow.
class rsm {
public:
    using value_table = boost::unordered_map<std::string, value, boost::hash<std::string>>;
    using entry = value_table::value_type;
    // Address of a key text to its entry; entries never move while the table lives.
    using literal_table = boost::unordered_map<const char*, entry*, boost::hash<const void*>>;

    // A new cache when none is given.
    explicit rsm(cache_handle cache = cache_handle());
    // Deep copy, sharing the source's cache; no literal is indexed yet.
    rsm(const rsm& source);
    // Deep copy of the other map's entries, replacing all of this map's.
    rsm& operator=(const rsm& other);
    ~rsm();

    // The entry of that key (a NUL-terminated text), or null. With `create`, a
    // missing key gets an entry holding no map, and a literal key gets indexed.
    entry* find(const char* key, bool create);
    value_ref get(const char* key);
    value_ref getOrCreate(const char* key);

    // The same keys with equal values of the same kinds, at every level.
    bool operator==(const rsm& other) const;
    bool operator!=(const rsm& other) const { return !(*this == other); }

    // The entries in table order: a nested map is entered (when the visitor
    // agrees), visited and left; a leaf is reported as a value.
    void visit(visitor& v) const;

    value_table values;
    literal_table literals;
    cache_handle cache;

private:
    const entry* find_text(const char* key) const;
    void release_literals();
};

}  // namespace recursive_string_map

/*
 * Implements the nested map: deep copies through copy_nested, lookup by text with a fast path by
 * key address, structural equality, and visiting. find records a key's address in literals once
 * the shared cache accepts it as a literal. release_literals hands every such reference back when
 * the map is reassigned or destroyed.
 */
#include "common/trace/rsm.h"

#include <cstring>

#include <boost/make_shared.hpp>

namespace recursive_string_map {

namespace {

// Looks a NUL-terminated text up among std::string keys without copying it; the
// hash must match boost::hash<std::string>.
struct text_hash {
    std::size_t operator()(const char* text) const
    {
        return boost::hash_range(text, text + std::strlen(text));
    }
};

struct text_equal {
    bool operator()(const char* text, const std::string& key) const { return key == text; }
};

// Every nested map of the table becomes a copy of its own, recursively.
void copy_nested(rsm::value_table& values)
{
    for (rsm::entry& e : values) {
        // A null nested map stays null. Any other is replaced by a fresh copy, whose copy
        // constructor recurses into its own nested maps.
        auto* nested = boost::get<boost::shared_ptr<rsm>>(&e.second);
        if (nested != nullptr && *nested)
            *nested = boost::make_shared<rsm>(**nested);
    }
}

bool equal_values(const value& a, const value& b)
{
    // Values of different kinds are never equal, even int 1 and double 1.0.
    if (a.which() != b.which())
        return false;
    switch (a.which()) {
    case 0: {
        const boost::shared_ptr<rsm>& x = boost::get<boost::shared_ptr<rsm>>(a);
        const boost::shared_ptr<rsm>& y = boost::get<boost::shared_ptr<rsm>>(b);
        // Two empty nested slots are equal; an empty slot and a map are not.
        if (!x || !y)
            return !x && !y;
        return *x == *y;
    }
    case 1:
        return boost::get<std::int32_t>(a) == boost::get<std::int32_t>(b);
    case 2:
        // Doubles compare with ==, so a map holding NaN is unequal to its own copy.
        return boost::get<double>(a) == boost::get<double>(b);
    default:
        return boost::get<std::string>(a) == boost::get<std::string>(b);
    }
}

class visit_entry : public boost::static_visitor<> {
public:
    visit_entry(visitor& v, const char* key) : v_(v), key_(key) {}

    void operator()(const boost::shared_ptr<rsm>& nested) const
    {
        // A declined nested node gets no leave(). An empty slot is entered and left with nothing
        // reported inside it.
        if (!v_.enter(key_))
            return;
        if (nested)
            nested->visit(v_);
        v_.leave();
    }
    void operator()(std::int32_t i) const { v_.value(key_, i); }
    void operator()(double d) const { v_.value(key_, d); }
    void operator()(const std::string& text) const { v_.value(key_, text.c_str()); }

private:
    visitor& v_;
    const char* key_;
};

}  // namespace

rsm::rsm(cache_handle cache) : cache(std::move(cache))
{
    if (!this->cache)
        this->cache = boost::make_shared<detail::shared_literal_info_cache>();
}

rsm::rsm(const rsm& source) : values(source.values), cache(source.cache)
{
    copy_nested(values);
}

rsm& rsm::operator=(const rsm& other)
{
    // Copy first: the other map may be nested in this one and go with its entries.
    value_table copied(other.values);
    copy_nested(copied);
    cache_handle other_cache = other.cache;
    // The indexed literals point into the old table, so they are released before the swap, and to
    // the old cache before cache is swapped. The new table starts with none indexed.
    release_literals();
    values.swap(copied);
    cache.swap(other_cache);
    return *this;
}

rsm::~rsm()
{
    release_literals();
}

void rsm::release_literals()
{
    for (const auto& literal : literals)
        cache->release(literal.first);
    literals.clear();
}

const rsm::entry* rsm::find_text(const char* key) const
{
    auto found = values.find(key, text_hash(), text_equal());
    return found != values.end() ? &*found : nullptr;
}

rsm::entry* rsm::find(const char* key, bool create)
{
    // A key seen before at this same address returns its entry without hashing the text, for both
    // plain and creating lookups.
    auto literal = literals.find(key);
    if (literal != literals.end())
        return literal->second;

    entry* e = const_cast<entry*>(find_text(key));
    if (e == nullptr) {
        if (!create)
            return nullptr;
        // A new key starts out holding an empty nested-map pointer.
        e = &*values.emplace(std::string(key), value(boost::shared_ptr<rsm>())).first;
    }
    // Only creating lookups ask the cache. Addresses already indexed returned above, so this map
    // holds at most one cache reference per address.
    if (create && cache->acquire(key)) {
        try {
            literals.emplace(key, e);
        } catch (...) {
            // If indexing fails, the reference just acquired goes back to the cache before
            // rethrowing.
            cache->release(key);
            throw;
        }
    }
    return e;
}

value_ref rsm::get(const char* key)
{
    entry* e = find(key, false);
    // get gives no cache handle; only getOrCreate hands out the map's cache.
    return value_ref{e != nullptr ? &e->second : nullptr, nullptr};
}

value_ref rsm::getOrCreate(const char* key)
{
    // A creating find always yields an entry, so the result is used without a null check.
    return value_ref{&find(key, true)->second, &cache};
}

bool rsm::operator==(const rsm& other) const
{
    // With equal sizes, finding every key of this map in the other means both have the same key
    // set.
    if (values.size() != other.values.size())
        return false;
    for (const entry& e : values) {
        const entry* match = other.find_text(e.first.c_str());
        if (match == nullptr || !equal_values(e.second, match->second))
            return false;
    }
    return true;
}

void rsm::visit(visitor& v) const
{
    for (const entry& e : values)
        boost::apply_visitor(visit_entry(v, e.first.c_str()), e.second);
}

}  // namespace recursive_string_map

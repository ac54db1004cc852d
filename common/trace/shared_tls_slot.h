#pragma once

#include <cstddef>

namespace trace {

// A pointer-sized value per thread, null on every thread until set, which every
// module of the process finds under the same name. Slots live until the process
// ends; nothing is released.
class shared_tls_slot {
public:
    // Finds or makes the process-wide slot of that name.
    explicit shared_tls_slot(const char* name);
    // A slot whose index is already known.
    explicit shared_tls_slot(std::size_t index);

    std::size_t index() const { return index_; }

    // The calling thread's value.
    void* get() const;
    void set(void* value) const;

    // Lists kept in a slot are linked through their elements' first field: push
    // makes the element the head, with `link` (its first field) = the former head.
    template <class Element>
    void push(Element* element, Element*& link) const
    {
        link = static_cast<Element*>(get());
        set(element);
    }
    // Makes `link` (the first field of the head being removed) the head again.
    template <class Element>
    void pop(Element* link) const
    {
        set(link);
    }

private:
    std::size_t index_;
};

namespace detail {

// The two slots of the library: the innermost open scope of the thread, and the
// most recently installed handler link of the thread.
const shared_tls_slot& scope_slot();
const shared_tls_slot& event_slot();

}  // namespace detail

}  // namespace trace

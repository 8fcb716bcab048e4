// The one allocator of the firmware's C++ containers: everything comes from
// the system heap, so heap figures are true on the device and in the
// simulation alike.
#pragma once

#include <cstddef>
#include <deque>
#include <forward_list>
#include <list>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelo/memmgr.h"

namespace kelo {

template <typename T>
struct Allocator {
    using value_type = T;

    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}

    // Never null: the heap crashes on exhaustion.
    T* allocate(std::size_t n) { return static_cast<T*>(kelo_calloc(n, sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { kelo_free(p); }

    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const Allocator<U>&) const noexcept {
        return false;
    }
};

template <typename T>
using Vector = std::vector<T, Allocator<T>>;
template <typename T>
using List = std::list<T, Allocator<T>>;
template <typename T>
using ForwardList = std::forward_list<T, Allocator<T>>;
template <typename T>
using Deque = std::deque<T, Allocator<T>>;
template <typename K, typename V, typename Less = std::less<K>>
using Map = std::map<K, V, Less, Allocator<std::pair<const K, V>>>;
template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
using UnorderedMap = std::unordered_map<K, V, Hash, Eq, Allocator<std::pair<const K, V>>>;
using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

// Objects on the system heap.
template <typename T, typename... Args>
T* make(Args&&... args) {
    void* memory = kelo_malloc(sizeof(T));
    return new (memory) T(static_cast<Args&&>(args)...);
}

template <typename T>
void destroy(T* object) {
    if (object) {
        object->~T();
        kelo_free(object);
    }
}

}  // namespace kelo

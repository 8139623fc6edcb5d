#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace Folionix {

// A map from texts to values that walks its entries in the order their keys
// were first added, for outputs whose order a peer sees (the statistics query,
// the diagnostics text). Look-up, insertion and removal are constant time, and
// look-ups build no std::string.
// Not thread-safe.
template <typename T>
class InsertionOrderedMap {
public:
    using Entry = std::pair<std::string, T>;
    using const_iterator = typename std::list<Entry>::const_iterator;
    using iterator = typename std::list<Entry>::iterator;

    InsertionOrderedMap() = default;
    InsertionOrderedMap(const InsertionOrderedMap& other) { *this = other; }
    InsertionOrderedMap& operator=(const InsertionOrderedMap& other) {
        if (this != &other) {
            Clear();
            for (const auto& [key, value] : other) Set(key, value);
        }
        return *this;
    }
    // The index points into the list's nodes, which move with the list.
    InsertionOrderedMap(InsertionOrderedMap&&) noexcept = default;
    InsertionOrderedMap& operator=(InsertionOrderedMap&&) noexcept = default;

    // The value under the key, added value-initialised at the end when missing.
    T& operator[](std::string_view key) {
        if (auto found = index_.find(key); found != index_.end()) return found->second->second;
        entries_.emplace_back(std::string(key), T{});
        auto last = std::prev(entries_.end());
        index_.emplace(std::string_view(last->first), last);
        return last->second;
    }

    void Set(std::string_view key, T value) { (*this)[key] = std::move(value); }

    const T* Find(std::string_view key) const {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }
    T* Find(std::string_view key) {
        auto found = index_.find(key);
        return found == index_.end() ? nullptr : &found->second->second;
    }

    bool Erase(std::string_view key) {
        auto found = index_.find(key);
        if (found == index_.end()) return false;
        auto entry = found->second;
        index_.erase(found);  // before the node that holds the key's text goes
        entries_.erase(entry);
        return true;
    }

    void Clear() {
        index_.clear();
        entries_.clear();
    }

    size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }

private:
    std::list<Entry> entries_;
    // Keys view the texts held by the list's nodes, which never move.
    std::unordered_map<std::string_view, iterator> index_;
};

}  // namespace Folionix

// Saving only what changed. The settings document is shared: other programs, and the actions
// this program publishes, change it too. A save that writes a whole section from what was read
// before would put back every field another program changed since; a save that writes the
// fields that changed between what it read (`before`) and what it holds (`now`) leaves those.
#pragma once

#include <map>

namespace settings {

// `field` takes `now` when it differs from `before`.
template <class T>
void put_changed(T& field, const T& before, const T& now) {
    if (!(before == now)) field = now;
}

// put_changed for each of the record's `fields` (member pointers).
template <class T, class... M>
void put_changed_fields(T& target, const T& before, const T& now, M T::*... fields) {
    (put_changed(target.*fields, before.*fields, now.*fields), ...);
}

// The entries of a map that were added, changed or removed between `before` and `now` change
// in `target` as they did; the others stay as `target` holds them. `put_value(value, was, is)`
// puts the changed fields of one entry (one new in `now` changes from a default value).
template <class K, class V, class C, class PutValue>
void put_changed_entries(std::map<K, V, C>& target, const std::map<K, V, C>& before,
                         const std::map<K, V, C>& now, PutValue put_value) {
    for (const auto& [key, value] : now) {
        auto was = before.find(key);
        if (was == before.end())
            put_value(target[key], V{}, value);
        else if (!(was->second == value))
            put_value(target[key], was->second, value);
    }
    for (const auto& entry : before) {
        if (!now.contains(entry.first)) target.erase(entry.first);
    }
}

// Applies `put(record)`, which puts the changed fields of a record by the functions above, to
// `target`. A field the list in `put` misses (one added to the record later) would be lost
// silently: when `put` applied to `before` does not give `now`, `now` is put whole.
template <class T, class Put>
void put_changed_record(T& target, const T& before, const T& now, Put put) {
    put(target);
    T check = before;
    put(check);
    if (!(check == now)) target = now;
}

}  // namespace settings

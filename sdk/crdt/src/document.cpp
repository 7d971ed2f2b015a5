/*
 * Keeps maps and text objects in one flat table keyed by object id, and folds each edit into a
 * chain of SHA-256 hashes. An editing call looks up its target, returns an error before touching
 * anything if that fails, changes the object in place, then hands a text form of the operation to
 * commit. Nesting exists only as references: a map entry holds the child's id, which the caller
 * passes back to reach it. Operations are hashed but not stored.
 */
#include "crdt/document.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace crdt {

namespace {

struct Object {
    ObjType type = ObjType::Map;
    std::map<std::string, Value, std::less<>> entries;  // maps
    std::string text;                                   // text objects
};

struct Change {
    ChangeHash hash{};
    uint64_t seq = 0;
};

std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

ActorId random_actor() {
    ActorId a(16);
    if (RAND_bytes(a.data(), int(a.size())) != 1) {
        // Fall back to an address-and-time mix; uniqueness only matters between writers.
        uint64_t seed = uint64_t(reinterpret_cast<uintptr_t>(&a)) ^ uint64_t(time(nullptr));
        for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(seed >> ((i % 8) * 8));
    }
    return a;
}

// Appends a type digit, then the value, so the same number in two types hashes differently:
// int64_t 3 starts with 2, uint64_t 3 with 3. The digit is the position in ScalarValue, so
// reordering that variant changes the hashes.
void append_scalar(std::string& out, const ScalarValue& v) {
    out.push_back(char('0' + v.index()));
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>) {
            } else if constexpr (std::is_same_v<T, std::string>) {
                // The length goes first, so the end of the string is known whatever it contains:
                // "ab" becomes 52:ab, type digit included.
                out += std::to_string(x.size());
                out.push_back(':');
                out += x;
            } else {
                char buf[sizeof(T)];
                std::memcpy(buf, &x, sizeof(T));
                out.append(buf, sizeof(T));
            }
        },
        v);
}

}  // namespace

std::string hash_hex(const ChangeHash& h) { return hex(h.data(), h.size()); }

struct Document::Impl {
    ActorId actor;
    std::map<ObjId, Object> objects;
    std::vector<ChangeHash> heads;
    uint64_t seq = 0;
    uint64_t counter = 0;
    size_t changes = 0;

    // The root exists from the start without a commit, so a new document has no heads.
    Impl() { objects[ObjId::root()] = Object{}; }

    // Records one change: its hash covers the actor, sequence, dependencies and operation.
    void commit(std::string_view op) {
        ++seq;
        std::string buf;
        buf.append(reinterpret_cast<const char*>(actor.data()), actor.size());
        buf += std::to_string(seq);
        // Mixing in the previous head links the changes, so a different earlier edit alters the
        // later hashes too. The first change has no head to add.
        for (const auto& h : heads) buf.append(reinterpret_cast<const char*>(h.data()), h.size());
        buf.append(op);
        ChangeHash h{};
        unsigned int len = 0;
        EVP_Digest(buf.data(), buf.size(), h.data(), &len, EVP_sha256(), nullptr);
        heads.assign(1, h);
        ++changes;
    }

    // The pointer stays valid while other objects are added, since std::map does not move its
    // nodes.
    Result<Object*> map_object(const ObjId& id) {
        auto it = objects.find(id);
        if (it == objects.end()) return std::unexpected(Error{"unknown object " + id.id});
        if (it->second.type != ObjType::Map)
            return std::unexpected(Error{"object " + id.id + " is not a map"});
        return &it->second;
    }
    Result<Object*> text_object(const ObjId& id) {
        auto it = objects.find(id);
        if (it == objects.end()) return std::unexpected(Error{"unknown object " + id.id});
        if (it->second.type != ObjType::Text)
            return std::unexpected(Error{"object " + id.id + " is not a text"});
        return &it->second;
    }
};

Document::Document() : impl_(std::make_unique<Impl>()) { impl_->actor = random_actor(); }
Document::Document(ActorId actor) : impl_(std::make_unique<Impl>()) {
    impl_->actor = std::move(actor);
}
Document::Document(const Document& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Document& Document::operator=(const Document& o) {
    if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
    return *this;
}
// A moved-from document has a null impl_, which the other methods dereference unchecked, so only
// assign to it or destroy it.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const ActorId& Document::actor() const { return impl_->actor; }
void Document::set_actor(ActorId actor) { impl_->actor = std::move(actor); }

Document Document::fork() const {
    Document d(*this);
    d.impl_->actor = random_actor();
    // Sequence numbers restart for the new actor, so its first change is number 1. Objects, heads,
    // the id counter and the change count carry on from the source.
    d.impl_->seq = 0;
    return d;
}

Result<std::optional<Value>> Document::get(const ObjId& obj, std::string_view key) const {
    auto m = impl_->map_object(obj);
    if (!m) return std::unexpected(m.error());
    auto it = (*m)->entries.find(key);
    if (it == (*m)->entries.end()) return std::optional<Value>();
    return std::optional<Value>(it->second);
}

Result<void> Document::put(const ObjId& obj, std::string_view key, ScalarValue value) {
    auto m = impl_->map_object(obj);
    if (!m) return std::unexpected(m.error());
    std::string op = "put:" + obj.id + ":" + std::string(key) + "=";
    // The value must be encoded here, before the next line moves it away.
    append_scalar(op, value);
    (*m)->entries[std::string(key)] = Value(std::move(value));
    impl_->commit(op);
    return {};
}

Result<ObjId> Document::put_object(const ObjId& obj, std::string_view key, ObjType type) {
    auto m = impl_->map_object(obj);
    if (!m) return std::unexpected(m.error());
    // The counter is raised before use and shared by all created objects: with actor bytes 1, 2, 3
    // the first id is 1@010203.
    ObjId id{std::to_string(++impl_->counter) + "@" +
             hex(impl_->actor.data(), impl_->actor.size())};
    (*m)->entries[std::string(key)] = Value(ObjectRef{type, id});
    Object o;
    o.type = type;
    impl_->objects[id] = std::move(o);
    impl_->commit("make:" + obj.id + ":" + std::string(key) + ":" + id.id +
                  (type == ObjType::Text ? ":text" : ":map"));
    return id;
}

Result<void> Document::remove(const ObjId& obj, std::string_view key) {
    auto m = impl_->map_object(obj);
    if (!m) return std::unexpected(m.error());
    auto it = (*m)->entries.find(key);
    // Removing an absent key succeeds without a commit, so the heads stay as they are; put commits
    // even when the value is unchanged.
    if (it == (*m)->entries.end()) return {};
    (*m)->entries.erase(it);
    impl_->commit("del:" + obj.id + ":" + std::string(key));
    return {};
}

Result<std::vector<std::string>> Document::keys(const ObjId& obj) const {
    auto m = impl_->map_object(obj);
    if (!m) return std::unexpected(m.error());
    std::vector<std::string> out;
    for (const auto& [k, _] : (*m)->entries) out.push_back(k);
    return out;
}

namespace {
// Moves a byte position back to the start of the UTF-8 character it falls in.
size_t char_boundary(const std::string& s, size_t pos) {
    // A position past the end becomes the size, which counts as a boundary. The loop then steps
    // back over continuation bytes (10xxxxxx): in "héllo", é fills bytes 1 and 2, so position 2
    // becomes 1.
    pos = std::min(pos, s.size());
    while (pos > 0 && pos < s.size() && (uint8_t(s[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}
}  // namespace

Result<void> Document::splice_text(const ObjId& text, size_t pos, size_t del,
                                   std::string_view insert) {
    auto t = impl_->text_object(text);
    if (!t) return std::unexpected(t.error());
    std::string& s = (*t)->text;
    size_t start = char_boundary(s, pos);
    // An end inside a character also moves back, so that character is kept whole: in "héllo", pos
    // 1 with del 1 gives end 2, then 1, and nothing is deleted.
    size_t end = char_boundary(s, std::min(s.size(), start + del));
    if (start + del >= s.size()) end = s.size();
    s.replace(start, end - start, insert);
    impl_->commit("splice:" + text.id + ":" + std::to_string(start) + ":" +
                  std::to_string(end - start) + ":" + std::string(insert));
    return {};
}

Result<std::string> Document::text(const ObjId& text) const {
    auto t = impl_->text_object(text);
    if (!t) return std::unexpected(t.error());
    return (*t)->text;
}

std::vector<ChangeHash> Document::heads() const { return impl_->heads; }

size_t Document::change_count() const { return impl_->changes; }

}  // namespace crdt

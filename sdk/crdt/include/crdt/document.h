#pragma once
// The small collaborative document that holds each pane's control values.
//
// A document is a root map of keys to values: scalars (null, booleans, signed and unsigned
// integers, 64-bit floats, strings) or objects (a nested map, or a Text object edited by
// splicing). Every change is committed at once (automatic commit): it becomes a change record
// with the actor id, a sequence number, the hashes it depends on and the operation, hashed with
// SHA-256. The heads are the hashes of the changes nothing depends on yet (one, for a document
// edited by one actor).

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace crdt {

using ChangeHash = std::array<uint8_t, 32>;
using ActorId = std::vector<uint8_t>;

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
using ScalarValue = std::variant<Null, bool, int64_t, uint64_t, double, std::string>;

enum class ObjType : uint8_t { Map, Text };

// Object ids: "_root" for the root map, "<counter>@<actor hex>" for created objects.
struct ObjId {
    std::string id;
    static ObjId root() { return {"_root"}; }
    friend bool operator==(const ObjId&, const ObjId&) = default;
    friend auto operator<=>(const ObjId&, const ObjId&) = default;
};
inline const ObjId ROOT = ObjId::root();

// What a key holds: a scalar, or a reference to an object.
struct ObjectRef {
    ObjType type;
    ObjId id;
    friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};
using Value = std::variant<ScalarValue, ObjectRef>;

struct Error {
    std::string message;
};
template <typename T>
using Result = std::expected<T, Error>;

std::string hash_hex(const ChangeHash& h);

class Document {
  public:
    // A new empty document with a fresh random actor id.
    Document();
    explicit Document(ActorId actor);
    Document(const Document&);
    Document& operator=(const Document&);
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    const ActorId& actor() const;
    void set_actor(ActorId actor);
    // An independent copy with the same history and the same actor id (a snapshot).
    Document clone() const { return *this; }
    // A copy with the same history and a fresh actor id, for a second writer.
    Document fork() const;

    // Nothing when the key is absent; an error for an unknown object or a non-map object.
    Result<std::optional<Value>> get(const ObjId& obj, std::string_view key) const;
    Result<void> put(const ObjId& obj, std::string_view key, ScalarValue value);
    Result<ObjId> put_object(const ObjId& obj, std::string_view key, ObjType type);
    Result<void> remove(const ObjId& obj, std::string_view key);
    Result<std::vector<std::string>> keys(const ObjId& obj) const;

    // Text objects: byte positions in UTF-8 text, clamped to character boundaries.
    Result<void> splice_text(const ObjId& text, size_t pos, size_t del, std::string_view insert);
    Result<std::string> text(const ObjId& text) const;

    std::vector<ChangeHash> heads() const;
    size_t change_count() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace crdt

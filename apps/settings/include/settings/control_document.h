#pragma once
// Reading a pane's control document: typed getters that never fail (a missing key, a value of
// another kind and a library error all read as nothing), a one-shot trigger read, seeding an
// editable text field, handing a document over, and the text form of its heads.
//
// Keys are taken as string views, so an owned text, a reference to one and a borrowed slice
// all work alike. Panes pass crdt::ROOT as the object.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"

namespace settings {

// A copy of the scalar at the key; nothing for a missing key, an object or a library error.
std::optional<crdt::ScalarValue> doc_scalar(const crdt::Document& doc, const crdt::ObjId& obj,
                                            std::string_view key);
std::optional<bool> doc_bool(const crdt::Document& doc, const crdt::ObjId& obj,
                             std::string_view key);
// Only a 64-bit float: an integer scalar reads as nothing.
std::optional<double> doc_f64(const crdt::Document& doc, const crdt::ObjId& obj,
                              std::string_view key);
// Only a string scalar: a Text object reads as nothing.
std::optional<std::string> doc_string(const crdt::Document& doc, const crdt::ObjId& obj,
                                      std::string_view key);
// A string scalar, or the whole content of a Text object.
std::optional<std::string> doc_text(const crdt::Document& doc, const crdt::ObjId& obj,
                                    std::string_view key);
// True once for a key that held boolean true, which is then set to false.
bool take_doc_flag(crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);
// The id of a Text object at the key: the one already there, or a new one seeded with the
// string scalar the key held (empty otherwise).
crdt::ObjId seed_text_field(crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);
// A pane's document taken out of its place for one sync and put back when this ends; the place
// holds the pane's spare document meanwhile. The same two documents trade places in every
// sync, so a sync makes no new document (each new one draws a random actor id).
class HeldDocument {
  public:
    HeldDocument(crdt::Document& place, crdt::Document& spare);
    ~HeldDocument();
    HeldDocument(const HeldDocument&) = delete;
    HeldDocument& operator=(const HeldDocument&) = delete;
    crdt::Document& get() { return spare_; }

  private:
    crdt::Document& place_;
    crdt::Document& spare_;
};
// Each change hash as 64 lower-case hexadecimal digits, in order.
std::vector<std::string> document_heads_hex(const std::vector<crdt::ChangeHash>& heads);

}  // namespace settings

#pragma once
// Shared libraries loaded on first use rather than at start: a library that only one page or
// one kind of account needs (and everything it brings with it) is not mapped and set up before
// the window's first frame.
//
//   struct Cups {
//       decltype(&::cupsServer) cupsServer = nullptr;
//   };
//   static const auto cups = vyrn_rt::load_library<Cups>("libcups.so.2", [](auto& lib, Cups& c) {
//       return lib.bind("cupsServer", c.cupsServer);
//   });
//   if (!cups) return std::unexpected(cups.error());

#include <expected>
#include <string>

namespace vyrn_rt {

class SharedLibrary {
  public:
    // Opens `soname` (kept open for the life of the program); error() says why when it fails.
    explicit SharedLibrary(const char* soname);

    bool opened() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    // Sets `slot` to the library's function `name`; false (and error() names it) when missing.
    template <class F>
    bool bind(const char* name, F*& slot) {
        slot = reinterpret_cast<F*>(symbol(name));
        return slot != nullptr;
    }

  private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string soname_, error_;
};

// Opens `soname` and fills a table of its functions with `bind_all(library, table)`; the
// table, or a sentence saying which library or function is missing.
template <class Table, class Bind>
std::expected<Table, std::string> load_library(const char* soname, Bind bind_all) {
    SharedLibrary lib(soname);
    Table table{};
    if (!lib.opened() || !bind_all(lib, table)) return std::unexpected(lib.error());
    return table;
}

}  // namespace vyrn_rt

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

// A table of a library's functions from a list of their names, for a library of many:
//
//   #define CUPS_FUNCTIONS(X) X(cupsServer) X(httpClose)
//   VYRN_LIBRARY_TABLE(Cups, CUPS_FUNCTIONS)
//   vyrn_rt::load_library<Cups>("libcups.so.2", Cups::bind_all);
//
// declares `struct Cups` with one slot per function (named as the function) and
// `Cups::bind_all`, which binds every slot.
#define VYRN_LIBRARY_SLOT_(f) decltype(&::f) f = nullptr;
#define VYRN_LIBRARY_BIND_(f) lib.bind(#f, table.f)&&
#define VYRN_LIBRARY_TABLE(Name, FUNCTIONS)                              \
    struct Name {                                                        \
        FUNCTIONS(VYRN_LIBRARY_SLOT_)                                    \
        static bool bind_all(vyrn_rt::SharedLibrary& lib, Name& table) { \
            return FUNCTIONS(VYRN_LIBRARY_BIND_) true;                   \
        }                                                                \
    };

#include "vyrn_rt/shared_library.h"

#include <dlfcn.h>

namespace vyrn_rt {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
    // Lazy binding, as the libraries linked at start get: resolving every function of the
    // library and of all it brings at once cost more than loading them. The functions the
    // caller uses are looked up (and checked) by bind().
    handle_ = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = "could not load " + soname_ + (why ? std::string(": ") + why : std::string());
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (!handle_) return nullptr;
    void* f = ::dlsym(handle_, name);
    if (!f) error_ = soname_ + " has no function " + name;
    return f;
}

}  // namespace vyrn_rt

/*
 * Loads the C maths library by name and has a callback fill a struct of function pointers; the
 * result is that struct or an error text.
 */
#include "vyrn_rt/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Symbols are looked up by name alone, so these signatures must match the library's own.
struct Maths {
    double (*cos)(double) = nullptr;
    double (*sqrt)(double) = nullptr;
};

TEST(SharedLibrary, BindsEveryFunctionOfALibraryLoadedOnDemand) {
    auto maths = vyrn_rt::load_library<Maths>("libm.so.6", [](vyrn_rt::SharedLibrary& l, Maths& m) {
        return l.bind("cos", m.cos) && l.bind("sqrt", m.sqrt);
    });
    ASSERT_TRUE(maths) << maths.error();
    EXPECT_DOUBLE_EQ(maths->cos(0.0), 1.0);
    EXPECT_DOUBLE_EQ(maths->sqrt(9.0), 3.0);
}

TEST(SharedLibrary, SaysWhichLibraryOrFunctionIsMissing) {
    // The callback would succeed, so the error can only come from loading.
    auto no_library = vyrn_rt::load_library<Maths>(
        "libvyrn-not-installed.so.9", [](vyrn_rt::SharedLibrary&, Maths&) { return true; });
    ASSERT_FALSE(no_library);
    EXPECT_NE(no_library.error().find("could not load libvyrn-not-installed.so.9"),
              std::string::npos)
        << no_library.error();

    auto no_function =
        vyrn_rt::load_library<Maths>("libm.so.6", [](vyrn_rt::SharedLibrary& l, Maths& m) {
            // cos binds first; the second name then fails, and one missing function fails the
            // whole load.
            return l.bind("cos", m.cos) && l.bind("vyrn_no_such_function", m.sqrt);
        });
    ASSERT_FALSE(no_function);
    EXPECT_EQ(no_function.error(), "libm.so.6 has no function vyrn_no_such_function");
}

}  // namespace

/*
 * Loads libcurl at run time on the first call and gives that call and later ones the same table of
 * function pointers, or the same load error.
 */
#include "curl_library.hpp"

#include "vyrn_rt/shared_library.h"

namespace vyrn_net::detail {

const std::expected<Curl, std::string>& curl_library() {
    // A static local is initialised once even when threads race here, and a failed load is kept
    // too, so it is not tried again.
    static const auto lib =
        vyrn_rt::load_library<Curl>("libcurl.so.4", [](vyrn_rt::SharedLibrary& l, Curl& c) {
            // The chain stops at the first name that cannot be bound.
            return l.bind("curl_global_init", c.global_init) &&
                   l.bind("curl_easy_init", c.easy_init) &&
                   l.bind("curl_easy_cleanup", c.easy_cleanup) &&
                   l.bind("curl_easy_setopt", c.easy_setopt) &&
                   l.bind("curl_easy_perform", c.easy_perform) &&
                   l.bind("curl_easy_strerror", c.easy_strerror) &&
                   l.bind("curl_easy_getinfo", c.easy_getinfo) &&
                   l.bind("curl_slist_append", c.slist_append) &&
                   l.bind("curl_slist_free_all", c.slist_free_all) && l.bind("curl_url", c.url) &&
                   l.bind("curl_url_set", c.url_set) && l.bind("curl_url_get", c.url_get) &&
                   l.bind("curl_url_cleanup", c.url_cleanup) && l.bind("curl_free", c.free);
        });
    return lib;
}

}  // namespace vyrn_net::detail

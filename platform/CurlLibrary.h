#pragma once

#include <curl/curl.h>

#include "platform/SharedLibrary.h"

namespace Folionix {

// libcurl's functions the engine calls, typed from its header. libcurl and its
// TLS, LDAP, Kerberos and SSH stacks are opened the first time a feed, a
// download or the cloud needs HTTP, so that a command that never goes on the
// network does not load them at start. curl_easy_setopt and curl_easy_getinfo
// are variadic: pass the argument types curl documents for the option (long,
// curl_off_t, a pointer).
#define FOLIONIX_CURL_FUNCTIONS(F)                                                                                  \
    F(curl_global_init) F(curl_easy_init) F(curl_easy_cleanup) F(curl_easy_setopt) F(curl_easy_getinfo)            \
    F(curl_easy_strerror) F(curl_slist_append) F(curl_slist_free_all) F(curl_multi_init) F(curl_multi_cleanup)     \
    F(curl_multi_add_handle) F(curl_multi_remove_handle) F(curl_multi_perform) F(curl_multi_poll)                  \
    F(curl_multi_wakeup) F(curl_multi_info_read) F(curl_multi_strerror) F(curl_url) F(curl_url_cleanup)            \
    F(curl_url_dup) F(curl_url_set) F(curl_url_get) F(curl_free)

struct CurlFunctions {
    FOLIONIX_CURL_FUNCTIONS(FOLIONIX_LIBRARY_FUNCTION)
    void Resolve(const SharedLibrary& library) { FOLIONIX_CURL_FUNCTIONS(FOLIONIX_RESOLVE_LIBRARY_FUNCTION) }
};

// libcurl, loaded and started (curl_global_init, once per process, before
// any other of its functions is handed out). Thread-safe. Throws
// HttpRequestException (Kind::Failed), as a request without a network
// fails, when libcurl cannot be loaded (with the loader's reason, naming the
// file; the next call tries again) or cannot start.
const CurlFunctions& Curl();

}  // namespace Folionix

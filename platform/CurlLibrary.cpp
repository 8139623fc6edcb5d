#include "platform/CurlLibrary.h"

#include <string>

#include "platform/HttpClient.h"

namespace Folionix {

namespace {

LazyLibrary<CurlFunctions> curlLibrary(SystemLibrary::Curl);

}  // namespace

const CurlFunctions& Curl() {
    const CurlFunctions* curl = nullptr;
    try {
        curl = &curlLibrary.Get();
    } catch (const SharedLibraryError& error) {
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   std::string("HTTP request failed: libcurl could not be loaded: ") + error.what());
    }
    // libcurl wants its global start before any other call and while no other
    // thread calls it: a function-local static runs it once, and callers wait.
    static const CURLcode started = curl->curl_global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK)
        throw HttpRequestException(HttpRequestException::Kind::Failed,
                                   std::string("libcurl cannot start: ") + curl->curl_easy_strerror(started));
    return *curl;
}

}  // namespace Folionix

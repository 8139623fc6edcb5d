#include "opds/Url.h"

#include <memory>
#include <mutex>

#include "foundation/Analytics.h"
#include "platform/CurlLibrary.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr int32_t kErrorReadAgainstBase = 5;
constexpr int32_t kErrorNoAddress = 6;

struct UrlDeleter {
    const CurlFunctions* curl = nullptr;
    void operator()(CURLU* handle) const { curl->curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle NewHandle(const CurlFunctions& curl, CURLU* handle) { return UrlHandle(handle, UrlDeleter{&curl}); }

struct CurlText {
    explicit CurlText(const CurlFunctions& curl) : curl(curl) {}
    ~CurlText() { curl.curl_free(text); }
    const CurlFunctions& curl;
    char* text = nullptr;
};

// libcurl's address parser; none when libcurl cannot be loaded, and then no
// text that needs the parser reads as an address (Url's constructor says why).
const CurlFunctions* AddressParser() {
    try {
        return &Curl();
    } catch (const HttpRequestException&) {
        return nullptr;
    }
}

std::mutex baseMutex;
std::optional<Url> baseAddress;

bool IsSchemeChar(char c, bool first) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of the text's scheme (before its ':'); 0 without one.
size_t SchemeLength(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSchemeChar(text[i], i == 0)) ++i;
    return i > 0 && i < text.size() && text[i] == ':' ? i : 0;
}

bool IsHierarchical(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "lmr"; }

bool HasControlCharacters(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The parsed address in its normal form: scheme and host lower-cased, the
// default port dropped.
bool Normalize(const CurlFunctions& curl, CURLU* handle, std::string& absolute, std::string& scheme,
               std::string& host) {
    CurlText hostText(curl);
    if (curl.curl_url_get(handle, CURLUPART_HOST, &hostText.text, 0) == CURLUE_OK && hostText.text) {
        host = Text::AsciiToLower(hostText.text);
        if (host != hostText.text) curl.curl_url_set(handle, CURLUPART_HOST, host.c_str(), 0);
    } else {
        host.clear();
    }
    CurlText url(curl), schemeText(curl);
    if (curl.curl_url_get(handle, CURLUPART_URL, &url.text, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !url.text)
        return false;
    if (curl.curl_url_get(handle, CURLUPART_SCHEME, &schemeText.text, 0) != CURLUE_OK || !schemeText.text)
        return false;
    absolute = url.text;
    scheme = Text::AsciiToLower(schemeText.text);
    return true;
}

// Characters a reference may hold as they are: what needs no escaping and
// makes no part of the address change meaning on resolution.
bool IsPlainReferenceChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/': case '?': case '%':
            return true;
        default:
            return false;
    }
}

// Resolves the plain references most feeds use ("/books/1.epub",
// "covers/1.jpg?size=s") by joining texts, which is what the address parser
// answers for them, without its cost: no escapes to add, no dot segments, no
// authority, query-only or fragment reference. False leaves the rest to the
// parser.
bool TryJoinPlainReference(std::string_view base, std::string_view reference, std::string& absolute) {
    if (reference.empty() || reference.starts_with("//") || reference.front() == '?') return false;
    size_t queryStart = reference.find('?');
    if (queryStart + 1 == reference.size()) return false;  // the parser drops an empty query
    std::string_view path = reference.substr(0, queryStart);
    for (size_t i = 0; i < reference.size(); ++i) {
        char c = reference[i];
        if (!IsPlainReferenceChar(c)) return false;
        if (c == '%' && (i + 2 >= reference.size() || Text::HexDigitValue(reference[i + 1]) < 0 ||
                         Text::HexDigitValue(reference[i + 2]) < 0))
            return false;
    }
    size_t segmentStart = 0;
    while (segmentStart <= path.size()) {
        size_t segmentEnd = path.find('/', segmentStart);
        if (segmentEnd == std::string_view::npos) segmentEnd = path.size();
        std::string_view segment = path.substr(segmentStart, segmentEnd - segmentStart);
        if (segment == "." || segment == "..") return false;
        // A relative path's first segment cannot hold ':' (it would read as a scheme).
        if (segmentStart == 0 && path.front() != '/' && segment.find(':') != std::string_view::npos) return false;
        segmentStart = segmentEnd + 1;
    }
    size_t authority = base.find("://");
    if (authority == std::string_view::npos) return false;
    size_t pathStart = base.find('/', authority + 3);
    if (pathStart == std::string_view::npos) return false;
    if (reference.front() == '/') {
        absolute.assign(base.substr(0, pathStart)).append(reference);
    } else {
        std::string_view basePath = base.substr(0, base.find_first_of("?#", pathStart));
        absolute.assign(basePath.substr(0, basePath.rfind('/') + 1)).append(reference);
    }
    return true;
}

// A fresh handle holding the base address. A feed resolves all its links
// against one base, so each thread keeps the base it parsed last.
UrlHandle ParsedBase(const CurlFunctions& curl, const std::string& base) {
    struct LastBase {
        std::string text;
        UrlHandle handle;
    };
    thread_local LastBase last;
    if (!last.handle || last.text != base) {
        UrlHandle handle = NewHandle(curl, curl.curl_url());
        if (!handle ||
            curl.curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
            return NewHandle(curl, nullptr);
        last.text = base;
        last.handle = std::move(handle);
    }
    return NewHandle(curl, curl.curl_url_dup(last.handle.get()));
}

}  // namespace

bool Url::TryMake(std::string_view text, const Url* base, Url& result) {
    text = Text::Trim(text);
    if (HasControlCharacters(text)) return false;
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
    if (size_t schemeLength = SchemeLength(text)) {
        std::string scheme = Text::AsciiToLower(text.substr(0, schemeLength));
        if (!IsHierarchical(scheme)) {
            // Addresses of other schemes are kept as they are, to be refused
            // or shown, never read by the address parser, which knows only
            // addresses with a host.
            if (text.size() == schemeLength + 1) return false;
            result.absolute_ = scheme;
            for (char c : text.substr(schemeLength)) {
                if (c == ' ') result.absolute_ += "%20";
                else result.absolute_ += c;
            }
            result.scheme_ = std::move(scheme);
            result.host_.clear();
            return true;
        }
        const CurlFunctions* curl = AddressParser();
        if (!curl) return false;
        UrlHandle handle = NewHandle(*curl, curl->curl_url());
        if (!handle) return false;
        std::string owned(text);
        if (curl->curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK) return false;
        return Normalize(*curl, handle.get(), result.absolute_, result.scheme_, result.host_);
    }
    if (!base || !IsHierarchical(base->scheme_)) return false;
    if (text.empty()) {
        result = *base;
        return true;
    }
    if (TryJoinPlainReference(base->absolute_, text, result.absolute_)) {
        result.scheme_ = base->scheme_;
        result.host_ = base->host_;
        return true;
    }
    const CurlFunctions* curl = AddressParser();
    if (!curl) return false;
    UrlHandle handle = ParsedBase(*curl, base->absolute_);
    if (!handle) return false;
    std::string owned(text);
    if (curl->curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK) return false;
    if (text.starts_with("//")) return Normalize(*curl, handle.get(), result.absolute_, result.scheme_, result.host_);
    // The scheme and the (normal) host are the base's.
    CurlText url(*curl);
    if (curl->curl_url_get(handle.get(), CURLUPART_URL, &url.text, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !url.text)
        return false;
    result.absolute_ = url.text;
    result.scheme_ = base->scheme_;
    result.host_ = base->host_;
    return true;
}

Url::Url(std::string_view text) : Url(text, BaseAddress()) {}

Url::Url(std::string_view text, const std::optional<Url>& base) {
    const Url* against = base ? &*base : nullptr;
    std::string_view trimmed = Text::Trim(text);
    bool madeAlone = Text::StartsWithIgnoreAsciiCase(trimmed, "http") || Text::StartsWithIgnoreAsciiCase(trimmed, "lmr:");
    if (TryMake(text, madeAlone ? nullptr : against, *this)) return;
    // Without libcurl's parser not even the fallback reads: the caller gets
    // the loader's reason, as a request for the address would.
    Curl();
    Analytics::LogError(kErrorReadAgainstBase);
    if (TryMake(text, against, *this)) return;
    Analytics::LogError(kErrorNoAddress);
    TryMake(RegistryFallback, nullptr, *this);
}

std::optional<Url> Url::TryParse(std::string_view text, const std::optional<Url>& base) {
    Url result;
    if (!TryMake(text, base ? &*base : nullptr, result)) return std::nullopt;
    return result;
}

bool Url::IsCatalogAddress() const { return IsHierarchical(scheme_); }

std::optional<Url> Url::BaseAddress() {
    std::lock_guard lock(baseMutex);
    return baseAddress;
}

void Url::SetBaseAddress(std::optional<Url> base) {
    std::lock_guard lock(baseMutex);
    baseAddress = std::move(base);
}

std::optional<std::string> NormalizeCatalogUrl(const std::optional<std::string>& text, bool setBaseAddress) {
    if (!text || text->empty()) return std::nullopt;
    Url url(*text);
    if (setBaseAddress) Url::SetBaseAddress(url);
    return url.AbsoluteUri();
}

}  // namespace Folionix

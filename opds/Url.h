#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Folionix {

// One absolute catalog address, made from the text of a feed's href, a
// catalog source or the page. Scheme and host are lower-cased, dot segments
// removed and characters URIs do not allow escaped, so two spellings of one
// address compare equal as text. A Url always holds an address: a text that
// cannot be read as one falls back to being resolved against the base
// (error 5), and when that fails too to the registry feed's own address
// (error 6). Addresses are read by libcurl's parser, opened on first use:
// when it cannot be loaded, TryParse answers none for the texts that need it
// and the constructors throw HttpRequestException with the loader's reason.
//
// A feed names other resources with any scheme it likes; only http, https
// and the engine's own lmr scheme may ever be requested or launched
// (IsCatalogAddress). Package pictures ("ms-appx-web:") are kept for image
// links, which the page only shows.
//
// The process-wide base address (BaseAddress) is what the script's Url
// objects resolve against: the address of the feed loaded last. The engine
// itself resolves a feed's links against that feed's own address, so loads
// and probes running side by side never resolve against each other's base.
// The base is guarded by a lock; Url values are immutable and may be shared
// between threads.
class Url {
public:
    // The registry feed's address, as the fallback spells it.
    static constexpr std::string_view RegistryFallback = "lmr://OpdsSourcesRegistry/";

    // Resolved against BaseAddress().
    explicit Url(std::string_view text);
    // Resolved against base; none resolves against nothing.
    Url(std::string_view text, const std::optional<Url>& base);

    // The absolute form.
    const std::string& AbsoluteUri() const { return absolute_; }
    // The scheme, lower-cased ("http", "lmr", "javascript", ...).
    const std::string& Scheme() const { return scheme_; }
    // The host name, lower-cased; "" for an address without one.
    const std::string& Host() const { return host_; }
    // http, https or lmr: an address the engine may request or hand on.
    bool IsCatalogAddress() const;
    // "ms-appx-web:": a picture of the app package.
    bool IsPackagePicture() const { return scheme_ == "ms-appx-web"; }

    friend bool operator==(const Url& a, const Url& b) { return a.absolute_ == b.absolute_; }

    // The absolute form when the text reads as an address by itself or
    // against base; none otherwise (no error is logged).
    static std::optional<Url> TryParse(std::string_view text, const std::optional<Url>& base = std::nullopt);

    static std::optional<Url> BaseAddress();
    static void SetBaseAddress(std::optional<Url> base);

private:
    Url() = default;
    static bool TryMake(std::string_view text, const Url* base, Url& result);

    std::string absolute_;
    std::string scheme_;
    std::string host_;
};

// The address text made absolute through Url (against BaseAddress); none and
// "" give none. With setBaseAddress the result becomes the new BaseAddress.
std::optional<std::string> NormalizeCatalogUrl(const std::optional<std::string>& text, bool setBaseAddress);

}  // namespace Folionix

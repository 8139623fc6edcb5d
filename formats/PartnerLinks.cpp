#include "formats/PartnerLinks.h"

#include <algorithm>

#include "foundation/Settings.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view kDomainSetting = "partner_domain";
constexpr std::string_view kIdSetting = "partner_id";
constexpr std::string_view kParameter = "lfrom=";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The host of an http or https address (without user and port) and where
// its authority ends; false for any other address.
bool FindHost(std::string_view url, size_t& authorityEnd, std::string_view& host) {
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    std::string_view scheme = url.substr(0, schemeEnd);
    if (!Text::EqualsIgnoreAsciiCase(scheme, "http") && !Text::EqualsIgnoreAsciiCase(scheme, "https")) return false;
    size_t start = schemeEnd + 3;
    authorityEnd = url.find_first_of("/?#", start);
    if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
    std::string_view authority = url.substr(start, authorityEnd - start);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return true;
}

bool BelongsToDomain(std::string_view host, std::string_view domain) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (Text::EqualsIgnoreAsciiCase(host, domain)) return true;
    return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
           Text::EndsWithIgnoreAsciiCase(host, domain);
}

}  // namespace

std::string AddPartnerParameter(std::string_view url) {
    std::string domain = Settings::GetString(kDomainSetting, Settings::None);
    std::string id = Settings::GetString(kIdSetting, Settings::None);
    while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    // An identifier that is not all digits would put its text into every
    // link of the book; it counts as no setting.
    if (domain.empty() || id.empty() || !std::all_of(id.begin(), id.end(), IsDigit)) return std::string(url);

    size_t authorityEnd = 0;
    std::string_view host;
    if (!FindHost(url, authorityEnd, host) || !BelongsToDomain(host, domain)) return std::string(url);

    // Only the query is looked at: an "lfrom=" in the path or the fragment
    // is some other text, and the parameter goes before a fragment.
    size_t fragment = url.find('#', authorityEnd);
    if (fragment == std::string_view::npos) fragment = url.size();
    size_t question = url.find('?', authorityEnd);
    if (question != std::string_view::npos && question > fragment) question = std::string_view::npos;

    std::string result(url);
    if (question != std::string_view::npos) {
        std::string_view query = url.substr(question + 1, fragment - question - 1);
        for (size_t at = query.find(kParameter); at != std::string_view::npos; at = query.find(kParameter, at + 1)) {
            if (at != 0 && query[at - 1] != '&') continue;
            size_t digits = question + 1 + at + kParameter.size();
            size_t end = digits;
            while (end < fragment && IsDigit(url[end])) ++end;
            result.replace(digits, end - digits, id);
            return result;
        }
        std::string parameter = query.empty() || query.back() == '&' ? "" : "&";
        parameter += kParameter;
        parameter += id;
        result.insert(fragment, parameter);
        return result;
    }
    result.insert(fragment, "?" + std::string(kParameter) + id);
    return result;
}

}  // namespace Folionix

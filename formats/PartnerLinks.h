#pragma once

#include <string>
#include <string_view>

namespace Folionix {

// The address with the partner parameter "lfrom" added or replaced when it
// belongs to the partner store; unchanged otherwise, and always unchanged
// while the settings "partner_domain" and "partner_id" are not both set.
std::string AddPartnerParameter(std::string_view url);

}  // namespace Folionix

#pragma once

#include <optional>
#include <string_view>

#include "platform/DateTime.h"

namespace Folionix {

// Reads a date written by a book or a manifest, independent of the user's
// culture: the year first, then month and day, separated by "-", "/" or ".";
// optionally a time of day after "T" or a blank ("H:mm", "H:mm:ss", with
// a fraction of a second), and optionally a zone ("Z", "+hh:mm", "-hhmm"),
// which is dropped so that the wall time stays as written. Blanks around the
// text are ignored. None for any other text and for a field outside the
// calendar (month 13, day 32, hour 24).
std::optional<DateTime> ParseGeneralDate(std::string_view text);

}  // namespace Folionix

#pragma once

#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace Folionix {

// What the cloud drive asks of the names and times a client sends.

// The name under which the drive stores a file the device names so. The
// drive refuses " * : < > ? / \ | and control characters, a leading or
// trailing space, a trailing dot and the reserved device names; each such
// character (or the whole reserved name, by a leading "_") is replaced, so
// that every device maps one local name to the same drive name. A name the
// drive takes is answered as it is.
std::string DriveFileName(std::string_view localName);

// "2014-11-01T12:00:00.000Z": a UTC time as the drive reads it.
std::string FormatGraphTime(DateTime utc);

}  // namespace Folionix

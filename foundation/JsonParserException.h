#pragma once

#include <stdexcept>
#include <string>

namespace Folionix {

// A malformed JSON text. The message is one of the reader's fixed texts; the
// loader of a file treats the whole file as unreadable.
class JsonParserException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Folionix

#pragma once

#include <stdexcept>
#include <string>

namespace Folionix {

// A book whose format the engine does not recognise or cannot convert: the
// import reports it as "library_unknownFormat". Hostile or damaged files end
// here too when a reader meets a structure it cannot use (an offset out of
// range, a limit passed), so that no malformed book crashes the engine.
class BookFormatException : public std::runtime_error {
public:
    explicit BookFormatException(const std::string& message) : std::runtime_error(message) {}
};

// A book protected by digital rights management: "library_bookIsEncrypted".
class BookEncryptedException : public std::runtime_error {
public:
    explicit BookEncryptedException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace Folionix

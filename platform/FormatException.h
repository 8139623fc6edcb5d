#pragma once

#include <stdexcept>

namespace Folionix {

// A text that should hold a number, a date or another fixed form and does
// not: the platform's format error, kept apart from an argument refused for
// its meaning (std::invalid_argument).
class FormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Folionix

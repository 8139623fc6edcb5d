#pragma once

#include "foundation/JsonParser.h"

// The kind of the value at the parser, told by its first character, for the
// readers of the card JSON and the manifest: they pass over a member whose
// value is of another kind than the member expects instead of failing on it.
namespace Folionix::JsonValueKinds {

// A string or null (which reads as none).
inline bool AtString(const JsonParser& parser) { return parser.Current() == '"' || parser.Current() == 'n'; }
inline bool AtArray(const JsonParser& parser) { return parser.Current() == '['; }
inline bool AtObject(const JsonParser& parser) { return parser.Current() == '{'; }
inline bool AtNumber(const JsonParser& parser) {
    char32_t c = parser.Current();
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}
// A quoted date text or a millisecond count.
inline bool AtDate(const JsonParser& parser) { return parser.Current() == '"' || AtNumber(parser); }
inline bool AtBoolean(const JsonParser& parser) { return parser.Current() == 't' || parser.Current() == 'f'; }

}  // namespace Folionix::JsonValueKinds

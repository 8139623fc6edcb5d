#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace Folionix {

// Localized messages and HTML templates. Texts come from the app's resource
// map (ResourceLoader::GetForViewIndependentUse()); a key the map does not
// hold gives "". Thread-safe.

// The key's text with its numbered placeholders filled: arguments[i] replaces
// the first "{i}" of the text; later occurrences stay as they are, and an
// argument without a placeholder is ignored. Placeholders are found in the
// text as it comes from the map, so an argument that itself holds "{1}" (a
// book title, say) is inserted as it is and never filled in its turn.
std::string GetResourceString(std::string_view key);
std::string GetResourceString(std::string_view key, std::span<const std::string> arguments);
std::string GetResourceString(std::string_view key, std::initializer_list<std::string_view> arguments);

// Fills a placeholder text the way GetResourceString fills a resource text.
std::string FillPlaceholders(std::string_view text, std::span<const std::string_view> arguments);

// Appends the template to builder. "{name}" is replaced by the value paired
// with the name in namesAndValues (name 1, value 1, name 2, value 2, ...; the
// first pair with that name wins, a last name without a value is no pair);
// "{{key}}" by the key's resource text. Values are inserted as they are:
// whoever passes text from books, feeds or the user escapes it first
// (foundation/Escaping.h). Throws std::invalid_argument with the message
// "Argument '<name>' not found in the list of arguments" for a name without a
// pair, and for a '{' that no '}' follows; what was appended before stays.
void AppendTemplate(std::string& builder, std::string_view templateText, std::span<const std::string> namesAndValues);
void AppendTemplate(std::string& builder, std::string_view templateText,
                    std::initializer_list<std::string_view> namesAndValues);
void AppendTemplate(std::string& builder, std::string_view templateText,
                    std::span<const std::string_view> namesAndValues);

}  // namespace Folionix

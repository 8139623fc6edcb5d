/*
 * Turns resource keys and templates into finished texts, with two kinds of placeholder: Fill
 * handles numbered ones such as "{0}", Append handles "{name}" and "{{key}}". The public functions
 * are thin wrappers that differ in the argument container they accept, and both fillers are
 * templates for that reason. Resource texts come in through LookUp alone. Nothing is kept between
 * calls; Append writes straight into the caller's string, while Fill returns a new one.
 */
#include "foundation/Resources.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/ResourceLoader.h"

namespace Folionix {

namespace {

std::string LookUp(std::string_view key) { return ResourceLoader::GetForViewIndependentUse()->GetString(key); }

// Works in three steps: find the first position of each placeholder, sort the finds by position,
// then copy the text around them. For "{1} of {0}" with "9" and "3" the finds are at 7 and 0;
// sorted, they give "3 of 9".
template <typename Arguments>
std::string Fill(std::string_view text, const Arguments& arguments) {
    // Every placeholder is looked for in the original text and all are
    // replaced in one pass, so no argument's text is searched again. Two
    // placeholders cannot overlap: each starts with '{' and holds only digits.
    struct Replacement {
        size_t position;
        size_t length;
        // Points into the caller's argument, which has to live until the result is built.
        std::string_view value;
    };
    std::vector<Replacement> replacements;
    size_t index = 0;
    for (const auto& argument : arguments) {
        std::string placeholder = "{" + std::to_string(index++) + "}";
        size_t position = text.find(placeholder);
        if (position != std::string_view::npos)
            replacements.push_back({position, placeholder.size(), std::string_view(argument)});
    }
    if (replacements.empty()) return std::string(text);
    // The finds come in argument order, but the copy loop needs rising positions: a smaller one
    // after a larger would make position - copied wrap around.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.position < b.position; });
    std::string result;
    size_t copied = 0;
    for (const auto& replacement : replacements) {
        result.append(text, copied, replacement.position - copied);
        result.append(replacement.value);
        copied = replacement.position + replacement.length;
    }
    result.append(text, copied);
    return result;
}

template <typename Pairs>
void Append(std::string& builder, std::string_view templateText, const Pairs& pairs) {
    // Writing the bound as i + 1 < count, not i < count - 1, keeps an empty list from wrapping
    // around. With three entries only index 0 is tried as a name.
    auto valueOf = [&](std::string_view name) -> std::string_view {
        size_t count = pairs.size();
        // Goes through begin() because an initializer_list has no subscript operator.
        auto at = [&](size_t i) { return std::string_view(*(pairs.begin() + i)); };
        for (size_t i = 0; i + 1 < count; i += 2)
            if (at(i) == name) return at(i + 1);
        throw std::invalid_argument("Argument '" + std::string(name) + "' not found in the list of arguments");
    };
    auto missingBrace = [&](size_t open) {
        return std::invalid_argument("The '{' at offset " + std::to_string(open) +
                                     " of the template has no '}' after it");
    };

    size_t position = 0;
    while (position < templateText.size()) {
        size_t open = templateText.find('{', position);
        if (open == std::string_view::npos) break;
        builder.append(templateText, position, open - position);
        if (open + 1 < templateText.size() && templateText[open + 1] == '{') {
            size_t close = templateText.find('}', open + 2);
            if (close == std::string_view::npos) throw missingBrace(open);
            // For "{{a}}" at offset 0, close is 3, the key is the one character at 2, and reading
            // goes on at 5. The resource text is appended without being scanned for placeholders
            // of its own.
            builder += LookUp(templateText.substr(open + 2, close - open - 2));
            // The second closing brace is skipped without being looked at.
            position = std::min(close + 2, templateText.size());
        } else {
            size_t close = templateText.find('}', open + 1);
            if (close == std::string_view::npos) throw missingBrace(open);
            builder += valueOf(templateText.substr(open + 1, close - open - 1));
            position = close + 1;
        }
    }
    if (position < templateText.size()) builder.append(templateText, position);
}

}  // namespace

std::string FillPlaceholders(std::string_view text, std::span<const std::string_view> arguments) {
    return Fill(text, arguments);
}

std::string GetResourceString(std::string_view key) { return LookUp(key); }

std::string GetResourceString(std::string_view key, std::span<const std::string> arguments) {
    // The temporary string from LookUp lives until the end of this full expression, so the view
    // Fill takes of it stays valid.
    return Fill(LookUp(key), arguments);
}

std::string GetResourceString(std::string_view key, std::initializer_list<std::string_view> arguments) {
    return Fill(LookUp(key), arguments);
}

void AppendTemplate(std::string& builder, std::string_view templateText, std::span<const std::string> namesAndValues) {
    Append(builder, templateText, namesAndValues);
}

void AppendTemplate(std::string& builder, std::string_view templateText,
                    std::initializer_list<std::string_view> namesAndValues) {
    Append(builder, templateText, namesAndValues);
}

void AppendTemplate(std::string& builder, std::string_view templateText,
                    std::span<const std::string_view> namesAndValues) {
    Append(builder, templateText, namesAndValues);
}

}  // namespace Folionix

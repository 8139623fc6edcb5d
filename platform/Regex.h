#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Folionix {

class RegexMatcher;

// A compiled regular expression (PCRE2, compiled to machine code where the
// platform allows). Matching walks bytes: the engine's texts are UTF-8 and
// its patterns ASCII, so byte matching finds what character matching would,
// and a malformed sequence in a book's text cannot make a match fail.
// Matching does not recurse on the text, so megabyte texts are safe.
//
// Immutable after construction: one expression may be used from several
// threads at once.
class Regex {
public:
    enum Flags : unsigned { None = 0, IgnoreCase = 1 };

    // The captures of one match: group 0 is the whole match.
    class Match {
    public:
        // Byte offsets of group i in the text; none when the group took no part.
        std::optional<std::pair<size_t, size_t>> Group(size_t i) const;
        // The text of group i; empty when the group took no part.
        std::string_view GroupText(size_t i) const;
        size_t Start() const { return groups_[0].first; }
        size_t End() const { return groups_[0].second; }
        size_t GroupCount() const { return groups_.size(); }

    private:
        friend class RegexMatcher;
        std::string_view text_;
        std::vector<std::pair<size_t, size_t>> groups_;
    };

    // std::invalid_argument with the compiler's message for a bad pattern.
    explicit Regex(std::string_view pattern, unsigned flags = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // The first match at or after byte offset from; none without one.
    std::optional<Match> Search(std::string_view text, size_t from = 0) const;
    // Calls visit for every match, left to right, matches never overlapping;
    // an empty match moves on by one byte.
    void ForEach(std::string_view text, const std::function<void(const Match&)>& visit) const;
    // The text with every match replaced by what make answers for it.
    std::string Replace(std::string_view text, const std::function<std::string(const Match&)>& make) const;
    // The text with every match replaced by the replacement, in which $1 to
    // $9 stand for the groups (an unset group for nothing) and $$ for $.
    std::string Replace(std::string_view text, std::string_view replacement) const;
    // The text cut at the matches, the matched text of each kept as a piece
    // of its own between the pieces around it (empty pieces are kept too).
    std::vector<std::string_view> SplitKeepingMatches(std::string_view text) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace Folionix

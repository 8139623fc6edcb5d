/*
 * Wraps PCRE2 for searching, replacing and splitting text. The constructor compiles a pattern
 * once, to machine code too where that works; a search or walk then builds a RegexMatcher with its
 * own matching state, so const calls share just the compiled pattern. Find is the one place that
 * runs a match and fills a Match. Search calls it once, ForEach repeats it along the text, and
 * both Replace forms and the split are built on ForEach.
 */
#include "platform/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace Folionix {

namespace {

// Room for the machine code's backtracking: it grows on demand, and this cap
// keeps a pathological pattern from taking the process's memory.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 8 * 1024 * 1024;

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative answer means that PCRE2 does not know the code or the text did not fit, so the
    // bare number is reported.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct Regex::Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;
    ~Compiled() { pcre2_code_free(code); }
};

// The per-call matching state: match data and, for machine code, a stack.
class RegexMatcher {
public:
    explicit RegexMatcher(const pcre2_code* code, bool jit) : code_(code) {
        // Sized from the pattern, so there is a pair of offsets for each group and Find never runs
        // short of room for them.
        data_ = pcre2_match_data_create_from_pattern(code, nullptr);
        context_ = pcre2_match_context_create(nullptr);
        if (jit) {
            stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
            pcre2_jit_stack_assign(context_, nullptr, stack_);
        }
        if (!data_ || !context_) throw std::bad_alloc();
    }
    ~RegexMatcher() {
        pcre2_match_data_free(data_);
        pcre2_match_context_free(context_);
        if (stack_) pcre2_jit_stack_free(stack_);
    }
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // Fills match and answers true at the first match at or after from.
    bool Find(std::string_view text, size_t from, Regex::Match& match, uint32_t options = 0);

private:
    friend class Regex;
    const pcre2_code* code_;
    pcre2_match_data* data_ = nullptr;
    pcre2_match_context* context_ = nullptr;
    pcre2_jit_stack* stack_ = nullptr;
};

std::optional<std::pair<size_t, size_t>> Regex::Match::Group(size_t i) const {
    // A group that took no part in the match holds PCRE2_UNSET and answers none, as does an index
    // the pattern does not have.
    if (i >= groups_.size() || groups_[i].first == PCRE2_UNSET) return std::nullopt;
    return groups_[i];
}

// An absent group and one that matched nothing both read as empty here; Group tells them apart.
std::string_view Regex::Match::GroupText(size_t i) const {
    auto group = Group(i);
    if (!group) return {};
    return text_.substr(group->first, group->second - group->first);
}

Regex::Regex(std::string_view pattern, unsigned flags) : compiled_(std::make_unique<Compiled>()) {
    uint32_t options = 0;
    if (flags & IgnoreCase) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                    &offset, nullptr);
    if (!compiled_->code)
        throw std::invalid_argument("Regular expression error at " + std::to_string(offset) + ": " + ErrorText(error));
    // A failure here is no error: pcre2_match then interprets the compiled pattern instead.
    compiled_->jit = pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE) == 0;
}

// Defined here because destroying or moving the owning pointer needs the complete Compiled type. A
// moved-from Regex holds no pattern and can only be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool RegexMatcher::Find(std::string_view text, size_t from, Regex::Match& match, uint32_t options) {
    // A start equal to the size is allowed, since an empty match can sit at the very end. Beyond
    // that PCRE2 would report a bad offset, which would throw below.
    if (from > text.size()) return false;
    // The whole text goes in with a start offset, not a cut-off tail, so that ^ and look-behind
    // still see what stands before from.
    const int result = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, options,
                                   data_, context_);
    if (result == PCRE2_ERROR_NOMATCH) return false;
    if (result < 0) throw std::runtime_error("Regular expression matching failed: " + ErrorText(result));
    const uint32_t pairs = pcre2_get_ovector_count(data_);
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data_);
    match.text_ = text;
    match.groups_.resize(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        match.groups_[i] = {vector[2 * i], vector[2 * i + 1]};
        // The result is the highest group that matched plus one. For (a)|(b) on "a" there are 3
        // pairs and the result is 2, so group 2 is marked unset.
        if (i >= static_cast<uint32_t>(result)) match.groups_[i] = {PCRE2_UNSET, PCRE2_UNSET};
    }
    return true;
}

std::optional<Regex::Match> Regex::Search(std::string_view text, size_t from) const {
    RegexMatcher matcher(compiled_->code, compiled_->jit);
    Match match;
    if (!matcher.Find(text, from, match)) return std::nullopt;
    return match;
}

void Regex::ForEach(std::string_view text, const std::function<void(const Match&)>& visit) const {
    RegexMatcher matcher(compiled_->code, compiled_->jit);
    Match match;
    size_t from = 0;
    while (from <= text.size() && matcher.Find(text, from, match)) {
        visit(match);
        // An empty match moves on by one byte, or the same spot would be found for ever. With a*
        // on "baa" the matches are 0-0, 1-3 and 3-3; then from becomes 4 and the loop ends. The
        // Match is reused, so visit must not keep a reference to it.
        from = match.End() > match.Start() ? match.End() : match.End() + 1;
    }
}

std::string Regex::Replace(std::string_view text, const std::function<std::string(const Match&)>& make) const {
    std::string result;
    size_t copied = 0;
    ForEach(text, [&](const Match& match) {
        if (result.empty()) result.reserve(text.size());
        result.append(text.substr(copied, match.Start() - copied));
        result += make(match);
        copied = match.End();
    });
    // Nothing was matched, or only an empty match at the start was replaced by nothing; either way
    // the text is unchanged.
    if (copied == 0 && result.empty()) return std::string(text);
    result.append(text.substr(copied));
    return result;
}

std::string Regex::Replace(std::string_view text, std::string_view replacement) const {
    return Replace(text, [replacement](const Match& match) {
        std::string out;
        out.reserve(replacement.size());
        for (size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            if (c == '$' && i + 1 < replacement.size()) {
                const char next = replacement[i + 1];
                if (next == '$') {
                    out += '$';
                    ++i;
                    continue;
                }
                // Only one digit is read, so "$12" is group 1 followed by "2". A "$" at the end or
                // before another character stays as it is.
                if (next >= '0' && next <= '9') {
                    out.append(match.GroupText(static_cast<size_t>(next - '0')));
                    ++i;
                    continue;
                }
            }
            out += c;
        }
        return out;
    });
}

std::vector<std::string_view> Regex::SplitKeepingMatches(std::string_view text) const {
    std::vector<std::string_view> pieces;
    size_t copied = 0;
    ForEach(text, [&](const Match& match) {
        // Gaps and matches alternate, so matches have the odd indexes: "," on ",a" gives "", ","
        // and "a". The gap is pushed even when empty to keep that order. The pieces are views, so
        // the text's storage must outlive them.
        pieces.push_back(text.substr(copied, match.Start() - copied));
        pieces.push_back(text.substr(match.Start(), match.End() - match.Start()));
        copied = match.End();
    });
    pieces.push_back(text.substr(copied));
    return pieces;
}

}  // namespace Folionix

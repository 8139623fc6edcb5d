/*
 * Turns the JSON answer of the statistics endpoint into a RemoteConfiguration and holds the one
 * shared LmzNews that native code and scripts read. Parse fills a fresh instance no other thread
 * can see and leaves it unpublished; making it current is a separate SetCurrent call. Current
 * hands out shared ownership, so the instance a reader took stays alive after a later swap.
 */
#include "foundation/LmzNews.h"

#include <charconv>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "foundation/JsonParser.h"
#include "platform/Text.h"
#include "platform/script/ScriptRegistry.h"

namespace Folionix {

namespace {

std::mutex currentMutex;
std::shared_ptr<LmzNews> current;

// A decimal integer with an optional sign and nothing else.
int64_t ParseVersionPart(std::string_view text) {
    text = Text::Trim(text);
    // from_chars accepts a leading '-' but not a '+', so the plus has to go first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test rejects trailing characters: for "12a" from_chars succeeds with 12 and stops at
    // the a. A number too large for int64_t is caught through error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("The configuration's version is not four numbers");
    return value;
}

}  // namespace

std::shared_ptr<LmzNews> LmzNews::Create() {
    auto news = std::make_shared<LmzNews>();
    SetCurrent(news);
    return news;
}

std::shared_ptr<LmzNews> LmzNews::Current() {
    std::lock_guard lock(currentMutex);
    return current;
}

// A null pointer is accepted and leaves no current configuration.
void LmzNews::SetCurrent(std::shared_ptr<LmzNews> news) {
    std::shared_ptr<LmzNews> previous;
    {
        std::lock_guard lock(currentMutex);
        previous = std::exchange(current, std::move(news));
    }
    // previous is released here, outside the lock.
}

// A repeated number key overwrites the earlier value. When a read throws, the half-filled result
// is destroyed with the call, so nothing partial gets out.
RemoteConfiguration RemoteConfiguration::Parse(std::string_view body) {
    RemoteConfiguration result;
    auto news = std::make_shared<LmzNews>();
    JsonParser parser(body);
    if (parser.ReadObjectStart()) {
        do {
            auto key = parser.ReadKey();
            if (!key) {
                parser.SkipValue();
            } else if (*key == "rfd") {
                news->rfd_ = parser.ReadInteger();
            } else if (*key == "td") {
                news->td_ = parser.ReadInteger();
            } else if (*key == "lc") {
                news->lc_ = parser.ReadInteger();
            } else if (*key == "mm") {
                news->mm_ = parser.ReadInteger();
            } else if (*key == "i") {
                news->i_ = parser.ReadInteger();
            } else if (*key == "rf") {
                news->rf_ = parser.ReadInteger();
            } else if (*key == "minmode") {
                result.minimumModeTime = parser.ReadInteger();
            } else if (*key == "pause") {
                result.pauseThreshold = parser.ReadInteger();
            } else if (*key == "Version") {
                auto version = parser.ReadString();
                // In a do-while loop, continue jumps to the ReadNextMember test, so the parser
                // still moves on to the next member.
                if (!version) continue;
                std::vector<std::string_view> parts;
                std::string_view rest = *version;
                for (;;) {
                    size_t dot = rest.find('.');
                    parts.push_back(rest.substr(0, dot));
                    if (dot == std::string_view::npos) break;
                    rest.remove_prefix(dot + 1);
                }
                if (parts.size() != 4) continue;  // other forms are not ours to read
                for (size_t i = 0; i < 4; ++i) news->version_[i] = ParseVersionPart(parts[i]);
            } else if (*key == "nostat") {
                // Anything but an array is skipped whole instead of failing the answer, and
                // excludedCodes stays unset.
                if (parser.Current() != U'[') {
                    parser.SkipValue();
                    continue;
                }
                std::vector<std::string> codes;
                parser.ReadStringList(codes);
                if (!codes.empty()) result.excludedCodes = std::move(codes);
            } else {
                parser.SkipValue();
            }
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    result.news = std::move(news);
    return result;
}

// ---- Script registration

namespace {

[[maybe_unused]] const bool registered = RegisterScriptClass<LmzNews>("LmzNews", [](ScriptClassBuilder<LmzNews>& c) {
    c.Factory(&LmzNews::Create);
    c.StaticProperty("current", &LmzNews::Current);
    c.Property("versionPart1", &LmzNews::VersionPart1);
    c.Property("versionPart2", &LmzNews::VersionPart2);
    c.Property("versionPart3", &LmzNews::VersionPart3);
    c.Property("versionPart4", &LmzNews::VersionPart4);
    c.Property("td", &LmzNews::Td);
    c.Property("lc", &LmzNews::Lc);
    c.Property("mm", &LmzNews::Mm);
    c.Property("i", &LmzNews::I);
    c.Property("rf", &LmzNews::Rf);
    c.Property("rfd", &LmzNews::Rfd);
});

}  // namespace

}  // namespace Folionix

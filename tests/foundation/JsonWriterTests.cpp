/*
 * Checks JsonWriter mostly by comparing its complete output with expected JSON text; two tests
 * also feed that text to JsonParser to see that the value survives the trip. The writer places
 * commas between object members itself, while array elements need a WriteItemSeparator call before
 * each value. Strings are escaped as they are written, and dates become integer milliseconds.
 * Calls that do not fit the currently open object or array are expected to throw std::logic_error.
 * The tests share no state, since each builds its own writers.
 */
#include "foundation/JsonWriter.h"

#include "foundation/JsonParser.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>

namespace Folionix {
namespace {

TEST(JsonWriterTest, PutsCommasOnlyBetweenMembersAndElements) {
    JsonWriter writer;
    writer.WriteObjectStart();
    writer.WriteKey("a");
    writer.WriteString("x</y");
    writer.WriteKey("b");
    writer.WriteArrayStart();
    for (const char* text : {"1", "2", "3"}) {
        // Called before the first element too, where it must write nothing: three calls here yield
        // two commas.
        writer.WriteItemSeparator();
        writer.WriteString(text);
    }
    writer.WriteArrayEnd();
    writer.WriteKey("e");
    // An empty object followed by another key shows that closing a child returns to the parent's
    // comma state: the output has "e":{},"f" with one comma, not none or two.
    writer.WriteObjectStart();
    writer.WriteObjectEnd();
    writer.WriteKey("f");
    writer.WriteArrayStart();
    writer.WriteArrayEnd();
    writer.WriteKey("p");
    writer.WriteInteger(-42);
    writer.WriteKey("iu");
    writer.WriteRaw("true");
    writer.WriteObjectEnd();
    EXPECT_EQ(writer.Text(), R"({"a":"x<\/y","b":["1","2","3"],"e":{},"f":[],"p":-42,"iu":true})");
}

TEST(JsonWriterTest, AppendsToTheCallersText) {
    std::string output = "prefix ";
    JsonWriter writer(output);
    writer.WriteArrayStart();
    writer.WriteItemSeparator();
    // The smallest int64_t has no positive counterpart, so a conversion that negates first and
    // prints the digits afterwards would overflow here.
    writer.WriteInteger(std::numeric_limits<int64_t>::min());
    writer.WriteArrayEnd();
    EXPECT_EQ(output, "prefix [-9223372036854775808]");
    // Comparing addresses proves that the writer works directly in the caller's string rather than
    // in a copy, so that string has to outlive the writer.
    EXPECT_EQ(&writer.Text(), &output);
}

TEST(JsonWriterTest, EscapesWhatJsonRequiresAndNothingElse) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"\"\\\t\x01\x1F", R"("\"\\\t\u0001\u001f")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"a/b", R"("a/b")"},
        {"/start", R"("/start")"},
        {"</p>", R"("<\/p>")"},
        {"<</", R"("<<\/")"},
        {"\x7F Война 😀 \xEF\xBF\xBF", "\"\x7F Война 😀 \xEF\xBF\xBF\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        JsonWriter writer;
        writer.WriteString(c.text);
        EXPECT_EQ(writer.Text(), c.expected) << c.text;
    }
}

// Long plain texts are passed over several bytes at a time: every byte
// value, at every position of such a stretch and next to a '<' or not, is
// escaped as it would be alone.
TEST(JsonWriterTest, EscapesEachByteWhereverItStandsInALongText) {
    // Reference escaper that handles one byte at a time and looks back a single byte for the '<'
    // rule. The unsigned cast matters: with a signed char, bytes from 0x80 up would be negative,
    // pass the c < 0x20 test and be wrongly escaped.
    auto escapedAlone = [](const std::string& text, size_t i) -> std::string {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '/': return i > 0 && text[i - 1] == '<' ? "\\/" : "/";
        default: break;
        }
        if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            return escape;
        }
        return std::string(1, static_cast<char>(c));
    };
    const std::string filler = "Война and peace, a long plain run";
    for (int byte = 0; byte < 256; ++byte) {
        for (size_t position = 0; position < filler.size(); ++position) {
            for (const bool afterAngle : {false, true}) {
                std::string text = filler;
                text[position] = static_cast<char>(byte);
                // Position 0 has no byte before it, so both rounds of the inner loop test the same
                // text there.
                if (afterAngle && position > 0) text[position - 1] = '<';
                std::string expected = "\"";
                // The whole text is escaped again rather than just the replaced byte, so damage to
                // neighbouring bytes shows up as well. Overwriting a byte of the Cyrillic word
                // leaves invalid UTF-8, which is expected to pass through as it is.
                for (size_t i = 0; i < text.size(); ++i) expected += escapedAlone(text, i);
                expected += '"';
                JsonWriter writer;
                writer.WriteString(text);
                ASSERT_EQ(writer.Text(), expected) << "byte " << byte << " at " << position;
            }
        }
    }
}

TEST(JsonWriterTest, WrittenStringsReadBackUnchanged) {
    std::string every;
    // Starts at 1, so the zero byte is not part of this round trip. The "</script>" added below
    // brings in a slash that is written escaped and must come back bare.
    for (int c = 1; c < 0x80; ++c) every += static_cast<char>(c);
    every += "</script> Жук 戦 \xF0\x9F\x98\x80 end";
    JsonWriter writer;
    writer.WriteArrayStart();
    writer.WriteItemSeparator();
    writer.WriteString(every);
    writer.WriteArrayEnd();
    JsonParser parser(writer.Text());
    std::optional<std::vector<std::string>> read = parser.ReadStringArray();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    // The reader trims: the leading control characters U+0009..U+000D are white space.
    EXPECT_EQ(read->front(), std::string(Text::Trim(every)));
}

TEST(JsonWriterTest, DatesAreWholeMillisecondsSinceTheEpoch) {
    // The wall clock time that maps to 0 lies eight hours behind UTC. The same shift applies to
    // the other rows: 12:00:30 on 1 November 2014 is written as 1414872030000, which is 20:00:30
    // UTC.
    const DateTime epoch(1969, 12, 31, 16, 0, 0);
    struct Case {
        DateTime date;
        const char* expected;
        // Differs from the date written when that has a fraction of a millisecond: 15'000 ticks of
        // 100 ns are 1.5 ms, written as 1 and read back as 1 ms.
        DateTime readBack;
    };
    const Case cases[] = {
        {epoch, R"({"d":0})", epoch},
        {epoch + TimeSpan(15'000), R"({"d":1})", epoch + std::chrono::milliseconds(1)},
        // Cut toward zero, so toward the epoch for a date before it.
        {epoch - TimeSpan(15'000), R"({"d":-1})", epoch - std::chrono::milliseconds(1)},
        {epoch - std::chrono::hours(24), R"({"d":-86400000})", epoch - std::chrono::hours(24)},
        {DateTime(2014, 11, 1, 12, 0, 30), R"({"d":1414872030000})", DateTime(2014, 11, 1, 12, 0, 30)},
        {DateTime(), R"({"d":-62135568000000})", DateTime()},
    };
    for (const Case& c : cases) {
        JsonWriter writer;
        writer.WriteObjectStart();
        writer.WriteDateMember("d", c.date);
        writer.WriteObjectEnd();
        EXPECT_EQ(writer.Text(), c.expected);
        JsonParser parser(writer.Text());
        parser.ReadObjectStart();
        parser.ReadKey();
        EXPECT_EQ(parser.ReadDate(), c.readBack) << c.expected;
    }
}

// An empty vector and an empty optional both leave out the key as well as the value. "G" therefore
// comes first in the object and must have no comma before it.
TEST(JsonWriterTest, ValuesPropertyWritesNothingForNoValues) {
    JsonWriter writer;
    writer.WriteObjectStart();
    writer.WriteValuesProperty("A", std::vector<SValue>{});
    writer.WriteValuesProperty("C", std::optional<std::vector<SValue>>{});
    writer.WriteValuesProperty("G", std::vector<SValue>{{"sf"}, {"a\"b"}});
    writer.WriteValuesProperty("K", std::optional<std::vector<SValue>>{{{"x"}}});
    writer.WriteObjectEnd();
    EXPECT_EQ(writer.Text(), R"({"G":["sf","a\"b"],"K":["x"]})");
}

TEST(JsonWriterTest, UnbalancedUseIsALogicError) {
    const std::function<void(JsonWriter&)> misuses[] = {
        [](JsonWriter& w) { w.WriteObjectEnd(); },
        [](JsonWriter& w) { w.WriteArrayEnd(); },
        [](JsonWriter& w) { w.WriteKey("a"); },
        [](JsonWriter& w) { w.WriteItemSeparator(); },
        [](JsonWriter& w) { w.WriteDateMember("d", DateTime()); },
        [](JsonWriter& w) {
            w.WriteArrayStart();
            w.WriteArrayEnd();
            w.WriteArrayEnd();
        },
    };
    for (const auto& misuse : misuses) {
        // A new writer for each misuse, so that no call is judged by what an earlier one left
        // open.
        JsonWriter writer;
        EXPECT_THROW(misuse(writer), std::logic_error);
    }
}

}  // namespace
}  // namespace Folionix

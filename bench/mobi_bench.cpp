// The Mobipocket side of the import benchmark (bench/mobi_bench.sh):
//   mobi_bench make-palmdoc OUT MEGABYTES    writes a PalmDOC-compressed book
//   mobi_bench make-huffcdic BOOK OUT MEGABYTES
//                                            repeats the text records of a HUFF/CDIC
//                                            book (with its tables) to that size
//   mobi_bench text BOOK OUT                 decompresses a book's text into OUT
// The generated books are compressed by our own small compressors.
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/mobi/IInflator.h"
#include "formats/mobi/MobiHeader.h"
#include "formats/mobi/SectionCollection.h"
#include "tests/formats/mobi/MobiTestBooks.h"

using namespace Folionix;

namespace {

// The list is built on the first call and shared after that, so GeneratedText can ask for it twice
// per word without copying. Many entries carry their own space or line break, so they join into
// text with no separator.
const std::vector<std::string>& Words() {
    static const std::vector<std::string> words = {
        "the ",  "and ",    "of ",    "a ",      "reader ", "book ",  "page ",    "chapter ", "<p>", "</p>\n",
        "light", "dark ",   "river ", "window ", "quiet ",  "stone ", "morning ", "letter ",   "she ", "he ",
        "was ",  "which ",  "would ", "there ",  "never ",  "again ", "little ",  "house ",    ", ",   ". "};
    return words;
}

// The generator has a fixed seed, so a given size gives the same text on every run and timings can
// be compared. About one step in 400 also starts a numbered chapter. The size must be at least 14,
// the length of the closing tags.
std::string GeneratedText(size_t size) {
    std::mt19937 random(42);
    std::string text = "<html><head><title>Generated</title></head><body>";
    int chapter = 0;
    while (text.size() < size) {
        if (random() % 400 == 0) text += "<mbp:pagebreak/><h2>Chapter " + std::to_string(++chapter) + "</h2>\n";
        text += Words()[random() % Words().size()];
    }
    // The loop can overshoot by a word or a heading. Cutting to size - 14 leaves room for the 14
    // characters of the closing tags, so the result is exactly size bytes.
    text.resize(size - 14);
    return text + "</body></html>";
}

// Greedy PalmDOC compression of one record (at most 4096 bytes).
std::string PalmdocCompress(std::string_view in) {
    std::string out;
    // Holds the latest position seen for each three-byte key, or -1 when there is none. Only
    // positions where a token starts are entered; bytes covered by a match are skipped.
    std::vector<int> last(1 << 16, -1);
    // Mixes three bytes into 16 bits: "the" (74 68 65 hex) gives 7400 ^ 0680 ^ 65 = 72E5.
    // Different triples can share a key, so a hit is only a candidate until its bytes are
    // compared. The caller must make sure that i + 2 is inside the record.
    auto key = [&](size_t i) { return (static_cast<unsigned char>(in[i]) << 8 ^ static_cast<unsigned char>(in[i + 1]) << 4 ^ static_cast<unsigned char>(in[i + 2])) & 0xFFFF; };
    for (size_t i = 0; i < in.size();) {
        if (i + 3 <= in.size()) {
            const int candidate = last[key(i)];
            // The old position has to be read first, otherwise the candidate would be i itself at
            // distance 0.
            last[key(i)] = static_cast<int>(i);
            // The distance has 11 bits in the pair, hence the limit of 2047.
            if (candidate >= 0 && i - static_cast<size_t>(candidate) <= 2047) {
                size_t length = 0;
                while (length < 10 && i + length < in.size() && in[static_cast<size_t>(candidate) + length] == in[i + length]) ++length;
                if (length >= 3) {
                    // Distance 4 and length 5 give 8000 | 20 | 2 = 8022 hex, written high byte
                    // first. The largest distance keeps the first byte within 80 to BF, apart from
                    // the bytes used for a space below.
                    const unsigned pair = 0x8000 | (static_cast<unsigned>(i - static_cast<size_t>(candidate)) << 3) | static_cast<unsigned>(length - 3);
                    out += static_cast<char>(pair >> 8);
                    out += static_cast<char>(pair);
                    i += length;
                    continue;
                }
            }
        }
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == ' ' && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x40 && static_cast<unsigned char>(in[i + 1]) < 0x80) {
            // A space and the character after it become one byte with the high bit set: " a" is E1
            // hex. The range tested above puts the result in C0 to FF.
            out += static_cast<char>(in[i + 1] ^ 0x80);
            i += 2;
        } else if ((c >= 1 && c <= 8) || c >= 0x80) {
            // Bytes 1 to 8 and those from 80 hex up have meanings of their own in the compressed
            // stream, so such a byte goes out behind a count of one. Zero, and 9 to 7F hex, stand
            // for themselves.
            out += '\x01';
            out += static_cast<char>(c);
            ++i;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

void WriteFile(const std::string& path, const ByteSpan::ByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty array rather than an exception.
ByteSpan::ByteArrayPtr ReadBook(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const ByteSpan::ByteArray>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text records decompress independently, so a book's records repeated make a
// larger book of the same compression that every reader accepts.
int RepeatHuffcdicBook(const std::string& source, const std::string& path, size_t megabytes) {
    std::optional<SectionCollection> sections = SectionCollection::TryOpen(ReadBook(source));
    if (!sections) return 1;
    MobiHeader header(*sections, 0);
    if (header.Compression() != IInflator::Huffcdic) return 1;
    std::string record0(MobiBytes::AsChars(header.Record()));
    const size_t textLength = static_cast<size_t>(ReadMobiText(header).Length());
    // Only whole copies are made, rounded down but at least one: 5 MB over a text of 1,000,000
    // bytes is 5,242,880 / 1,000,000 = 5 copies.
    const size_t copies = std::max<size_t>(1, (megabytes << 20) / textLength);
    std::vector<std::string> records;
    for (size_t c = 0; c < copies; ++c)
        for (int32_t i = 1; i <= header.TextRecordCount(); ++i) records.push_back(std::string(MobiBytes::AsChars(sections->Record(i))));
    // The place and number of the table records come from the source header; the changes below
    // touch only the copy in record0.
    const uint32_t huff = MobiBytes::ReadUInt32BE(header.Record(), 112);
    const uint32_t count = MobiBytes::ReadUInt32BE(header.Record(), 116);
    // The record count is stored in 16 bits, so a larger book is refused before anything is
    // written.
    if (records.size() > 0xFFFF) return 2;
    Testing::PutU32(record0, 4, static_cast<uint32_t>(copies * textLength));
    Testing::PutU16(record0, 8, static_cast<uint16_t>(records.size()));
    // Record 0 is put in front at the end, so N text records take places 1 to N and the tables
    // start at N + 1. This must be computed before the tables are appended: 1,500 text records
    // give 1501.
    Testing::PutU32(record0, 112, static_cast<uint32_t>(records.size() + 1));
    for (size_t offset : {40u, 44u, 80u, 108u, 244u}) Testing::PutU32(record0, offset, 0xFFFFFFFF);
    for (uint32_t i = 0; i < count; ++i) records.push_back(std::string(MobiBytes::AsChars(sections->Record(static_cast<int32_t>(huff + i)))));
    records.push_back(std::string("\xE9\x8E\x0D\x0A", 4));
    records.insert(records.begin(), record0);
    WriteFile(path, *Testing::PalmDatabase("BOOKMOBI", records, "Repeated_book"));
    return 0;
}

int MakePalmdocBook(const std::string& path, size_t megabytes) {
    const std::string text = GeneratedText(megabytes << 20);
    Testing::MobiRecord0 record0;
    record0.exth = {{100, "Bench Writer"}, {101, "Folionix"}};
    record0.fullName = "Generated book";
    std::vector<std::string> records;
    // Each piece is compressed alone, so no match reaches back into an earlier record. One
    // megabyte makes 256 records.
    for (size_t at = 0; at < text.size(); at += 4096) {
        const std::string_view piece = std::string_view(text).substr(at, 4096);
        records.push_back(PalmdocCompress(piece));
    }
    record0.compression = IInflator::Palmdoc;
    // The cast may cut the number short, but the check below returns before record0 is used.
    record0.textRecords = static_cast<uint16_t>(records.size());
    if (records.size() > 0xFFFF) {
        std::cerr << "too large\n";
        return 2;
    }
    records.push_back("FLIS");
    records.push_back(std::string("\xE9\x8E\x0D\x0A", 4));
    // Taken before record 0 is inserted, this is the final place of the FLIS record: 256 text
    // records and two more make 258, less one is 257.
    record0.firstImage = static_cast<uint32_t>(records.size() - 1);
    records.insert(records.begin(), record0.Bytes());
    WriteFile(path, *Testing::PalmDatabase("BOOKMOBI", records, "Generated_book"));
    return 0;
}

int WriteText(const std::string& book, const std::string& out) {
    auto bytes = ReadBook(book);
    // The file is already in memory here, and the clock stops before OUT is written, so the time
    // covers opening the sections, the header and the decompression.
    const auto start = std::chrono::steady_clock::now();
    std::optional<SectionCollection> sections = SectionCollection::TryOpen(bytes);
    if (!sections) {
        std::cerr << book << ": not a Palm database\n";
        return 1;
    }
    MobiHeader header(*sections, 0);
    const ByteSpan text = ReadMobiText(header);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(text.AsSpan().data()), text.Length());
    std::cerr << "decompressed " << text.Length() << " bytes in " << seconds * 1000 << " ms ("
              << text.Length() / seconds / 1e6 << " MB/s in the process)\n";
    return 0;
}

}  // namespace

// Returns 2 for wrong arguments or a book with too many records, and 1 when an input is refused or
// an exception is caught, such as std::stoul's for a size that is not a number.
int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "make-palmdoc" && argc == 4) return MakePalmdocBook(argv[2], std::stoul(argv[3]));
        if (mode == "make-huffcdic" && argc == 5) return RepeatHuffcdicBook(argv[2], argv[3], std::stoul(argv[4]));
        if (mode == "text" && argc == 4) return WriteText(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: mobi_bench make-palmdoc OUT MEGABYTES | make-huffcdic BOOK OUT MEGABYTES | text BOOK OUT\n";
    return 2;
}

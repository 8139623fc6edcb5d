/*
 * Writes the OPF package document of a converted book and prepares the guide references that go
 * into it. Build emits metadata, manifest, spine and guide in that order, and later parts rest on
 * earlier ones: the cover found for the metadata gets its own id in the manifest, and the ids of
 * the HTML files collected there become the spine. The guide text is inserted without escaping, so
 * it has to be XML already; ExtractGuide rebuilds the book's markup for that purpose. Metadata and
 * items are held by reference and must outlive the builder.
 */
#include "formats/mobi/OpfBuilder.h"

#include <charconv>

#include "formats/FormatErrors.h"
#include "formats/mobi/MobiTables.h"
#include "platform/Regex.h"
#include "platform/Text.h"

namespace Folionix {

namespace {

constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";
constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";

// Null means that the key is missing. A key that is present may still have an empty list, so
// callers that take the first value test for that too.
const std::vector<std::string>* Values(const MobiMetadata& metadata, int32_t key) {
    auto found = metadata.find(key);
    return found == metadata.end() ? nullptr : &found->second;
}

// The whole text must be a decimal number that fits 32 bits: "12" and "-1" pass, while "", "+1"
// and "12 " throw.
int32_t ParseNumber(const std::string& text) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw BookFormatException("A cover value of the book is not a number: " + text);
    return value;
}

// A slash after the last dot means that the dot belongs to a folder: "a.b/c" has no extension,
// while "Images/Pic.JPG" gives ".jpg".
std::string ExtensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
    return Text::AsciiToLower(name.substr(dot));
}

}  // namespace

// Works byte by byte on UTF-8. Each continue in the switch moves on to the next input byte, so a
// replaced character is not appended a second time below.
std::string OpfBuilder::XmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case '\'': out += "&apos;"; continue;
            default: break;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF, which XML cannot hold either.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

OpfBuilder::OpfBuilder(const MobiMetadata& metadata, std::vector<std::string> files, MobiItems& items, std::string guide)
    : metadata_(metadata), files_(std::move(files)), items_(items), guide_(std::move(guide)) {}

std::string OpfBuilder::Build(std::string_view ncxPath) {
    std::string out;
    out += "<?xml version='1.0' encoding='utf-8'?>\n";
    out += "<package version='2.0' xmlns='" + std::string(kOpfNamespace) + "' unique-identifier='uid'>\n";
    out += "<metadata xmlns:dc='" + std::string(kDublinCoreNamespace) + "' xmlns:opf='" + std::string(kOpfNamespace) +
           "'>\n";
    // Keys are MobiTag values, and the order here is the order in the document. The identifier
    // with id 'uid' is the one that the package element's unique-identifier attribute points to.
    static constexpr std::pair<int32_t, std::string_view> elements[] = {
        {-2, "<dc:title>{0}</dc:title>"},
        {524, "<dc:language>{0}</dc:language>"},
        {-3, "<dc:identifier id='uid'>{0}</dc:identifier>"},
        {100, "<dc:creator>{0}</dc:creator>"},
        {108, "<dc:contributor>{0}</dc:contributor>"},
        {101, "<dc:publisher>{0}</dc:publisher>"},
        {112, "<dc:source>{0}</dc:source>"},
        {111, "<dc:type>{0}</dc:type>"},
        {104, "<dc:identifier opf:scheme='ISBN'>{0}</dc:identifier>"},
        {103, "<dc:description>{0}</dc:description>"},
        {106, "<dc:date opf:event='publication'>{0}</dc:date>"},
        {109, "<dc:rights>{0}</dc:rights>"},
    };
    for (const auto& [key, form] : elements) {
        const auto* values = Values(metadata_, key);
        if (!values) continue;
        const size_t at = form.find("{0}");
        // Each value of a key gets an element of its own; the + 3 steps over the "{0}"
        // placeholder.
        for (const std::string& value : *values)
            out.append(form.substr(0, at)).append(XmlEscape(value)).append(form.substr(at + 3));
    }

    // Subjects and codes pair up by position. With three subjects and one code, only the first
    // subject gets a BASICCode; surplus codes are ignored.
    if (const auto* subjects = Values(metadata_, 105)) {
        const auto* codes = Values(metadata_, 110);
        for (size_t i = 0; i < subjects->size(); ++i) {
            if (codes && i < codes->size())
                out += "<dc:subject BASICCode='" + XmlEscape((*codes)[i]) + "'>" + XmlEscape((*subjects)[i]) +
                       "</dc:subject>\n";
            else
                out += "<dc:subject>" + XmlEscape((*subjects)[i]) + "</dc:subject>\n";
        }
    }

    MobiItem* cover = nullptr;
    if (const auto* values = Values(metadata_, 201); values && !values->empty()) {
        if ((cover = items_.Find(ParseNumber(values->front())))) {
            out += "<meta name='cover' content='cover_img' />\n";
            // The manifest loop below skips unused items. Without this mark the cover could be
            // missing there, and 'cover_img' would name nothing.
            cover->Used = true;
        }
    }
    const auto* prices = Values(metadata_, 118);
    const auto* currencies = Values(metadata_, 119);
    // Prices and currencies are matched by position, so with unequal counts no pair can be relied
    // on and all of them are left out.
    if (prices && currencies && prices->size() == currencies->size()) {
        for (size_t i = 0; i < prices->size(); ++i)
            out += "<meta name='price' content='" + XmlEscape((*currencies)[i]) + " " + XmlEscape((*prices)[i]) +
                   "' />\n";
    }
    if (const auto* values = Values(metadata_, 202); values && !values->empty()) {
        if (MobiItem* thumbnail = items_.Find(ParseNumber(values->front())))
            out += "<meta name='Cover ThumbNail Image' content='" + XmlEscape(thumbnail->Name) + "' />\n";
    }
    out += "</metadata>\n<manifest>\n";

    // One counter numbers the files and then the items, which keeps their ids apart: after two
    // files, item0 and item1, the first item gets number 2.
    int k = 0;
    std::vector<std::string> spine;
    for (const std::string& file : files_) {
        const std::string id = "item" + std::to_string(k++);
        const std::string extension = ExtensionOf(file);
        out += "<item id='" + id + "' media-type='" + std::string(MediaTypeByExtension(extension).value_or("unknown")) +
               "' href='" + XmlEscape(file) + "' />\n";
        if (extension == ".xhtml" || extension == ".html") spine.push_back(id);
    }
    for (auto& [number, item] : items_.InOrder()) {
        const std::string id = item == cover ? "cover_img" : "item" + std::to_string(k);
        // The number advances for the cover and for unused items as well, so an id depends on the
        // item's place and not on which items are in use.
        ++k;
        if (!item->Used) continue;
        const std::string extension = ExtensionOf(item->Name);
        // An extension that the table does not list stands in for the media type without its dot;
        // a name without an extension gives an empty type.
        const std::string type = MediaTypeByExtension(extension)
                                     ? std::string(*MediaTypeByExtension(extension))
                                     : (extension.empty() ? std::string() : extension.substr(1));
        out += "<item id='" + id + "' media-type='" + XmlEscape(type) + "' href='" + XmlEscape(item->Name) + "' />\n";
    }
    out += "<item id='ncx' media-type='application/x-dtbncx+xml' href='" + XmlEscape(ncxPath) + "'></item>\n";
    out += "</manifest>\n<spine toc='ncx'>\n";
    for (const std::string& id : spine) out += "<itemref idref='" + id + "'/>\n";
    out += "</spine>\n<guide>\n" + guide_ + "</guide>\n</package>\n";
    return out;
}

// Takes the first guide element, rewrites its filepos links and then rebuilds each reference from
// its attributes, dropping everything between them. An element without any whole reference gives a
// single line feed, not "".
std::string ExtractGuide(std::string_view content) {
    static const Regex open("<guide>", Regex::IgnoreCase);
    static const Regex close("</guide>", Regex::IgnoreCase);
    std::optional<Regex::Match> start = open.Search(content);
    if (!start) return {};
    std::optional<Regex::Match> end = close.Search(content, start->End());
    if (!end) return {};
    std::string guide(content.substr(start->End(), end->Start() - start->End()));
    static const Regex filepos(R"(filepos=['"]?0*(\d+)['"]?)", Regex::IgnoreCase);
    static const Regex leftover(R"(filepos=[^'"][^ <>]*)", Regex::IgnoreCase);
    // Leading zeros are dropped so that the fragment matches the plain decimal form NcxBuilder
    // writes: filepos=0000001234 becomes href='content.html#filepos1234'.
    guide = filepos.Replace(guide, "href='content.html#filepos$1'");
    // This has to follow the replacement above, since the pattern would also match unquoted
    // positions that are valid.
    guide = leftover.Replace(guide, "");
    // Only whole reference elements are kept, their attribute values escaped
    // again: the guide is the book's own markup and goes into the package
    // document, which must load as XML.
    static const Regex reference(R"re(<reference\b((?:[^<>'"]|'[^<>']*'|"[^<>"]*")*?)/?>)re", Regex::IgnoreCase);
    static const Regex attribute(R"re(([A-Za-z_][-A-Za-z0-9_.]*)\s*=\s*(?:'([^']*)'|"([^"]*)"|([^\s'">/]+)))re");
    std::string result;
    reference.ForEach(guide, [&](const Regex::Match& match) {
        result += "<reference";
        std::vector<std::string> seen;
        attribute.ForEach(match.GroupText(1), [&](const Regex::Match& a) {
            std::string name(a.GroupText(1));
            // XML forbids repeating an attribute in one element, so the first one wins. The return
            // leaves only the inner callback, and the next attribute follows.
            for (const std::string& known : seen)
                if (known == name) return;
            seen.push_back(name);
            std::string_view value = a.Group(2) ? a.GroupText(2) : a.Group(3) ? a.GroupText(3) : a.GroupText(4);
            // Decoding comes before escaping; otherwise an "&amp;" in the book would turn into
            // "&amp;amp;".
            result += " " + name + "='" + OpfBuilder::XmlEscape(MobiBytes::DecodeXmlEntities(value)) + "'";
        });
        result += " />";
    });
    return result + "\n";
}

}  // namespace Folionix

/*
 * Answers the questions the HTML reader asks about names: which character a reference such as
 * "nbsp" stands for, whether an element can have content, and whether a start tag closes the
 * element open before it. Each table is a function-local static behind an accessor, and
 * InitializeHtmlTables calls the accessors of the sets and the entity map ahead of use. The
 * tokenizer comes in through IsKnownEntity and GetEntityCharacter, the tree builder through
 * IsVoidElement and ImpliesEndTag. Attribute and void element names are lower-cased here, while
 * entity names, extensions and the names given to ImpliesEndTag must match exactly.
 */
#include "formats/html/HtmlTables.h"

#include <charconv>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "formats/html/HtmlParser.h"
#include "platform/Text.h"

namespace Folionix {
namespace {

struct EntityEntry {
    // Case matters, since Dagger (8225) and dagger (8224) are different characters. The tokenizer
    // collects at most 10 letters and digits, the first a letter, so a name outside that form
    // would never be found from text.
    std::string_view name;
    // Plain decimal digits without sign or prefix, the form GetEntityCharacter relies on when it
    // parses them in base 10.
    std::string_view code;
};

// The character references of HTML 4.01 that the reader understands. The
// special-character names OElig, oelig, Scaron, scaron, Yuml, circ and tilde
// are left out on purpose (books and the search depend on this exact set);
// "apos" is the one addition, for XHTML written by hand.
constexpr EntityEntry EntityEntries[] = {
    // Latin-1
    {"nbsp", "160"}, {"iexcl", "161"}, {"cent", "162"}, {"pound", "163"}, {"curren", "164"}, {"yen", "165"},
    {"brvbar", "166"}, {"sect", "167"}, {"uml", "168"}, {"copy", "169"}, {"ordf", "170"}, {"laquo", "171"},
    {"not", "172"}, {"shy", "173"}, {"reg", "174"}, {"macr", "175"}, {"deg", "176"}, {"plusmn", "177"},
    {"sup2", "178"}, {"sup3", "179"}, {"acute", "180"}, {"micro", "181"}, {"para", "182"}, {"middot", "183"},
    {"cedil", "184"}, {"sup1", "185"}, {"ordm", "186"}, {"raquo", "187"}, {"frac14", "188"}, {"frac12", "189"},
    {"frac34", "190"}, {"iquest", "191"}, {"Agrave", "192"}, {"Aacute", "193"}, {"Acirc", "194"},
    {"Atilde", "195"}, {"Auml", "196"}, {"Aring", "197"}, {"AElig", "198"}, {"Ccedil", "199"},
    {"Egrave", "200"}, {"Eacute", "201"}, {"Ecirc", "202"}, {"Euml", "203"}, {"Igrave", "204"},
    {"Iacute", "205"}, {"Icirc", "206"}, {"Iuml", "207"}, {"ETH", "208"}, {"Ntilde", "209"}, {"Ograve", "210"},
    {"Oacute", "211"}, {"Ocirc", "212"}, {"Otilde", "213"}, {"Ouml", "214"}, {"times", "215"},
    {"Oslash", "216"}, {"Ugrave", "217"}, {"Uacute", "218"}, {"Ucirc", "219"}, {"Uuml", "220"},
    {"Yacute", "221"}, {"THORN", "222"}, {"szlig", "223"}, {"agrave", "224"}, {"aacute", "225"},
    {"acirc", "226"}, {"atilde", "227"}, {"auml", "228"}, {"aring", "229"}, {"aelig", "230"},
    {"ccedil", "231"}, {"egrave", "232"}, {"eacute", "233"}, {"ecirc", "234"}, {"euml", "235"},
    {"igrave", "236"}, {"iacute", "237"}, {"icirc", "238"}, {"iuml", "239"}, {"eth", "240"}, {"ntilde", "241"},
    {"ograve", "242"}, {"oacute", "243"}, {"ocirc", "244"}, {"otilde", "245"}, {"ouml", "246"},
    {"divide", "247"}, {"oslash", "248"}, {"ugrave", "249"}, {"uacute", "250"}, {"ucirc", "251"},
    {"uuml", "252"}, {"yacute", "253"}, {"thorn", "254"}, {"yuml", "255"},
    // Symbols and Greek letters
    {"fnof", "402"}, {"Alpha", "913"}, {"Beta", "914"}, {"Gamma", "915"}, {"Delta", "916"},
    {"Epsilon", "917"}, {"Zeta", "918"}, {"Eta", "919"}, {"Theta", "920"}, {"Iota", "921"}, {"Kappa", "922"},
    {"Lambda", "923"}, {"Mu", "924"}, {"Nu", "925"}, {"Xi", "926"}, {"Omicron", "927"}, {"Pi", "928"},
    {"Rho", "929"}, {"Sigma", "931"}, {"Tau", "932"}, {"Upsilon", "933"}, {"Phi", "934"}, {"Chi", "935"},
    {"Psi", "936"}, {"Omega", "937"}, {"alpha", "945"}, {"beta", "946"}, {"gamma", "947"}, {"delta", "948"},
    {"epsilon", "949"}, {"zeta", "950"}, {"eta", "951"}, {"theta", "952"}, {"iota", "953"}, {"kappa", "954"},
    {"lambda", "955"}, {"mu", "956"}, {"nu", "957"}, {"xi", "958"}, {"omicron", "959"}, {"pi", "960"},
    {"rho", "961"}, {"sigmaf", "962"}, {"sigma", "963"}, {"tau", "964"}, {"upsilon", "965"}, {"phi", "966"},
    {"chi", "967"}, {"psi", "968"}, {"omega", "969"}, {"thetasym", "977"}, {"upsih", "978"}, {"piv", "982"},
    {"bull", "8226"}, {"hellip", "8230"}, {"prime", "8242"}, {"Prime", "8243"}, {"oline", "8254"},
    {"frasl", "8260"}, {"weierp", "8472"}, {"image", "8465"}, {"real", "8476"}, {"trade", "8482"},
    {"alefsym", "8501"}, {"larr", "8592"}, {"uarr", "8593"}, {"rarr", "8594"}, {"darr", "8595"},
    {"harr", "8596"}, {"crarr", "8629"}, {"lArr", "8656"}, {"uArr", "8657"}, {"rArr", "8658"},
    {"dArr", "8659"}, {"hArr", "8660"}, {"forall", "8704"}, {"part", "8706"}, {"exist", "8707"},
    {"empty", "8709"}, {"nabla", "8711"}, {"isin", "8712"}, {"notin", "8713"}, {"ni", "8715"},
    {"prod", "8719"}, {"sum", "8721"}, {"minus", "8722"}, {"lowast", "8727"}, {"radic", "8730"},
    {"prop", "8733"}, {"infin", "8734"}, {"ang", "8736"}, {"and", "8743"}, {"or", "8744"}, {"cap", "8745"},
    {"cup", "8746"}, {"int", "8747"}, {"there4", "8756"}, {"sim", "8764"}, {"cong", "8773"},
    {"asymp", "8776"}, {"ne", "8800"}, {"equiv", "8801"}, {"le", "8804"}, {"ge", "8805"}, {"sub", "8834"},
    {"sup", "8835"}, {"nsub", "8836"}, {"sube", "8838"}, {"supe", "8839"}, {"oplus", "8853"},
    {"otimes", "8855"}, {"perp", "8869"}, {"sdot", "8901"}, {"lceil", "8968"}, {"rceil", "8969"},
    {"lfloor", "8970"}, {"rfloor", "8971"}, {"lang", "9001"}, {"rang", "9002"}, {"loz", "9674"},
    {"spades", "9824"}, {"clubs", "9827"}, {"hearts", "9829"}, {"diams", "9830"},
    // Special characters
    {"quot", "34"}, {"amp", "38"}, {"lt", "60"}, {"gt", "62"}, {"ensp", "8194"}, {"emsp", "8195"},
    {"thinsp", "8201"}, {"zwnj", "8204"}, {"zwj", "8205"}, {"lrm", "8206"}, {"rlm", "8207"},
    {"ndash", "8211"}, {"mdash", "8212"}, {"lsquo", "8216"}, {"rsquo", "8217"}, {"sbquo", "8218"},
    {"ldquo", "8220"}, {"rdquo", "8221"}, {"bdquo", "8222"}, {"dagger", "8224"}, {"Dagger", "8225"},
    {"permil", "8240"}, {"lsaquo", "8249"}, {"rsaquo", "8250"}, {"euro", "8364"},
    {"apos", "39"},
};

using NameSet = std::unordered_set<std::string_view>;

// Keys and values point into the constant arrays above and the literals
// below, which live for the whole program. Function-local statics give the
// one-time build its thread safety.
const std::unordered_map<std::string_view, std::string>& NamedEntities() {
    // The lambda lets the duplicate check run during the build. If it throws, the static counts as
    // not initialized and the next call tries again.
    static const auto table = [] {
        std::unordered_map<std::string_view, std::string> built;
        for (const auto& entry : EntityEntries)
            if (!built.emplace(entry.name, std::string(entry.code)).second)
                throw std::logic_error("Duplicate entity name " + std::string(entry.name));
        return built;
    }();
    return table;
}

// The start tags that end an open p, so that "<p>one<p>two" gives two paragraphs side by side.
// ImpliesEndTag looks names up here as they are, so members must be lower case, like the tag names
// StartElement produces.
const NameSet& BlockElements() {
    static const NameSet set{"blockquote", "body", "caption", "center", "cite", "circle", "dd", "dir", "div",
                             "dl", "dt", "ellipse", "form", "h1", "h2", "h3", "h4", "h5", "h6", "html", "image",
                             "li", "line", "marquee", "menu", "ol", "p", "pre", "path", "polyline", "polygon",
                             "rect", "svg", "svgcsscontainer", "table", "tbody", "td", "text", "textarea",
                             "tfoot", "th", "thead", "tr", "tt", "ul"};
    return set;
}

// StartElement appends these without opening them, so text after "<br>" lands beside the element
// and not inside it. As they never join the stack of open elements, a later "</br>" finds nothing
// to close and is ignored.
const NameSet& VoidElements() {
    static const NameSet set{"area", "base", "basefont", "br",   "col",  "frame", "hr",
                             "img",  "input", "isindex", "link", "meta", "param"};
    return set;
}

// Members must be lower case, because IsAllowedAttribute lowers the name before the lookup. One
// longer than 16 characters would also need the length limit there raised.
const NameSet& AllowedAttributes() {
    static const NameSet set{"alt",     "bgcolor", "border",   "cellpadding", "cellspacing", "char",
                             "charoff", "charset", "cite",     "class",       "clear",       "color",
                             "colspan", "coords",  "dir",      "face",        "href",        "hreflang",
                             "http-equiv", "id",   "lang",     "language",    "link",        "longdesc",
                             "media",   "name",    "nowrap",   "rowspan",     "shape",       "size",
                             "span",    "src",     "start",    "style",       "text",        "title",
                             "type",    "usemap",  "valign",   "value",       "reversed"};
    return set;
}

// An exact comparison in a linear scan; the lists passed to it hold six names at most.
bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view candidate : names)
        if (name == candidate) return true;
    return false;
}

}  // namespace

void InitializeHtmlTables() {
    // The entity table last: a caller that finds it may rely on the others.
    BlockElements();
    VoidElements();
    AllowedAttributes();
    // LoadHtmlDocument calls this function before it parses, so a duplicate entity name shows up
    // there as std::logic_error and not in the middle of a text.
    NamedEntities();
}

// The pointer leads into the static map, which does not change once built, so a caller may keep it
// and must not free it.
const std::string* FindNamedEntity(std::string_view name) {
    const auto& table = NamedEntities();
    auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

bool IsAllowedAttribute(std::string_view name) {
    const auto& set = AllowedAttributes();
    // The longest member is 11 characters; anything longer cannot match.
    if (name.size() > 16) return false;
    // The lowering comes after the length test, so a very long name is not processed in vain.
    // "ColSpan" matches as "colspan".
    return set.contains(Text::AsciiToLower(name));
}

// A vector keeps the order that a map would lose: a walk looking for the extension of image/jpeg
// meets .jpg before .jpeg.
const std::vector<std::pair<std::string, std::string>>& MediaTypesByExtension() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".xhtml", "application/xhtml+xml"},
        {".html", "text/x-oeb1-document"},
        {".pdf", "application/pdf"},
        {".ttf", "application/x-font-ttf"},
        {".otf", "application/x-font-opentype"},
        {".css", "text/css"},
    };
    return table;
}

// The view points into the static table, so it outlives the call. ".png" gives image/png, while
// "png" and ".PNG" give an empty view.
std::string_view MediaTypeOfExtension(std::string_view extension) {
    for (const auto& [known, mediaType] : MediaTypesByExtension())
        if (known == extension) return mediaType;
    return {};
}

// The tokenizer asks this first, because GetEntityCharacter reports no error for an unknown name.
bool HtmlParser::IsKnownEntity(std::string_view name) { return FindNamedEntity(name) != nullptr; }

char32_t HtmlParser::GetEntityCharacter(std::string_view name) {
    const std::string* code = FindNamedEntity(name);
    if (!code) return U' ';
    uint32_t value = 0;
    // For "nbsp" the text "160" becomes U+00A0. The table holds nothing but digits here and its
    // largest code is 9830, so the parse cannot fail or overflow.
    std::from_chars(code->data(), code->data() + code->size(), value);
    return static_cast<char32_t>(value);
}

bool HtmlParser::IsVoidElement(std::string_view name) {
    // The longest member is 8 characters.
    if (name.size() > 16) return false;
    return VoidElements().contains(Text::AsciiToLower(name));
}

// Each branch lists the start tags that supply the missing end tag of openName. PushElement asks
// once per start tag, about the innermost open element, and only when something besides the root
// is open. No case is folded, so both names must already be lower case.
bool HtmlParser::ImpliesEndTag(std::string_view openName, std::string_view newName) {
    // A cell ends at the next cell, row or table section: in "<tr><td>a<td>b" the second td closes
    // the first and becomes its sibling.
    if (openName == "td" || openName == "th") return IsOneOf(newName, {"td", "th", "tr", "tbody", "tfoot", "thead"});
    if (openName == "tr") return IsOneOf(newName, {"thead", "tfoot", "tbody", "tr"});
    // tbody lists itself, so a second tbody follows the first; thead and tfoot yield only to the
    // other sections.
    if (openName == "tbody") return IsOneOf(newName, {"tbody", "thead", "tfoot"});
    if (openName == "thead") return IsOneOf(newName, {"tbody", "tfoot"});
    if (openName == "tfoot") return IsOneOf(newName, {"tbody", "thead"});
    if (openName == "li") return newName == "li";
    // Terms and definitions close each other, so "<dt>a<dd>b" gives two siblings.
    if (openName == "dd" || openName == "dt") return IsOneOf(newName, {"dd", "dt"});
    // A colgroup left open ends at the first row or section. Its col children are void, so they
    // never lie above it on the stack.
    if (openName == "colgroup") return IsOneOf(newName, {"tr", "thead", "tfoot", "tbody"});
    if (openName == "p") return BlockElements().contains(newName);
    // Other elements nest freely: a div inside a div stays there until an end tag closes it.
    return false;
}

}  // namespace Folionix

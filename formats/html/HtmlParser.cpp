#include "formats/html/HtmlParser.h"

#include <algorithm>

#include "formats/html/HtmlTables.h"
#include "platform/Text.h"

namespace Folionix {
namespace {

using Token = HtmlTokenTypeEnum;

std::string LowerCase(std::string_view name) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? Text::AsciiToLower(name) : Text::ToLowerInvariant(name);
}

// An attribute the tree can hold. Prefixed names (and prefixed namespace
// declarations) are dropped by design. An unprefixed xmlns with a value
// would declare a default namespace on an element that is in none, which
// cannot be written back as XML: the tree of this reader has no namespaces,
// so such a declaration carries nothing and is dropped too.
bool KeepsAttribute(const std::string& name, const std::string& value) {
    if (name.find(':') != std::string::npos || !IsXmlNcName(name)) return false;
    return !(name == "xmlns" && !value.empty());
}

}  // namespace

std::optional<XmlDocument> HtmlParser::LoadHtmlDocument(std::string_view text) {
    InitializeHtmlTables();
    HtmlParser parser(text);
    parser.Parse();
    XmlElement& root = parser.Root();
    for (XmlElement& child : root.Elements()) {
        if (LowerCase(child.LocalName()) != "html") continue;
        std::unique_ptr<XmlNode> html = root.RemoveChild(child);
        return XmlDocument(std::unique_ptr<XmlElement>(static_cast<XmlElement*>(html.release())));
    }
    // A document without an html element (a fragment, or a file that starts
    // at its body) reads as if wrapped in one, with a body around what is
    // not already in one; its head, if it has one, stays before the body.
    if (root.Nodes().empty()) return std::nullopt;
    auto html = std::make_unique<XmlElement>(XmlName("html"), XmlElement::Unchecked{});
    const bool hasBody = std::any_of(root.Elements().begin(), root.Elements().end(),
                                     [](const XmlElement& child) { return child.LocalName() == "body"; });
    if (hasBody) {
        root.MoveLeadingChildrenTo(*html, root.NodeCount());
    } else {
        size_t heads = 0;
        while (heads < root.NodeCount() && root.NodeAt(heads).IsElement() &&
               root.NodeAt(heads).AsElement()->LocalName() == "head")
            ++heads;
        root.MoveLeadingChildrenTo(*html, heads);
        XmlElement& body = html->AppendElement(XmlName("body"));
        root.MoveLeadingChildrenTo(body, root.NodeCount());
    }
    return XmlDocument(std::move(html));
}

HtmlParser::HtmlParser(std::string_view text)
    : tokenizer_(text), root_(std::make_unique<XmlElement>(XmlName("root"))) {
    tokenizer_.NextToken();
    open_.push_back(root_.get());
    ++openNames_[root_->LocalName()];
}

void HtmlParser::Parse() {
    while (tokenizer_.TokenType() != Token::Eof) {
        switch (tokenizer_.TokenType()) {
            case Token::OpeningTagStart: StartElement(); break;
            case Token::ClosingTagStart: EndElement(); break;
            case Token::Text: AddText(tokenizer_.TokenText()); break;
            default: break;  // comments and document types carry nothing
        }
        tokenizer_.NextToken();
    }
}

void HtmlParser::StartElement() {
    tokenizer_.NextTagToken();
    if (tokenizer_.TokenType() != Token::Name) return;
    std::string name = LowerCase(tokenizer_.TokenText());
    tokenizer_.NextTagToken();
    if (size_t colon = name.find(':'); colon != std::string::npos && colon > 0) name.erase(0, colon + 1);

    // A name that is still not an XML name ("<a:b:c>", "<x:>") cannot be an
    // element of the tree: the start tag is read and dropped, so that one
    // stray tag does not cost the whole document.
    std::unique_ptr<XmlElement> element;
    if (IsXmlNcName(name)) element = std::make_unique<XmlElement>(XmlName(name), XmlElement::Unchecked{});
    ReadAttributes(element.get());
    if (!element) return;

    if (tokenizer_.TokenType() == Token::EmptyTagEnd || IsVoidElement(name))
        Top().AppendChild(std::move(element));
    else
        PushElement(std::move(element));
}

void HtmlParser::EndElement() {
    tokenizer_.NextTagToken();
    if (tokenizer_.TokenType() != Token::Name) return;
    std::string name = LowerCase(tokenizer_.TokenText());
    tokenizer_.NextTagToken();
    CloseElement(name);
}

void HtmlParser::ReadAttributes(XmlElement* element) {
    // Gathered first and added at the end: the last value of a repeated name
    // wins, in the place of its first appearance, and a tag with very many
    // attributes costs no quadratic search.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::unordered_map<std::string, size_t> positions;
    for (;;) {
        Token type = tokenizer_.TokenType();
        if (type == Token::Eof || type == Token::TagEnd || type == Token::EmptyTagEnd) break;
        if (type == Token::Name) {
            std::string name = tokenizer_.TokenText();
            tokenizer_.SetToken(Token::EqualSign, "=");
            tokenizer_.SkipTagWhitespace();
            if (tokenizer_.Current() == U'=') tokenizer_.Advance();
            tokenizer_.ReadAttributeValue();
            if (element && KeepsAttribute(name, tokenizer_.TokenText())) {
                auto [found, added] = positions.try_emplace(name, attributes.size());
                if (added)
                    attributes.emplace_back(std::move(name), tokenizer_.TokenText());
                else
                    attributes[found->second].second = tokenizer_.TokenText();
            }
        }
        tokenizer_.NextTagToken();
    }
    if (!element) return;
    for (auto& [name, value] : attributes) element->AddAttributeUnchecked(XmlName(name), std::move(value));
}

void HtmlParser::PushElement(std::unique_ptr<XmlElement> element) {
    if (open_.size() > 1 && ImpliesEndTag(Top().LocalName(), element->LocalName())) Pop();
    XmlElement& appended = Top().AppendChild(std::move(element));
    // Past the depth limit new elements stay childless, as void ones do:
    // their content goes to the deepest open element.
    if (open_.size() >= MaxOpenElements) return;
    open_.push_back(&appended);
    ++openNames_[appended.LocalName()];
}

void HtmlParser::Pop() {
    auto found = openNames_.find(Top().LocalName());
    if (found != openNames_.end() && --found->second == 0) openNames_.erase(found);
    open_.pop_back();
}

bool HtmlParser::IsOpen(const std::string& name) const { return openNames_.contains(name); }

void HtmlParser::CloseElement(const std::string& name) {
    // A stray end tag of the body (an HTML reader ends the body only with
    // the document) would put everything after it beside the body.
    if (name == "body") return;
    if (!IsOpen(name)) return;
    while (open_.size() > 1) {
        bool matches = Top().LocalName() == name;
        Pop();
        if (matches) break;
    }
}

void HtmlParser::AddText(const std::string& text) {
    if (text.empty()) return;
    Top().AppendText(text);
}

}  // namespace Folionix

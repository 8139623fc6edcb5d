/*
 * Reads the text of a page by running its content operators, with poppler supplying the tokens and
 * the font decoders. PageText builds the matrix from page to image and gives the content to a
 * collector; the collector tracks the graphics and text state, follows forms recursively, and
 * turns shown strings into runs with positions. The line pass then changes those runs into boxes
 * of lines. The check of the limits uses the same collector in a mode that only counts and
 * follows. A collector's counters and stacks are never reset, so each page gets a new one, while
 * font decoders are shared through the document's cache.
 */
#include "formats/pdf/module/PopplerDocument.h"

// poppler's core headers: parsed objects, the content tokeniser and the
// font decoders. The operators, the states and the runs are ours.
#include <PDFDoc.h>
#include <Object.h>
#include <Array.h>
#include <Dict.h>
#include <GfxFont.h>
#include <Page.h>
#include <Parser.h>
#include <Stream.h>
#include <UTF.h>
#include <XRef.h>
#include <goo/GooString.h>
#include <goo/gmem.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "formats/FormatErrors.h"
#include "platform/Text.h"

namespace Folionix {

std::shared_ptr<GfxFont> PdfFontCache::Find(int objectNumber) const {
    auto found = fonts_.find(objectNumber);
    return found == fonts_.end() ? nullptr : found->second;
}

// Replaces whatever was kept under the same number. Fonts already handed out live on through their
// shared pointers.
void PdfFontCache::Keep(int objectNumber, std::shared_ptr<GfxFont> font) { fonts_[objectNumber] = std::move(font); }

namespace {

// Hostile files: a page's content (forms included) may not run more
// operators than this, nest forms or saved states deeper, or answer more
// text. Real pages stay far below.
constexpr uint64_t MaxOperators = 20'000'000;
// The page itself is depth 0, so twelve forms can be open inside one another. A form nested deeper
// is skipped without an error, unlike the other limits on operators, states and text, which throw.
constexpr int MaxFormDepth = 12;
// Page and forms share one stack, so the limit covers their saved states together: the save after
// the 4096th throws.
constexpr size_t MaxStateDepth = 4096;
// Operands past the 64th are dropped, not refused. The array of a TJ counts as one operand, so
// long lines are not cut.
constexpr size_t MaxOperands = 64;
// 64 MiB of UTF-8, added up over the page and its forms.
constexpr size_t MaxTextBytes = 64u << 20;

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f). The default is the identity.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m × n in the row-vector order: m applies first.
Matrix operator*(const Matrix& m, const Matrix& n) {
    // The order matters: Translation(10, 0) times a scaling by 2 moves by 20, since the shift is
    // scaled too, while the scaling times the translation moves by 10.
    return {m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

Matrix Translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

// The decoder is null when the font is missing or unusable; strings shown with it then give no run
// and do not move the text position.
struct SFont {
    double size = 0;
    std::shared_ptr<GfxFont> decoder;
};

// What "q" saves and "Q" brings back. The text matrices are not part of it; the collector keeps
// them separately.
struct GraphicsState {
    Matrix ctm;
    double charSpacing = 0;
    double wordSpacing = 0;
    double horizontalScaling = 1;
    double leading = 0;
    double rise = 0;
    SFont font;
};

// A string of the operator and the adjustment that follows it, in thousandths of the font size.
// The pointer borrows from the operand, so chunks are good only while that operator is executed.
struct STextChunk {
    const GooString* textBytes = nullptr;
    double positionAdjust = 0;
};

// Resources of the content being read: the page's, or a form's own.
struct Resources {
    Object fonts;
    Object xObjects;
    Object properties;
};

// Without a dictionary the three objects stay null, which the lookups by name treat as "no such
// resource".
Resources ResourcesOf(Dict* dict) {
    Resources resources;
    if (!dict) return resources;
    resources.fonts = dict->lookup("Font");
    resources.xObjects = dict->lookup("XObject");
    resources.properties = dict->lookup("Properties");
    return resources;
}

// Surrogates and values past Unicode become U+FFFD and control characters "?", the same rules Show
// applies to glyphs, so replacement text and shown text are cleaned alike.
std::string DecodeTextString(const GooString* text) {
    std::string out;
    if (!text) return out;
    Unicode* characters = nullptr;
    const int count = TextStringToUCS4(text->toStr(), &characters);
    for (int i = 0; i < count; ++i) {
        char32_t c = characters[i];
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x20) c = U'?';
        Text::AppendUtf8(out, c);
    }
    gfree(characters);
    return out;
}

class PageTextCollector {
public:
    PageTextCollector(const PopplerDocument& document, GlyphBuffer& glyphs) : document_(document), glyphs_(glyphs) {}

    // Only the limits: the operators are counted and the saved states and
    // forms followed; nothing is shown and no font is decoded.
    void LimitsOnly() { limitsOnly_ = true; }

    std::vector<TextRun> runs;

    void Read(Object& content, const Resources& resources, const Matrix& pageMatrix) {
        state_.ctm = pageMatrix;
        ReadContent(content, resources, 0);
    }

private:
    const PopplerDocument& document_;
    GlyphBuffer& glyphs_;
    bool limitsOnly_ = false;
    GraphicsState state_;
    // One stack for the page and the forms it draws.
    std::vector<GraphicsState> saved_;
    // The text matrix, which moves on with each string shown, and the text line matrix, which
    // stays at the start of the line.
    Matrix tm_, tlm_;
    std::vector<STextChunk> chunks_;
    // Object numbers of the forms being read at this moment, from the outermost to the innermost.
    std::set<int> formsOpen_;
    uint64_t operators_ = 0;
    size_t textBytes_ = 0;
    // Marked content: the depth of open sequences and, while a sequence with
    // a replacement text is open, its depth and what its glyphs covered.
    int markedDepth_ = 0;
    // The value of markedDepth_ at which the replacement text began, or -1 while none is open.
    int actualDepth_ = -1;
    std::string actualText_;
    bool actualShown_ = false;
    TextRun actualRun_;

    XRef* Xref() const { return document_.Native().getXRef(); }

    // Collects operands until an operator comes, executes it and clears them, so that leftovers
    // never reach the next operator. DrawForm calls this again for a form's content, one depth
    // further.
    void ReadContent(Object& content, const Resources& resources, int depth) {
        Parser parser(Xref(), &content, false);
        std::vector<Object> operands;
        for (;;) {
            Object object = parser.getObj();
            if (object.isEOF()) break;
            if (object.isError()) continue;  // a stray byte: skip it
            if (!object.isCmd()) {
                if (operands.size() < MaxOperands) operands.push_back(std::move(object));
                continue;
            }
            // Counted before the operator runs and across all forms, so a small form drawn again
            // and again also uses up the limit.
            if (++operators_ > MaxOperators) throw BookFormatException("The PDF page has too many operators");
            const char* name = object.getCmd();
            if (!std::strcmp(name, "BI")) {
                SkipInlineImage(parser);
            } else if (*name) {
                Execute(name, operands, resources, depth);
            }
            operands.clear();
        }
    }

    // An inline image: its dictionary, "ID", its bytes, "EI".
    static void SkipInlineImage(Parser& parser) {
        for (;;) {
            Object object = parser.getObj();
            if (object.isEOF()) return;
            if (object.isCmd("ID")) break;
        }
        // The image's bytes are read from the raw stream, since as tokens they could look like
        // operators.
        Stream* stream = parser.getStream();
        if (!stream) return;
        // Starting with a blank lets an "EI" right at the beginning count as the end.
        int previous = ' ', c1 = stream->getChar();
        while (c1 != EOF) {
            const int c2 = stream->getChar();
            if (c2 == EOF) return;
            // "EI" ends the image only between white space (or before the end of the data): in "x
            // EI Q" it does, in "xEI " it is taken for image data. The byte after it is only
            // looked at, so the parser still gets it.
            if (c1 == 'E' && c2 == 'I' && std::isspace(previous)) {
                const int after = stream->lookChar();
                if (after == EOF || std::isspace(after)) return;
            }
            previous = c1;
            c1 = c2;
        }
    }

    // Takes the last count operands: for "7 1 2 Td" with a count of 2 it yields 1 and 2. When one
    // is missing, not a number or not finite it returns false, and the callers then leave the
    // operator without effect; out may be partly written by then.
    static bool Numbers(const std::vector<Object>& operands, size_t count, double* out) {
        if (operands.size() < count) return false;
        const size_t first = operands.size() - count;  // extra leading operands are strays
        for (size_t i = 0; i < count; ++i) {
            if (!operands[first + i].isNum()) return false;
            out[i] = operands[first + i].getNum();
            if (!std::isfinite(out[i])) return false;
        }
        return true;
    }

    // The move is measured from the start of the current line, not from where the last string
    // ended.
    void MoveLine(double tx, double ty) {
        tlm_ = Translation(tx, ty) * tlm_;
        tm_ = tlm_;
    }

    void Execute(const char* name, const std::vector<Object>& operands, const Resources& resources, int depth) {
        double v[6];
        const std::string_view op(name);
        // The operator has already been counted by ReadContent. Only saving, restoring and forms
        // matter here, as they decide how deep the page nests; matrices and text state are not
        // kept up to date.
        if (limitsOnly_) {
            if (op == "q") {
                if (saved_.size() >= MaxStateDepth) throw BookFormatException("The PDF page saves too many states");
                saved_.push_back(state_);
            } else if (op == "Q") {
                // The renderer itself ignores a restore without a save.
                if (!saved_.empty()) saved_.pop_back();
            } else if (op == "Do" && !operands.empty() && operands.back().isName()) {
                DrawForm(operands.back().getName(), resources, depth);
            }
            return;
        }
        if (op == "BT") {
            tm_ = tlm_ = Matrix{};
        } else if (op == "ET") {
        } else if (op == "Td" || op == "TD") {
            if (!Numbers(operands, 2, v)) return;
            MoveLine(v[0], v[1]);
            // "0 -14 TD" sets the leading to 14, so a later "T*" moves down by 14 again.
            if (op == "TD") state_.leading = -v[1];
        } else if (op == "Tm") {
            if (!Numbers(operands, 6, v)) return;
            // Replaces both matrices; nothing of the former position is kept.
            tlm_ = tm_ = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        } else if (op == "T*") {
            MoveLine(0, -state_.leading);
        } else if (op == "Tc" || op == "Tw" || op == "TL" || op == "Ts" || op == "Tz") {
            // Tz gives a percentage: 80 is kept as 0.8.
            if (!Numbers(operands, 1, v)) return;
            if (op == "Tc") state_.charSpacing = v[0];
            else if (op == "Tw") state_.wordSpacing = v[0];
            else if (op == "TL") state_.leading = v[0];
            else if (op == "Ts") state_.rise = v[0];
            else state_.horizontalScaling = v[0] / 100;
        } else if (op == "Tf") {
            // For "/F1 12 Tf" the size is the last operand and the name the one before it.
            if (operands.size() < 2 || !operands[operands.size() - 2].isName() || !Numbers(operands, 1, v)) return;
            state_.font = SFont{v[0], FontNamed(operands[operands.size() - 2].getName(), resources)};
        } else if (op == "Tj" || op == "'" || op == "\"") {
            if (operands.empty() || !operands.back().isString()) return;
            if (op == "\"") {
                // "3 1 (text)" sets word spacing 3 and character spacing 1, and both stay in force
                // afterwards. When they are not numbers, the text is still shown with the spacing
                // it had.
                if (operands.size() >= 3 && operands[operands.size() - 3].isNum() &&
                    operands[operands.size() - 2].isNum()) {
                    state_.wordSpacing = operands[operands.size() - 3].getNum();
                    state_.charSpacing = operands[operands.size() - 2].getNum();
                }
            }
            // The two quote operators go to the next line before they show their string.
            if (op != "Tj") MoveLine(0, -state_.leading);
            chunks_.clear();
            chunks_.push_back({operands.back().getString(), 0});
            Show();
        } else if (op == "TJ") {
            if (operands.empty() || !operands.back().isArray()) return;
            const Object& array = operands.back();
            // Numbers are added to the string before them: [(A) -200 (B) 50 100] gives the chunks
            // A with -200 and B with 150. A number ahead of the first string gets a chunk without
            // text, which only moves the position.
            chunks_.clear();
            const int length = array.arrayGetLength();
            for (int i = 0; i < length; ++i) {
                Object element = array.arrayGet(i);
                if (element.isString()) {
                    chunks_.push_back({nullptr, 0});
                    // The string stays alive with the array.
                    chunks_.back().textBytes = array.getArray()->getNF(i).getString();
                } else if (element.isNum()) {
                    if (chunks_.empty()) chunks_.push_back({nullptr, 0});
                    chunks_.back().positionAdjust += element.getNum();
                }
            }
            Show();
        } else if (op == "cm") {
            if (!Numbers(operands, 6, v)) return;
            // The new matrix goes on the left, so it applies before the transformation already in
            // force.
            state_.ctm = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]} * state_.ctm;
        } else if (op == "q") {
            if (saved_.size() >= MaxStateDepth) throw BookFormatException("The PDF page saves too many states");
            saved_.push_back(state_);
        } else if (op == "Q") {
            // Stricter than the branch for the limits alone, which passes over such a restore.
            if (saved_.empty()) throw BookFormatException("The PDF page restores a state it never saved");
            state_ = std::move(saved_.back());
            saved_.pop_back();
        } else if (op == "Do") {
            if (operands.empty() || !operands.back().isName()) return;
            DrawForm(operands.back().getName(), resources, depth);
        } else if (op == "BMC" || op == "BDC") {
            // Sequences without a replacement text are counted too, so that each EMC is matched
            // with its own beginning. While a replacement is open, another one inside it is not
            // looked at.
            ++markedDepth_;
            if (op == "BDC" && actualDepth_ < 0 && operands.size() >= 2) BeginActualText(operands.back(), resources);
        } else if (op == "EMC") {
            // Compared before the count goes down: a replacement begun at depth 2 ends with the
            // EMC met at depth 2. The count stops at 0, so a stray EMC does no harm to later
            // sequences.
            if (markedDepth_ == actualDepth_) EndActualText();
            if (markedDepth_ > 0) --markedDepth_;
        }
        // Colours, paths, clipping, render mode and the rest do not reach the text.
    }

    std::shared_ptr<GfxFont> FontNamed(const char* name, const Resources& resources) {
        if (!resources.fonts.isDict()) return nullptr;
        Dict* fonts = resources.fonts.getDict();
        // Looked up without following the reference, because the object number is the key of the
        // cache.
        const Object& entry = fonts->lookupNF(name);
        PdfFontCache& cache = document_.FontCache();
        if (entry.isRef()) {
            const Ref ref = entry.getRef();
            if (auto cached = cache.Find(ref.num)) return cached;
            Object dict = entry.fetch(Xref());
            std::shared_ptr<GfxFont> font;
            if (dict.isDict()) {
                font = GfxFont::makeFont(Xref(), name, ref, dict.getDict());
                cache.CountMade();
            }
            if (font && !font->isOk()) font.reset();
            cache.Keep(ref.num, font);
            return font;
        }
        if (!entry.isDict()) return nullptr;
        // A dictionary written directly in the resources has no object number to be kept under, so
        // it is decoded again whenever the font is selected.
        std::shared_ptr<GfxFont> font = GfxFont::makeFont(Xref(), name, Ref::INVALID(), entry.getDict());
        cache.CountMade();
        if (font && !font->isOk()) font.reset();
        return font;
    }

    void DrawForm(const char* name, const Resources& resources, int depth) {
        if (!resources.xObjects.isDict() || depth >= MaxFormDepth) return;
        const Object& entry = resources.xObjects.getDict()->lookupNF(name);
        const int number = entry.isRef() ? entry.getRef().num : -1;
        // The set holds only open forms, so a form may be drawn many times in a row but not inside
        // itself, even by way of other forms.
        if (number >= 0 && formsOpen_.count(number)) return;  // a form that draws itself
        Object form = entry.fetch(Xref());
        if (!form.isStream()) return;
        Dict* dict = form.streamGetDict();
        // Images are XObjects as well; they carry no text and end here.
        if (!dict->lookup("Subtype").isName("Form")) return;
        Matrix matrix;
        Object m = dict->lookup("Matrix");
        // The matrix is used only when it has exactly six finite numbers; otherwise the identity
        // stays.
        if (m.isArray() && m.arrayGetLength() == 6) {
            double v[6];
            bool ok = true;
            for (int i = 0; i < 6 && ok; ++i) {
                Object n = m.arrayGet(i);
                ok = n.isNum() && std::isfinite(n.getNum());
                v[i] = ok ? n.getNum() : 0;
            }
            if (ok) matrix = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
        }
        Object ownResources = dict->lookup("Resources");
        // A form without resources of its own uses those of the content that draws it.
        Resources formResources = ownResources.isDict() ? ResourcesOf(ownResources.getDict()) : Resources{
            resources.fonts.copy(), resources.xObjects.copy(), resources.properties.copy()};
        // State and text matrices are set aside here and put back at the end, so fonts, spacing or
        // moves inside the form do not leak into the content that drew it.
        const GraphicsState outer = state_;
        const size_t savedDepth = saved_.size();
        const Matrix outerTm = tm_, outerTlm = tlm_;
        // Form space goes through the form's matrix first, then through the transformation in
        // force at the "Do".
        state_.ctm = matrix * state_.ctm;
        if (number >= 0) formsOpen_.insert(number);
        try {
            ReadContent(form, formResources, depth + 1);
        } catch (...) {
            if (number >= 0) formsOpen_.erase(number);
            throw;
        }
        if (number >= 0) formsOpen_.erase(number);
        // A form's unbalanced states end with it.
        saved_.resize(std::min(saved_.size(), savedDepth));
        state_ = outer;
        tm_ = outerTm;
        tlm_ = outerTlm;
    }

    // The properties are either a dictionary in the content itself or a name to look up in the
    // resources. Without an ActualText string the sequence stays an ordinary one and its glyphs
    // give their own text.
    void BeginActualText(const Object& properties, const Resources& resources) {
        Object dict;
        if (properties.isDict()) dict = properties.copy();
        else if (properties.isName() && resources.properties.isDict())
            dict = resources.properties.getDict()->lookup(properties.getName());
        if (!dict.isDict()) return;
        Object text = dict.dictLookup("ActualText");
        if (!text.isString()) return;
        // The caller has already counted this sequence, so its own EMC will find the same depth.
        actualDepth_ = markedDepth_;
        actualText_ = DecodeTextString(text.getString());
        actualShown_ = false;
    }

    void EndActualText() {
        actualDepth_ = -1;
        if (!actualShown_) return;  // nothing drawn: nothing replaced
        // The replacement text takes the box that Show gathered. An empty text still adds a run,
        // with a box and no characters.
        actualRun_.Text = std::move(actualText_);
        AddRun(std::move(actualRun_));
    }

    // Joins a run to the one before it when both have exactly the same baseline and height and
    // they meet within half a pixel. After a run at X 10 with width 20, one at 30.3 is joined and
    // one at 30.6 starts anew.
    void AddRun(TextRun run) {
        textBytes_ += run.Text.size();
        if (textBytes_ > MaxTextBytes) throw BookFormatException("The PDF page has too much text");
        if (!runs.empty()) {
            TextRun& last = runs.back();
            if (last.Y == run.Y && last.Height == run.Height && std::fabs(last.X + last.Width - run.X) < 0.5f) {
                last.Text += run.Text;
                last.Width += run.Width;
                return;
            }
        }
        runs.push_back(std::move(run));
    }

    // Text that runs left to right in the image keeps its baseline start,
    // advance and font height. Text turned any other way (a rotated page, a
    // rotated text matrix) gets the box it covers in the image instead:
    // otherwise a run down the page would be zero pixels wide.
    static TextRun ShownRun(std::string text, const Matrix& start, const Matrix& end, double height) {
        // Image y points down, so upright glyphs have a negative d. Slanted text has only c
        // changed and still counts as upright.
        const bool upright = start.a > 0 && start.d < 0 && std::fabs(start.b) <= 1e-9 * start.a;
        if (upright)
            return TextRun{std::move(text), static_cast<float>(start.e), static_cast<float>(start.f),
                           static_cast<float>(end.e - start.e), static_cast<float>(height)};
        // The corners: the baseline's two ends and the same raised by the
        // font's height along the glyphs' own up direction.
        const double upX = start.c, upY = start.d;
        // Example: text running down from (100, 50) to (100, 130) with an up vector of (12, 0)
        // covers x 100 to 112 and y 50 to 130, which gives X 100, Y 130, width 12 and height 80.
        const double xs[] = {start.e, end.e, start.e + upX, end.e + upX};
        const double ys[] = {start.f, end.f, start.f + upY, end.f + upY};
        const auto [left, right] = std::minmax_element(std::begin(xs), std::end(xs));
        const auto [top, bottom] = std::minmax_element(std::begin(ys), std::end(ys));
        return TextRun{std::move(text), static_cast<float>(*left), static_cast<float>(*bottom),
                       static_cast<float>(*right - *left), static_cast<float>(*bottom - *top)};
    }

    // One run per string of the operator, each placed where the text
    // matrix puts it; the numbers of a TJ array move the strings after
    // them.
    void Show() {
        GfxFont* font = state_.font.decoder.get();
        const double size = state_.font.size;
        const double scaling = state_.horizontalScaling;
        // Takes glyph units, where 1 is the font size, to text space, with horizontal scaling and
        // the rise included.
        const Matrix fontMatrix{size * scaling, 0, 0, size, 0, state_.rise};
        for (const STextChunk& chunk : chunks_) {
            if (chunk.textBytes && font) {
                glyphs_.Clear();
                glyphs_.Append(chunk.textBytes->c_str(), chunk.textBytes->getLength());
                // Must be taken before the text matrix moves on; the end is computed the same way
                // after the move, and the two points give the run's width.
                const Matrix start = fontMatrix * tm_ * state_.ctm;
                const Matrix textToOutput = tm_ * state_.ctm;
                // The font size as seen in the image: size 12 with the page scaled by 1.5 gives
                // 18, whichever way the text is turned.
                const double height = size * std::hypot(textToOutput.c, textToOutput.d);
                std::string text;
                double advance = 0;
                const char* p = glyphs_.Data();
                int left = static_cast<int>(glyphs_.Size());
                while (left > 0) {
                    CharCode code;
                    const Unicode* unicode = nullptr;
                    int unicodeLength = 0;
                    double dx = 0, dy = 0, ox = 0, oy = 0;
                    int used = font->getNextChar(p, left, &code, &unicode, &unicodeLength, &dx, &dy, &ox, &oy);
                    // At least one byte is used up per step, so the loop ends even when the
                    // decoder recognises nothing, and never more than are left.
                    if (used < 1) used = 1;
                    used = std::min(used, left);
                    // The glyph's width is a fraction of the font size: 0.5 at size 10 with
                    // character spacing 1 gives 6, and horizontal scaling of 0.8 makes it 4.8.
                    double step = dx * size + state_.charSpacing;
                    // Word spacing applies only to the one-byte code 32, not to a blank within a
                    // longer code.
                    if (used == 1 && *p == ' ') step += state_.wordSpacing;
                    advance += step * scaling;
                    for (int i = 0; unicode && i < unicodeLength; ++i) {
                        char32_t c = unicode[i];
                        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
                        if (c < 0x20) c = U'?';
                        Text::AppendUtf8(text, c);
                    }
                    p += used;
                    left -= used;
                }
                // One bad width would otherwise make the text matrix, and so the positions after
                // it, unusable.
                if (!std::isfinite(advance)) advance = 0;
                tm_ = Translation(advance, 0) * tm_;
                const Matrix end = fontMatrix * tm_ * state_.ctm;
                TextRun run = ShownRun(std::move(text), start, end, height);
                if (actualDepth_ >= 0) {
                    // The first string fixes the box's start, baseline and height, and later ones
                    // only widen it: X 10 with width 20, then X 32 with width 8, gives width 30.
                    // The glyphs' own characters are dropped.
                    if (!actualShown_) {
                        actualRun_ = run;
                        actualRun_.Text.clear();
                        actualShown_ = true;
                    } else {
                        actualRun_.Width = std::max(actualRun_.Width, run.X + run.Width - actualRun_.X);
                    }
                } else if (!run.Text.empty()) {
                    // Glyphs without a Unicode value move the position but leave no run.
                    AddRun(std::move(run));
                }
            }
            // A positive number moves back against the text direction: 200 at size 10 moves by -2.
            // It applies even when the font is unusable.
            if (chunk.positionAdjust != 0 && std::isfinite(chunk.positionAdjust))
                tm_ = Translation(-chunk.positionAdjust / 1000 * size * scaling, 0) * tm_;
        }
    }
};

// Maps the page's user space to the output frame: the crop box's origin
// taken off, the page turned by its rotation, scaled by g, y downward from
// the requested height.
Matrix PageMatrix(const PDFRectangle& box, int rotation, double g, double requestedHeight, double shownHeight) {
    // Without rotation, a box of 0 0 612 792 at g = 1 sends (0, 792) to the top left corner and
    // (0, 0) to y 792. With rotation 90 the box's lower left corner comes to the top left.
    Matrix m;
    switch (rotation) {
        case 90: m = {0, g, g, 0, -g * box.y1, -g * box.x1}; break;
        case 180: m = {-g, 0, 0, g, g * box.x2, -g * box.y1}; break;
        case 270: m = {0, -g, -g, 0, g * box.y2, g * box.x2}; break;
        default: m = {g, 0, 0, -g, -g * box.x1, g * box.y2}; break;
    }
    // Height left over goes above the page: 612 by 792 points in an image of 612 by 800 has g = 1
    // and is moved down by 8, so that its bottom edge lies at 800.
    m.f += requestedHeight - g * shownHeight;
    return m;
}

}  // namespace

// Goes through the runs in the order they were shown and carries the top of the current line
// along. It reads Y as baseline and Height as font height and overwrites both, so it must run only
// once on a list.
void ApplyLinePass(std::vector<TextRun>& runs) {
    constexpr float Largest = std::numeric_limits<float>::max();
    float top = Largest;
    for (size_t i = 0; i < runs.size(); ++i) {
        TextRun& run = runs[i];
        const float baseline = run.Y;
        const float fontHeight = run.Height;
        // A new top is set 1.4 font heights above the baseline, but not above the image. Baseline
        // 100 and height 10 give top 86, Height 14 and, at the end of the loop, Y 102.
        if (baseline < top || baseline - top > 5 * fontHeight) top = std::max(0.0f, baseline - 1.4f * fontHeight);
        run.Height = baseline - top;
        if (i + 1 < runs.size()) {
            TextRun& next = runs[i + 1];
            const bool sameLine = std::fabs(next.Y - baseline) <= 2;
            bool space = false;
            if (!sameLine) {
                // A following line lower down starts at this baseline: after 100, a line at 112
                // gets Height 12. If it lies more than 5 font heights down, the test above sets a
                // new top; a line further up always gets one through Largest.
                top = next.Y > baseline ? baseline : Largest;
                space = true;
            } else if (std::fabs(run.X + run.Width - next.X) > 2) {
                space = true;
            }
            if (space && !run.Text.empty() && run.Text.back() != ' ' && !next.Text.empty() && next.Text.front() != ' ')
                run.Text += ' ';
            if (sameLine) {
                // Closes the gap to the next run: X 10 with width 20 before a run at 35 becomes 25
                // wide. An overlap is left as it is.
                if (run.X + run.Width < next.X) run.Width = next.X - run.X;
                // Runs within 2 pixels take over the baseline, so a line is measured against its
                // first run and cannot drift step by step.
                next.Y = baseline;
            }
        }
        run.Y = baseline + 0.2f * fontHeight;
    }
}

// Goes through the content as PageText does but keeps no result: either it throws or the page is
// within the limits. Nothing is placed, so the identity serves as page matrix and the glyph buffer
// stays unused.
void PopplerDocument::CheckPageContentLimits(int pageNumber) const {
    PDFDoc& pdf = Native();
    if (pageNumber < 1 || pageNumber > pdf.getNumPages()) throw BookFormatException("No such page in the PDF file");
    Page* page = pdf.getPage(pageNumber);
    if (!page) throw BookFormatException("A page of the PDF file cannot be read");
    GlyphBuffer unused;
    PageTextCollector collector(*this, unused);
    collector.LimitsOnly();
    Object content = page->getContents();
    if (content.isStream() || content.isArray()) collector.Read(content, ResourcesOf(page->getResourceDict()), Matrix{});
}

std::vector<TextRun> PopplerDocument::PageText(GlyphBuffer& glyphs, int pageNumber, float width, float height,
                                               PageTextOptions options) {
    PDFDoc& pdf = Native();
    if (pageNumber < 1 || pageNumber > pdf.getNumPages()) throw BookFormatException("No such page in the PDF file");
    Page* page = pdf.getPage(pageNumber);
    if (!page) throw BookFormatException("A page of the PDF file cannot be read");
    const double requestedWidth = std::trunc(width), requestedHeight = std::trunc(height);
    const PDFRectangle box = *page->getCropBox();
    // Brings negative and large angles into 0 to 359, as PageMatrix compares exact values: -90
    // becomes 270.
    const int rotation = ((page->getRotate() % 360) + 360) % 360;
    double pageWidth = box.x2 - box.x1, pageHeight = box.y2 - box.y1;
    if (rotation % 180 != 0) std::swap(pageWidth, pageHeight);
    if (!(pageWidth > 0) || !(pageHeight > 0) || !std::isfinite(pageWidth) || !std::isfinite(pageHeight))
        throw BookFormatException("A page of the PDF file has no size");
    // The smaller scale makes the whole page fit without distortion; width left over stays at the
    // right.
    const double g = std::min(requestedWidth / pageWidth, requestedHeight / pageHeight);
    // A requested width of 0.9 is truncated to 0 and ends here.
    if (!(g > 0) || !std::isfinite(g)) throw BookFormatException("The text of a page needs an area to lay it out in");

    PageTextCollector collector(*this, glyphs);
    Object content = page->getContents();
    // A page without content gives an empty list, not an error.
    if (content.isStream() || content.isArray())
        collector.Read(content, ResourcesOf(page->getResourceDict()),
                       PageMatrix(box, rotation, g, requestedHeight, pageHeight));
    if (options.linePass) ApplyLinePass(collector.runs);
    // The runs are a member of the collector, not a local variable, so without std::move they
    // would be copied.
    return std::move(collector.runs);
}

}  // namespace Folionix

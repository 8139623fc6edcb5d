/*
 * Reads shelf pictures from JSON, keeps one loaded set for the process, and stands a folder's
 * tiles in the slots of a scaled picture. ParseBookshelfSet reads and validates,
 * LoadBookshelvesAsync publishes the result under a mutex, and a layout works with the variants
 * for one row count. AddItem places nodes one at a time, continuing where the last one ended, and
 * Finish queues the measures of the shelf. Finish has to follow the last AddItem, because a node
 * that does not fit can switch the variant and with it the scale.
 */
#include "views/library-view/BookshelfLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "foundation/JsonParser.h"
#include "foundation/SafePath.h"
#include "library/tree/CardTree.h"
#include "library/tree/CardTreeNodes.h"
#include "platform/AppEnvironment.h"
#include "platform/FileSystem.h"
#include "views/library-view/FolderView.h"
#include "views/library-view/FolderViewOperations.h"

namespace Folionix {

namespace {

// The header row keeps this height whatever the canvas scale is, so Finish scales the header's
// vertical measures separately.
constexpr int32_t kHeaderRowHeight = 74;

// Drops the fraction, so 2.9 gives 2. The negated comparisons also catch NaN, which fails both
// tests; it gives 0 like a value out of range, since converting either to an integer is undefined.
int32_t Whole(double value) {
    if (!(value > std::numeric_limits<int32_t>::min()) || !(value < std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int32_t>(value);
}

// Accepts 0 to 1,000,000 inclusive, which keeps the narrowing to 32 bits lossless.
int32_t ReadInt(JsonParser& parser) {
    const int64_t value = parser.ReadInteger();
    if (value < 0 || value > 1'000'000) throw std::invalid_argument("A bookshelf measure is out of range");
    return static_cast<int32_t>(value);
}

// An absent string becomes an empty image name and is not an error.
std::string ReadImage(JsonParser& parser) {
    std::optional<std::string> image = parser.ReadString();
    return image ? *image : std::string();
}

// [image, width, height, left, top, a, b]: the last two are read and ignored.
void ReadHeader(JsonParser& parser, Bookshelf& shelf) {
    if (!parser.ReadArrayStart()) throw std::invalid_argument("A bookshelf header is empty");
    shelf.HeaderImage = ReadImage(parser);
    // The order follows the array in the file, with width and height before left and top, and
    // differs from the order of the struct's fields.
    int32_t* fields[] = {&shelf.HeaderWidth, &shelf.HeaderHeight, &shelf.HeaderLeft, &shelf.HeaderTop};
    for (int32_t* field : fields) {
        if (!parser.ReadNextMember()) throw std::invalid_argument("A bookshelf header is short");
        *field = ReadInt(parser);
    }
    while (parser.ReadNextMember()) parser.SkipValue();
    parser.Expect(']');
}

// Reads [image, width, height]; further elements are skipped.
void ReadCanvas(JsonParser& parser, Bookshelf& shelf) {
    if (!parser.ReadArrayStart()) throw std::invalid_argument("A bookshelf canvas is empty");
    shelf.CanvasImage = ReadImage(parser);
    int32_t* fields[] = {&shelf.CanvasWidth, &shelf.CanvasHeight};
    for (int32_t* field : fields) {
        if (!parser.ReadNextMember()) throw std::invalid_argument("A bookshelf canvas is short");
        *field = ReadInt(parser);
    }
    while (parser.ReadNextMember()) parser.SkipValue();
    parser.Expect(']');
}

// Reads a list of [x, y, width, height] arrays. Slots are appended, so a repeated "slots" key adds
// to the earlier ones, while a repeated header or canvas overwrites.
void ReadSlots(JsonParser& parser, Bookshelf& shelf) {
    if (parser.ReadArrayStart()) {
        do {
            Bookshelf::Slot slot;
            if (!parser.ReadArrayStart()) throw std::invalid_argument("A bookshelf slot is empty");
            float* fields[] = {&slot.X, &slot.Y, &slot.Width, &slot.Height};
            bool first = true;
            for (float* field : fields) {
                // ReadArrayStart already stands at the first element, so the step to the next
                // member is skipped once.
                if (!first && !parser.ReadNextMember()) throw std::invalid_argument("A bookshelf slot is short");
                first = false;
                *field = static_cast<float>(ReadInt(parser));
            }
            while (parser.ReadNextMember()) parser.SkipValue();
            parser.Expect(']');
            shelf.Slots.push_back(slot);
        } while (parser.ReadNextMember());
    }
    parser.Expect(']');
}

// Keys may come in any order and unknown ones are skipped. A missing part keeps its zero or empty
// defaults, which Validate then refuses.
Bookshelf ReadVariant(JsonParser& parser) {
    Bookshelf shelf;
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            if (key == "header")
                ReadHeader(parser, shelf);
            else if (key == "canvas")
                ReadCanvas(parser, shelf);
            else if (key == "slots")
                ReadSlots(parser, shelf);
            else
                parser.SkipValue();
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    return shelf;
}

// The placement loop on a canvas that grows only ends when every slot can
// hold a tile; the scales divide by the two heights.
void Validate(const BookshelfSet& set) {
    if (set.Rows.empty()) throw std::invalid_argument("The bookshelf set has no rows");
    for (const auto& variants : set.Rows) {
        if (variants.empty()) throw std::invalid_argument("A bookshelf row has no variants");
        for (const Bookshelf& shelf : variants) {
            if (shelf.CanvasHeight <= 0 || shelf.CanvasWidth <= 0)
                throw std::invalid_argument("A bookshelf canvas has no size");
            if (shelf.HeaderHeight <= 0) throw std::invalid_argument("A bookshelf header has no height");
            if (shelf.Slots.empty()) throw std::invalid_argument("A bookshelf has no slots");
            for (const Bookshelf::Slot& slot : shelf.Slots) {
                if (slot.Width <= 0 || slot.Height <= 0) throw std::invalid_argument("A bookshelf slot has no size");
                // Compares the proportions by cross-multiplication, which avoids a division: a
                // slot is refused when its width is too small for a tile as high as the slot.
                if (slot.Height * FolderView::TileBaseWidth > slot.Width * FolderView::TileBaseHeight)
                    throw std::invalid_argument("A bookshelf slot is narrower than its tile");
            }
        }
    }
}

// Guards loadedSet, the one set shared by all views. Readers get a shared pointer to a constant
// set, so a build can go on with its set after another has been loaded.
std::mutex loadedMutex;
std::shared_ptr<const BookshelfSet> loadedSet;

}  // namespace

// No name, or the text "null", unloads the set; the name already loaded is kept without reading
// the file again. A refused name or a failed read gives false and leaves the previous set in
// place.
Task<bool> FolderView::LoadBookshelvesAsync(std::optional<std::string> name) {
    if (!name || *name == "null") {
        std::lock_guard lock(loadedMutex);
        loadedSet.reset();
        co_return true;
    }
    {
        std::lock_guard lock(loadedMutex);
        if (loadedSet && loadedSet->Name == *name) co_return true;
    }
    // The name comes from the page: one folder below "Bookshelves", never a path.
    if (!IsSafePath(*name) || name->find('/') != std::string::npos) co_return false;
    // The file is read and parsed without the mutex, so readers of the current set do not wait for
    // the disk.
    auto set = std::make_shared<BookshelfSet>();
    try {
        const std::filesystem::path file =
            AppEnvironment::Current().LocalFolder() / "Bookshelves" / *name / "BookshelfLayout.json";
        *set = ParseBookshelfSet(FileSystem::ReadFile(file));
    } catch (const std::exception&) {
        co_return false;
    }
    // Parsing leaves Name empty; it is set before publishing because the check for an already
    // loaded set compares it.
    set->Name = *name;
    std::lock_guard lock(loadedMutex);
    loadedSet = std::move(set);
    co_return true;
}

std::shared_ptr<const BookshelfSet> FolderView::LoadedBookshelves() {
    std::lock_guard lock(loadedMutex);
    return loadedSet;
}

// The pointer leads into Rows, so it is valid only while the set lives and Rows is unchanged.
const std::vector<Bookshelf>* BookshelfSet::VariantsFor(int32_t rowCount) const {
    if (rowCount < 1 || static_cast<size_t>(rowCount) > Rows.size()) return nullptr;
    return &Rows[static_cast<size_t>(rowCount - 1)];
}

BookshelfSet ParseBookshelfSet(std::string_view json) {
    BookshelfSet set;
    try {
        JsonParser parser(json);
        if (parser.ReadArrayStart()) {
            do {
                std::vector<Bookshelf>& variants = set.Rows.emplace_back();
                if (parser.ReadArrayStart()) {
                    do variants.push_back(ReadVariant(parser));
                    while (parser.ReadNextMember());
                }
                parser.Expect(']');
            } while (parser.ReadNextMember());
        }
        parser.Expect(']');
        // Anything left after the closing bracket makes the file invalid.
        if (!parser.AtEnd()) throw std::invalid_argument("Text follows the bookshelf set");
    } catch (const JsonParserException& error) {
        throw std::invalid_argument(std::string("The bookshelf set is not valid JSON: ") + error.what());
    }
    // Runs after the syntax check, and also catches an empty outer array, which parses without
    // error.
    Validate(set);
    return set;
}

BookshelfLayout::BookshelfLayout(const FolderView& view, const CardGroup& folder,
                                 const std::vector<Bookshelf>& variants, FolderViewOperations& operations)
    : variants_(variants),
      operations_(operations),
      isMain_(view.GetCardTree() && view.GetCardTree()->CurrentFolder().get() == &folder) {
    // The main canvas can grow to the right, so it starts at the third variant, or the last if
    // there are fewer, and stays there. A sub-folder has a fixed width, so it starts at the
    // smallest and leaves room for its chrome.
    if (isMain_) {
        growable_ = true;
        lineExtent_ = std::max(0, view.Extent());
        UseVariant(std::min<int32_t>(3, static_cast<int32_t>(variants_.size())));
    } else {
        growable_ = false;
        lineExtent_ = std::max(0, view.Extent() - FolderView::FolderChrome);
        UseVariant(1);
    }
}

// The number counts from 1 and must be within the variants. The canvas height is fitted to the
// line extent: an extent of 600 and a canvas of 1200 by 800 give a scale of 0.75 and a width of
// 900. The position and total width start over, so items placed before must be placed again.
void BookshelfLayout::UseVariant(int32_t number) {
    variantNumber_ = number;
    shelf_ = &variants_[static_cast<size_t>(number - 1)];
    scale_ = static_cast<float>(lineExtent_) / static_cast<float>(shelf_->CanvasHeight);
    canvasWidth_ = totalWidth_ = Whole(static_cast<float>(shelf_->CanvasWidth) * scale_);
    row_ = slot_ = slotX_ = 0;
}

// Tries slots from the given position onwards and moves the position past the tile once it fits.
// False means that a canvas that cannot grow has run out of slots.
bool BookshelfLayout::Place(const std::shared_ptr<ACardTreeNode>& node, Position& position) {
    const int32_t slotCount = static_cast<int32_t>(shelf_->Slots.size());
    for (;;) {
        if (position.Slot >= slotCount) {
            if (!growable_) return false;
            // Past the last slot the picture is repeated: Row counts the repeats to the right, and
            // the total width gains one canvas.
            totalWidth_ += canvasWidth_;
            position.Slot = 0;
            ++position.Row;
        }
        const Bookshelf::Slot& slot = shelf_->Slots[static_cast<size_t>(position.Slot)];
        // The slot's height sets the tile size. At a scale of 0.75 a slot 200 high gives a tile of
        // 102 by 150; if the slot is 300 wide, it has 225 scaled pixels, so another tile fits
        // while X is at most 123.
        const int32_t tileHeight = Whole(scale_ * slot.Height);
        const int32_t tileWidth = Whole(tileHeight / 150.0 * 102);
        // Slot and canvas offsets are in picture pixels and are scaled, whereas X is already
        // scaled and is added afterwards. In Row 1 of a canvas 1200 wide, a slot at 40 with X 0
        // gives (1200 + 40) * 0.75 = 930.
        const int32_t left = Whole(
            (static_cast<float>(position.Row) * static_cast<float>(shelf_->CanvasWidth) + slot.X) * scale_ +
            static_cast<float>(position.X));
        if (position.X + tileWidth <= Whole(scale_ * slot.Width)) {
            node->SetWidth(tileWidth);
            node->SetHeight(tileHeight);
            node->SetTop(Whole(scale_ * slot.Y));
            node->SetLeft(left);
            position.X += tileWidth + 2 * FolderView::GapX;
            return true;
        }
        ++position.Slot;
        position.X = 0;
    }
}

bool BookshelfLayout::AddItem(const std::shared_ptr<ACardTreeNode>& node) {
    // Stored before placing, so that a switch to a larger variant places this node again with the
    // earlier ones.
    items_.push_back(node);
    Position position{row_, slot_, slotX_};
    bool placed = Place(node, position);
    // Each round moves up one variant and places the items from the start, stopping at the first
    // that does not fit. When the last variant is full too, the result is false and the layout
    // stays on that variant.
    while (!placed && variantNumber_ < static_cast<int32_t>(variants_.size())) {
        UseVariant(variantNumber_ + 1);
        position = Position{};
        placed = true;
        for (const auto& item : items_) {
            if (!Place(item, position)) {
                placed = false;
                break;
            }
            if (item != node && !item->IsGroup()) {
                // Earlier books get new places here, so one not yet up to date has its element
                // ensured before it is marked. The node being added is left out of this step.
                if (!item->UpToDate) operations_.EnsureTreeItemElement(item, false);
                item->UpToDate = true;
            }
        }
    }
    row_ = position.Row;
    slot_ = position.Slot;
    slotX_ = position.X;
    return placed;
}

void BookshelfLayout::Finish(const std::shared_ptr<ACardTreeNode>& folder) {
    // Later calls do nothing, so the properties are queued once per layout.
    if (finished_) return;
    finished_ = true;
    auto properties = std::make_shared<SetBookshelfPropertiesOperation>();
    properties->Node = folder;
    properties->CanvasBackground = "url('" + std::string(FolderView::BookshelfBaseAddress) + shelf_->CanvasImage + "')";
    properties->CanvasWidth = canvasWidth_;
    properties->TotalWidth = totalWidth_;
    if (!folder) {
        properties->CanvasHeight = Whole(static_cast<float>(shelf_->CanvasHeight) * scale_);
    } else {
        properties->CanvasHeight = lineExtent_;
        properties->HeaderBackground =
            "url('" + std::string(FolderView::BookshelfBaseAddress) + shelf_->HeaderImage + "')";
        properties->HeaderLeft = Whole(static_cast<float>(shelf_->HeaderLeft) * scale_);
        // The vertical offset follows the fixed header row, while left and width follow the canvas
        // scale. An offset of 10 in a header 148 high gives 10 * 74 / 148 = 5. Validate has ruled
        // out a header height of zero.
        properties->HeaderTop = Whole(static_cast<double>(shelf_->HeaderTop) * kHeaderRowHeight / shelf_->HeaderHeight);
        properties->HeaderWidth = Whole(static_cast<float>(shelf_->HeaderWidth) * scale_);
        properties->HeaderHeight = kHeaderRowHeight;
        // The folder's node takes the size of one canvas in the variant finally chosen, which is
        // known only after its items are placed.
        folder->SetWidth(canvasWidth_);
        folder->SetHeight(lineExtent_);
    }
    operations_.SetBookshelfProperties(std::move(properties));
}

}  // namespace Folionix


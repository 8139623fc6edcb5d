// Draws the app package's pictures (assets/images/): the placeholder covers,
// the catalogs' default and next-page pictures and a neutral logo for every
// catalog of the built-in list. The files are committed; run this only to
// change them:
//   build/release/tools/folionix_make_pictures assets
// Every picture is a few shapes in the app's colours, drawn with 4x4
// supersampling; PNG or JPEG by the file's extension.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "opds/OpdsFeed.h"
#include "opds/OpdsRegistry.h"
#include "platform/AppUri.h"

namespace {

struct Color {
    float r, g, b, a;
};

constexpr Color Rgb(uint32_t rgb, float a = 1.0f) {
    return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
            static_cast<float>(rgb & 0xFF) / 255.0f, a};
}

// The app's colours: the slate of the app bar, paper and an amber accent.
constexpr Color kSlate = Rgb(0x2B3A55);
constexpr Color kSlateLight = Rgb(0x3E5175);
constexpr Color kPaper = Rgb(0xF4EFE6);
constexpr Color kPaperShade = Rgb(0xDCD3C3);
constexpr Color kAmber = Rgb(0xD9822B);
constexpr Color kClear = {0, 0, 0, 0};

// A shape answers whether a point (in pixels, y down) is inside it.
using Shape = std::function<bool(float x, float y)>;

Shape RoundedRect(float left, float top, float right, float bottom, float radius) {
    return [=](float x, float y) {
        if (x < left || x > right || y < top || y > bottom) return false;
        const float cx = std::clamp(x, left + radius, right - radius);
        const float cy = std::clamp(y, top + radius, bottom - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

Shape Circle(float cx, float cy, float radius) {
    return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; };
}

// A convex polygon, its corners in either winding order.
Shape Polygon(std::vector<std::array<float, 2>> corners) {
    return [corners = std::move(corners)](float x, float y) {
        int sign = 0;
        for (size_t i = 0; i < corners.size(); ++i) {
            const auto& a = corners[i];
            const auto& b = corners[(i + 1) % corners.size()];
            const float cross = (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
            const int side = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
            if (side == 0) continue;
            if (sign == 0) sign = side;
            if (side != sign) return false;
        }
        return true;
    };
}

Shape Union(std::vector<Shape> shapes) {
    return [shapes = std::move(shapes)](float x, float y) {
        return std::any_of(shapes.begin(), shapes.end(), [&](const Shape& s) { return s(x, y); });
    };
}

class Canvas {
public:
    Canvas(int width, int height, Color background)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width * height), background) {}

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Paints the shape with its coverage of each pixel (4x4 samples).
    void Fill(const Shape& shape, Color color) {
        constexpr int kSamples = 4;
        for (int py = 0; py < height_; ++py) {
            for (int px = 0; px < width_; ++px) {
                int inside = 0;
                for (int sy = 0; sy < kSamples; ++sy)
                    for (int sx = 0; sx < kSamples; ++sx)
                        if (shape(static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / kSamples,
                                  static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / kSamples))
                            ++inside;
                if (inside == 0) continue;
                Blend(pixels_[static_cast<size_t>(py * width_ + px)], color,
                      color.a * static_cast<float>(inside) / (kSamples * kSamples));
            }
        }
    }

    // A top-to-bottom gradient over the whole canvas.
    void Gradient(Color top, Color bottom) {
        for (int py = 0; py < height_; ++py) {
            const float t = static_cast<float>(py) / static_cast<float>(std::max(1, height_ - 1));
            const Color c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                          top.b + (bottom.b - top.b) * t, 1.0f};
            for (int px = 0; px < width_; ++px) pixels_[static_cast<size_t>(py * width_ + px)] = c;
        }
    }

    bool Write(const std::filesystem::path& path) const {
        const std::string extension = path.extension().string();
        const bool jpeg = extension == ".jpg" || extension == ".jpeg";
        const int channels = jpeg ? 3 : 4;
        std::vector<uint8_t> bytes;
        bytes.reserve(pixels_.size() * static_cast<size_t>(channels));
        for (const Color& c : pixels_) {
            // A JPEG has no transparency: what is clear is drawn on paper.
            const Color shown = jpeg ? Over(c, kPaper) : c;
            bytes.push_back(Byte(shown.r));
            bytes.push_back(Byte(shown.g));
            bytes.push_back(Byte(shown.b));
            if (!jpeg) bytes.push_back(Byte(shown.a));
        }
        const std::string name = path.string();
        if (jpeg) return stbi_write_jpg(name.c_str(), width_, height_, channels, bytes.data(), 90) != 0;
        return stbi_write_png(name.c_str(), width_, height_, channels, bytes.data(), width_ * channels) != 0;
    }

private:
    static uint8_t Byte(float value) {
        return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    }

    static Color Over(Color top, Color bottom) {
        const float a = top.a + bottom.a * (1 - top.a);
        if (a <= 0) return kClear;
        auto mix = [&](float t, float b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
        return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b), a};
    }

    static void Blend(Color& pixel, Color color, float coverage) {
        color.a = coverage;
        pixel = Over(color, pixel);
    }

    int width_;
    int height_;
    std::vector<Color> pixels_;
};

// An open book, centred at (cx, cy), size pixels wide.
void DrawOpenBook(Canvas& canvas, float cx, float cy, float size, Color pages, Color edge) {
    const float w = size / 2;
    const float h = size * 0.36f;
    const float dip = size * 0.06f;
    canvas.Fill(Polygon({{cx - w - size * 0.03f, cy - h + dip + size * 0.05f},
                         {cx, cy - h + size * 0.07f + dip},
                         {cx, cy + h + size * 0.07f},
                         {cx - w - size * 0.03f, cy + h + size * 0.02f}}),
                edge);
    canvas.Fill(Polygon({{cx + w + size * 0.03f, cy - h + dip + size * 0.05f},
                         {cx, cy - h + size * 0.07f + dip},
                         {cx, cy + h + size * 0.07f},
                         {cx + w + size * 0.03f, cy + h + size * 0.02f}}),
                edge);
    canvas.Fill(Polygon({{cx - w, cy - h}, {cx - size * 0.02f, cy - h + dip}, {cx - size * 0.02f, cy + h + dip},
                         {cx - w, cy + h}}),
                pages);
    canvas.Fill(Polygon({{cx + w, cy - h}, {cx + size * 0.02f, cy - h + dip}, {cx + size * 0.02f, cy + h + dip},
                         {cx + w, cy + h}}),
                pages);
    // A few lines of text on each page.
    for (int line = 0; line < 4; ++line) {
        const float y = cy - h * 0.55f + static_cast<float>(line) * h * 0.38f;
        const float t = size * 0.022f;
        canvas.Fill(RoundedRect(cx - w * 0.82f, y, cx - w * 0.18f, y + t, t / 2), kPaperShade);
        canvas.Fill(RoundedRect(cx + w * 0.18f, y, cx + w * 0.82f, y + t, t / 2), kPaperShade);
    }
}

Shape CloudShape(float cx, float cy, float size) {
    const float s = size / 100.0f;
    return Union({Circle(cx - 22 * s, cy + 6 * s, 20 * s), Circle(cx + 2 * s, cy - 10 * s, 28 * s),
                  Circle(cx + 28 * s, cy + 6 * s, 18 * s), RoundedRect(cx - 42 * s, cy + 4 * s, cx + 46 * s,
                                                                       cy + 26 * s, 11 * s)});
}

// The cover shown for a book without one: a plain bound book.
Canvas StubCover() {
    Canvas canvas(200, 300, kSlate);
    canvas.Gradient(kSlateLight, kSlate);
    canvas.Fill(RoundedRect(0, 0, 14, 300, 0), Rgb(0x1F2A3F));
    canvas.Fill(RoundedRect(14, 0, 18, 300, 0), kAmber);
    canvas.Fill(RoundedRect(40, 60, 176, 64, 2), kPaper);
    canvas.Fill(RoundedRect(40, 236, 176, 240, 2), kPaper);
    DrawOpenBook(canvas, 108, 150, 96, kPaper, kAmber);
    return canvas;
}

// The cover of a book that is only in the cloud library: a cloud with an
// arrow down.
Canvas CloudCover() {
    Canvas canvas(200, 300, kSlate);
    canvas.Gradient(kSlateLight, kSlate);
    canvas.Fill(CloudShape(100, 130, 130), kPaper);
    canvas.Fill(RoundedRect(92, 170, 108, 210, 3), kAmber);
    canvas.Fill(Polygon({{74, 204}, {126, 204}, {100, 232}}), kAmber);
    return canvas;
}

// A catalog's picture: a rounded tile with an open book; the tint tells
// catalogs apart and says nothing of whose catalog it is.
Canvas CatalogTile(Color tile) {
    Canvas canvas(120, 120, kClear);
    canvas.Fill(RoundedRect(4, 4, 116, 116, 18), tile);
    DrawOpenBook(canvas, 60, 58, 72, kPaper, kAmber);
    return canvas;
}

// The entry that opens a catalog's next page: an arrow to the right.
Canvas NextPage() {
    Canvas canvas(120, 120, kClear);
    canvas.Fill(Circle(60, 60, 54), kAmber);
    canvas.Fill(RoundedRect(30, 52, 70, 68, 4), kPaper);
    canvas.Fill(Polygon({{64, 32}, {94, 60}, {64, 88}}), kPaper);
    return canvas;
}

// Muted tints of the app's slate, for the catalog tiles.
constexpr std::array<Color, 6> kTints = {Rgb(0x2B3A55), Rgb(0x3E5C76), Rgb(0x4A5D4F),
                                         Rgb(0x5C4B6B), Rgb(0x6B4F3A), Rgb(0x3A5A5C)};

Color TintOf(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return kTints[hash % kTints.size()];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: folionix_make_pictures FOLDER (the package's source folder, assets/)\n");
        return 2;
    }
    const std::filesystem::path package = argv[1];
    std::filesystem::create_directories(package / "images" / "catalogs");
    bool ok = StubCover().Write(package / "images" / "Stub.jpg");
    ok = CloudCover().Write(package / "images" / "Cloud.jpg") && ok;
    ok = CatalogTile(kSlate).Write(package / "images" / "catalogs" / "Books.jpg") && ok;
    ok = NextPage().Write(package / "images" / "catalogs" / "buttonNextSiblingFeed.png") && ok;
    const std::string_view prefix = Folionix::AppUri::PackageWebPrefix;
    for (const Folionix::OpdsSource& source : Folionix::GetBuiltInOpdsRegistry().Sources) {
        if (!source.Logo || *source.Logo == Folionix::DefaultCatalogPicture) continue;
        const std::string_view logo = *source.Logo;
        if (!logo.starts_with(prefix)) continue;
        const std::filesystem::path file = package / std::string(logo.substr(prefix.size()));
        ok = CatalogTile(TintOf(file.filename().string())).Write(file) && ok;
    }
    if (!ok) std::fprintf(stderr, "folionix_make_pictures: a picture could not be written below %s\n", argv[1]);
    return ok ? 0 : 1;
}

// PDF page text, run on demand by pdf_text_bench.sh: the text runs with
// positions of every page of each file given, with one open document and
// one glyph buffer, as the reading view asks for them; then a search for a
// word over every page's runs. Prints the times and the font decoders made
// beside the fonts cached, which are equal when no font dictionary is
// decoded twice.
//
//   pdf_text_bench WORD FILE.pdf...
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "formats/pdf/PdfDocument.h"
#include "formats/pdf/PdfPageText.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pdf_text_bench WORD FILE.pdf...\n");
        return 2;
    }
    const std::string word = argv[1];
    int status = 0;
    for (int f = 2; f < argc; ++f) {
        try {
            const auto start = std::chrono::steady_clock::now();
            auto document = Folionix::PdfDocument::Open(argv[f]);
            Folionix::GlyphBuffer glyphs;
            size_t runs = 0, hits = 0;
            const int pages = document->PageCount();
            for (int page = 1; page <= pages; ++page) {
                const auto size = document->PageSizeOf(page - 1);
                try {
                    auto text = Folionix::ProcessPdfPageContent(*document, glyphs, page, static_cast<float>(size.width),
                                                                static_cast<float>(size.height));
                    runs += text.size();
                    for (const auto& run : text)
                        for (size_t at = run.Text.find(word); at != std::string::npos; at = run.Text.find(word, at + 1))
                            ++hits;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s page %d: %s\n", argv[f], page, e.what());
                }
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%s: %d pages, %zu runs, %zu hits of \"%s\", %.3f s (%.0f pages/s); fonts made %llu, cached %zu\n",
                        argv[f], pages, runs, hits, word.c_str(), seconds, pages / seconds,
                        static_cast<unsigned long long>(document->FontsMade().made), document->FontsMade().cached);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[f], e.what());
            status = 1;
        }
    }
    return status;
}

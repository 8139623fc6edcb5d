/*
 * Holds the built-in list of OPDS catalogs as a constant table and turns it into a registry object
 * on first use. MakeBuiltInRegistry walks the table from top to bottom and makes one source per
 * row, adding the package path to the picture name on the way. GetBuiltInOpdsRegistry keeps the
 * result in a static and hands out the same constant reference on later calls. A new catalog
 * therefore needs only a new row, and its place in the table is its place in the list.
 */
#include <string>

#include "opds/OpdsRegistry.h"

namespace Folionix {

namespace {

// One row of the table, filled by position. The four texts have the same type, so the compiler
// does not notice when two of them are swapped. The pointers refer to string literals, which live
// as long as the program, so nothing here is owned or freed.
struct BuiltInSource {
    // UTF-8. Titles outside ASCII are written as hex escapes, so their bytes do not depend on the
    // encoding the source file is saved in.
    const char* title;
    // Not a unique key: two rows hold the same address under different titles and flags. One row
    // points at localhost, so it answers only when a server runs on the user's own machine.
    const char* href;
    const char* logo;  // a picture of the package's "images/catalogs/"
    // A language prefix such as "English: " is part of the text, and some rows have none. A hex
    // escape takes in all hex digits that follow it, so a literal must be split where the next
    // letter is one of a to f. The Atramenta row does this before "criture"; without the split the
    // c would be read as part of the escape.
    const char* description;
    // Such a row still goes into the registry; the flag is only passed along with it.
    bool notRecommended;
    // Two rows carry 1, the others 0. The number is handed on unchanged and does not affect the
    // order or choice of rows here.
    int32_t promotionVersion;
};

// The compiler joins the adjacent literals into one string, so a line break in the source adds
// nothing to the text. Keep the readable comment after it in step with the bytes.
constexpr const char* kLitResDescription =
    "Russian: \xD0\xAD\xD0\xBB\xD0\xB5\xD0\xBA\xD1\x82\xD1\x80\xD0\xBE\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5 "
    "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8 \xD0\xB8 \xD0\xB0\xD1\x83\xD0\xB4\xD0\xB8\xD0\xBE\xD0\xBA\xD0\xBD\xD0\xB8"
    "\xD0\xB3\xD0\xB8";  // Электронные книги и аудиокниги

// The catalogs in the order a new user sees them; the feed addresses are
// the catalogs' public OPDS roots.
const BuiltInSource kSources[] = {
    {"\xD0\x9B\xD0\xB8\xD1\x82\xD0\xA0\xD0\xB5\xD1\x81", "http://www.litres.ru/opds/", "LitRes.png",
     kLitResDescription, false, 1},
    {"Feed Books", "http://www.feedbooks.com/catalog.atom", "FeedBooks.png",
     "English: Feedbooks - the world's largest ebook store for free and original books", false, 0},
    {"Gutenberg", "http://www.gutenberg.org/ebooks.opds/", "Gutenberg.png",
     "English: Project Gutenberg - free ebooks", false, 0},
    {"O'Reilly Publishing", "http://opds.oreilly.com/opds/", "ORailly.jpg",
     "Ebooks of technology and programming from O'Reilly Media", true, 0},
    {"All Romance EBooks", "http://www.allromanceebooks.com/epub-feed.xml", "AllRomanceEBooks.jpg",
     "English: All Romance eBooks - romance, erotica and more", true, 0},
    {"Smash Words", "http://www.smashwords.com/atom", "SmashWords.jpg",
     "English: Smashwords - ebooks from independent authors and publishers", false, 0},
    {"Book Gluton", "http://www.bookglutton.com/api/feeds/opds", "BookGluton.jpg",
     "English: BookGlutton - read and discuss books online", true, 0},
    {"The Pragmatic Bookshelf", "http://pragprog.com/catalog.opds", "PragProg.jpg",
     "English: The Pragmatic Bookshelf - books for software developers", false, 0},
    {"Plough Publishing", "http://www.plough.com/ploughCatalog_opds.xml", "PloughPublishing.jpg",
     "Free ebooks on faith, family and community from Plough Publishing", true, 0},
    {"Books OnBoard", "http://www.booksonboard.com/stanza/catalog.xml", "BooksOnBoard.jpg",
     "Ebooks and audiobooks from Books On Board", true, 0},
    {"Book Server", "http://bookserver.archive.org/catalog/", "BookServer.png",
     "English: Internet Archive BookServer - millions of free books", false, 0},
    {"Many Books", "http://manybooks.net/opds/index.php", "ManyBooks.png",
     "English: ManyBooks - free ebooks for your reader", false, 0},
    {"Writely Done", "http://www.writelydone.com/opds/", "WritelyDone.png",
     "English: Writely Done - books by new authors", true, 0},
    {"Calibre", "http://localhost:8080/opds", "Calibre.png", "English: Calibre - free and open source e-book library",
     true, 0},
    {"Baen EBooks", "http://www.baenebooks.com/stanza.aspx", "BaenEBooks.jpg",
     "English: Baen Ebooks - science fiction and fantasy", false, 0},
    {"Mises", "http://mises.org/opds/", "Books.jpg", "English: Mises Institute - free books on economics", true, 0},
    {"tuebl.ca", "http://tuebl.ca/opds", "Books.jpg", "English: Tuebl - free ebooks to read and share", false, 1},
    {"Tuebl", "http://tuebl.ca/opds", "Books.jpg", "English: Tuebl - free ebooks", true, 0},
    {"EPub Bud", "http://www.epubbud.com/feeds/catalog.atom", "ePubBud.jpg",
     "English ePub Bud - free ebooks for children", true, 0},
    {"\xD0\xA4\xD0\xBB\xD0\xB8\xD0\xB1\xD1\x83\xD1\x81\xD1\x82\xD0\xB0", "http://flibusta.net/opds", "Flibusta.jpg",
     "Russian: \xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB6\xD0\xBD\xD0\xBE\xD0\xB5 \xD0\xB1\xD1\x80\xD0\xB0\xD1\x82\xD1\x81\xD1"
     "\x82\xD0\xB2\xD0\xBE",  // Книжное братство
     true, 0},
    {"\xD0\x9A\xD1\x83\xD0\xBB\xD0\x9B\xD0\xB8\xD0\xB1 - \xD0\x9A\xD0\xBB\xD0\xB0\xD1\x81\xD1\x81\xD0\xBD\xD0\xB0\xD1"
     "\x8F \xD0\xB1\xD0\xB8\xD0\xB1\xD0\xBB\xD0\xB8\xD0\xBE\xD1\x82\xD0\xB5\xD0\xBA\xD0\xB0",
     "http://coollib.net/opds", "CoolLib.jpg",
     "Russian: \xD0\x9A\xD0\xBB\xD0\xB0\xD1\x81\xD1\x81\xD0\xBD\xD0\xB0\xD1\x8F \xD0\xB1\xD0\xB8\xD0\xB1\xD0\xBB\xD0"
     "\xB8\xD0\xBE\xD1\x82\xD0\xB5\xD0\xBA\xD0\xB0",  // Классная библиотека
     true, 0},
    {"epubbooks.ru", "http://www.epubbooks.ru/opds/", "EPubBooksRu.png",
     "Russian: \xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8 \xD0\xB2 \xD1\x84\xD0\xBE\xD1\x80\xD0\xBC\xD0\xB0\xD1\x82"
     "\xD0\xB5 EPUB",  // Книги в формате EPUB
     false, 0},
    {"FbReader", "http://data.fbreader.org/catalogs/litres2/index.php5", "LitRes.png",
     "Russian: \xD0\x9C\xD0\xB0\xD0\xB3\xD0\xB0\xD0\xB7\xD0\xB8\xD0\xBD \xD1\x8D\xD0\xBB\xD0\xB5\xD0\xBA\xD1\x82\xD1"
     "\x80\xD0\xBE\xD0\xBD\xD0\xBD\xD1\x8B\xD1\x85 \xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3 \xD0\xB8 \xD0\xB0\xD1\x83\xD0\xB4"
     "\xD0\xB8\xD0\xBE\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3",  // Магазин электронных книг и аудиокниг
     true, 0},
    {"Zone4iPhone", "http://zone4iphone.ru/catalog.php", "Books.jpg",
     "Russian: \xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8 \xD0\xB4\xD0\xBB\xD1\x8F iPhone",  // Книги для iPhone
     false, 0},
    {"LibRusEc", "http://lib.rus.ec/opds", "LibRuSec.jpg",
     "Russian: LibRuSec - \xD0\x9C\xD0\xBD\xD0\xBE\xD0\xB3\xD0\xBE \xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3 \xD0\xBD\xD0\xB0 "
     "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBC \xD1\x8F\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB5",
     true, 0},
    {"\xD0\x92\xD0\xBD\xD1\x83\xD0\xBA\xD0\xB8", "http://vnuki.org/opds", "Books.jpg", "Russian: Book Library", true,
     0},
    {"Chitanka", "http://chitanka.info/catalog.opds", "Chitanka.jpg",
     "Bulgarian: \xD0\x9F\xD1\x80\xD0\xBE\xD1\x81\xD1\x82\xD1\x80\xD0\xB0\xD0\xBD\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE "
     "\xD0\xB7\xD0\xB0 \xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8",  // Пространство за книги
     false, 0},
    {"Wolne Lektury", "http://www.wolnelektury.pl/opds/", "Wolnelektury.jpg",
     "Polish: Free reading - school readings and classics", false, 0},
    {"Legimi", "http://www.legimi.com/opds/root.atom", "Legimi.png", "Polish: Legimi", true, 0},
    {"EBooks Gratuits", "http://www.ebooksgratuits.com/opds/", "EBooksGratuits.jpg",
     "French: Des livres gratuits pour tous", false, 0},
    {"Atramenta", "http://www.atramenta.net/opds/catalog.atom", "Atramenta.jpg",
     "French: Atramenta - lecture et \xC3\xA9" "criture en ligne", false, 0},
    {"YouScribe", "http://www.youscribe.com/opds", "YouScribe.jpg",
     "French: YouScribe - la biblioth\xC3\xA8que num\xC3\xA9rique", false, 0},
    {"Revues", "http://bookserver.revues.org/", "Books.jpg", "French: Revues", true, 0},
    {"Shucang", "http://www.shucang.org/s/index.php", "Books.jpg", "Chinese: Shucang", true, 0},
    {"YzSc", "http://yzsc.info/opds/", "Books.jpg", "Chinese: Yzsc", false, 0},
    {"Beam Ebooks", "http://www.beam-ebooks.de/opds/", "BeamEBooks.png",
     "German: Beam - Ebooks ohne Kopierschutz", false, 0},
    {"Izzys Public Domain Library (en)", "http://www.izzysoft.de/ebooks/opds/?lang=en", "Izzys.png",
     "Public Domain eBooks mit miniCalOPe", true, 0},
    {"Izzys Public Domain Library (de)", "http://www.izzysoft.de/ebooks/opds/?lang=de", "Izzys.png",
     "Public Domain eBooks mit miniCalOPe", true, 0},
    {"TatsuZine", "http://tatsu-zine.com/catalogs.opds", "Books.jpg", "Japanese: TatsuZine", true, 0},
};

// Takes over the rows without sorting, filtering or merging, so the two that share an address
// become two sources.
OpdsRegistry MakeBuiltInRegistry() {
    OpdsRegistry registry;
    for (const BuiltInSource& row : kSources) {
        // The values go in by position, so their order has to match what OpdsSource expects. A
        // row's "Gutenberg.png" becomes that file under images/catalogs in the app package,
        // reached through the ms-appx-web scheme. The explicit std::string is needed because two
        // plain character pointers cannot be added.
        registry.Sources.push_back(OpdsSource{row.title, row.href,
                                              std::string("ms-appx-web:///images/catalogs/") + row.logo,
                                              row.description, row.notRecommended, row.promotionVersion});
    }
    return registry;
}

}  // namespace

// The reference stays valid until the program's statics are destroyed. It is constant and shared
// by the callers, so one that wants a changed list has to work on a copy.
const OpdsRegistry& GetBuiltInOpdsRegistry() {
    // Built by the first call. The language lets one thread do this while others wait, and if
    // building throws, the next call tries again.
    static const OpdsRegistry registry = MakeBuiltInRegistry();
    return registry;
}

}  // namespace Folionix

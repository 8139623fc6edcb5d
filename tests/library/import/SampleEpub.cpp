/*
 * Builds one small EPUB 2 book in memory, so tests can have a complete book without a sample file.
 * SampleEpub fills a ZipWriter entry by entry, taking its picture from TinyPng, and
 * SampleEpubBytes turns the result into archive bytes. The entries refer to one another by path
 * and id, so renaming one means changing the manifest, the NCX and the chapter links with it.
 */
#include "tests/library/import/SampleEpub.h"

namespace Folionix::Testing {

std::string_view TinyPng() {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
        0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00,
        0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
        0x42, 0x60, 0x82};
    // The length is passed explicitly because the data holds zero bytes: a view made from the
    // pointer alone would end after eight of the 67 bytes. The static array keeps the view valid
    // after the return.
    return std::string_view(reinterpret_cast<const char*>(png), sizeof png);
}

// The title is pasted into XML unescaped, so a caller must pass markup-ready text, such as "Tom
// &amp; Jerry" for a title with an ampersand.
ZipWriter SampleEpub(std::string_view title) {
    const std::string t(title);
    ZipWriter zip;
    zip.Add("mimetype", "application/epub+zip", ZipWriter::Store);
    zip.Add("META-INF/container.xml",
            R"(<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
)");
    // Manifest paths are relative to OEBPS/, where this document lies. The spine sets the reading
    // order, and its toc attribute names the manifest id of the NCX.
    zip.Add("OEBPS/content.opf", R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:title>)" + t + R"(</dc:title>
    <dc:creator opf:role="aut" opf:file-as="Writer, Ann">Ann Writer</dc:creator>
    <dc:language>en</dc:language>
    <dc:identifier id="bookid">urn:uuid:0d5a3c52-5f2e-4b8e-9d35-2f6c1a1e0b01</dc:identifier>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="css" href="style.css" media-type="text/css"/>
    <item id="ch1" href="text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="ch2" href="text/ch2.xhtml" media-type="application/xhtml+xml"/>
    <item id="dot" href="images/dot.png" media-type="image/png"/>
  </manifest>
  <spine toc="ncx"><itemref idref="ch1"/><itemref idref="ch2"/></spine>
</package>
)");
    // The dtb:uid repeats the package identifier. The second entry, like the link in chapter one,
    // needs the "part" id on chapter two's heading.
    zip.Add("OEBPS/toc.ncx", R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <head><meta name="dtb:uid" content="urn:uuid:0d5a3c52-5f2e-4b8e-9d35-2f6c1a1e0b01"/></head>
  <docTitle><text>)" + t + R"(</text></docTitle>
  <navMap>
    <navPoint id="np1" playOrder="1"><navLabel><text>Chapter One</text></navLabel><content src="text/ch1.xhtml"/></navPoint>
    <navPoint id="np2" playOrder="2"><navLabel><text>Chapter Two</text></navLabel><content src="text/ch2.xhtml#part"/></navPoint>
  </navMap>
</ncx>
)");
    zip.Add("OEBPS/style.css", "p { text-indent: 1em; }\nh1 { font-size: 1.4em; }\n");
    zip.Add("OEBPS/text/ch1.xhtml", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head><title>Chapter One</title><link rel="stylesheet" type="text/css" href="../style.css"/></head>
<body>
<h1>Chapter One</h1>
<p>)" + t + R"( begins here, and &amp; goes on in <a href="ch2.xhtml#part">the second chapter</a>.</p>
<p><img src="../images/dot.png" alt="a dot"/></p>
</body>
</html>
)");
    // The accented letter is a numeric reference, which XML reads without a DTD; a named one such
    // as &eacute; would need a declaration.
    zip.Add("OEBPS/text/ch2.xhtml", R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml">
<head><title>Chapter Two</title><link rel="stylesheet" type="text/css" href="../style.css"/></head>
<body>
<h1 id="part">Chapter Two</h1>
<p>The second chapter ends the book. Caf&#233; au lait.</p>
</body>
</html>
)");
    zip.Add("OEBPS/images/dot.png", TinyPng());
    // Returning the writer instead of the bytes lets a caller add further entries before calling
    // Bytes().
    return zip;
}

std::vector<uint8_t> SampleEpubBytes(std::string_view title) { return SampleEpub(title).Bytes(); }

}  // namespace Folionix::Testing

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/formats/container/ZipWriter.h"

namespace Folionix::Testing {

// A 1 x 1 PNG image.
std::string_view TinyPng();

// A small, complete EPUB 2 book: two chapters (the first links into the
// second and shows an image), a stylesheet, an NCX table of contents. The
// title goes into the package metadata and the first chapter, so books of
// different titles have different digests.
ZipWriter SampleEpub(std::string_view title = "A Small Book");
std::vector<uint8_t> SampleEpubBytes(std::string_view title = "A Small Book");

}  // namespace Folionix::Testing

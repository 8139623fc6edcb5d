#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Task.h"

namespace Folionix {

class CardTree;

inline constexpr std::string_view ReadingViewPage = "/views/readingview/readingview.html";

// Opens the book for reading: a book on the device goes to the front of the
// recently-used list and the page navigates to the reading view; a book only
// in the cloud library asks to be downloaded first (or, offline, says it
// cannot be read); a key without a card cleans the recently-used list.
void StartReading(const std::shared_ptr<CardTree>& cardTree, std::string_view bookKey);

// The navigation state of the reading view for the book.
std::string ReadingViewState(std::string_view bookKey);

// The download prompt's answer: downloads the book from the cloud library of
// the card tree that the prompt was shown for, and answers the download's
// answer (false for no key or no such card tree). "null" stands for no key.
Task<bool> DownloadBookFromPrompt(std::string bookKey);

}  // namespace Folionix

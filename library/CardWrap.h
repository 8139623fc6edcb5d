#pragma once

#include <memory>

namespace Folionix {

class ACard;

// The script-visible wrapper of one card: the script side holds cards only
// through it, so it keeps its card alive. One per card while it is held
// (ACard::Wrap). Thread-safe.
class CardWrap {
public:
    explicit CardWrap(std::shared_ptr<ACard> card) : card_(std::move(card)) {}

    const std::shared_ptr<ACard>& Card() const { return card_; }

private:
    std::shared_ptr<ACard> card_;
};

}  // namespace Folionix

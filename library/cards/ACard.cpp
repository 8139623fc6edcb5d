/*
 * One mutex covers the id and the weak wrapper link, while times and flags are atomics changed
 * without it. UpdateFrom changes these one by one, so another thread may see a new id with the old
 * date.
 */
#include "library/cards/ACard.h"

#include "library/script/CardWrap.h"

namespace Folionix {

ACard::ACard(std::string id) : id_(std::move(id)) {}

std::shared_ptr<CardWrap> ACard::Wrap() {
    std::lock_guard lock(mutex_);
    if (auto wrap = wrap_.lock()) return wrap;
    // Still under the lock, so two threads cannot each make a wrapper; shared_from_this throws
    // unless a shared_ptr owns the card.
    auto wrap = std::make_shared<CardWrap>(shared_from_this());
    wrap_ = wrap;
    return wrap;
}

std::string ACard::Id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

void ACard::SetId(std::string id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
}

void ACard::SetTime(DateTime time) { time_.store(time.TruncatedToMilliseconds().Ticks()); }

bool ACard::SetDateModified(DateTime time) {
    int64_t ticks = time.TruncatedToMilliseconds().Ticks();
    int64_t current = dateModified_.load();
    while (ticks > current) {
        // A failed exchange reloads current, so the loop ends once another thread has stored an
        // equal or later time.
        if (dateModified_.compare_exchange_weak(current, ticks)) return true;
    }
    return false;
}

int64_t ACard::CompareDateModified(DateTime time, int64_t granularitySeconds) const {
    const int64_t step = granularitySeconds > 0 ? granularitySeconds : 1;
    // With a step of 60, 61 s and 119 s both give 1, but 120 s gives 2.
    auto steps = [step](int64_t ticks) { return ticks / DateTime::TicksPerMillisecond / 1000 / step; };
    return steps(dateModified_.load()) - steps(time.Ticks());
}

void ACard::RestoreDateModified(DateTime time) { dateModified_.store(time.Ticks()); }

void ACard::SetStatusFlag(uint32_t mask, bool on) {
    if (on)
        statusFlags_.fetch_or(mask);
    else
        statusFlags_.fetch_and(~mask);
}

bool ACard::UpdateFrom(const ACard& other, DateTime newDateModified) {
    bool changed = false;
    // Copied out first, so the two cards' locks are not held together and mutual updates cannot
    // deadlock.
    std::string otherId = other.Id();
    if (otherId != Id()) {
        SetId(std::move(otherId));
        changed = true;
    }
    if (other.time_.load() != time_.load()) {
        time_.store(other.time_.load());
        changed = true;
    }
    if (SetDateModified(newDateModified)) changed = true;
    return changed;
}

}  // namespace Folionix

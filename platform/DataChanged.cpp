#include "platform/DataChanged.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Folionix {

namespace {

struct Subscriber {
    ApplicationData::Token token;
    std::shared_ptr<const std::function<void()>> handler;
};

std::mutex subscribersMutex;
std::vector<Subscriber> subscribers;
ApplicationData::Token lastToken = 0;

}  // namespace

ApplicationData::Token ApplicationData::Subscribe(std::function<void()> handler) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(handler));
    std::lock_guard lock(subscribersMutex);
    Token token = ++lastToken;
    subscribers.push_back(Subscriber{token, std::move(shared)});
    return token;
}

void ApplicationData::Unsubscribe(Token token) {
    std::lock_guard lock(subscribersMutex);
    std::erase_if(subscribers, [token](const Subscriber& subscriber) { return subscriber.token == token; });
}

void ApplicationData::SignalDataChanged() noexcept {
    std::vector<std::shared_ptr<const std::function<void()>>> handlers;
    {
        std::lock_guard lock(subscribersMutex);
        handlers.reserve(subscribers.size());
        for (const Subscriber& subscriber : subscribers) handlers.push_back(subscriber.handler);
    }
    for (const auto& handler : handlers) {
        try {
            if (*handler) (*handler)();
        } catch (...) {
        }
    }
}

}  // namespace Folionix

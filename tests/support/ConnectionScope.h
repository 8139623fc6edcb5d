/*
 * Puts a fake network source in place for as long as the object lives, then restores the former
 * one.
 */
#pragma once

#include <memory>

#include "foundation/NetworkConnection.h"
#include "platform/NetworkInformation.h"

namespace Folionix::Testing {

// The connection level the engine sees, for one test.
class ConnectionScope {
public:
    explicit ConnectionScope(NetworkLevel level)
        : previous_(NetworkInformation::Install(std::make_shared<FakeNetworkInformation>(level))) {
        // Must come after the member initialiser, which has just installed the fake and kept the
        // source it replaced.
        NetworkConnection::Refresh();
    }
    ~ConnectionScope() {
        NetworkInformation::Install(previous_);
        NetworkConnection::Reset();
    }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

private:
    std::shared_ptr<INetworkInformation> previous_;
};

}  // namespace Folionix::Testing

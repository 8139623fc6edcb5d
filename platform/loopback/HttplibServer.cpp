#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/LoopbackModule.h"

// Inside the loopback module: the listener's server, on cpp-httplib.
namespace Folionix {

namespace {

class HttplibServer final : public LoopbackServer {
public:
    explicit HttplibServer(LoopbackHandler handler) {
        server_.Get("/", [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
            std::map<std::string, std::string> query;
            // emplace keeps the first value when a name is repeated.
            for (const auto& [name, value] : request.params) query.emplace(name, value);
            LoopbackReply reply = handler(query);
            response.status = reply.status;
            if (!reply.body.empty()) response.set_content(reply.body, reply.contentType);
        });
        // One request per connection, so an idle client does not hold a connection open.
        server_.set_keep_alive_max_count(1);
    }

    ~HttplibServer() override {
        // The loop must end before the join, and the join before server_ is destroyed.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    bool Start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            // Frees Start from its wait if the loop ends before it was seen running.
            ended_ = true;
        });
        // A stop() that comes before the loop has started is lost.
        while (!server_.is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    int Port() const override { return port_; }

private:
    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

class HttplibModule final : public LoopbackModule {
public:
    std::unique_ptr<LoopbackServer> Listen(LoopbackHandler handler) const override {
        auto server = std::make_unique<HttplibServer>(std::move(handler));
        if (!server->Start()) return nullptr;
        return server;
    }
};

}  // namespace

}  // namespace Folionix

extern "C" __attribute__((visibility("default"))) const Folionix::LoopbackModule* FolionixLoopbackModule() {
    static const Folionix::HttplibModule module;
    return &module;
}

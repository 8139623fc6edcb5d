#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

// The engine's loopback module (libfolionix_loopback.so,
// SystemLibrary::LoopbackModule): the HTTP server of the sign-in's redirect
// listener and its TLS and compression stack, in a shared object of its own
// that the engine opens when a sign-in first listens. Built with the engine
// against this header; the interface is C++, reached through the one C
// entry point below. The module links no engine library.
namespace Folionix {

struct LoopbackReply {
    int status = 200;
    std::string body;
    std::string contentType;
};

// Called on the server's thread for each GET of "/", with the request's
// query parameters (decoded).
using LoopbackHandler = std::function<LoopbackReply(const std::map<std::string, std::string>& query)>;

// A server listening on 127.0.0.1; it stops (and its thread ends) when the
// object goes.
class LoopbackServer {
public:
    virtual ~LoopbackServer() = default;
    virtual int Port() const = 0;
};

class LoopbackModule {
public:
    // A server answering one request per connection, or none when no port
    // can be bound. The server has started listening when it is returned.
    virtual std::unique_ptr<LoopbackServer> Listen(LoopbackHandler handler) const = 0;

protected:
    ~LoopbackModule() = default;
};

// The module's one exported function (below), by name.
inline constexpr char LoopbackModuleEntry[] = "FolionixLoopbackModule";

}  // namespace Folionix

extern "C" const Folionix::LoopbackModule* FolionixLoopbackModule();

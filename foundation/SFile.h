#pragma once

#include <string>

namespace Folionix {

// One file of a library's store, as that store names it: a path for the
// device's store, an item id for the cloud drive. A small value that travels
// through asynchronous results; what it means belongs to the store that made it.
class SFile {
public:
    SFile() = default;
    explicit SFile(std::string handle) : handle_(std::move(handle)) {}

    const std::string& Handle() const { return handle_; }
    // A file without handle stands for no file.
    bool IsEmpty() const { return handle_.empty(); }
    bool operator==(const SFile&) const = default;

private:
    std::string handle_;
};

}  // namespace Folionix

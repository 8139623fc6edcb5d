#pragma once

#include <filesystem>
#include <string>

namespace Folionix {

// A folder of the device's file system, as the storage operations take it.
// A small value: copy it freely.
class StorageFolder {
public:
    StorageFolder() = default;
    explicit StorageFolder(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& Path() const { return path_; }
    std::string Name() const { return path_.filename().string(); }
    bool operator==(const StorageFolder&) const = default;

private:
    std::filesystem::path path_;
};

// A file of the device's file system. A small value: copy it freely.
class StorageFile {
public:
    StorageFile() = default;
    explicit StorageFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& Path() const { return path_; }
    std::string Name() const { return path_.filename().string(); }
    bool operator==(const StorageFile&) const = default;

private:
    std::filesystem::path path_;
};

}  // namespace Folionix

#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Task.h"

namespace Folionix {

class SFolder;

// One child of a folder as a store lists it.
struct RemoteItem {
    std::string id;    // the store's handle of the item
    std::string name;
    bool isFolder = false;
    uint64_t size = 0;       // bytes; 0 for a folder
    DateTime dateModified;   // none when the store does not say
};

// What a library's store does with its folders; the archive connection of
// the library implements it.
class IFolderStore {
public:
    virtual ~IFolderStore() = default;
    virtual Task<void> DeleteFolderAsync(const SFolder& folder) = 0;
    virtual Task<std::vector<RemoteItem>> GetFolderItemsAsync(const SFolder& folder) = 0;
};

// A folder together with the store that holds it, as that store names it (a
// path on the device, a cloud item id such as "me/drive/root"); its
// operations go through that store. A small value that travels through
// asynchronous results. A folder without handle stands for no folder.
class SFolder {
public:
    SFolder() = default;
    SFolder(std::shared_ptr<IFolderStore> library, std::string handle)
        : library_(std::move(library)), handle_(std::move(handle)) {}

    const std::shared_ptr<IFolderStore>& Library() const { return library_; }
    const std::string& Handle() const { return handle_; }
    bool IsEmpty() const { return handle_.empty(); }

    // The library's DeleteFolderAsync for this folder.
    Task<void> DeleteFolderAsync() const {
        if (!library_ || IsEmpty()) return Task<void>::FromException(std::make_exception_ptr(NoFolder()));
        return library_->DeleteFolderAsync(*this);
    }
    // The library's GetFolderItemsAsync for this folder: its children.
    Task<std::vector<RemoteItem>> ListChildrenAsync() const {
        if (!library_ || IsEmpty())
            return Task<std::vector<RemoteItem>>::FromException(std::make_exception_ptr(NoFolder()));
        return library_->GetFolderItemsAsync(*this);
    }

    // Same store and same handle.
    bool operator==(const SFolder& other) const { return library_ == other.library_ && handle_ == other.handle_; }

private:
    static std::logic_error NoFolder() { return std::logic_error("The folder value holds no folder of a library"); }

    std::shared_ptr<IFolderStore> library_;
    std::string handle_;
};

}  // namespace Folionix

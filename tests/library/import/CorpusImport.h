#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

#include "library/import/ImportPipeline.h"
#include "library/package/MediaTypes.h"
#include "platform/FileSystem.h"

namespace Folionix::Testing {

// The regular files of a corpus folder (and of its subfolders when asked),
// in name order, so that a walk reports its books in the same order each run.
inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder, bool recursive = false) {
    std::vector<std::filesystem::path> files;
    auto add = [&](const std::filesystem::directory_entry& entry) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    };
    if (recursive)
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) add(entry);
    else
        for (const auto& entry : std::filesystem::directory_iterator(folder)) add(entry);
    std::sort(files.begin(), files.end());
    return files;
}

// Imports a file as the host does: media type from its name, a fixed import date.
inline Task<StorageFolder> StartImport(const std::filesystem::path& file, const StorageFolder& library) {
    LocalSource source{std::nullopt, StorageFile(file), MimeTypeFromFileName(file.filename().string())};
    return ImportBookAsync(std::nullopt, DateTime(2014, 11, 1, 9, 0, 0), source, std::nullopt, library, false, false,
                           false);
}

}  // namespace Folionix::Testing

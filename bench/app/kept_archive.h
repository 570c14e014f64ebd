// kept_archive.h - the large archive a window benchmark runs over, made
// once and kept for later runs (making a million records takes minutes).
#pragma once

#include "archive/archive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace quillet::bench {

// The archive at `file`, opened (an empty one made when there is none).
// `ready`: it holds `records` already; otherwise its making is announced on
// standard output and the caller fills it. Null, the reason on standard
// error, when it cannot be opened.
inline std::unique_ptr<archive::Archive> OpenKeptArchive(const std::filesystem::path& file, std::size_t records,
                                                        bool& ready) {
    ready = false;
    archive::ArchiveStatus status;
    auto archive = archive::Archive::Open(file, archive::OpenMode::ReadWrite, status);
    if (!archive) {
        std::fprintf(stderr, "%s\n", status.message.c_str());
        return nullptr;
    }
    std::int64_t have = 0;
    archive->Count({}, have);
    ready = have >= static_cast<std::int64_t>(records);
    if (!ready) {
        std::printf("making an archive of %zu records in %s ...\n", records, file.string().c_str());
        std::fflush(stdout);
    }
    return archive;
}

}  // namespace quillet::bench

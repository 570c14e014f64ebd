// side_file.h - frames a program could not archive before it had to end,
// kept in a file beside the archive until the archive is next opened.
//
// The writer (archive_writer.h) never drops a frame: while the archive is
// busy or failing it keeps every frame queued and tries again. A program
// that must end with frames still waiting writes them, with the downloads
// they belong to, to a side file beside the archive:
//   "<archive>.waiting-<UTC time>-<8 random hex digits>", mode 0600,
// written whole or not at all (archive_file.h, WritePrivateFile). The next
// Archive::Open for writing takes in every side file of its archive, in one
// write transaction each: the frames go to their own download when its row
// is in the file (a download the program could not begin gets a row then),
// are stored once as always, the download's end is recorded, and the side
// file is removed after the commit. Its digest is kept in the archive, so a
// side file taken in once (a crash between the commit and the removal) is
// only removed the next time, not counted again. A side file of another
// archive (another id) or a damaged one is left where it is and named in
// Archive::TakenIn().
//
// The layout (little-endian): "QUILLET WAITING\n", the format number (4
// bytes, 1), the archive id (16 bytes, zero when the archive could not be
// opened at all), the number of downloads (4 bytes), then per download its
// id (8 bytes, 0 for none), how it ended (4 bytes, -1 when it had not), port
// and instrument (each a 4-byte length and UTF-8), the number of frames (4
// bytes) and the frames (269 bytes each); last the SHA-256 of everything
// before it, so that a file cut short or changed is known.
#pragma once

#include "archive/archive_status.h"
#include "archive/downloads.h"
#include "archive/heads.h"
#include "device/record.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillet::archive {

// One download's frames that were not archived.
struct WaitingDownload {
    std::int64_t downloadId = 0;     // its row in the archive; 0 when none could be made
    std::u16string port, instrument;
    std::optional<DownloadEnd> end;  // how it ended, when it ended before the program did
    std::vector<std::array<std::uint8_t, FRAME_SIZE>> frames;
};

struct WaitingFrames {
    std::optional<ArchiveId> archiveId;  // none when the archive could not be opened at all
    std::vector<WaitingDownload> downloads;
    std::int64_t FrameCount() const;
};

std::vector<std::uint8_t> EncodeSideFile(const WaitingFrames& frames);
// False when `bytes` are not a whole side file (cut short, changed, or not one).
bool DecodeSideFile(std::span<const std::uint8_t> bytes, WaitingFrames& out);

// Writes `frames` to a new side file beside `archiveFile`; its path in `written`.
ArchiveStatus SetFramesAside(const std::filesystem::path& archiveFile, const WaitingFrames& frames,
                             std::filesystem::path& written);

// The side files of `archiveFile` now, oldest first.
std::vector<std::filesystem::path> SideFilesOf(const std::filesystem::path& archiveFile);

// What an open for writing did with one side file.
struct SideFileTakeIn {
    std::filesystem::path file;
    std::int64_t frames = 0;  // frames in it
    std::int64_t added = 0;   // of those, new to the archive
    std::string problem;      // UTF-8; empty when it was taken in (and removed)
};

}  // namespace quillet::archive

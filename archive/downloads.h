// downloads.h - the archive's record of each download: when it started and
// ended, the port, the instrument, how many records came and how many were
// new, and how it ended.
//
// A download is begun before its first frame and ended when the instrument
// falls quiet or the download is cut short; every record points at the
// download that first brought it (its download id is part of the chain,
// chain.h). From schema version 4 each row also keeps the range of record
// numbers that came, its head (heads.h: the archive's last record when it
// ended; while it runs, after its last committed batch) and its place in the
// downloads' own chain (chain.h); a download archived before heads were kept
// got the head of its own last record when the file was upgraded. A download the program could not end (a kill, a power cut)
// stays Running. Archive::BeginDownload, EndDownload, Downloads and
// DownloadById (archive.h) keep and read them; downloads.cpp holds those
// calls and their statements. ArchiveWriter (archive_writer.h) begins and
// ends them for a program.
#pragma once

#include "archive/heads.h"
#include "crypto/sha256.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillet::archive {

// How a download ended.
enum class DownloadEnd : int {
    Running = 0,        // not ended yet (or the program died before it could say)
    Complete = 1,       // the instrument fell quiet
    LinkLost = 2,       // the device went away
    CutOff = 3,         // a new Connect or Read started before it fell quiet
    ProgramClosed = 4,  // the program was closed during it
};

struct DownloadInfo {
    std::int64_t id = 0;
    std::string startedAt;         // UTC, ISO 8601
    std::string endedAt;           // UTC, ISO 8601; empty while running
    std::u16string port;           // e.g. u"COM1 /dev/ttyUSB0"
    std::u16string instrument;     // the identifier from the probe reply
    std::int64_t received = 0;     // frames that came
    std::int64_t added = 0;        // of those, new to the archive
    DownloadEnd end = DownloadEnd::Running;
    // From schema version 4 (none in an older file):
    std::optional<std::int64_t> firstNumber, lastNumber;  // record numbers that came
    std::optional<ChainHead> head;  // the archive's last record when it ended (or at its last batch)
    std::string headAt;             // when the head was set, UTC, ISO 8601
    std::optional<crypto::Sha256Digest> chain;  // the downloads' chain value (chain.h)
};

}  // namespace quillet::archive

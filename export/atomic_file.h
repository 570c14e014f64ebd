// atomic_file.h - a file that appears under its name only once it is complete.
//
// The bytes go to a temporary file beside the target (same folder, so the
// final rename never crosses file systems). Commit() flushes, syncs it to the
// disk and renames it over the target, then syncs the folder. Until then, and
// whenever anything fails, the target - a file the user already had, or no
// file - is left exactly as it was, and the temporary file is removed (also
// when the object is destroyed without a Commit()).
//
// The first failure is kept; later writes return false and Commit() returns
// that failure. Messages name the target, not the temporary file.
#pragma once

#include "export/byte_sink.h"
#include "export/file_system.h"
#include "export/save_status.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillet {

class AtomicFile final : public ByteSink {
public:
    // Opens the temporary file; check Status() before writing.
    AtomicFile(const std::filesystem::path& target, FileSystem& fs);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Write(std::span<const std::uint8_t> data) override;
    // Makes the target the complete file; returns the first failure, if any.
    SaveStatus Commit();
    const SaveStatus& Status() const { return status_; }
    // The temporary file's path; empty when none could be created.
    const std::string& TemporaryPath() const { return tempPath_; }

private:
    bool Flush();
    void Fail(int systemError);
    void Discard();

    std::filesystem::path target_;
    FileSystem& fs_;
    std::string tempPath_;
    FileHandle handle_ = -1;
    bool open_ = false;
    std::vector<std::uint8_t> buffer_;
    SaveStatus status_;
};

}  // namespace quillet

// atomic_file.h - replacing a regular file all at once.
//
// Every file Quillet writes for the user - a workbook, Setting.lang, an
// archive's export - is saved through OutputFile (output_file.h), which
// comes here when the target is a regular file or none yet (a device, a
// FIFO or standard output is written into as it is instead), so all of them
// behave alike:
//
//   * The bytes go to a temporary file beside the target (same folder, so the
//     final rename never crosses file systems). Commit() flushes, syncs it to
//     the disk and renames it over the target, then syncs the folder. Until
//     then, and whenever anything fails, the target - a file the user already
//     had, or no file - is left exactly as it was, and the temporary file is
//     removed (also when the object is destroyed without a Commit()).
//   * A target whose write permission is off (FileFacts::readOnly) is refused
//     with SaveError::ReadOnly before anything is written, also for root.
//   * The replacement keeps the old file's permission bits (a 0600 file stays
//     0600); a new file gets 0666 less the umask.
//   * A symbolic link stays a link: the file it points to is replaced (in that
//     file's folder), and a link to a file not there yet creates that file.
//
// The first failure is kept; later writes return false and Commit() returns
// that failure. Messages name the target as the caller gave it, not the
// temporary file or the link's destination.
//
// Two ways in:
//
//     SaveStatus s = ReplaceFile(path, bytes);          // small, whole files
//
//     AtomicFile file(path, RealFileSystem());           // streamed output
//     if (file.Status().Ok()) producer.WriteTo(file);    // a ByteSink
//     SaveStatus s = file.Commit();
#pragma once

#include "fileio/byte_sink.h"
#include "fileio/file_system.h"
#include "fileio/save_status.h"

#include <filesystem>
#include <string>
#include <string_view>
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

    std::filesystem::path target_;    // as the caller named it
    std::filesystem::path writeTo_;   // the file replaced: target_ with links followed
    FileSystem& fs_;
    FileFacts old_;                   // the file being replaced, if any
    std::string tempPath_;
    FileHandle handle_ = -1;
    bool open_ = false;
    std::vector<std::uint8_t> buffer_;
    SaveStatus status_;
};

// Whether `target` could be replaced by the rules above, found by doing
// everything short of writing: the folder is checked, a read-only target
// refused, and a temporary file created beside it and removed again. For
// writers that are not ours (a PDF printer) - to refuse a read-only file
// before they overwrite it, and to say why they failed.
SaveStatus ProbeReplace(const std::filesystem::path& target, FileSystem& fs = RealFileSystem());

// Replaces `target` with `bytes` as described above; the status names the
// target and the reason on failure.
SaveStatus ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                       FileSystem& fs = RealFileSystem());

}  // namespace quillet

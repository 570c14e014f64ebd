// output_file.h - writing a file for the user, whatever the name names.
//
// The way every writer of the program saves: OutputFile asks ClassifyOutput
// (output_target.h) what the target is and then
//   * a regular file, or none yet: saves it atomically (AtomicFile,
//     atomic_file.h: a temporary file beside it, renamed over it by Commit;
//     a read-only file refused, permission bits kept, links followed);
//   * standard output ("-", /dev/stdout), a device, a FIFO, a socket: writes
//     into it as the bytes come, in order, every write checked; Commit
//     writes the rest and closes it. A failure half-way leaves what was
//     written (a pipe cannot take bytes back); the status says why. Nothing
//     is ever truncated, replaced or created there;
//   * a folder, a block device: refused at once, the status saying what it
//     is.
// Writers that need a file of their own to build in (libxlsxwriter, the PDF
// engine) make it at ScratchPath(): beside the target when it is replaced,
// in the temporary folder when it is written in place, and copy it in.
//
//     OutputFile file(path);
//     if (file.Status().Ok()) producer.WriteTo(file);    // a ByteSink
//     SaveStatus s = file.Commit();
#pragma once

#include "fileio/atomic_file.h"
#include "fileio/byte_sink.h"
#include "fileio/file_system.h"
#include "fileio/output_target.h"
#include "fileio/save_status.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class OutputFile final : public ByteSink {
public:
    // Decides and opens (a FIFO waits for its reader here); check Status().
    // `fs` serves the atomic save alone.
    explicit OutputFile(const std::filesystem::path& target, FileSystem& fs = RealFileSystem());
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Write(std::span<const std::uint8_t> data) override;
    // The whole file in place: renamed over the target, or the rest written
    // and the target closed. Returns the first failure, if any.
    SaveStatus Commit();
    const SaveStatus& Status() const;

    OutputKind Kind() const { return m_target.kind; }
    // An existing regular file is being replaced (not a new one, not a
    // device): the writers say so when they are done.
    bool ReplacesFile() const { return m_replacesFile; }
    // A fresh name for a private scratch file ending in `suffix`, not made
    // yet; the caller makes it and removes it.
    std::string ScratchPath(std::string_view suffix) const;

private:
    bool Flush();
    void Fail(int systemError);

    std::filesystem::path m_path;
    OutputTarget m_target;
    std::unique_ptr<AtomicFile> m_atomic;  // for Replace
    FileHandle m_handle = -1;              // for the kinds written in place
    bool m_open = false;
    bool m_replacesFile = false;
    std::vector<std::uint8_t> m_buffer;
    SaveStatus m_status;
};

// Saves `bytes` as `target` by the rules above.
SaveStatus SaveFile(const std::filesystem::path& target, std::string_view bytes, FileSystem& fs = RealFileSystem());

// Whether `target` could be saved, found without writing: the atomic save's
// ProbeReplace for a file, the kind alone for the rest (opening a FIFO or a
// socket would take its reader). For writers that are not ours (a print
// dialog's PDF), and to refuse before long work.
SaveStatus ProbeSave(const std::filesystem::path& target, FileSystem& fs = RealFileSystem());

// Copies the file `from` (a writer's finished scratch file) into `to`;
// false when it cannot be read or `to` fails (its Status says why then).
bool CopyFileInto(const std::filesystem::path& from, OutputFile& to);

}  // namespace quillet

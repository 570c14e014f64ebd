#include "fileio/atomic_file.h"

#include "fileio/follow_links.h"
#include "fileio/utf8_path.h"

#include <atomic>
#include <cerrno>
#include <random>

namespace quillet {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

std::string FolderOf(const std::filesystem::path& target) {
    auto folder = target.parent_path();
    return folder.empty() ? std::string(".") : PathToUtf8(folder);
}

// The first `limit` bytes of a UTF-8 name, never ending inside a character.
std::string Utf8Prefix(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& target, FileSystem& fs) : target_(target), fs_(fs) {
    if (target.empty() || !target.has_filename()) {
        status_ = SaveFailure(target, SaveError::EmptyPath);
        return;
    }
    if (target.native().size() > kMaxPathBytes) {
        status_ = SaveFailure(target, SaveError::PathTooLong, ENAMETOOLONG);
        return;
    }
    if (int e = FollowLinks(target, writeTo_); e != 0) {
        status_ = SaveFailure(target, SaveErrorFromSystem(e), e);
        return;
    }
    const std::string folder = FolderOf(writeTo_);
    if (int e = fs_.CheckFolder(folder); e != 0) {
        status_ = SaveFailure(target, SaveError::FolderMissing, e);
        return;
    }
    if (int e = fs_.Inspect(PathToUtf8(writeTo_), old_); e != 0) {
        status_ = SaveFailure(target, SaveErrorFromSystem(e), e);
        return;
    }
    if (old_.exists && old_.readOnly) {
        status_ = SaveFailure(target, SaveError::ReadOnly);
        return;
    }
    // A hidden name that no user picks; the counter keeps two saves of one
    // process apart, a tag drawn once per process two processes (and a name
    // that exists anyway is simply skipped).
    static std::atomic<unsigned> counter{0};
    static const unsigned processTag = std::random_device{}();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The target's name, shortened so that the additions stay within
        // the 255 bytes a file name may have.
        auto name = "." + Utf8Prefix(PathToUtf8(writeTo_.filename()), 200) + "." + std::to_string(processTag) + "-" +
                    std::to_string(counter++) + ".tmp";
        auto path = PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(name));
        int e = fs_.CreateNew(path, handle_);
        if (e == 0) {
            tempPath_ = path;
            open_ = true;
            buffer_.reserve(kBufferSize);
            return;
        }
        if (e != EEXIST) {
            Fail(e);
            return;
        }
    }
    Fail(EEXIST);
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Fail(int systemError) {
    if (status_.Ok()) status_ = SaveFailure(target_, SaveErrorFromSystem(systemError), systemError);
    Discard();
}

void AtomicFile::Discard() {
    if (open_) {
        fs_.Close(handle_);
        open_ = false;
    }
    if (!tempPath_.empty()) {
        fs_.Remove(tempPath_);
        tempPath_.clear();
    }
    buffer_.clear();
}

bool AtomicFile::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        std::size_t written = 0;
        int e = fs_.Write(handle_, buffer_.data() + done, buffer_.size() - done, written);
        if (e == 0 && written == 0) e = EIO;  // a write that makes no progress never will
        if (e != 0) {
            Fail(e);
            return false;
        }
        done += written;
    }
    buffer_.clear();
    return true;
}

bool AtomicFile::Write(std::span<const std::uint8_t> data) {
    if (!status_.Ok() || !open_) return false;
    while (!data.empty()) {
        std::size_t take = std::min(data.size(), kBufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        data = data.subspan(take);
        if (buffer_.size() == kBufferSize && !Flush()) return false;
    }
    return true;
}

SaveStatus AtomicFile::Commit() {
    if (!status_.Ok() || !open_) return status_;
    if (!Flush()) return status_;
    if (old_.exists) {
        if (int e = fs_.SetMode(handle_, old_.mode); e != 0) {
            Fail(e);
            return status_;
        }
    }
    if (int e = fs_.Sync(handle_); e != 0) {
        Fail(e);
        return status_;
    }
    open_ = false;
    if (int e = fs_.Close(handle_); e != 0) {
        Fail(e);
        return status_;
    }
    if (int e = fs_.Rename(tempPath_, PathToUtf8(writeTo_)); e != 0) {
        Fail(e);
        return status_;
    }
    tempPath_.clear();
    // The file is complete under its name; a folder that cannot be synced
    // does not make the save a failure.
    fs_.SyncFolder(FolderOf(writeTo_));
    return status_;
}

SaveStatus ProbeReplace(const std::filesystem::path& target, FileSystem& fs) {
    AtomicFile file(target, fs);  // discarded unwritten: the temporary file goes
    return file.Status();
}

SaveStatus ReplaceFile(const std::filesystem::path& target, std::string_view bytes, FileSystem& fs) {
    AtomicFile file(target, fs);
    if (!file.Status().Ok()) return file.Status();
    file.Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return file.Commit();
}

}  // namespace quillet

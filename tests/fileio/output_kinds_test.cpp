// Saving to whatever a name names: a file is replaced whole, a device, FIFO,
// socket or this process's own descriptor is written into and stays what it
// was, a folder is refused. One table, every kind of target, with what the
// save says, what the name is afterwards and which bytes arrived.
#include "fileio/output_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quillet {
namespace {

std::string ReadAll(int fd) {
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string ReadFile(const std::filesystem::path& p) { return testing::ReadWholeFile(p); }

void WriteFile(const std::filesystem::path& p, const std::string& text) { testing::WriteWholeFile(p, text); }

// A reader on the far side of a target: collects what arrives on its own
// thread; Collected() ends it (also when nothing ever came) and returns it.
class Reader {
public:
    explicit Reader(std::function<std::string()> read, std::function<void()> release = {})
        : m_release(std::move(release)), m_thread([this, read = std::move(read)] { m_bytes = read(); }) {}
    ~Reader() { Collected(); }
    const std::string& Collected() {
        if (m_thread.joinable()) {
            if (m_release) m_release();
            m_thread.join();
        }
        return m_bytes;
    }

private:
    std::function<void()> m_release;
    std::string m_bytes;
    std::thread m_thread;
};

// What a row's set-up made: the name to save to, the reader behind it (if
// any), or why the machine cannot make it.
struct Target {
    std::filesystem::path path;
    std::unique_ptr<Reader> reader;
    std::function<void()> undo;  // what the set-up changed in this process, put back
    std::string skip;
};

Target At(const std::filesystem::path& path) {
    Target t;
    t.path = path;
    return t;
}

Target Skip(const std::string& why) {
    Target t;
    t.skip = why;
    return t;
}

// A FIFO with a reader that reads everything (or, `upTo` set, that many
// bytes and then goes away).
Target FifoWithReader(const std::filesystem::path& dir, std::size_t upTo = 0) {
    Target t;
    t.path = dir / "fifo";
    if (::mkfifo(t.path.c_str(), 0644) != 0) return Skip("mkfifo fails here");
    const std::string path = t.path.string();
    t.reader = std::make_unique<Reader>(
        [path, upTo] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) return std::string();
            std::string bytes;
            if (upTo > 0) {
                bytes.resize(upTo);
                bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fd, bytes.data(), upTo))));
            } else {
                bytes = ReadAll(fd);
            }
            ::close(fd);
            return bytes;
        },
        // A reader still waiting for its writer is let go by one that opens
        // and closes at once.
        [path] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    return t;
}

Target SocketWithListener(const std::filesystem::path& dir, bool listening) {
    Target t;
    t.path = dir / "socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = t.path.string();
    if (path.size() >= sizeof address.sun_path) return Skip("the temporary folder's path is too long for a socket");
    std::copy(path.begin(), path.end(), address.sun_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0)
        return Skip("a Unix socket cannot be made here");
    if (!listening) {
        ::close(listener);  // the name stays, nobody answers on it
        return t;
    }
    t.reader = std::make_unique<Reader>(
        [listener] {
            const int fd = ::accept(listener, nullptr, nullptr);
            std::string bytes = fd >= 0 ? ReadAll(fd) : std::string();
            if (fd >= 0) ::close(fd);
            ::close(listener);
            return bytes;
        },
        [address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(fd);
        });
    return t;
}

Target Device(const std::filesystem::path& dir, const char* name, mode_t kind, unsigned major, unsigned minor) {
    Target t;
    t.path = dir / name;
    // Made in the test's folder, so that no device of the machine is ever
    // at stake if the save were to replace it.
    if (::mknod(t.path.c_str(), kind | 0666, makedev(major, minor)) != 0)
        return Skip("device files cannot be made here (not root, or no CAP_MKNOD)");
    return t;
}

// Standard output (descriptor 1) is a pipe for the save; `name` is how the
// save names it.
Target StandardOutputPipe(const std::string& name) {
    int ends[2];
    if (::pipe(ends) != 0) return Skip("no pipe");
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    Target t;
    t.path = name;
    const int readEnd = ends[0];
    t.reader = std::make_unique<Reader>([readEnd] {
        std::string bytes = ReadAll(readEnd);
        ::close(readEnd);
        return bytes;
    });
    // Standard output back first: the reader ends when the pipe's last
    // writer (descriptor 1) goes.
    t.undo = [saved] {
        ::dup2(saved, 1);
        ::close(saved);
    };
    return t;
}

std::vector<std::string> Entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes every row saves: more than a pipe holds, so that a reader that
// goes away is met half-way.
std::string Payload() {
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

class OutputKindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::MakeFreshFolder("quillet-kinds-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { testing::RemoveFolder(dir_); }
    std::filesystem::path dir_;
};

TEST_F(OutputKindsTest, EveryKindOfTargetIsWrittenAsItIsAndKeepsItsKind) {
    enum class Arrives { InFile, AtReader, Nowhere };
    struct Row {
        const char* name;
        std::function<Target(const std::filesystem::path&)> make;
        SaveError error;
        mode_t kindAfter;        // S_IFREG, S_IFIFO, ... of the name (links followed)
        Arrives arrives;         // where the payload is found afterwards when saved
        std::string fileBefore;  // a regular file's bytes before, kept on failure
    };
    const std::string payload = Payload();
    const Row rows[] = {
        {"regular file", [](auto& d) {
             WriteFile(d / "out", "old");
             return At(d / "out");
         }, SaveError::None, S_IFREG, Arrives::InFile, ""},
        {"private file", [](auto& d) {
             WriteFile(d / "out", "old");
             ::chmod((d / "out").c_str(), 0600);
             return At(d / "out");
         }, SaveError::None, S_IFREG, Arrives::InFile, ""},
        {"no file yet", [](auto& d) { return At(d / "out"); }, SaveError::None, S_IFREG, Arrives::InFile, ""},
        {"link to a file", [](auto& d) {
             WriteFile(d / "real", "old");
             std::filesystem::create_symlink("real", d / "out");
             return At(d / "out");
         }, SaveError::None, S_IFREG, Arrives::InFile, ""},
        {"dangling link", [](auto& d) {
             std::filesystem::create_symlink("later", d / "out");
             return At(d / "out");
         }, SaveError::None, S_IFREG, Arrives::InFile, ""},
        {"read-only file", [](auto& d) {
             WriteFile(d / "out", "old");
             ::chmod((d / "out").c_str(), 0444);
             return At(d / "out");
         }, SaveError::ReadOnly, S_IFREG, Arrives::Nowhere, "old"},
        {"missing folder", [](auto& d) { return At(d / "none" / "out"); }, SaveError::FolderMissing, 0,
         Arrives::Nowhere, ""},
        {"folder", [](auto& d) {
             std::filesystem::create_directory(d / "out");
             return At(d / "out");
         }, SaveError::NotAFile, S_IFDIR, Arrives::Nowhere, ""},
        {"block device", [](auto& d) { return Device(d, "out", S_IFBLK, 7, 250); }, SaveError::NotAFile, S_IFBLK,
         Arrives::Nowhere, ""},
        {"character device (null)", [](auto& d) { return Device(d, "out", S_IFCHR, 1, 3); }, SaveError::None,
         S_IFCHR, Arrives::Nowhere, ""},
        {"character device (full)", [](auto& d) { return Device(d, "out", S_IFCHR, 1, 7); }, SaveError::NoSpace,
         S_IFCHR, Arrives::Nowhere, ""},
        {"FIFO with a reader", [](auto& d) { return FifoWithReader(d); }, SaveError::None, S_IFIFO,
         Arrives::AtReader, ""},
        {"FIFO whose reader goes away", [](auto& d) { return FifoWithReader(d, 10); }, SaveError::IoError, S_IFIFO,
         Arrives::Nowhere, ""},
        {"socket with a listener", [](auto& d) { return SocketWithListener(d, true); }, SaveError::None, S_IFSOCK,
         Arrives::AtReader, ""},
        {"socket nobody listens on", [](auto& d) { return SocketWithListener(d, false); }, SaveError::IoError,
         S_IFSOCK, Arrives::Nowhere, ""},
        {"\"-\" (standard output a pipe)", [](auto&) { return StandardOutputPipe("-"); }, SaveError::None, 0,
         Arrives::AtReader, ""},
        {"/dev/stdout (a pipe)", [](auto&) { return StandardOutputPipe("/dev/stdout"); }, SaveError::None, 0,
         Arrives::AtReader, ""},
        {"/dev/fd/1 (a pipe)", [](auto&) { return StandardOutputPipe("/dev/fd/1"); }, SaveError::None, 0,
         Arrives::AtReader, ""},
    };
    // A reader that went away must fail the save, not end this program.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        Target target = row.make(dir_);
        if (!target.skip.empty()) {
            std::printf("[ row skipped ] %s: %s\n", row.name, target.skip.c_str());
            continue;
        }
        struct stat before {};
        const bool existed = ::stat(target.path.c_str(), &before) == 0;
        const std::vector<std::string> entriesBefore = Entries(dir_);

        const SaveStatus saved = SaveFile(target.path, payload);
        if (target.undo) target.undo();
        const std::string received = target.reader ? target.reader->Collected() : std::string();

        EXPECT_EQ(saved.error, row.error) << saved.message;
        if (!saved.Ok()) {
            EXPECT_NE(saved.message.find("\"" + target.path.string() + "\""), std::string::npos) << saved.message;
        }
        struct stat after {};
        if (row.kindAfter == 0) {
            EXPECT_FALSE(std::filesystem::exists(dir_ / "none"));  // no folder made for a missing one
        } else {
            ASSERT_EQ(::stat(target.path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, row.kindAfter);
            if (existed && row.kindAfter != S_IFREG) {
                EXPECT_EQ(after.st_ino, before.st_ino) << "the special file was replaced";
                EXPECT_EQ(after.st_rdev, before.st_rdev);
            }
            if (existed && row.kindAfter == S_IFREG) {
                EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
            }
        }
        switch (row.arrives) {
            case Arrives::InFile: EXPECT_EQ(ReadFile(target.path), payload); break;
            case Arrives::AtReader: EXPECT_EQ(received, payload); break;
            case Arrives::Nowhere:
                if (!row.fileBefore.empty()) {
                    EXPECT_EQ(ReadFile(target.path), row.fileBefore);
                }
                EXPECT_LT(received.size(), payload.size());
                break;
        }
        // Nothing of the save is left beside the target: a new file is the
        // only new name, never a temporary one.
        std::vector<std::string> entriesAfter = Entries(dir_);
        if (!existed && saved.Ok() && row.kindAfter == S_IFREG) {
            std::vector<std::string> expected = entriesBefore;
            if (!std::filesystem::is_symlink(target.path)) expected.push_back(target.path.filename().string());
            else expected.push_back("later");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(entriesAfter, expected);
        } else {
            EXPECT_EQ(entriesAfter, entriesBefore);
        }
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

// Standard output that a shell opened for appending (`>> log`) is written
// at its end: the file is this process's descriptor, never replaced by a
// new file of the same name (the shell would go on writing the old one).
TEST_F(OutputKindsTest, StandardOutputRedirectedToAFileIsAppendedToNotReplaced) {
    const auto log = dir_ / "log";
    WriteFile(log, "before\n");
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ::fstat(fd, &before);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
    const SaveStatus a = SaveFile("/dev/stdout", "one\n");
    const SaveStatus b = SaveFile("-", "two\n");
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_TRUE(a.Ok()) << a.message;
    EXPECT_TRUE(b.Ok()) << b.message;
    EXPECT_EQ(ReadFile(log), "before\none\ntwo\n");
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"log"});
}

// Asking whether a FIFO could be written must neither wait for a reader nor
// take one: nothing is opened. A folder is refused by the same question.
TEST_F(OutputKindsTest, ProbingASpecialFileOpensNothing) {
    const auto fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_TRUE(ProbeSave(fifo).Ok());  // returns at once: no reader exists
    EXPECT_EQ(ProbeSave(dir_).error, SaveError::NotAFile);
    EXPECT_EQ(ClassifyOutput(fifo).kind, OutputKind::Fifo);
    EXPECT_EQ(ClassifyOutput("-").kind, OutputKind::Descriptor);
    EXPECT_EQ(ClassifyOutput(dir_ / "none.csv").kind, OutputKind::Replace);
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"fifo"});
    // A writer's scratch file (libxlsxwriter's, the PDF engine's) for a
    // target written in place is made in the temporary folder; for a file,
    // beside it, where the rename stays on one file system.
    OutputFile out("-");
    ASSERT_TRUE(out.Status().Ok()) << out.Status().message;
    EXPECT_EQ(std::filesystem::path(out.ScratchPath(".xlsx")).parent_path(), std::filesystem::temp_directory_path());
    OutputFile file(dir_ / "book.xlsx");
    ASSERT_TRUE(file.Status().Ok()) << file.Status().message;
    EXPECT_EQ(std::filesystem::path(file.ScratchPath(".xlsx")).parent_path(), dir_);
}

}  // namespace
}  // namespace quillet

// Several programs on one archive while this one holds a connection to it.
// SQLite's locks on a file belong to the process, and closing any descriptor
// of the file drops all of them; a program that then ends alone checkpoints
// and deletes the write-ahead log under the connection still open here, and
// whatever that connection writes afterwards is lost. So this process opens,
// besides its held connection, whatever a window opens while it runs (a query
// connection, a read-only one, the writer's thread); then another program
// opens the archive for writing and closes it, and a third archives and ends.
// The held connection must still write into the live log, and every save must
// be read back by a program that opens the archive afterwards.
#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "archive_test_support.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

namespace quillet::archive {
namespace {

using test::OpenOrFail;
using test::TempFolder;

std::optional<ino_t> InodeOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

unsigned ModeOf(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::filesystem::path Beside(const std::filesystem::path& file, const char* suffix) {
    return file.string() + suffix;
}

testing::CommandOutput Helper(const std::string& args) {
    return testing::Run(testing::Quote(ARCHIVE_SHARING_HELPER) + " " + args);
}

// Saves the name of the first record `archive` adds from `frames`.
void AddAndName(Archive& archive, const std::vector<FrameBytes>& frames, const std::u16string& name) {
    std::int64_t before = 0, download = 0, added = 0;
    ASSERT_TRUE(archive.LastId(before).Ok());
    ASSERT_TRUE(archive.BeginDownload(u"COM1 /dev/held", u"HOLD0001", download).Ok());
    const ArchiveStatus status = archive.AddFrames(download, frames, added);
    ASSERT_TRUE(status.Ok()) << status.message;
    ASSERT_EQ(added, static_cast<std::int64_t>(frames.size()));
    std::vector<ArchivedRecord> fresh;
    ASSERT_TRUE(archive.RecordsAfter(before, 1, fresh).Ok());
    ASSERT_EQ(fresh.size(), 1u);
    bool changed = false;
    const ArchiveStatus saved = archive.SaveDetails(fresh[0].id, {.name = name}, u"tester", changed);
    ASSERT_TRUE(saved.Ok()) << saved.message;
    ASSERT_TRUE(archive.EndDownload(download, DownloadEnd::Complete).Ok());
}

TEST(ArchiveSharing, AHeldConnectionKeepsEverySaveWhileOtherProgramsComeAndGo) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> alsoHere;  // what else this process does
        int alsoArchived;  // records it adds
    };
    const Case cases[] = {
        {"nothing else", [](const auto&) {}, 0},
        {"a second connection for writing, opened and closed",
         [](const auto& file) { EXPECT_TRUE(OpenOrFail(file)); }, 0},
        {"a read-only connection, opened and closed",
         [](const auto& file) { EXPECT_TRUE(OpenOrFail(file, OpenMode::ReadOnly)); }, 0},
        {"a writer thread that archives and ends",
         [](const auto& file) {
             ArchiveWriter writer(file);
             writer.BeginDownload(u"COM3 /dev/thread", u"THRD0001");
             writer.FrameReceived(MakeSampleFrame(7, "THRD0001"));
             writer.EndDownload(DownloadEnd::Complete);
             EXPECT_TRUE(writer.Flush().Ok());
         },
         1},
    };
    const mode_t oldMask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const auto file = tmp.path() / "archive.sqlite";
        const auto wal = Beside(file, "-wal"), shm = Beside(file, "-shm");
        const auto frames = MakeSampleFrames(5, "HOLD0001");

        auto held = OpenOrFail(file);
        ASSERT_TRUE(held);
        AddAndName(*held, {frames.begin(), frames.begin() + 3}, u"Held First");
        const auto walInode = InodeOf(wal), shmInode = InodeOf(shm);
        ASSERT_TRUE(walInode && shmInode) << "no write-ahead log beside the archive";
        EXPECT_EQ(ModeOf(file), 0600u);
        EXPECT_EQ(ModeOf(wal), 0600u);
        EXPECT_EQ(ModeOf(shm), 0600u);

        c.alsoHere(file);
        const auto opened = Helper("open " + testing::Quote(file.string()));
        ASSERT_EQ(opened.status, 0);
        const auto wrote = Helper("write " + testing::Quote(file.string()) + " OTHR0001 4 'Other Writer'");
        ASSERT_EQ(wrote.status, 0);

        // The held connection still has the live log and its index...
        EXPECT_EQ(InodeOf(wal), walInode) << "the write-ahead log was deleted or replaced";
        EXPECT_EQ(InodeOf(shm), shmInode) << "the shared-memory index was deleted or replaced";
        // ... so what it saves now is what the next program reads.
        AddAndName(*held, {frames.begin() + 3, frames.end()}, u"Held Second");
        EXPECT_EQ(InodeOf(wal), walInode);

        const std::string want = "records " + std::to_string(9 + c.alsoArchived) + "\n" +
                                 "HOLD0001\t1\tHeld First\t\n"
                                 "OTHR0001\t1\tOther Writer\t\n"
                                 "HOLD0001\t4\tHeld Second\t\n";
        const auto whileHeld = Helper("show " + testing::Quote(file.string()));
        EXPECT_EQ(whileHeld.status, 0);
        EXPECT_EQ(whileHeld.out, want) << "read by another program while the connection is held";

        held.reset();
        const auto afterwards = Helper("show " + testing::Quote(file.string()));
        EXPECT_EQ(afterwards.out, want) << "read after every connection closed";
        auto again = OpenOrFail(file, OpenMode::ReadOnly);
        ASSERT_TRUE(again);
        const VerifyResult verified = again->Verify();
        EXPECT_TRUE(verified.intact) << verified.reason;
        bool ok = false;
        std::string details;
        EXPECT_TRUE(again->IntegrityCheck(ok, details).Ok());
        EXPECT_TRUE(ok) << details;
    }
    ::umask(oldMask);
}

TEST(ArchiveSharing, ANewFileIsMadeForTheUserAloneAndAnExistingOneLeftAsItIs) {
    // A new file: 0600 with its -wal and -shm, whatever the umask.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        TempFolder tmp;
        const auto file = tmp.path() / "archive.sqlite";
        const mode_t old = ::umask(mask);
        auto archive = OpenOrFail(file);
        ::umask(old);
        ASSERT_TRUE(archive);
        EXPECT_EQ(test::AddAll(*archive, MakeSampleFrames(2, "MODE0001")), 2);
        EXPECT_EQ(ModeOf(file), 0600u);
        EXPECT_EQ(ModeOf(Beside(file, "-wal")), 0600u);
        EXPECT_EQ(ModeOf(Beside(file, "-shm")), 0600u);
    }
    TempFolder tmp;
    // A link to a file not there yet: the file is made where it points.
    const auto linked = tmp.path() / "elsewhere.sqlite";
    const auto link = tmp.path() / "link.sqlite";
    std::filesystem::create_symlink("elsewhere.sqlite", link);
    EXPECT_TRUE(OpenOrFail(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ModeOf(linked), 0600u);
    // A file the user made readable by others keeps its mode and its inode.
    const auto shared = tmp.path() / "shared.sqlite";
    { auto made = OpenOrFail(shared); }
    ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
    const auto inode = InodeOf(shared);
    EXPECT_TRUE(OpenOrFail(shared));
    EXPECT_EQ(ModeOf(shared), 0640u);
    EXPECT_EQ(InodeOf(shared), inode);
}

}  // namespace
}  // namespace quillet::archive

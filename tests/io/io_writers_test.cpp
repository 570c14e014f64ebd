// The window's writers - the archive window's export (CSV, .xls, .xlsx),
// the Statistics window's tables (CSV, .xlsx) and the two settings files -
// into each kind of target, as their dialogs can name one: the bytes that
// arrive are the bytes a file gets, a special file keeps its kind, a folder
// is refused, and a settings file, which is read before it is written, is
// refused when it is not a regular file instead of being written into.
#include "archive/archive.h"
#include "archive/archive_export.h"
#include "archive/record_page_source.h"
#include "archive/statistics_export.h"
#include "lang/profile.h"
#include "settings/user_settings.h"
#include "tests/io/io_process.h"
#include "tests/support/temp_folder.h"
#include "tools/instrument_sim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet::io_test {
namespace {

// Puts writers with different signatures behind one call, so the test's loop can treat them alike.
// The loop takes an empty result as success and, on a refusal, looks for the target's path in the
// message. The extension carries its dot, since it is appended as it stands to "ref" and "out".
struct Writer {
    const char* name;
    const char* extension;
    bool readsFirst;  // a settings file: read, changed, written back
    // Writes to `target`; empty, or the failure's message.
    std::function<std::string(const std::filesystem::path& target)> write;
};

// Keeps one archive of 400 sample frames in root_, which the three export writers read through
// source_. The closures from Writers() hold a pointer to this fixture, so they must not be called
// after TearDown.
class WindowWritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testing::MakeFreshFolder("quillet-writers-");
        ASSERT_FALSE(root_.empty());
        archive::ArchiveStatus status;
        {
            // This block ends the life of the writing handle before the same database is opened
            // again read-only below.
            auto archive = archive::Archive::Open(root_ / "a.sqlite", archive::OpenMode::ReadWrite, status);
            ASSERT_TRUE(archive) << status.message;
            std::int64_t download = 0, added = 0;
            ASSERT_TRUE(archive->BeginDownload(u"COM1", u"WR000001", download).Ok());
            ASSERT_TRUE(archive->AddFrames(download, MakeSampleFrames(400, "WR000001"), added).Ok());
        }
        source_ = archive::OpenLocalPageSource(root_ / "a.sqlite", archive::OpenMode::ReadOnly, status);
        ASSERT_TRUE(source_) << status.message;
    }
    void TearDown() override {
        // source_ reads the database inside root_, so it is let go before the folder is removed.
        source_.reset();
        testing::RemoveFolder(root_);
    }
    // Empties and remakes the same folder on each call, so files from the previous call are gone:
    // whatever is still needed must be read into memory first. The archive lies beside "work", not
    // in it, and survives.
    std::filesystem::path Fresh() const {
        const auto dir = root_ / "work";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        return dir;
    }
    std::vector<Writer> Writers() {
        archive::ExportTexts texts;
        // Gives each column a title of its own by counting letters up from A: c = 0 is "Column A",
        // c = 2 is "Column C".
        for (std::size_t c = 0; c < archive::kExportColumns; ++c) texts.titles[c] = u"Column " + std::u16string(1, char16_t(u'A' + c));
        texts.modes = {u"Active", u"Passive", u"Refusal"};
        auto exportAs = [this, texts](archive::ExportFormat format) {
            // The texts are captured by value because the closure outlives this call of Writers();
            // source_ is reached through the fixture when the writer runs.
            return [this, texts, format](const std::filesystem::path& target) {
                const archive::ExportOutcome out = archive::ExportRecords(*source_, {}, format, target, texts);
                return out.ok ? std::string() : out.message;
            };
        };
        archive::StatisticsTable table;
        table.name = u"By month";
        table.titles = {u"Group", u"Tests"};
        for (int m = 1; m <= 12; ++m) {
            archive::TableCell group, tests;
            // Pads the month to two digits: m = 3 gives "2026-03" and m = 12 gives "2026-12". The
            // second cell holds its count both as a number and as text, 21 and "21" for m = 3.
            group.text = u"2026-" + std::u16string(m < 10 ? u"0" : u"") + archive::Utf16Text(std::to_string(m));
            tests.number = m * 7;
            tests.text = archive::Utf16Text(std::to_string(m * 7));
            table.rows.push_back({group, tests});
        }
        auto tableAs = [table](archive::TableFormat format) {
            return [table, format](const std::filesystem::path& target) {
                const SaveStatus s = archive::SaveTable(table, format, target);
                return s.Ok() ? std::string() : s.message;
            };
        };
        return {
            {"archive export, CSV", ".csv", false, exportAs(archive::ExportFormat::Csv)},
            {"archive export, .xls", ".xls", false, exportAs(archive::ExportFormat::Xls)},
            {"archive export, .xlsx", ".xlsx", false, exportAs(archive::ExportFormat::Xlsx)},
            {"statistics table, CSV", ".csv", false, tableAs(archive::TableFormat::Csv)},
            {"statistics table, .xlsx", ".xlsx", false, tableAs(archive::TableFormat::Xlsx)},
            {"quillet.ini", ".ini", true,
             [](const std::filesystem::path& target) { return WriteDateOrder(calendar::DateOrder::MonthDay, target); }},
            {"Setting.lang", ".lang", true,
             [](const std::filesystem::path& target) {
                 std::string message;
                 // Success is judged by the message alone: if the call leaves it empty, the loop
                 // counts the write as done.
                 WriteProfileString(u"Setting", u"Language", u"Polish.lang", target, &message);
                 return message;
             }},
        };
    }

    std::filesystem::path root_;
    std::unique_ptr<archive::RecordPageSource> source_;
};

// An .xlsx names the second it was made in (docProps/core.xml), and its
// compressed size follows the digits: two are the same workbook when every
// other part of the two zips is the same, as python3's zipfile reads them.
::testing::AssertionResult SameWorkbook(const std::string& got, const std::string& file,
                                        const std::filesystem::path& scratch) {
    WriteFile(scratch / "got.xlsx", got);
    WriteFile(scratch / "file.xlsx", file);
    Launch compare;
    // Each workbook becomes a map from part name to bytes, so the order of the parts in the zip
    // does not matter. The closing "and a" keeps two workbooks without parts from passing as
    // equal. Bytes that are no zip raise an exception, which gives a non-zero exit and a traceback
    // in o.err.
    compare.argv = {"/usr/bin/python3", "-c",
                    "import sys, zipfile\n"
                    "def parts(name):\n"
                    "    z = zipfile.ZipFile(name)\n"
                    "    return {n: z.read(n) for n in z.namelist() if n != 'docProps/core.xml'}\n"
                    "a, b = parts(sys.argv[1]), parts(sys.argv[2])\n"
                    "sys.exit(0 if a == b and a else 1)\n",
                    (scratch / "got.xlsx").string(), (scratch / "file.xlsx").string()};
    const Outcome o = RunProgram(compare, scratch);
    // exit stays -1 when python3 did not exit by itself, so a signal or the watchdog also counts
    // as a difference.
    if (o.exit == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.size() << " bytes that are not the workbook of " << file.size()
                                         << ": " << o.err;
}

TEST_F(WindowWritersTest, EachIntoEveryKindOfTarget) {
    // With SIGPIPE ignored, writing to a pipe, FIFO or socket whose reader has gone gives the
    // writer an error instead of ending the whole test process. The old handling is put back after
    // the loop.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        const auto refDir = Fresh();
        const auto refFile = refDir / (std::string("ref") + writer.extension);
        ASSERT_EQ(writer.write(refFile), "");
        // Read now, because the first row's Fresh() deletes this file. The reference is the
        // writer's own output, so the rows compare targets with each other and do not judge the
        // content.
        const std::string reference = ReadFile(refFile);
        ASSERT_FALSE(reference.empty());
        const bool xlsx = std::string(writer.extension) == ".xlsx";

        struct Row {
            const char* name;
            std::string kind;  // what the name is afterwards
            bool arrives;      // the reference's bytes reach the far end (or the file)
        };
        const Row rows[] = {
            {"a new file", "regular file", true},
            {"a link to a file not there yet", "link to a regular file", true},
            {"a FIFO with a reader", "FIFO", !writer.readsFirst},
            {"a socket with a listener", "socket", !writer.readsFirst},
            {"a character device (null)", "character device", false},
            {"\"-\", a pipe", "", !writer.readsFirst},
            {"a folder", "folder", false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const auto dir = Fresh();
            const std::filesystem::path file = dir / (std::string("out") + writer.extension);
            // Only the "-" row changes target; in the others it is the path whose kind is checked
            // afterwards.
            std::filesystem::path target = file;
            std::unique_ptr<FarEnd> far;
            int savedStdout = -1;
            const std::string name = row.name;
            if (name == "\"-\", a pipe" && writer.readsFirst) continue;  // no settings file is named "-"
            if (name == "a link to a file not there yet") {
                WriteFile(dir / "real", "");
                std::filesystem::remove(dir / "real");
                // A relative link is resolved from the folder it lies in, so this one names
                // dir/real, which does not exist. The writer has to create the file through the
                // link: the name must still be a link afterwards.
                std::filesystem::create_symlink("real", file);
            } else if (name == "a FIFO with a reader") {
                ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
                // The reader is started before the writer runs, since a blocking open of a FIFO
                // for writing waits until someone opens it for reading.
                far.reset(FifoReader(file));
            } else if (name == "a socket with a listener") {
                far.reset(SocketListener(file));
                ASSERT_TRUE(far);
            } else if (name == "a character device (null)") {
                // Device 1, 3 is the null device on Linux. Making a device node needs a privilege
                // an ordinary user lacks, so a failure here skips the row instead of failing the
                // test.
                if (::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                    std::printf("[ row skipped ] %s: device files cannot be made here\n", writer.name);
                    continue;
                }
            } else if (name == "\"-\", a pipe") {
                int write = -1;
                far.reset(PipeReader(&write));
                // Output still buffered in stdout would otherwise be flushed into the pipe later
                // and be collected as if the writer had sent it.
                std::fflush(stdout);
                savedStdout = ::dup(1);
                ::dup2(write, 1);
                ::close(write);
                target = "-";
            } else if (name == "a folder") {
                std::filesystem::create_directory(file);
            }
            const std::string failed = writer.write(target);
            // Must come before Collected(): descriptor 1 is the test's remaining write end of the
            // pipe, and the reader sees the end only when it is closed. It also brings the test's
            // own output back.
            if (savedStdout >= 0) {
                ::dup2(savedStdout, 1);
                ::close(savedStdout);
            }
            const std::string received = far ? far->Collected() : std::string();
            const bool special = name != "a new file" && name != "a link to a file not there yet";
            // A CSV export into a FIFO is accepted, while quillet.ini into the same FIFO is
            // refused, because readsFirst and special are both true. The null device accepts an
            // export although no bytes can be checked there.
            const bool refused = name == "a folder" || (writer.readsFirst && special);
            if (refused) {
                EXPECT_NE(failed, "");
                EXPECT_NE(failed.find(target.string()), std::string::npos) << failed;
            } else {
                EXPECT_EQ(failed, "");
            }
            if (!row.kind.empty()) {
                EXPECT_EQ(KindOf(file), row.kind);
            }
            if (row.arrives) {
                // far is set for the FIFO, socket and pipe rows; otherwise the bytes are read back
                // from the name, through the link where there is one.
                const std::string got = far ? received : ReadFile(file);
                if (xlsx) {
                    EXPECT_TRUE(SameWorkbook(got, reference, root_));
                } else {
                    EXPECT_TRUE(got == reference) << got.size() << " bytes, not " << reference.size();
                }
            } else {
                // For a settings file refused at a FIFO or socket, this shows that nothing was
                // sent before the refusal.
                EXPECT_EQ(received, "");
            }
        }
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace quillet::io_test

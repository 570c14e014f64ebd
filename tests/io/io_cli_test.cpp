// quillet-cli as a careful Unix tool: every writer into every kind of
// target (a file, a device, a FIFO, a socket, standard output, a full disk,
// a closed pipe), every command's standard output checked, inputs that are
// not files refused at once, text refused rather than changed, settings
// that do not read named, and read-only archives read exactly without a
// file made beside them. The program runs as a person runs it: its own
// process, its descriptors set as a shell sets them.
#include "archive/archive.h"
#include "tests/io/io_process.h"
#include "tests/support/temp_folder.h"
#include "tools/instrument_sim.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet::io_test {
namespace {

const std::string kCli = QUILLET_CLI_PATH;

// A PDF names the second it was made in; the rest of its bytes is what is
// compared.
std::string Comparable(std::string bytes) {
    // Only what stands between this mark and the next ")" is replaced, so a date in any length or
    // form becomes "...". Bytes without the mark, such as a CSV, come back unchanged. The mark
    // holds no ")" itself, so the end found lies behind it and the length cannot go below zero.
    const std::string mark = "/CreationDate (D:";
    if (const auto at = bytes.find(mark); at != std::string::npos) {
        const auto end = bytes.find(')', at);
        if (end != std::string::npos) bytes.replace(at + mark.size(), end - at - mark.size(), "...");
    }
    return bytes;
}

// Bytes compared without printing a workbook into the log.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
    if (Comparable(got) == Comparable(expected)) return ::testing::AssertionSuccess();
    // The offset counts in the bytes as received, before Comparable() has touched them. When one
    // side is the beginning of the other, it is the length of the shorter one.
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                         << " were expected, the first difference at byte " << at;
}

// The machine lets this test make a private mount namespace (root with
// CAP_SYS_ADMIN, outside a chroot whose mounts are shared): the full and the
// read-only file systems are mounted there, never seen outside. Empty when
// it can; else why not.
std::string WhyNoPrivateMounts(const std::filesystem::path& scratch) {
    // The probe does what the rows will do: it makes a namespace and mounts a tmpfs in it. The
    // folder is passed as $0 of the inline script, so its path needs no quoting into the script
    // text. The mount goes away with the namespace when the shell ends, so there is nothing to
    // unmount.
    Launch probe;
    probe.argv = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                  "mount -t tmpfs -o size=4k tmpfs \"$0\"", (scratch).string()};
    const Outcome o = RunProgram(probe, scratch, 20);
    if (o.exit == 0) return {};
    return "no private mount namespace can be made here (" +
           (::geteuid() != 0 ? std::string("not root") : "unshare or mount refused: " + o.err) +
           "); the full and the read-only file systems need one";
}

// `argv` run inside a private mount namespace after `setup` (sh, $1 the
// folder to mount on) has mounted what it needs.
std::vector<std::string> InPrivateMounts(const std::string& setup, const std::filesystem::path& folder,
                                         const std::vector<std::string>& argv) {
    // The shell gets "sh" as $0 and the folder as $1. After the set-up, shift drops the folder and
    // "$@" is exactly argv, with its spaces and quotes intact. Exit 99 marks a failed set-up, and
    // callers assert against it, so that a refused mount is not taken for a result of the program.
    // kFullDisk ends in "true" for the same reason: cat fails once the disk is full, and that must
    // not count as a failed set-up.
    std::vector<std::string> wrapped = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                                        setup + " || exit 99; shift; \"$@\"", "sh", folder.string()};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// A small tmpfs on $1, filled to the last byte: any write there is ENOSPC.
const std::string kFullDisk =
    "mount -t tmpfs -o size=64k tmpfs \"$1\" && { cat /dev/zero > \"$1/filler\" 2>/dev/null; true; }";

// Gives each test its own folder tree with an archive of 700 records, and builds the command lines
// that run against it. The archive and the program's configuration, data and runtime folders all
// lie under root_, so a run neither sees nor changes the settings of the person running the tests,
// and tests can run side by side.
class CliIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testing::MakeFreshFolder("quillet-io-");
        ASSERT_FALSE(root_.empty());
        ::chmod(root_.c_str(), 0755);  // nobody reaches the read-only archives
        for (const char* d : {"config", "data", "runtime", "work"}) std::filesystem::create_directory(root_ / d);
        ::chmod((root_ / "runtime").c_str(), 0700);
        archive_ = root_ / "archive.sqlite";
        archive::ArchiveStatus status;
        // The handle is local to SetUp, so the archive is no longer held open here when a test
        // starts the program on it.
        auto archive = archive::Archive::Open(archive_, archive::OpenMode::ReadWrite, status);
        ASSERT_TRUE(archive) << status.message;
        std::int64_t download = 0, added = 0;
        ASSERT_TRUE(archive->BeginDownload(u"COM1 /dev/test", u"IO000001", download).Ok());
        ASSERT_TRUE(archive->AddFrames(download, MakeSampleFrames(700, "IO000001"), added).Ok());
        // Tests compare whole outputs, so a partly filled archive has to stop the test here and
        // not show up later as a difference.
        ASSERT_EQ(added, 700);
    }
    void TearDown() override { testing::RemoveFolder(root_); }

    // The XDG folders decide where the program looks for its files: a test that wants settings
    // writes them to config/quillet/quillet.ini below root_. The fixed locale keeps messages the
    // same on every machine, since the tests search for their English text.
    Launch Cli(std::vector<std::string> args) const {
        Launch l;
        l.argv = {kCli};
        l.argv.insert(l.argv.end(), args.begin(), args.end());
        // SOURCE_DATE_EPOCH: a disclosure package says when it was made; one
        // time for every run, so that each target's bytes can be held
        // against the reference run's.
        l.env = {"LANG=C", "LC_ALL=C", "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                 "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
                 "QT_QPA_PLATFORM=offscreen", "QT_HASH_SEED=0", "SOURCE_DATE_EPOCH=1767225600"};
        return l;
    }
    // A fresh, empty folder of the test.
    std::filesystem::path Fresh(const std::string& name) const {
        // A name used again is emptied first, so paths from an earlier call with the same name are
        // gone. Loops rely on this to start each row clean, and a folder that must outlive a loop,
        // such as "reference", needs a name of its own.
        const auto dir = root_ / "work" / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    std::filesystem::path root_, archive_;
};

// ------------------------------------------------------------------ writers

// Where a writer's command finds its records.
struct Sources {
    std::string archive;  // an archive of 700 records
    // Stays empty for writers that need no instrument, as no simulator is started for them.
    std::string device;   // a simulated instrument's port
};

// One command that writes a file, with what it needs to run. The flags steer the test: needsPdf
// skips the writer in a build without PDF, needsInstrument starts a simulator, and printsTable
// changes what is expected when the target is "-".
struct Writer {
    const char* name;
    const char* extension;
    bool printsTable;  // its standard output carries a table of its own: "-" is refused
    bool needsPdf;
    bool needsInstrument;
    // A plain function pointer is enough because the lambdas in kWriters capture nothing; whatever
    // differs between runs comes in through the two parameters.
    std::vector<std::string> (*args)(const Sources& from, const std::string& target);
};

// WriterTest is instantiated over the indexes of this table, so a new entry is tested against all
// targets without further code. The names feed the test names with everything but letters and
// digits dropped, and must still differ from one another then.
const Writer kWriters[] = {
    {"archive export --csv", ".csv", false, false, false,
     [](const Sources& s, const std::string& t) {
         return std::vector<std::string>{"archive", "export", "--archive", s.archive, "--csv", t};
     }},
    {"archive export --xls", ".xls", false, false, false,
     [](const Sources& s, const std::string& t) {
         return std::vector<std::string>{"archive", "export", "--archive", s.archive, "--xls", t};
     }},
    {"archive disclose --out", ".zip", false, true, false,
     [](const Sources& s, const std::string& t) {
         return std::vector<std::string>{"archive", "disclose", "--archive", s.archive, "--record", "3", "--out", t};
     }},
    {"download --xls", ".xls", true, false, true,
     [](const Sources& s, const std::string& t) {
         return std::vector<std::string>{"download", "--no-archive", "--port", s.device, "--xls", t};
     }},
    {"download --pdf", ".pdf", true, true, true,
     [](const Sources& s, const std::string& t) {
         return std::vector<std::string>{"download", "--no-archive", "--port", s.device, "--pdf", t, "--record", "2"};
     }},
};

// What the target must hold after the run: the same bytes as the reference run, the "old" written
// before the run, or nothing received at all.
enum class Bytes { Reference, Old, None };

// A target made ready for one run. The factories below fill just the fields their kind needs and
// leave the rest at defaults that mean "not used". A filled `skip` wins over everything else: the
// row is then reported and not run.
struct Prepared {
    std::string target;                // as given to the writer
    std::filesystem::path look;        // where its kind is looked at afterwards; empty: nowhere
    std::unique_ptr<FarEnd> far;       // what collects the bytes, if anything
    // The test owns this descriptor and closes its copy after the run; -1 leaves standard output
    // to RunProgram.
    int stdoutFd = -1;                 // the writer's standard output, if not a file
    std::string mounts;                // a private mount set-up (sh) on `mountOn`
    std::filesystem::path mountOn;
    std::string skip;
};

// One kind of target and what a writer must do with it. `make` runs just before the command, in an
// empty folder of its own, and what is expected stands beside it, so a row can be read alone.
struct TargetRow {
    const char* name;
    std::function<Prepared(const std::filesystem::path& dir, const std::string& file)> make;
    // Real exit codes are not negative, so a negative signal number cannot be mistaken for one.
    int exit;                 // -SIGPIPE: ended by SIGPIPE, quietly
    std::string kindAfter;    // KindOf(look) afterwards
    Bytes bytes;              // what `look` (or the far end) holds afterwards
    std::string said;         // in standard error; "" and the exit 0: nothing at all
    // Marks the rows whose target is "-"; writers that print a table there must refuse these.
    bool standardOutput = false;
};

Prepared Named(const std::filesystem::path& file) {
    Prepared p;
    p.target = file.string();
    p.look = file;
    return p;
}

Prepared Skipped(std::string why) {
    Prepared p;
    p.skip = std::move(why);
    return p;
}

Prepared DeviceNode(const std::filesystem::path& file, unsigned minor) {
    // Made in the test's folder: no device of the machine is ever at stake.
    if (::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        return Skipped("device files cannot be made here (not root, or no CAP_MKNOD)");
    // The node is also what is looked at afterwards: a writer that put a new file in place of the
    // target, as it may for a regular file, would turn the device into a file and fail the check
    // of its kind.
    return Named(file);
}

// `look` stays empty because there is no path whose kind could be checked. The caller gives up the
// descriptor; the test closes it after the run.
Prepared StandardOutputTo(int fd) {
    Prepared p;
    p.target = "-";
    p.stdoutFd = fd;
    return p;
}

// The same rows serve all writers, so a row may depend on the file name it is given but not on the
// format. The table is built anew for each writer, and its factories run one at a time as the loop
// reaches them.
std::vector<TargetRow> TargetRows() {
    return {
        {"a new file", [](auto&, auto& f) { return Named(f); }, 0, "regular file", Bytes::Reference, ""},
        {"an existing file", [](auto&, auto& f) {
             // The old text is shorter than any export, and the comparison covers the whole file,
             // so a leftover of it would be noticed.
             WriteFile(f, "old");
             return Named(f);
         }, 0, "regular file", Bytes::Reference, ""},
        {"a 0600 file", [](auto&, auto& f) {
             WriteFile(f, "old");
             ::chmod(f.c_str(), 0600);
             return Named(f);
         }, 0, "regular file", Bytes::Reference, ""},
        {"a link to a file", [](auto& d, auto& f) {
             WriteFile(d / "real", "old");
             // The link is relative and resolves beside itself. ReadFile(look) follows it, so the
             // reference bytes must have reached "real", while the kind shows that the link itself
             // is still there.
             std::filesystem::create_symlink("real", f);
             return Named(f);
         }, 0, "link to a regular file", Bytes::Reference, ""},
        {"a read-only file", [](auto&, auto& f) {
             // Mode 0444 alone does not stop root from writing, so the refusal has to come from
             // the program, and "old" must survive it.
             WriteFile(f, "old");
             ::chmod(f.c_str(), 0444);
             return Named(f);
         }, 3, "regular file", Bytes::Old, "the file is read-only"},
        {"a missing folder", [](auto& d, auto&) { return Named(d / "none" / "out"); }, 3, "missing", Bytes::None,
         "the folder does not exist"},
        {"a folder", [](auto& d, auto&) {
             std::filesystem::create_directory(d / "sub");
             return Named(d / "sub");
         }, 3, "folder", Bytes::None, "it is a folder, not a file to write"},
        {"a character device (null)", [](auto&, auto& f) { return DeviceNode(f, 3); }, 0, "character device",
         Bytes::None, ""},
        {"a character device (full)", [](auto&, auto& f) { return DeviceNode(f, 7); }, 3, "character device",
         Bytes::None, "the disk is full"},
        {"a FIFO with a reader", [](auto&, auto& f) {
             if (::mkfifo(f.c_str(), 0644) != 0) return Skipped("mkfifo fails here");
             Prepared p = Named(f);
             // Opening a FIFO for writing waits until somebody has it open for reading, so the
             // reader has to be in place before the program starts.
             p.far.reset(FifoReader(f));
             return p;
         }, 0, "FIFO", Bytes::Reference, ""},
        {"a socket with a listener", [](auto&, auto& f) {
             Prepared p = Named(f);
             p.far.reset(SocketListener(f));
             if (!p.far) return Skipped("no Unix socket can be made here");
             return p;
         }, 0, "socket", Bytes::Reference, ""},
        {"\"-\", a pipe with a reader", [](auto&, auto&) {
             int write = -1;
             Prepared p = StandardOutputTo(-1);
             // PipeReader fills in `write`, so it has to run before the descriptor is copied into
             // the row.
             p.far.reset(PipeReader(&write));
             p.stdoutFd = write;
             return p;
         }, 0, "", Bytes::Reference, "", true},
        {"\"-\" on a full device", [](auto&, auto&) {
             return StandardOutputTo(::open("/dev/full", O_WRONLY | O_CLOEXEC));
         }, 3, "", Bytes::None, "the disk is full", true},
        {"\"-\", a pipe its reader closed", [](auto&, auto&) {
             int ends[2];
             // With the reading end closed, the first write raises SIGPIPE. O_CLOEXEC keeps other
             // child processes from inheriting an end; an inherited reading end would keep the
             // pipe open and the signal would not come.
             if (::pipe2(ends, O_CLOEXEC) != 0) return Skipped("no pipe");
             ::close(ends[0]);
             return StandardOutputTo(ends[1]);
         }, -SIGPIPE, "", Bytes::None, "", true},
        {"a file on a full disk", [](auto& d, auto&) {
             // `look` stays empty because the mount exists only in the program's namespace: from
             // here the folder would look empty whatever was written. The exit code and the
             // message have to tell the result.
             Prepared p;
             p.mountOn = d / "disk";
             std::filesystem::create_directory(p.mountOn);
             p.mounts = kFullDisk;
             p.target = (p.mountOn / "out").string();
             return p;
         }, 3, "", Bytes::None, "the disk is full"},
    };
}

// One writer (a parameter of the test, so that the writers run side by
// side) into every row of TargetRows().
class WriterTest : public CliIoTest, public ::testing::WithParamInterface<std::size_t> {};

// Makes one reference file with the writer, then runs the same command into each row's target and
// compares exit, message, kind, bytes and the folder around it. The order within a row matters:
// prepare the target, list the folder, run, close the descriptor, collect the far end, and only
// then check.
TEST_P(WriterTest, IntoEveryKindOfTarget) {
    const Writer& writer = kWriters[GetParam()];
#ifndef QUILLET_HAS_PDF
    if (writer.needsPdf) GTEST_SKIP() << "this build makes no PDF files";
#endif
    Sources from{archive_.string(), {}};
    std::unique_ptr<InstrumentSimulator> sim;
    // One simulator serves the reference run and all rows, so each download sees the same 30
    // frames and the outputs can be compared byte by byte. It lives until the test ends.
    if (writer.needsInstrument) {
        SimOptions simOptions;
        simOptions.identifier = "IO000002";
        simOptions.frames = MakeSampleFrames(30, simOptions.identifier);
        sim = std::make_unique<InstrumentSimulator>(simOptions);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        from.device = sim->DevicePath();
    }
    // Asked once for the whole test, as the answer does not change from row to row and each probe
    // starts a process.
    const std::string noMounts = WhyNoPrivateMounts(Fresh("probe"));
    {
        const auto refDir = Fresh("reference");
        const Outcome ref = RunProgram(Cli(writer.args(from, (refDir / "ref").string() + writer.extension)), refDir);
        ASSERT_EQ(ref.exit, 0) << ref.err;
        const std::string reference = ReadFile((refDir / "ref").string() + writer.extension);
        // An empty reference would let a writer that loses everything pass the comparisons below.
        ASSERT_FALSE(reference.empty());

        for (const TargetRow& row : TargetRows()) {
            SCOPED_TRACE(row.name);
            const auto dir = Fresh("target");
            const std::filesystem::path file = (dir / "out").string() + writer.extension;
            Prepared p = row.make(dir, file);
            // A reason the row found itself is kept; the missing mounts count only for rows that
            // need them.
            if (p.skip.empty() && !p.mounts.empty() && !noMounts.empty()) p.skip = noMounts;
            if (!p.skip.empty()) {
                // Printed instead of GTEST_SKIP, which would leave the test and drop the remaining
                // rows with it.
                std::printf("[ row skipped ] %s into %s: %s\n", writer.name, row.name, p.skip.c_str());
                continue;
            }
            Launch launch = Cli(writer.args(from, p.target));
            launch.stdoutFd = p.stdoutFd;
            // Wrapped last, so that the complete command line ends up inside the namespace.
            if (!p.mounts.empty()) launch.argv = InPrivateMounts(p.mounts, p.mountOn, launch.argv);
            // Taken after the row was prepared, so the files it made itself are not counted
            // against the program. RunProgram gets the parent folder, so anything kept there for
            // the run stays out of this listing.
            const std::vector<std::string> before = Listing(dir);
            const Outcome o = RunProgram(launch, dir.parent_path());
            // A pipe reports its end only when all copies of the writing end are closed. The copy
            // held here therefore has to go before the far end is collected.
            if (p.stdoutFd >= 0) ::close(p.stdoutFd);
            const std::string received = p.far ? p.far->Collected() : std::string();
            ASSERT_FALSE(o.waited) << "it hung";
            ASSERT_NE(o.exit, 99) << "the private mount could not be made: " << o.err;

            // A writer whose standard output is its table refuses to mix a
            // file into it, before anything is done.
            const bool refused = row.standardOutput && writer.printsTable;
            // A refusal comes before the first write, so it replaces whatever the row expects.
            // "download --xls" into "-" with a closed pipe ends with exit 2 and a message, not
            // with SIGPIPE, because nothing was written to the pipe.
            const int exit = refused ? 2 : row.exit;
            if (exit == -SIGPIPE) {
                EXPECT_EQ(o.signal, SIGPIPE) << "exit " << o.exit << ": " << o.err;
                // Ended by the signal, the command has to leave standard error empty; a message
                // here would appear in every pipeline that ends early, such as one into head.
                EXPECT_EQ(o.err, "") << "a closed pipe ends the command quietly";
            } else {
                EXPECT_EQ(o.signal, 0);
                EXPECT_EQ(o.exit, exit) << o.err;
            }
            const std::string said = refused ? "cannot be standard output here" : row.said;
            if (!said.empty()) {
                EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
                // The message has to name its cause: the option for a refusal, since "-" alone
                // would say little, and otherwise the target as it was typed.
                EXPECT_NE(o.err.find(refused ? "--" : p.target), std::string::npos) << o.err;
            } else if (o.exit == 0) {
                // A success may still write to standard error, for instance the closing line when
                // the bytes went to standard output, so just the wording of a failure is ruled
                // out.
                EXPECT_EQ(o.err.find("Could not"), std::string::npos) << o.err;
            }
            if (!p.look.empty()) {
                EXPECT_EQ(KindOf(p.look), row.kindAfter);
            }
            // For a refused row nothing may have arrived, whatever the table says.
            switch (refused ? Bytes::None : row.bytes) {
                case Bytes::Reference:
                    // A FIFO, a socket or a pipe keeps no contents to read back, so its bytes come
                    // from the far end; a file is read after the run.
                    EXPECT_TRUE(SameBytes(p.far ? received : ReadFile(p.look), reference)) << "bytes lost or changed";
                    break;
                case Bytes::Old: EXPECT_EQ(ReadFile(p.look), "old"); break;
                // This matters most for a refused writer on a pipe with a reader: a single byte of
                // the table or the file would show up here.
                case Bytes::None: EXPECT_TRUE(SameBytes(received, "")); break;
            }
            if (std::string(row.name) == "a 0600 file") {
                struct stat st {};
                ::stat(file.c_str(), &st);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
            }
            // Nothing made beside the target but a new file under its name.
            std::vector<std::string> after = Listing(dir), names;
            // An entry of Listing() starts with the file name and a space; the rest is cut off, so
            // a file whose details changed still counts as the same name.
            for (const std::string& e : after) names.push_back(e.substr(0, e.find(' ')));
            for (const std::string& e : before) {
                const std::string name = e.substr(0, e.find(' '));
                names.erase(std::remove(names.begin(), names.end(), name), names.end());
            }
            // True for the row with a new file alone: the other rows ending in a regular file had
            // one before the run, so its name has already been taken out. Anything else left in
            // `names`, such as a temporary file, fails the comparison.
            const bool madeHere = row.kindAfter == "regular file" && before.empty() && o.exit == 0;
            EXPECT_EQ(names, madeHere ? std::vector<std::string>{file.filename().string()} : std::vector<std::string>{});
            // Standard output named "-" gets the bytes; the closing line goes
            // to standard error then.
            if (row.standardOutput && !refused && o.exit == 0 && !writer.printsTable) {
                EXPECT_NE(o.err.find(" -"), std::string::npos) << o.err;
            }
        }
    }
}

// The range runs from 0 up to but not including the table's size, so five writers give the indexes
// 0 to 4. Test names may hold letters, digits and underscores, so "archive export --csv" becomes
// "archiveexportcsv".
INSTANTIATE_TEST_SUITE_P(Writers, WriterTest, ::testing::Range<std::size_t>(0, std::size(kWriters)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (const char c : std::string(kWriters[info.param].name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// A file replaced says so: no export or package overwrites another one
// without a word, and a new one says nothing of the kind.
TEST_F(CliIoTest, AReplacedFileIsSaidToBeReplaced) {
    const std::string archive = archive_.string();
    const auto dir = Fresh("again");
    // The target path comes last in each command, because the checks below take it from
    // args.back().
    const std::vector<std::vector<std::string>> commands = {
        {"archive", "export", "--archive", archive, "--csv", (dir / "x.csv").string()},
        {"archive", "export", "--archive", archive, "--xls", (dir / "x.xls").string()},
#ifdef QUILLET_HAS_PDF
        {"archive", "disclose", "--archive", archive, "--record", "1", "--out", (dir / "x.zip").string()},
#endif
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[1] + " " + args.back());
        // The folder starts empty and each command has its own file name, so the first run finds
        // nothing to replace and the second, with the same arguments, finds the first one's file.
        const Outcome first = RunProgram(Cli(args), root_);
        ASSERT_EQ(first.exit, 0) << first.err;
        EXPECT_EQ(first.out.find("replaced"), std::string::npos) << first.out;
        const Outcome second = RunProgram(Cli(args), root_);
        ASSERT_EQ(second.exit, 0) << second.err;
        EXPECT_NE(second.out.find(args.back()), std::string::npos) << second.out;
        // The newline belongs to the text searched for: the remark has to close its line.
        EXPECT_NE(second.out.find(" (it replaced the file that was there)\n"), std::string::npos) << second.out;
    }
}

// ------------------------------------------------------- standard output

TEST_F(CliIoTest, EveryCommandsStandardOutputIsCheckedToTheLastByte) {
    const std::string archive = archive_.string();
    const std::vector<std::vector<std::string>> commands = {
        {"archive", "list", "--archive", archive},
        {"archive", "list", "--csv", "--archive", archive},
        {"archive", "verify", "--archive", archive},
        {"archive", "stats", "--by", "month", "--archive", archive},
        {"archive", "instruments", "--archive", archive},
        {"archive", "export", "--csv", "-", "--archive", archive},
        {"--help"},
    };
    // One state standard output can be in, with the exit code and message it must lead to.
    // `arrives` says whether a reader exists to compare the bytes with.
    struct Kind {
        const char* name;
        std::function<Prepared(const std::filesystem::path& dir)> make;
        int exit;  // -SIGPIPE: ended by SIGPIPE
        bool arrives;
        const char* said;
    };
    const Kind kinds[] = {
        {"a pipe with a reader", [](auto&) {
             int write = -1;
             Prepared p;
             p.far.reset(PipeReader(&write));
             p.stdoutFd = write;
             return p;
         }, 0, true, ""},
        {"a full device", [](auto&) {
             Prepared p;
             p.stdoutFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
             return p;
         }, 3, false, "the disk is full"},
        {"a pipe its reader closed", [](auto&) {
             Prepared p;
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0) return Skipped("no pipe");
             ::close(ends[0]);
             p.stdoutFd = ends[1];
             return p;
         }, -SIGPIPE, false, ""},
        {"closed", [](auto&) {
             Prepared p;
             // A marker and not a descriptor: the loop below swaps it for one that cannot be
             // written to.
             p.stdoutFd = -2;
             return p;
         }, 3, false, "not open for writing"},
        {"a file on a full disk", [](auto& d) {
             // No descriptor is set, because a file on that disk can be opened only from inside
             // the namespace; the command is wrapped in a redirecting shell further down.
             Prepared p;
             p.mountOn = d / "disk";
             std::filesystem::create_directory(p.mountOn);
             p.mounts = kFullDisk;
             return p;
         }, 3, false, "the disk is full"},
    };
    const std::string noMounts = WhyNoPrivateMounts(Fresh("probe"));
    for (const auto& args : commands) {
        // "--help" is a command of one word, so the later words are looked at only if they are
        // there.
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : std::string()) + " " +
                     (args.size() > 2 ? args[2] : std::string()));
        const auto refDir = Fresh("reference");
        // No descriptor is given here, so the run's output is captured in ref.out and becomes the
        // measure for the pipe with a reader.
        const Outcome ref = RunProgram(Cli(args), refDir);
        ASSERT_EQ(ref.exit, 0) << ref.err;
        ASSERT_FALSE(ref.out.empty());
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(kind.name);
            const auto dir = Fresh("stdout");
            Prepared p = kind.make(dir);
            if (p.skip.empty() && !p.mounts.empty() && !noMounts.empty()) p.skip = noMounts;
            if (!p.skip.empty()) {
                std::printf("[ row skipped ] standard output %s: %s\n", kind.name, p.skip.c_str());
                continue;
            }
            Launch launch = Cli(args);
            if (p.stdoutFd == -2) {
                // Closed, as `>&-` leaves it: the program's descriptor 1 is
                // a read-only one, so every write to it fails (EBADF).
                launch.stdoutFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            } else {
                launch.stdoutFd = p.stdoutFd;
            }
            if (!p.mounts.empty()) {
                // The path is $0 and the command "$@", so neither needs quoting. The redirection
                // has to happen in here: a file opened beforehand would lie on the file system
                // outside the mount. With exec the program takes the shell's place, and its exit
                // code is passed on unchanged.
                std::vector<std::string> inner = {"/bin/sh", "-c", "exec \"$@\" > \"$0\"", (p.mountOn / "out").string()};
                inner.insert(inner.end(), launch.argv.begin(), launch.argv.end());
                launch.argv = InPrivateMounts(p.mounts, p.mountOn, inner);
            }
            const Outcome o = RunProgram(launch, dir);
            // Closed before collecting, as the reader sees the end only after the last writing end
            // is gone. The test also covers the case without a descriptor, the full disk.
            if (launch.stdoutFd >= 0) ::close(launch.stdoutFd);
            const std::string received = p.far ? p.far->Collected() : std::string();
            ASSERT_FALSE(o.waited) << "it hung";
            ASSERT_NE(o.exit, 99) << o.err;
            if (kind.exit == -SIGPIPE) {
                EXPECT_EQ(o.signal, SIGPIPE) << "exit " << o.exit << ": " << o.err;
                // Some commands may fit their whole output into one buffer and write it at the
                // very end; they too must end by the signal and in silence.
                EXPECT_EQ(o.err, "");
            } else {
                EXPECT_EQ(o.signal, 0);
                EXPECT_EQ(o.exit, kind.exit) << o.err;
            }
            // An empty text means that no message is expected, not that an empty one is searched
            // for.
            if (*kind.said) {
                EXPECT_NE(o.err.find(kind.said), std::string::npos) << o.err;
            }
            // In the other states the bytes have nowhere to go, so exit code and message are the
            // whole result.
            if (kind.arrives) {
                EXPECT_TRUE(SameBytes(received, ref.out));
            }
        }
    }
}

// The download prints its table at the end: a reader that went away, or a
// full disk behind standard output, must not cost the archive a record. It
// archives everything and ends afterwards, as a closed pipe or a failed
// write ends a command.
TEST_F(CliIoTest, ADownloadArchivesEveryRecordBeforeItsClosedOutputEndsIt) {
    SimOptions simOptions;
    simOptions.identifier = "IO000004";
    simOptions.frames = MakeSampleFrames(30, simOptions.identifier);
    // It outlives both rows, so the second download finds the same 30 records on the instrument as
    // the first.
    InstrumentSimulator sim(simOptions);
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;
    struct Row {
        const char* name;
        bool closedPipe;  // else a full device
    };
    for (const Row& row : {Row{"a pipe its reader closed", true}, Row{"a full device", false}}) {
        SCOPED_TRACE(row.name);
        // A fresh archive for each row makes all 30 records new both times, which the message
        // checked below counts on.
        const auto dir = Fresh("download");
        const std::string archive = (dir / "a.sqlite").string();
        Launch launch = Cli({"download", "--archive", archive, "--port", sim.DevicePath()});
        if (row.closedPipe) {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]);
            launch.stdoutFd = ends[1];
        } else {
            launch.stdoutFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        }
        const Outcome o = RunProgram(launch, dir);
        ::close(launch.stdoutFd);
        ASSERT_FALSE(o.waited);
        // The count goes to standard error, so it can still be read when standard output is lost.
        // It also shows that the download was stored before the output failed.
        EXPECT_NE(o.err.find("30 record(s), 30 new in the archive"), std::string::npos) << o.err;
        if (row.closedPipe) {
            EXPECT_EQ(o.signal, SIGPIPE) << "exit " << o.exit << ": " << o.err;
            // The count is allowed on standard error, a complaint about the closed pipe is not.
            EXPECT_EQ(o.err.find("standard output"), std::string::npos) << o.err;
        } else {
            EXPECT_EQ(o.exit, 3) << o.err;
            EXPECT_NE(o.err.find("quillet-cli: standard output: the disk is full"), std::string::npos) << o.err;
        }
        // The count above is the program's own word. A second process opens the archive again and
        // confirms that the 30 records are really there and whole.
        const Outcome verify = RunProgram(Cli({"archive", "verify", "--archive", archive}), dir);
        EXPECT_EQ(verify.exit, 0) << verify.err;
        EXPECT_NE(verify.out.find("30 records intact"), std::string::npos) << verify.out;
    }
}

// ------------------------------------------------------------------ inputs

TEST_F(CliIoTest, InputsThatAreNoFilesTextThatIsNoUtf8AndBadSettingsAreRefusedOrSaidAtOnce) {
    const std::string archive = archive_.string();
    const auto in = Fresh("inputs");
    const auto fifo = in / "fifo";
    // Nobody ever opens the other end, so a program that simply opened this file for reading would
    // wait without end. The time limit of the runs below turns that into a failure.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(in / "folder");
    // Below the XDG_CONFIG_HOME that Cli() sets, so these are the settings the program reads in
    // this test.
    const auto ini = root_ / "config" / "quillet" / "quillet.ini";
    std::filesystem::create_directories(ini.parent_path());
    // The common part is a complete, valid calibration for an instrument the archive knows, so a
    // refusal can come only from what a row adds.
    auto add = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"archive", "calibration", "add", "--archive", archive, "--instrument",
                                         "IO000001", "--calibrated", "2025-01-01"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<std::string> list = {"archive", "list", "--archive", archive};
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> settings;  // what quillet.ini (or Setting.lang) is for the row
        int exit;
        std::string said;
    };
    auto iniText = [&](const std::string& text) {
        // The text is captured by value because the returned function runs later, when the
        // argument is gone; the path outlives the rows and is captured by reference.
        return [&, text] {
            std::filesystem::remove(ini);
            WriteFile(ini, text);
        };
    };
    auto iniFifo = [&] {
        // mkfifo fails on a name that exists, so the file of the row before has to go first.
        // iniText() removes it too: opening a left-over FIFO for writing would block the test
        // itself.
        std::filesystem::remove(ini);
        ::mkfifo(ini.c_str(), 0644);
    };
    std::string noise;
    // A fixed sequence, the same in each run. 251 is prime, so any 251 bytes in a row hold each
    // value from 0 to 250 once; 3000 bytes therefore hold at least 11 line feeds, enough lines for
    // the warning to be shortened to "more line(s)".
    for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
    // The exit codes follow the kind of trouble: 2 for an argument, 5 for the archive, 3 for the
    // key. Bad settings end with 0, because the program warns and goes on with a default. The byte
    // position in the UTF-8 message counts from 0: in "C", 0xFF, 0xC3 the first bad byte is byte
    // 1.
    const Row rows[] = {
        {"a scan that is a FIFO", add({"--certificate", "C-1", "--file", fifo.string()}), iniText(""), 2,
         "the scan \"" + fifo.string() + "\" is a FIFO (a named pipe), not a file"},
        {"a scan that is a device", add({"--certificate", "C-1", "--file", "/dev/zero"}), iniText(""), 2,
         "the scan \"/dev/zero\" is a character device, not a file"},
        {"a scan that is a folder", add({"--certificate", "C-1", "--file", (in / "folder").string()}), iniText(""), 2,
         "is a folder, not a file"},
        {"an archive that is a FIFO", {"archive", "list", "--archive", fifo.string()}, iniText(""), 5,
         "The archive \"" + fifo.string() + "\" cannot be opened: it is a FIFO (a named pipe), not a file."},
        {"an archive that is a folder", {"archive", "verify", "--archive", (in / "folder").string()}, iniText(""), 5,
         "cannot be opened: it is a folder, not a file."},
        {"an archive that is a device", {"archive", "list", "--archive", "/dev/null"}, iniText(""), 5,
         "cannot be opened: it is a character device, not a file."},
        {"a key that is a FIFO",
         {"archive", "disclose", "--archive", archive, "--record", "1", "--sign", fifo.string(), "--cert",
          fifo.string(), "--out", (in / "p.zip").string()},
         iniText(""), 3, "\"" + fifo.string() + "\": the key is a FIFO (a named pipe), not a file"},
        {"a certificate that is not UTF-8", add({"--certificate", "C\xFF\xC3"}), iniText(""), 2,
         "--certificate: the value is not UTF-8 text (byte 1 of it is 0xFF); it is refused rather than changed"},
        {"a settings file that is a FIFO", list, iniFifo, 0,
         "warning: the settings file " + ini.string() + " is a FIFO (a named pipe), not a file; the defaults are used"},
        {"a settings file of random bytes", list, iniText(noise), 0, "more line(s) that do not read; they are ignored"},
        {"a date order that does not read", list, iniText("[Archive]\nDateOrder=Sideways\n"), 0,
         "warning: " + ini.string() + " line 2: DateOrder=Sideways is neither DayMonth nor MonthDay; DayMonth is used"},
        {"days out of range", list, iniText("[Archive]\nCalibrationDueDays=-99999999\n"), 0,
         "line 2: CalibrationDueDays=-99999999 is not a whole number of days from 0 to 365; 14 is used"},
        {"an unknown key", list, iniText("[Statistics]\nThreshold4=1\n"), 0,
         "line 2: [Statistics] has no setting Threshold4; it is ignored"},
        {"the language setting a FIFO", list,
         [&] {
             // Without quillet.ini the language file is the only thing to stumble over. The row
             // expects no message at all, so the program must neither wait on the FIFO nor speak
             // of it.
             std::filesystem::remove(ini);
             ::mkfifo((ini.parent_path() / "Setting.lang").c_str(), 0644);
         },
         0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Runs before each command and sets up quillet.ini from nothing, so no row sees the
        // settings of the one before.
        row.settings();
        const Outcome o = RunProgram(Cli(row.args), in, 10);
        // The settings functions do not clear this file, so it is removed here; for the rows that
        // never made it, the call does nothing.
        std::filesystem::remove(ini.parent_path() / "Setting.lang");
        EXPECT_FALSE(o.waited) << "it waited on the file";
        EXPECT_EQ(o.exit, row.exit) << o.err;
        if (!row.said.empty()) {
            EXPECT_NE(o.err.find(row.said), std::string::npos) << o.err;
        } else {
            EXPECT_EQ(o.err, "");
        }
        // A warning is one line per setting, a few lines at most.
        EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 12) << o.err;
        // A program that replaced or removed the input would spoil the following rows, which use
        // the same FIFO.
        EXPECT_EQ(KindOf(fifo), "FIFO");
    }
    // Nothing of the refused calibrations reached the archive.
    const Outcome entries = RunProgram(Cli({"archive", "calibration", "list", "--archive", archive}), in);
    EXPECT_EQ(entries.exit, 0) << entries.err;
    // The refused rows used "C-1" as their certificate, so finding it would mean that a
    // calibration was stored before its scan was checked.
    EXPECT_EQ(entries.out.find("C-1"), std::string::npos) << entries.out;
    // These three bytes are U+FFFD in UTF-8, the character that stands for unreadable input.
    // Finding it would mean that the bad certificate text had been changed and stored after all.
    EXPECT_EQ(entries.out.find("\xEF\xBF\xBD"), std::string::npos) << entries.out;
}

// --------------------------------------------------------- read-only archives

TEST_F(CliIoTest, ReadOnlyArchivesAreReadExactlyAndNothingIsMadeBesideThem) {
    // A copy taken while the archive is open: its last records are in the
    // -wal only, so a reader that skipped the log would list fewer.
    const auto live = Fresh("live");
    const auto copy = Fresh("copy");
    {
        // The copies are made inside this block, while the handle is still open. When the last
        // connection closes, SQLite moves the log into the main file and deletes it, and the case
        // to be tested would be gone.
        archive::ArchiveStatus status;
        auto archive = archive::Archive::Open(live / "a.sqlite", archive::OpenMode::ReadWrite, status);
        ASSERT_TRUE(archive) << status.message;
        std::int64_t download = 0, added = 0;
        ASSERT_TRUE(archive->BeginDownload(u"COM1 /dev/test", u"IO000003", download).Ok());
        ASSERT_TRUE(archive->AddFrames(download, MakeSampleFrames(120, "IO000003"), added).Ok());
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::copy_file(live / ("a.sqlite" + std::string(suffix)), copy / ("a.sqlite" + std::string(suffix)));
    }
    // Makes sure the copy really has records in its log; with an empty one the rows below would
    // pass without testing anything.
    ASSERT_GT(std::filesystem::file_size(copy / "a.sqlite-wal"), 0u);
    // What the archive holds, read as its owner reads it.
    auto reference = [&](const std::filesystem::path& file) {
        // Works on a copy in a writable folder, because opening the archive there may merge the
        // log into the main file, and the rows below need the original files as they are. The
        // outputs are later compared with runs under another path, so neither command may print
        // the path to standard output.
        const auto scratch = Fresh("reference-run");
        const auto mine = scratch / "a.sqlite";
        for (const char* suffix : {"", "-wal", "-shm"})
            if (std::filesystem::exists(file.string() + suffix))
                std::filesystem::copy_file(file.string() + suffix, mine.string() + suffix);
        const Outcome verify = RunProgram(Cli({"archive", "verify", "--archive", mine.string()}), scratch);
        const Outcome list = RunProgram(Cli({"archive", "list", "--archive", mine.string()}), scratch);
        EXPECT_EQ(verify.exit, 0) << verify.err;
        EXPECT_EQ(list.exit, 0) << list.err;
        return std::pair(verify.out, list.out);
    };
    const auto closedRef = reference(archive_);
    const auto walRef = reference(copy / "a.sqlite");
    // If the reference itself had missed the log, the rows below would agree on too few records.
    ASSERT_NE(walRef.first.find("120 records intact"), std::string::npos) << walRef.first;

    struct Files {
        const char* name;
        std::filesystem::path from;
        std::vector<std::string> suffixes;
        std::pair<std::string, std::string> expected;
    };
    // The -shm file is an index that SQLite can rebuild from the -wal, so leaving it out must not
    // change what is read: both sets with a log expect the same texts.
    const Files sets[] = {
        {"without a -wal", archive_, {""}, closedRef},
        {"with a -wal and a -shm", copy / "a.sqlite", {"", "-wal", "-shm"}, walRef},
        {"with a -wal alone", copy / "a.sqlite", {"", "-wal"}, walRef},
    };
    // One way for an archive to be read-only. Mode bits do not hold root back, so the places that
    // rely on them run the program as another user, while a read-only mount stops root as well.
    struct Place {
        const char* name;
        bool asNobody;
        mode_t fileMode, folderMode;
        std::string mounts;  // a private read-only mount of the folder, made in its namespace
    };
    // The first place leaves the folder open to all, so the program could make a file beside the
    // archive there, and the listing would show it. The tmpfs hides what the folder held, so the
    // files are copied aside first, copied back onto the new mount, and only then is it made
    // read-only.
    const Place places[] = {
        {"a 0444 file, as a user who cannot write it", true, 0444, 0777, ""},
        {"a 0555 folder, as a user who cannot write it", true, 0644, 0555, ""},
        {"a read-only bind mount", false, 0644, 0755, "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\""},
        {"a read-only tmpfs", false, 0644, 0755,
         "mkdir -p \"$1.src\" && cp -a \"$1/.\" \"$1.src\" && mount -t tmpfs tmpfs \"$1\" && cp -a \"$1.src/.\" \"$1\" && "
         "mount -o remount,ro \"$1\""},
    };
    const std::string noMounts = WhyNoPrivateMounts(Fresh("probe"));
    for (const Place& place : places) {
        for (const Files& files : sets) {
            SCOPED_TRACE(std::string(place.name) + ", " + files.name);
            if (!place.mounts.empty() && !noMounts.empty()) {
                std::printf("[ row skipped ] %s: %s\n", place.name, noMounts.c_str());
                continue;
            }
            const auto dir = Fresh("readonly");
            const auto file = dir / "a.sqlite";
            for (const std::string& suffix : files.suffixes) {
                std::filesystem::copy_file(files.from.string() + suffix, file.string() + suffix);
                ::chmod((file.string() + suffix).c_str(), place.fileMode);
            }
            ::chmod(dir.c_str(), place.folderMode);
            // Taken after the modes are set, so that the test's own changes to the files are not
            // held against the program.
            const std::vector<std::string> before = Listing(dir);
            auto run = [&](std::vector<std::string> args) {
                Launch launch = Cli(std::move(args));
                launch.asNobody = place.asNobody;
                // The set-up is done again for each command, since a namespace ends with the
                // process it was made for.
                if (!place.mounts.empty()) launch.argv = InPrivateMounts(place.mounts, dir, launch.argv);
                return RunProgram(launch, root_);
            };
            const Outcome verify = run({"archive", "verify", "--archive", file.string()});
            // Whether the user can be changed shows only when it is tried, so the first command
            // doubles as the probe; its output is not looked at in that case.
            if (verify.notNobody) {
                std::printf("[ row skipped ] %s: root here may not become another user\n", place.name);
                continue;
            }
            ASSERT_NE(verify.exit, 99) << verify.err;
            EXPECT_EQ(verify.exit, 0) << verify.err;
            EXPECT_EQ(verify.out, files.expected.first);
            const Outcome list = run({"archive", "list", "--archive", file.string()});
            EXPECT_EQ(list.exit, 0) << list.err;
            EXPECT_EQ(list.out, files.expected.second);
            // Reading a read-only archive is an ordinary case and gets no warning.
            EXPECT_EQ(list.err, "");
            // A command that would write says it cannot, naming the file.
            const Outcome add = run({"archive", "calibration", "add", "--archive", file.string(), "--instrument",
                                     "IO000001", "--certificate", "C-9", "--calibrated", "2025-01-01"});
            // The command line is valid, so the exit code must be the archive's 5 and not the 2 of
            // a bad argument.
            EXPECT_EQ(add.exit, 5) << add.err;
            EXPECT_NE(add.err.find("The archive \"" + file.string() + "\" cannot be written"), std::string::npos)
                << add.err;
            ::chmod(dir.c_str(), 0755);
            // Compares whole entries and not just names, and covers all three commands, the
            // refused write included.
            EXPECT_EQ(Listing(dir), before) << "a file was made or changed beside the archive";
        }
    }
}

}  // namespace
}  // namespace quillet::io_test

// The archive's CSV export byte for byte: a small archive of awkward texts
// against the exact file it must give, and a few thousand varied records
// against the digest of the file the export wrote before it was made fast,
// through the local archive and through a source that only offers records
// one by one; and every format's file as a save (modes, links, read-only).
#include "archive/archive_export.h"
#include "archive/record_page_source.h"
#include "archive_test_support.h"
#include "crypto/sha256.h"
#include "ledger/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace quillet::calendar;

namespace quillet::archive {
namespace {

using test::TempFolder;

std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void PutText(FrameBytes& frame, std::size_t offset, std::size_t width, std::string_view text) {
    std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(offset), width, std::uint8_t{0});
    std::copy(text.begin(), text.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
}

// What a CSV cell must survive, as the instrument's 8-bit texts (Windows-1252:
// 0xA3 is "£", 0xF3 "ó", 0x9F "Ÿ", 0x80 "€"). A literal is split where a hex
// escape must end, in parentheses: one element, not two.
const char* const kAwkward[] = {"", "A,B", "say \"hi\"", "two\nlines", "cr\rhere", ("\xA3\xF3" "d\x9F"),
                                "\x80uro", "plain", "\"", ",", "\r\n", " lead"};

// Subject details with the same troubles and texts beyond the first 65,536
// characters (a surrogate pair) and a lone surrogate (kept as U+FFFD).
const SubjectDetails kDetails[] = {
    {u"Zoë \"Quote\", Comma", u"Line one\r\nLine two", u"Łódź", u"EL 4821K", u"WRD"},
    {u"", u"", u"", u"", u""},
    {u"\U0001F600 smile", u"a\nb", u",", u"\"", u"\xD800x"},
    {u"only a name", u"", u"", u"", u""},
};

ExportTexts Texts(DateOrder order) {
    ExportTexts texts;
    const char16_t* titles[kExportColumns] = {u"Instrument", u"No.", u"Date", u"Time", u"Mode, test", u"Alcohol",
                                              u"Licence", u"Officer", u"Name \"full\"", u"Address", u"Place",
                                              u"Plate", u"Department", u"Archived (UTC)", u"SHA-256",
                                              u"Calibration", u"QA, status"};
    for (std::size_t c = 0; c < kExportColumns; ++c) texts.titles[c] = titles[c];
    texts.modes = {u"Aktywny", u"Pasywny, próba", u"Odmowa"};
    // Each reason's text its key, "ok" with a comma, so that the cells show
    // which reasons and how they are quoted.
    texts.qa = ledger::LookUpQaTexts([](std::u16string_view key) {
        return key == u"QA_OK" ? std::u16string(u"fine, ok") : std::u16string(key);
    });
    texts.dateOrder = order;
    return texts;
}

// A source that hands out records one at a time and nothing else, as a
// source without a faster way of its own does.
class OneByOne final : public RecordPageSource {
public:
    explicit OneByOne(RecordPageSource& inner) : m_inner(inner) {}
    std::u16string Describe() const override { return m_inner.Describe(); }
    ArchiveStatus Count(const RecordFilter& f, std::int64_t& n) override { return m_inner.Count(f, n); }
    ArchiveStatus Page(const ListQuery& q, std::vector<ArchivedRecord>& out) override { return m_inner.Page(q, out); }
    ArchiveStatus ForEach(const ListQuery& q, const std::function<bool(const ArchivedRecord&)>& each) override {
        return m_inner.ForEach(q, each);
    }
    ArchiveStatus Instruments(std::vector<InstrumentSummary>& out) override { return m_inner.Instruments(out); }
    ArchiveStatus LastId(std::int64_t& id) override { return m_inner.LastId(id); }
    ArchiveStatus RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) override {
        return m_inner.RecordById(id, out);
    }
    ArchiveStatus Details(std::int64_t id, SubjectDetails& out) override { return m_inner.Details(id, out); }
    ArchiveStatus SaveDetails(std::int64_t id, const SubjectDetails& d, std::u16string_view who,
                              bool& changed) override {
        return m_inner.SaveDetails(id, d, who, changed);
    }
    ArchiveStatus DetailsHistory(std::int64_t id, std::vector<DetailsChange>& out) override {
        return m_inner.DetailsHistory(id, out);
    }
    VerifyResult Verify(const VerifyProgress& progress) override { return m_inner.Verify(progress); }

private:
    RecordPageSource& m_inner;
};

class CsvExportTest : public ::testing::Test {
protected:
    std::unique_ptr<RecordPageSource> Source() {
        ArchiveStatus status;
        auto source = OpenLocalPageSource(file, OpenMode::ReadOnly, status);
        EXPECT_TRUE(source) << status.message;
        return source;
    }
    std::string Export(RecordPageSource& source, const ListQuery& query, const ExportTexts& texts,
                       const char* name) {
        const auto target = tmp.path() / name;
        const ExportOutcome out = ExportRecords(source, query, ExportFormat::Csv, target, texts);
        EXPECT_TRUE(out.ok) << out.message;
        return ReadBytes(target);
    }
    // Fixed archive times, so that a file's bytes depend on the records alone.
    void FixArchiveTimes() {
        test::RunSql(file, "UPDATE record SET archived_at = printf('2026-01-%02d T%02d:%02d:%02d.%03dZ', id % 28 + 1,"
                           " id % 24, id % 60, id * 7 % 60, id % 1000)");
        test::RunSql(file, "UPDATE record SET archived_at = replace(archived_at, ' ', '')");
    }

    TempFolder tmp;
    std::filesystem::path file = tmp.path() / "archive.sqlite";
};

TEST_F(CsvExportTest, AwkwardTextsAreQuotedAndEncodedExactly) {
    {
        auto archive = test::OpenOrFail(file);
        std::vector<FrameBytes> frames;
        const char* ids[] = {"AL000001", "AB,\"C\xD3", "AL000001", "AL000001", "AL000001"};
        for (std::uint32_t i = 0; i < 5; ++i) frames.push_back(MakeSampleFrame(i + 1, ids[i]));
        PutText(frames[0], 191, 18, "A,B");
        PutText(frames[0], 210, 20, "say \"hi\"");
        PutText(frames[1], 39, 14, "two\nlines");
        PutText(frames[1], 191, 18, "");
        PutText(frames[2], 191, 18, "\xA3\xF3" "d\x9F");
        PutText(frames[2], 210, 20, "cr\rhere");
        frames[3][16] = 'x';  // a date that does not read: written as sent
        frames[3][38] = 7;    // an unknown mode
        frames[4][13] = 0xFF;  // record number 16,777,215: more than six digits
        frames[4][14] = 0xFF;
        frames[4][15] = 0xFF;
        test::AddAll(*archive, frames);
        bool changed = false;
        ASSERT_TRUE(archive->SaveDetails(1, kDetails[0], u"t", changed).Ok());
        ASSERT_TRUE(archive->SaveDetails(3, kDetails[2], u"t", changed).Ok());
        // A certificate covering 2025-01-03 and 04: record 3's day only.
        ledger::LedgerEntry calibration;
        calibration.instrument = u"AL000001";
        calibration.certificate = u"C-1, \"lab\"";
        calibration.date = 20250103;
        calibration.until = 20250104;
        std::int64_t entry = 0;
        ASSERT_TRUE(archive->AddLedgerEntry(calibration, {}, entry).Ok());
    }
    FixArchiveTimes();
    auto source = Source();
    ASSERT_TRUE(source);
    const std::string csv = Export(*source, {.sort = SortKey::ArchiveOrder}, Texts(DateOrder::DayMonth), "a.csv");

    std::vector<std::string> sha;
    ASSERT_TRUE(source->ForEach({.sort = SortKey::ArchiveOrder}, [&](const ArchivedRecord& r) {
        sha.push_back(crypto::ToHex(r.frameSha));
        return true;
    }).Ok());
    ASSERT_EQ(sha.size(), 5u);
    const std::string want =
        "\xEF\xBB\xBF"
        "Instrument,No.,Date,Time,\"Mode, test\",Alcohol,Licence,Officer,\"Name \"\"full\"\"\",Address,Place,Plate,"
        "Department,Archived (UTC),SHA-256,Calibration,\"QA, status\"\r\n"
        "AL000001,000001,2025-01-02,01:07,\"Pasywny, pr\xC3\xB3\x62\x61\",0.037 mg/L,\"A,B\",\"say \"\"hi\"\"\","
        "\"Zo\xC3\xAB \"\"Quote\"\", Comma\",\"Line one\r\nLine two\",\xC5\x81\xC3\xB3\x64\xC5\xBA,EL 4821K,WRD,"
        "2026-01-02T01:01:07.001Z," + sha[0] + ",,QA_NO_CALIBRATION; QA_OPERATOR_UNKNOWN\r\n"
        "\"AB,\"\"C\xC3\x93\",000002,2025-01-03,02:14,Odmowa,\"two\nlines\",,P0002,,,,,,"
        "2026-01-03T02:02:14.002Z," + sha[1] + ",,QA_NO_CALIBRATION; QA_OPERATOR_UNKNOWN\r\n"
        "AL000001,000003,2025-01-04,03:21,Aktywny,0.111 mg/L,\xC2\xA3\xC3\xB3\x64\xC5\xB8,\"cr\rhere\","
        "\xF0\x9F\x98\x80 smile,\"a\nb\",\",\",\"\"\"\",\xEF\xBF\xBDx,"
        "2026-01-04T03:03:21.003Z," + sha[2] + ",\"C-1, \"\"lab\"\"\",QA_OPERATOR_UNKNOWN\r\n"
        "AL000001,000004,x5/01/2025,04:28,Odmowa,0.148 mg/L,DL00031676,P0004,,,,,,"
        "2026-01-05T04:04:28.004Z," + sha[3] + ",,QA_DATE_UNREAD\r\n"
        "AL000001,16777215,2025-01-06,05:35,Odmowa,0.185 mg/L,DL00039595,P0005,,,,,,"
        "2026-01-06T05:05:35.005Z," + sha[4] + ",,QA_CALIBRATION_EXPIRED; QA_OPERATOR_UNKNOWN\r\n";
    EXPECT_EQ(csv, want);
}

// Frames of `instruments` whose texts take turns with the awkward ones.
std::vector<FrameBytes> VariedFrames(std::size_t count) {
    const char* ids[] = {"AL000001", "AB,\"C\xD3", ("\x8A" "CD\nEF")};
    std::vector<FrameBytes> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = std::size(kAwkward);
        FrameBytes f = MakeSampleFrame(static_cast<std::uint32_t>(i * 37 + 1), ids[i % 3]);
        if (i % 4 == 0) PutText(f, 191, 18, kAwkward[i / 4 % k]);
        if (i % 5 == 0) PutText(f, 210, 20, kAwkward[i / 5 % k]);
        if (i % 6 == 0) PutText(f, 39, 14, kAwkward[i / 6 % k]);
        if (i % 9 == 0) f[18] = static_cast<std::uint8_t>('0' + i / 9 % 4);  // months 0x to 3x: some do not read
        if (i % 13 == 0) f[38] = static_cast<std::uint8_t>(i % 256);
        frames.push_back(f);
    }
    return frames;
}

TEST_F(CsvExportTest, ThousandsOfVariedRecordsGiveTheSameBytesThroughEveryPath) {
    constexpr std::size_t kRecords = 3000;
    {
        auto archive = test::OpenOrFail(file);
        test::AddAll(*archive, VariedFrames(kRecords));
        bool changed = false;
        for (std::int64_t id = 1; id <= static_cast<std::int64_t>(kRecords); id += 29)
            ASSERT_TRUE(archive->SaveDetails(id, kDetails[static_cast<std::size_t>(id) % std::size(kDetails)], u"t",
                                             changed).Ok());
        // AL000001's tests of March to May 2025 (in either date order) are
        // covered: both ways of reading give the certificate alike.
        ledger::LedgerEntry calibration;
        calibration.instrument = u"AL000001";
        calibration.certificate = u"C-7";
        calibration.date = 20250301;
        calibration.until = 20250531;
        std::int64_t entry = 0;
        ASSERT_TRUE(archive->AddLedgerEntry(calibration, {}, entry).Ok());
    }
    FixArchiveTimes();
    auto source = Source();
    ASSERT_TRUE(source);
    OneByOne oneByOne(*source);

    // The digests of the files as the export has always written them: a
    // faster way of writing them must not change one byte. (Since the
    // Calibration column came, each is the earlier file with ",Calibration"
    // and ",C-7" or "," before every line end.)
    struct Case { DateOrder order; ListQuery query; const char* digest; };
    const Case cases[] = {
        {DateOrder::DayMonth, {.sort = SortKey::ArchiveOrder},
         "7cb1255f2a4b3027710063bdb3374f9b0745ec3b13ed55180b05c22e9d2bd4f6"},
        {DateOrder::MonthDay, {.sort = SortKey::Alcohol, .descending = true},
         "1ccb335cf1dbeb5691e2287b94616445ee9e4b6d008ac4df82d19965c9c3b1bb"},
        {DateOrder::DayMonth, {.filter = {.fromDate = 20250301, .toDate = 20250630}, .sort = SortKey::Date},
         "71199743f0091f9c41638f82de246da75fbf355b48de43c7a031abd3af7d3a93"},
    };
    for (const Case& c : cases) {
        const ExportTexts texts = Texts(c.order);
        const std::string fast = Export(*source, c.query, texts, "fast.csv");
        const std::string slow = Export(oneByOne, c.query, texts, "slow.csv");
        ASSERT_GT(fast.size(), 1000u);
        if (fast != slow) {
            // Name the first line that differs.
            std::istringstream a(fast), b(slow);
            std::string la, lb;
            int line = 0;
            while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
            ADD_FAILURE() << "line " << line << ":\n  " << la << "\n  " << lb;
        }
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(fast.data()), fast.size());
        EXPECT_EQ(crypto::ToHex(crypto::Sha256(bytes)), c.digest);
    }
}

// Texts another program wrote into the file that are not UTF-8, and a file
// whose texts SQLite keeps in UTF-16: the archive's own reading and the
// record-by-record one give the same file.
TEST_F(CsvExportTest, TextsThatAreNotUtf8AndUtf16FilesReadAsRecordsDo) {
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16 file" : "UTF-8 file");
        file = tmp.path() / (utf16 ? "utf16.sqlite" : "utf8.sqlite");
        if (utf16) {
            test::RunSql(file, "PRAGMA encoding = 'UTF-16le'; CREATE TABLE t(x); DROP TABLE t;");
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA encoding", -1, &st, nullptr);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "UTF-16le");
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        {
            auto archive = test::OpenOrFail(file);
            ASSERT_TRUE(archive);
            test::AddAll(*archive, VariedFrames(40));
            bool changed = false;
            for (std::int64_t id = 1; id <= 4; ++id)
                ASSERT_TRUE(archive->SaveDetails(id, kDetails[static_cast<std::size_t>(id - 1)], u"t", changed).Ok());
        }
        if (!utf16) {
            // A lone lead byte, an overlong "/", a surrogate, past U+10FFFF,
            // a cut-off sequence, a byte that never starts one.
            test::RunSql(file, "UPDATE record SET officer = CAST(x'C328' AS TEXT) WHERE id = 2;"
                               "UPDATE record SET officer = CAST(x'41C0AF' AS TEXT) WHERE id = 3;"
                               "UPDATE record SET license = CAST(x'EDA080' AS TEXT) WHERE id = 4;"
                               "UPDATE record SET alcohol = CAST(x'F4908080' AS TEXT) WHERE id = 5;"
                               "UPDATE record SET time = CAST(x'3132E282' AS TEXT) WHERE id = 6;"
                               "UPDATE record SET date = CAST(x'FF2F30312F32303235' AS TEXT) WHERE id = 7;"
                               "UPDATE subject_details SET name = CAST(x'2CE0808022' AS TEXT) WHERE record_id = 1;");
        }
        auto source = Source();
        ASSERT_TRUE(source);
        OneByOne oneByOne(*source);
        const ExportTexts texts = Texts(DateOrder::DayMonth);
        const std::string fast = Export(*source, {.sort = SortKey::ArchiveOrder}, texts, "fast.csv");
        const std::string lastSha = crypto::ToHex(crypto::Sha256(std::span<const std::uint8_t>(VariedFrames(40)[39])));
        ASSERT_NE(fast.find(lastSha), std::string::npos);
        EXPECT_EQ(fast, Export(oneByOne, {.sort = SortKey::ArchiveOrder}, texts, "slow.csv"));
        if (!utf16) {
            EXPECT_NE(fast.find("\xEF\xBF\xBD("), std::string::npos);  // U+FFFD for the lone C3
        }
    }
}

// Every format saves as every other file Quillet writes does (fileio/): a
// private file stays private, a link stays a link to the file it names, and
// a read-only file is refused and left as it was.
TEST_F(CsvExportTest, EveryFormatKeepsAPrivateFileFollowsALinkAndRefusesAReadOnlyOne) {
    {
        auto archive = test::OpenOrFail(file);
        test::AddAll(*archive, MakeSampleFrames(12, "AL000001"));
    }
    auto source = Source();
    ASSERT_TRUE(source);
    const struct {
        ExportFormat format;
        const char* name;
        std::string_view magic;  // how a complete file of the format starts
    } formats[] = {{ExportFormat::Csv, "x.csv", "\xEF\xBB\xBF"},
                   {ExportFormat::Xls, "x.xls", "\xD0\xCF\x11\xE0"},
                   {ExportFormat::Xlsx, "x.xlsx", "PK\x03\x04"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        const auto folder = tmp.path() / (std::string("out-") + f.name);
        std::filesystem::create_directories(folder / "real");
        auto exportTo = [&](const std::filesystem::path& target) {
            return ExportRecords(*source, {}, f.format, target, Texts(DateOrder::DayMonth));
        };
        auto mode = [](const std::filesystem::path& p) {
            struct stat st {};
            EXPECT_EQ(::stat(p.c_str(), &st), 0);
            return st.st_mode & 07777;
        };

        const auto privateFile = folder / f.name;
        std::ofstream(privateFile) << "old";
        ::chmod(privateFile.c_str(), 0600);
        ExportOutcome out = exportTo(privateFile);
        ASSERT_TRUE(out.ok) << out.message;
        EXPECT_EQ(out.rows, 12);
        EXPECT_EQ(mode(privateFile), 0600u);
        EXPECT_EQ(ReadBytes(privateFile).substr(0, f.magic.size()), f.magic);

        const auto real = folder / "real" / f.name;
        std::ofstream(real) << "old";
        ::chmod(real.c_str(), 0640);
        const auto link = folder / (std::string("link-") + f.name);
        std::filesystem::create_symlink(std::filesystem::path("real") / f.name, link);
        out = exportTo(link);
        ASSERT_TRUE(out.ok) << out.message;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced by a file";
        EXPECT_EQ(ReadBytes(real).substr(0, f.magic.size()), f.magic);
        EXPECT_EQ(mode(real), 0640u);

        const auto locked = folder / (std::string("locked-") + f.name);
        std::ofstream(locked) << "old";
        ::chmod(locked.c_str(), 0444);
        out = exportTo(locked);
        EXPECT_FALSE(out.ok);
        EXPECT_NE(out.message.find(locked.string()), std::string::npos) << out.message;
        EXPECT_EQ(ReadBytes(locked), "old");
        EXPECT_EQ(mode(locked), 0444u);

        // Nothing of the exports is left behind: no temporary file, no
        // library scratch file.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 4u) << "the file, real/, the link and the locked file";
    }
}

}  // namespace
}  // namespace quillet::archive

// The parts of a disclosure package that take outside names and bytes into
// it: a certificate scan's name (given by whoever added it) must not become
// a path out of the package, and a report's creation stamp is pinned only
// where Qt writes it. The package as a whole is checked end to end
// (disclose_end_to_end.sh).
#include "disclose/package.h"
#include "tests/archive/archive_test_support.h"
#include "tools/sample_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::disclose {
namespace {

using archive::test::TempFolder;

std::vector<std::u16string> Cells(const archive::ArchivedRecord& r, std::size_t) {
    return {r.instrument, archive::RecordNumberText(r.recordNumber)};
}

TEST(DisclosePackage, ScanNamesStayInsideTheCalibrationFolder) {
    TempFolder folder;
    auto archive = archive::test::OpenOrFail(folder.Path() / "a.sqlite");
    ASSERT_TRUE(archive);
    archive::test::AddAll(*archive, MakeSampleFrames(3, "AL000001", 1));
    const std::u16string names[] = {u"../../etc/cron.d/evil", u"..\\..\\boot.ini", u".profile", u"/etc/passwd",
                                    u"ścan ü.pdf", u""};
    for (const std::u16string& name : names) {
        archive::LedgerEntry entry;
        entry.instrument = u"AL000001";
        entry.certificate = u"C-" + name;
        entry.date = 19000101;
        entry.until = 99991231;
        entry.scanName = name;
        const std::string bytes = "scan of " + archive::Utf8Text(name);
        std::int64_t id = 0;
        const archive::ArchiveStatus s =
            archive->AddLedgerEntry(entry, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, id);
        ASSERT_TRUE(s.Ok()) << s.message;
    }
    DiscloseRequest request;
    request.recordIds = {1, 2, 3};
    request.listCells = Cells;
    DisclosedPackage package;
    const DiscloseStatus s = BuildPackage(*archive, request, package);
    ASSERT_TRUE(s.Ok()) << s.message;
    EXPECT_EQ(package.certificates, 6);
    int scans = 0;
    for (const PackageFile& f : package.files) {
        if (f.name.rfind("calibration/", 0) != 0) continue;
        ++scans;
        const std::string rest = f.name.substr(12);
        SCOPED_TRACE(f.name);
        EXPECT_EQ(rest.find_first_of("/\\:"), std::string::npos);
        EXPECT_NE(rest.front(), '.');
        for (unsigned char c : rest) EXPECT_TRUE(c < 0x80 && c > 0x20) << "byte " << int(c);
        EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.end()).rfind("scan of ", 0), 0u);
    }
    EXPECT_EQ(scans, 6);
}

TEST(DisclosePackage, ReportCreationStampTakesTheArchiveTime) {
    struct Case {
        const char* name;
        std::string pdf, want;
    };
    const Case cases[] = {
        {"Qt's stamp", "x\n/CreationDate (D:20261216204442Z)\n>>", "x\n/CreationDate (D:20250102030405Z)\n>>"},
        {"a zone after it", "/CreationDate (D:20261216204442+01'00')", "/CreationDate (D:20250102030405+01'00')"},
        {"not digits", "/CreationDate (D:2026121620444Z)", "/CreationDate (D:2026121620444Z)"},
        {"cut short", "/CreationDate (D:2026", "/CreationDate (D:2026"},
        {"none", "%PDF-1.4 no stamp", "%PDF-1.4 no stamp"},
    };
    for (const Case& c : cases) {
        DisclosedPackage package;
        AddReport(package, 7, "2025-01-02T03:04:05.678Z", {c.pdf.begin(), c.pdf.end()});
        ASSERT_EQ(package.files.size(), 1u);
        EXPECT_EQ(package.files[0].name, "reports/7.pdf");
        EXPECT_EQ(std::string(package.files[0].bytes.begin(), package.files[0].bytes.end()), c.want) << c.name;
    }
}

}  // namespace
}  // namespace quillet::disclose

// xlsx_export - the archive window's export of every record, as a program of
// its own, so that it can be timed as a whole process beside openpyxl
// (yardstick_bench.cpp).
//
//   quillet-bench-xlsx ARCHIVE OUT.xlsx|OUT.csv
//
// Every record of ARCHIVE in archive order, through ExportRecords
// (archive/archive_export.h), the call the window's Export... makes, with
// the window's titles and mode texts in the language in force; the format
// from OUT's extension. Prints the rows written; exits 1 when the export
// fails, 2 on a usage error.
#include "archive/archive_export.h"
#include "lang/language.h"

#include <cstdio>
#include <string>

using namespace quillet;
using namespace quillet::archive;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillet-bench-xlsx ARCHIVE OUT.xlsx|OUT.csv\n");
        return 2;
    }
    InitLanguagePaths();
    const std::string target = argv[2];
    const bool csv = target.size() > 4 && target.compare(target.size() - 4, 4, ".csv") == 0;
    ArchiveStatus status;
    auto source = OpenLocalPageSource(argv[1], OpenMode::ReadOnly, status);
    if (!source) {
        std::fprintf(stderr, "%s\n", status.message.c_str());
        return 1;
    }
    ExportTexts texts;
    // The language keys of the window's export titles
    // (app/archive_window/archive_table_model.h), its Calibration last.
    static const char16_t* const kTitleKeys[kExportColumns] = {
        u"GD_DEVICEID", u"GD_RECORDID", u"GD_DATE",      u"GD_TIME",      u"GD_TESTMODE",     u"GD_ALC",
        u"GD_LISENCE",  u"GD_POLICEID", u"GD_NAME",      u"GD_ADDRESS",   u"GD_POSTION",      u"GD_PLATE",
        u"GD_DEPARMENT", u"AW_COL_ARCHIVED", u"AW_COL_DIGEST", u"AW_COL_CALIBRATION"};
    for (std::size_t c = 0; c < kExportColumns; ++c) texts.titles[c] = LookupText(kTitleKeys[c]);
    texts.modes = LookupTestModeTexts();
    ListQuery everyRecord;
    everyRecord.sort = SortKey::ArchiveOrder;
    const ExportOutcome out =
        ExportRecords(*source, everyRecord, csv ? ExportFormat::Csv : ExportFormat::Xlsx, target, texts);
    if (!out.ok) {
        std::fprintf(stderr, "%s\n", out.message.c_str());
        return 1;
    }
    std::printf("%lld rows\n", static_cast<long long>(out.rows));
    return 0;
}

#include "cli/stats_command.h"

#include "cli/archive_command.h"
#include "lang/language.h"
#include "lang/profile.h"
#include "settings/user_settings.h"
#include "statistics/statistics.h"

namespace quillet::cli {
namespace {

std::u16string Number(std::int64_t n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::vector<std::u16string> StatisticsTitles(const std::vector<statistics::Threshold>& thresholds) {
    const TestModeTexts modes = LookupListingModeTexts();
    std::vector<std::u16string> titles = {u"Group", u"Tests", modes.mode0, modes.mode1, modes.other};
    for (const statistics::Threshold& t : thresholds) titles.push_back(u"Above " + t.text);
    titles.push_back(LookupText(u"ST_NOT_COVERED"));
    return titles;
}

int WriteStatistics(const CliOptions& options, archive::TallySource& source, const std::u16string& station,
                    std::ostream& out, std::ostream& err, const std::filesystem::path& settingsFile) {
    // A threshold that does not read is left out; the settings' check has
    // said so before the command (CheckSettings).
    std::vector<statistics::Threshold> thresholds = ReadThresholds(settingsFile);
    if (thresholds.size() > statistics::kMaxThresholds) thresholds.resize(statistics::kMaxThresholds);

    archive::StatisticsFilter filter;
    filter.records = QueryFor(options).filter;
    filter.records.dateOrder = ReadDateOrder(settingsFile);
    // Counted by the archive, as the Statistics window counts its filter's.
    filter.records.notCovered = options.notCovered;
    filter.station = station;
    std::vector<statistics::GroupCounts> rows;
    const archive::SelectedRecords records(source, filter);
    const statistics::CountStatus status =
        statistics::CountByGroup(records, *options.by, thresholds, LookupListingModeTexts(), rows);
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    auto line = [&](const std::vector<std::u16string>& cells) { return ListingLine(cells, options.csv); };
    if (options.csv) out << kUtf8Bom;
    out << line(StatisticsTitles(thresholds));
    for (const statistics::GroupCounts& g : rows) {
        std::vector<std::u16string> cells = {g.group, Number(g.tests)};
        for (std::int64_t m : g.modes) cells.push_back(Number(m));
        for (std::int64_t a : g.above) cells.push_back(Number(a));
        cells.push_back(Number(g.uncovered));
        out << line(cells);
    }
    out.flush();
    return kExitSuccess;
}

int RunArchiveStats(const CliOptions& options, std::ostream& out, std::ostream& err) {
    archive::ArchiveStatus status;
    auto source = archive::OpenLocalTallySource(ArchivePathFor(options), status);
    if (!source) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    if (!options.instruments.empty()) {
        // The counting source cannot say which instruments there are; the
        // file can. When it cannot be read, the counting says why.
        auto archive = archive::Archive::Open(ArchivePathFor(options), archive::OpenMode::ReadOnly, status);
        std::vector<std::u16string> held;
        if (archive && archive->InstrumentIdentifiers(held).Ok()) WarnOfUnknownInstruments(options, held, "the archive", err);
    }
    return WriteStatistics(options, *source, {}, out, err);
}

}  // namespace quillet::cli

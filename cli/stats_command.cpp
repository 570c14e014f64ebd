/*
 * Prints the statistics of an archive, either as a table with one row per group or as a glance
 * with one line per figure. RunArchiveStats opens the counting source and hands it to
 * WriteStatistics, which builds the filter and the thresholds from the options and the settings
 * and then counts by group or passes both on to WriteGlance. Either way the counting is finished
 * before the first byte goes to `out`, so a failed count leaves `out` untouched, puts the reason
 * on `err` and returns kExitArchive.
 */
#include "cli/stats_command.h"

#include "cli/archive_command.h"
#include "cli/ledger_command.h"
#include "lang/language.h"
#include "lang/profile.h"
#include "lang/text_codec.h"
#include "settings/user_settings.h"
#include "statistics/glance.h"
#include "statistics/statistics.h"

namespace quillet::cli {
namespace {

// Widening char by char is enough here, because std::to_string yields only ASCII digits and a
// minus sign.
std::u16string Number(std::int64_t n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// `text` with "%1" (and "%2") as a language file's text holds them replaced.
std::u16string WithArgument(std::u16string text, std::u16string_view argument, std::u16string_view second = {}) {
    // Only the first occurrence of each mark is replaced, and a text without the mark comes back
    // unchanged. With `second` left out, a "%2" in the text is replaced by nothing.
    if (const std::size_t at = text.find(u"%1"); at != std::u16string::npos) text.replace(at, 2, argument);
    if (const std::size_t at = text.find(u"%2"); at != std::u16string::npos) text.replace(at, 2, second);
    return text;
}

std::u16string DayText(std::int32_t day) { return FromUtf8(calendar::IsoDayText(day)); }

// "2025-03-01 to 2025-03-31" in the language in force, or "All dates".
std::u16string PeriodText(const std::optional<statistics::Period>& period) {
    // No period means that the filter does not have both dates, so there is no pair of days to
    // write.
    if (!period) return LookupText(u"ST_GLANCE_ALL_DATES");
    return WithArgument(LookupText(u"ST_GLANCE_PERIOD"), DayText(period->first), DayText(period->last));
}

// The glance of the filter's records (--glance): a line per figure, with
// the period before and the change when the filter has both dates.
int WriteGlance(const archive::StatisticsFilter& filter, archive::TallySource& source,
                const std::vector<statistics::Threshold>& thresholds, const std::filesystem::path& settingsFile,
                bool csv, std::ostream& out, std::ostream& err) {
    statistics::GlanceAsk ask;
    const archive::RecordFilter& f = filter.records;
    // A period needs both dates. With only one of them the filter still narrows the records, but
    // there is no period before to compare with.
    if (f.fromDate && f.toDate) ask.period = statistics::Period{*f.fromDate, *f.toDate};
    ask.thresholds = thresholds;
    ask.today = TodayLocal();
    ask.dueDays = ReadCalibrationDueDays(settingsFile);
    // Starts as a full copy, so that both selections share station, instruments and every other
    // condition and differ in the dates alone. Without a period it stays equal to `filter`.
    archive::StatisticsFilter beforeFilter = filter;
    const std::optional<statistics::Period> before = ask.period ? statistics::PeriodBefore(*ask.period) : std::nullopt;
    if (before) {
        beforeFilter.records.fromDate = before->first;
        beforeFilter.records.toDate = before->last;
    }
    const archive::SelectedRecords records(source, filter), beforeRecords(source, beforeFilter);
    statistics::Glance glance;
    const statistics::CountStatus status = statistics::CountGlance(records, &beforeRecords, ask, glance);
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    auto line = [&](const std::vector<std::u16string>& cells) { return ListingLine(cells, csv); };
    // A figure without a value becomes an empty cell, which keeps it apart from a counted 0.
    auto figure = [](const std::optional<std::int64_t>& n) { return n ? Number(*n) : std::u16string(); };
    // The byte-order mark belongs at the very start of the output, so it has to precede the
    // titles.
    if (csv) out << kUtf8Bom;
    std::vector<std::u16string> titles = {LookupText(u"ST_GLANCE_FIGURE"), PeriodText(glance.period)};
    // The same test decides the cells of each line below, so titles and lines both have two
    // columns, or both have four.
    if (glance.before) {
        titles.push_back(PeriodText(glance.before));
        titles.push_back(LookupText(u"ST_GLANCE_CHANGE"));
    }
    out << line(titles);
    for (const statistics::GlanceLine& l : statistics::GlanceLines(glance)) {
        // The key picks the figure's name in the language in force, and the argument fills the
        // "%1" of that name if it has one.
        std::vector<std::u16string> cells = {WithArgument(LookupText(l.key), l.argument), figure(l.now)};
        if (glance.before) {
            cells.push_back(figure(l.before));
            cells.push_back(statistics::ChangeText(l.now, l.before));
        }
        out << line(cells);
    }
    out.flush();
    return kExitSuccess;
}

}  // namespace

// The order here is the column order of the table, and WriteStatistics fills its cells in the same
// order; a column added or moved must change in both. Two thresholds give nine columns, followed
// by one for each QA reason.
std::vector<std::u16string> StatisticsTitles(const std::vector<statistics::Threshold>& thresholds) {
    const TestModeTexts modes = LookupListingModeTexts();
    std::vector<std::u16string> titles = {u"Group", u"Tests", modes.mode0, modes.mode1, modes.other};
    for (const statistics::Threshold& t : thresholds) titles.push_back(u"Above " + t.text);
    titles.push_back(LookupText(u"ST_NOT_COVERED"));
    titles.push_back(LookupText(u"ST_QA_PROBLEMS"));
    const ledger::QaTexts qa = ledger::LookUpQaTexts([](std::u16string_view key) { return LookupText(key); });
    for (const std::u16string& reason : qa.reasons) titles.push_back(reason);
    return titles;
}

// `options.by` must hold a value unless `options.glance` is set, since the count by group
// dereferences it.
int WriteStatistics(const CliOptions& options, archive::TallySource& source, const std::u16string& station,
                    std::ostream& out, std::ostream& err, const std::filesystem::path& settingsFile) {
    // A threshold that does not read is left out; the settings' check has
    // said so before the command (CheckSettings).
    std::vector<statistics::Threshold> thresholds = ReadThresholds(settingsFile);
    // Cut before anything uses the list, so that the titles and the counts see the same
    // thresholds. The first ones in the settings' order are kept.
    if (thresholds.size() > statistics::kMaxThresholds) thresholds.resize(statistics::kMaxThresholds);

    archive::StatisticsFilter filter;
    filter.records = QueryFor(options).filter;
    // The date order and the quality settings come from the settings file, not from the command's
    // options, and are laid over the filter that QueryFor made.
    filter.records.dateOrder = ReadDateOrder(settingsFile);
    filter.records.quality = ReadQualitySettings(settingsFile);
    // Counted by the archive, as the Statistics window counts its filter's.
    filter.records.notCovered = options.notCovered;
    filter.station = station;
    // Branches off before `options.by` is read, so a glance needs no grouping.
    if (options.glance) return WriteGlance(filter, source, thresholds, settingsFile, options.csv, out, err);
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
        // From here on the cells must follow StatisticsTitles column by column.
        std::vector<std::u16string> cells = {g.group, Number(g.tests)};
        for (std::int64_t m : g.modes) cells.push_back(Number(m));
        for (std::int64_t a : g.above) cells.push_back(Number(a));
        cells.push_back(Number(g.uncovered));
        // A source that does not work QA statuses out leaves their cells empty.
        cells.push_back(g.qa.counted ? Number(g.qa.problems) : std::u16string());
        for (std::int64_t n : g.qa.reasons) cells.push_back(g.qa.counted ? Number(n) : std::u16string());
        out << line(cells);
    }
    out.flush();
    return kExitSuccess;
}

int RunArchiveStats(const CliOptions& options, std::ostream& out, std::ostream& err) {
    archive::ArchiveStatus status;
    // The source is owned here and lent to WriteStatistics by reference, so it stays open until
    // the table is written.
    auto source = archive::OpenLocalTallySource(ArchivePathFor(options), status);
    if (!source) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    // Only a check of the names asked for: it can add a warning on `err`, but neither its result
    // nor a failed opening changes the exit status.
    if (!options.instruments.empty()) {
        // The counting source cannot say which instruments there are; the
        // file can. When it cannot be read, the counting says why.
        auto archive = archive::Archive::Open(ArchivePathFor(options), archive::OpenMode::ReadOnly, status);
        std::vector<std::u16string> held;
        if (archive && archive->InstrumentIdentifiers(held).Ok())
            WarnOfUnknownInstruments(options, held, "the archive", err);
    }
    // The station is left empty, and so is the settings file, which stands for the user's own.
    return WriteStatistics(options, *source, {}, out, err);
}

}  // namespace quillet::cli

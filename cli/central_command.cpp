/*
 * Runs the commands that work with a central archive: pushing and verifying a local archive,
 * disclosing with central checkpoints, administering stations and grants, and listing or counting
 * what the server holds. Each command loads the user settings first and takes its target from the
 * options or, failing that, from those settings. Results go to `out`, reasons for failure to
 * `err`, and the return value is the exit status. Commands share no state, and most open their own
 * connection through ConnectFor. Listing and export wrap that connection in a ListingSource, so
 * that the code behind the local archive's commands writes the rows.
 */
#include "cli/central_command.h"

#include "central/central.h"
#include "central/central_statistics.h"
#include "central/checkpoints.h"
#include "cli/archive_command.h"
#include "cli/disclose_command.h"
#include "disclose/central_checkpoints.h"
#include "cli/ledger_command.h"
#include "cli/pdf_writer.h"
#include "cli/stats_command.h"
#include "lang/profile.h"
#include "settings/user_settings.h"

#include <memory>
#include <sstream>

namespace quillet::cli {
namespace {

// Both the listing source and the statistics take their identifiers from here, so the warning of
// unknown instruments compares against the same list in either case.
std::vector<std::u16string> IdentifiersOf(const std::vector<archive::InstrumentSummary>& held) {
    std::vector<std::u16string> identifiers;
    for (const archive::InstrumentSummary& instrument : held) identifiers.push_back(instrument.identifier);
    return identifiers;
}

using central::CentralArchive;
using central::CentralStatus;

// The settings section that holds "connection" and "station", used when the options leave them
// empty.
constexpr const char* kSection = "central";

// The central archive the options name, or the settings'.
std::string TargetFor(const CliOptions& options, const UserSettings& settings) {
    // A target in the options wins outright. With neither an option nor a setting the result is an
    // empty string, which is handed on as it is.
    return options.central.empty() ? settings.Get(kSection, "connection").value_or("") : options.central;
}

// The central archive the options name, or the settings'; null after saying why.
std::unique_ptr<CentralArchive> ConnectFor(const CliOptions& options, const UserSettings& settings,
                                           std::ostream& err) {
    CentralStatus status;
    auto central = CentralArchive::Connect(TargetFor(options, settings), status);
    // The reason is written here, so a caller only has to turn null into an exit status.
    // RunCentralStats passes a throwaway stream instead, because there the connection is optional.
    if (!central) err << "quillet-cli: " << status.message << "\n";
    return central;
}

UserSettings LoadSettings(std::ostream& err) {
    UserSettings settings;
    std::string error;
    // A settings file that does not load is reported but does not end the command, which can still
    // run when the options name the central archive themselves.
    if (!settings.Load(UserSettingsFile(), error)) err << "quillet-cli: " << error << " (going on without it)\n";
    return settings;
}

// The returned source keeps a reference to `c`, so the connection must outlive it; the station is
// copied into the functions that need it, so `options` need not. The station limits the count and
// the rows, but not the list of instruments.
ListingSource CentralSource(CentralArchive& c, const CliOptions& options) {
    const std::u16string station = FromUtf8(options.station);
    ListingSource source;
    source.count = [&c, station](const archive::RecordFilter& filter, std::int64_t& count, std::string& error) {
        central::CentralQuery q;
        q.query.filter = filter;
        q.station = station;
        const CentralStatus s = c.Count(q, count);
        error = s.message;
        return s.Ok();
    };
    // forEachText stays empty for this source, so a listing has to read its rows through this
    // function as full ArchivedRecord values.
    source.forEach = [&c, station](const archive::ListQuery& query,
                                   const std::function<bool(const archive::ArchivedRecord&)>& each,
                                   std::string& error) {
        const CentralStatus s = c.ForEach({query, station}, each);
        error = s.message;
        return s.Ok();
    };
    source.instruments = [&c](std::vector<std::u16string>& out, std::string& error) {
        std::vector<archive::InstrumentSummary> held;
        const CentralStatus s = c.Instruments(held);
        // `out` is filled before the status is looked at, so a caller must go by the return value
        // and not by whether the list is empty.
        out = IdentifiersOf(held);
        error = s.message;
        return s.Ok();
    };
    source.name = "the central archive";
    return source;
}

}  // namespace

int RunArchivePush(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    // Empty: the station the login is bound to. A name given must be that one.
    std::string station = options.station;
    // The option comes first, then the setting; if both are empty, the empty name itself is passed
    // to the push.
    if (station.empty()) station = settings.Get(kSection, "station").value_or("");

    archive::ArchiveStatus opened;
    // The local archive is opened before any connection is made, so a file that does not open ends
    // the command without contacting the server. Read-only mode is enough because a push only
    // reads from it.
    auto local = archive::Archive::Open(ArchivePathFor(options), archive::OpenMode::ReadOnly, opened);
    if (!local) {
        err << "quillet-cli: " << opened.message << "\n";
        return kExitArchive;
    }
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;

    central::PushOptions push;
    central::PushResult result;
    const CentralStatus status = central::Push(*local, *central, FromUtf8(station), push, result);
    if (!status.Ok()) {
        // `result` is read even though the push failed: records sent before the failure are not
        // taken back, and the user has to know that the server now holds part of the archive.
        if (result.sent > 0)
            err << "quillet-cli: " << result.sent << " record(s) were pushed before the failure and stay there\n";
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    // Three separate counts: with 10 verified, 4 sent and 3 added, the line ends in "3 new there",
    // so one of the records sent was not new to the server.
    out << result.verified << " record(s) verified; " << result.sent << " sent to " << central->Describe()
        << " as station '" << result.station << "', " << result.added << " new there\n";
    // The ending follows the count: 1 gives "1 ledger entry", 2 gives "2 ledger entries".
    if (result.ledgerSent > 0)
        out << result.ledgerSent << " ledger entr" << (result.ledgerSent == 1 ? "y" : "ies") << " and "
            << result.scansSent << " scan(s) sent\n";
    if (result.treeHeadsAdded > 0)
        out << result.treeHeadsAdded << " tree head(s) of the archive's log sent, each checked by the server\n";
    return kExitSuccess;
}

int RunArchiveVerifyCentral(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    archive::ArchiveStatus opened;
    auto local = archive::Archive::Open(ArchivePathFor(options), archive::OpenMode::ReadOnly, opened);
    if (!local) {
        err << "quillet-cli: " << opened.message << "\n";
        return kExitArchive;
    }
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    central::CentralVerifyResult result;
    const CentralStatus status = central::VerifyAgainstCentral(*local, *central, {}, result);
    // A bad status here means the comparison could not be carried out. Damage or a head no longer
    // reached is a finding, which comes back in `result` with a good status and is reported below.
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    const std::string file = "\"" + local->File().string() + "\"";
    out << "archive " << archive::ArchiveIdText(result.archiveId) << "\n";
    if (!result.local.intact) {
        out << result.local.checked << " records intact before the first damaged one\n";
        // The damaged record is named only when there is one to name; problems not tied to a
        // record are in `problems` and are printed either way. The comparison with the server's
        // heads is still reported after local damage.
        if (result.local.firstDamagedId)
            err << "quillet-cli: the archive " << file << " is damaged at record " << result.local.firstDamagedPosition
                << " in archive order (id " << *result.local.firstDamagedId << "): " << result.local.reason << "\n";
        for (const std::string& problem : result.local.problems)
            err << "quillet-cli: the archive " << file << ": " << problem << "\n";
    } else {
        out << result.local.checked << " records intact, head " << archive::HeadText(result.local.head) << "\n";
    }
    out << result.reached << " of " << result.heads.size() << " head(s) held by " << central->Describe()
        << " reached\n";
    out << result.treeReached << " of " << result.treeHeads.size() << " tree head(s) held by " << central->Describe()
        << " reached\n";
    // `result.why` is a single text, so just one of these cases may claim it: a head no longer
    // reached comes before a tree head, and the last branch explains why there were no heads to
    // compare with.
    if (result.firstMissed)
        err << "quillet-cli: the archive " << file << " no longer reaches the head "
            << central::DescribeServerHead(*result.firstMissed) << ": " << result.why << "\n";
    else if (result.firstTreeMissed)
        err << "quillet-cli: the archive " << file << " no longer reaches the tree head "
            << central::DescribeServerTreeHead(*result.firstTreeMissed) << ": " << result.why << "\n";
    else if (result.heads.empty())
        err << "quillet-cli: " << result.why << "\n";
    out << result.ledgerHeads.size() << " ledger head(s) and " << result.detailsChecked
        << " change(s) of details held by the server checked\n";
    for (const std::string& contradiction : result.contradictions)
        err << "quillet-cli: the archive " << file << ": " << contradiction << "\n";
    // The exit status rests on Intact() alone and not on which lines were printed above.
    return result.Intact() ? kExitSuccess : kExitArchive;
}

int RunArchiveDiscloseCentral(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    const std::string target = TargetFor(options, settings);
    // No connection is opened here; the target is handed to ReadCentralCheckpoints if and when the
    // disclosure asks for checkpoints. Capturing `target` by reference works because
    // RunArchiveDisclose returns before it goes out of scope.
    const CheckpointSource checkpoints = [&target](const archive::ArchiveId& id,
                                                   std::vector<disclose::CentralCheckpoint>& heads,
                                                   std::string& error) {
        return disclose::ReadCentralCheckpoints(target, id, heads, error);
    };
    return RunArchiveDisclose(options, out, err, PdfArchiveReportWriter(), checkpoints);
}

int RunCentralStationAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    CentralArchive::StationBinding bound;
    const CentralStatus status = central->AddStation(FromUtf8(options.stationName), options.login, bound);
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    out << "station '" << options.stationName << "' " << (bound.created ? "made and " : "") << "bound to login '"
        << options.login << "' on " << central->Describe();
    // Shown only when the binding really moved: going from login 'a' to 'b' prints "it was bound
    // to 'a'", while binding 'b' again prints nothing extra.
    if (!bound.previousLogin.empty() && bound.previousLogin != options.login)
        out << " (it was bound to '" << bound.previousLogin << "')";
    out << "\n";
    // The binding has been made by this point, so a login outside the role gets a notice on `err`
    // and the command still succeeds.
    if (!bound.loginIsStation)
        err << "quillet-cli: the login '" << options.login << "' is not a member of quillet_station yet, so it "
            << "cannot push: GRANT quillet_station TO " << options.login << ";\n";
    return kExitSuccess;
}

int RunCentralGrantAdd(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    CentralArchive::DiscoveryGrant grant;
    grant.login = options.login;
    // A grant covers either one record or one instrument over a range of days. A record id takes
    // precedence, and the instrument and dates are then not read.
    if (!options.recordIds.empty()) {
        grant.recordId = options.recordIds.front();
    } else {
        grant.instrument = FromUtf8(options.instruments.front());
        // Precondition: without a record id, the options must already hold an instrument and both
        // dates, and `untilDay` must be set for either kind of grant, as they are dereferenced
        // without a test here.
        grant.fromDay = *options.fromDate;
        grant.toDay = *options.toDate;
        // The days read as the desk's listings read them (quillet.ini).
        grant.order = ReadDateOrder();
    }
    grant.untilDay = *options.untilDay;
    const CentralStatus status = central->AddDiscoveryGrant(grant);
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        // An error of the kind Server exits with kExitUsage, unlike in the other commands here,
        // where a failed call to the central archive exits with kExitArchive.
        return status.error == central::CentralError::Server ? kExitUsage : kExitArchive;
    }
    out << "discovery grant " << grant.id << " for '" << grant.login << "' until "
        << calendar::IsoDayText(grant.untilDay) << " on " << central->Describe() << "\n";
    return kExitSuccess;
}

int RunCentralGrantList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    std::vector<CentralArchive::DiscoveryGrant> grants;
    const CentralStatus status = central->DiscoveryGrants(grants);
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    out << "Grant\tLogin\tRecord\tInstrument\tFrom\tTo\tUntil\tGranted by\tGranted at (UTC)\n";
    // A grant for a record leaves From and To blank, because its days were never set to anything
    // meaningful; a grant for an instrument leaves Record blank instead. The title line is printed
    // even when there are no grants.
    for (const auto& g : grants)
        out << g.id << '\t' << g.login << '\t' << (g.recordId ? std::to_string(*g.recordId) : "") << '\t'
            << ToUtf8(g.instrument) << '\t' << (g.recordId ? "" : calendar::IsoDayText(g.fromDay)) << '\t'
            << (g.recordId ? "" : calendar::IsoDayText(g.toDay)) << '\t' << calendar::IsoDayText(g.untilDay) << '\t'
            << g.grantedBy << '\t' << g.grantedAt << "\n";
    return kExitSuccess;
}

int RunCentralInit(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    int from = 0;
    const CentralStatus status = central->Migrate(from);
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    const int now = CentralArchive::CurrentSchemaVersion();
    // Migrate reports in `from` the version it found. If that equals the current one nothing was
    // upgraded; otherwise the text names both, as in "from schema version 2 to 4".
    if (from == now) out << "the central archive " << central->Describe() << " is at schema version " << now << "\n";
    else out << "the central archive " << central->Describe() << " went from schema version " << from << " to " << now << "\n";
    return kExitSuccess;
}

int RunCentralList(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    // `central` stays alive until WriteListing returns, as the source's reference to it requires.
    return WriteListing(options, CentralSource(*central, options), out, err);
}

int RunCentralExport(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    return ExportListing(options, CentralSource(*central, options), out, err);
}

int RunCentralStats(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    archive::ArchiveStatus status;
    // Counting goes through a source of its own, opened from the same target, and reports failure
    // as an ArchiveStatus rather than a CentralStatus.
    auto source = central::OpenCentralTallySource(TargetFor(options, settings), status);
    if (!source) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    if (!options.instruments.empty()) {
        // The counting source cannot say which instruments there are; the
        // listing's connection can. When it cannot, the counting says why.
        std::ostringstream ignored;
        std::vector<archive::InstrumentSummary> held;
        // This second connection serves only the warning and is opened only when instruments were
        // named. If it or the query fails, the warning is skipped and the statistics still run.
        if (auto central = ConnectFor(options, settings, ignored); central && central->Instruments(held).Ok())
            WarnOfUnknownInstruments(options, IdentifiersOf(held), "the central archive", err);
    }
    return WriteStatistics(options, *source, FromUtf8(options.station), out, err);
}

int RunCentralInstruments(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    std::vector<CentralArchive::InstrumentRow> rows;
    // Today's date, the date order, the calibration notice period and the quality settings are
    // read on this machine and passed in, so two desks with different settings can get different
    // overviews of the same data.
    const CentralStatus status = central->InstrumentOverview(ReadDateOrder(), TodayLocal(), ReadCalibrationDueDays(),
                                                             rows, ReadQualitySettings());
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    // archive instruments' columns, then the force's own.
    std::vector<std::string> titles = OverviewTitles();
    for (std::string& t : OverviewQaTitles()) titles.push_back(std::move(t));
    // Titles and cells are built in step: overview columns, QA columns, then custody and station.
    // A column added to one has to be added to the other at the same position.
    titles.insert(titles.end(), {"Custody", "Station"});
    // The byte-order mark has to come before the title line, and only the CSV form gets one.
    if (options.csv) out << kUtf8Bom;
    out << OverviewLine(titles, options.csv);
    for (const CentralArchive::InstrumentRow& r : rows) {
        std::vector<std::string> cells = OverviewCells(r.overview);
        for (std::string& c : OverviewQaCells(r.overview)) cells.push_back(std::move(c));
        cells.insert(cells.end(), {ToUtf8(r.overview.custody), ToUtf8(r.station)});
        out << OverviewLine(cells, options.csv);
    }
    return kExitSuccess;
}

int RunCentralLedger(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const UserSettings settings = LoadSettings(err);
    auto central = ConnectFor(options, settings, err);
    if (!central) return kExitArchive;
    std::vector<CentralArchive::LedgerRow> rows;
    // The query is left at its defaults; instrument and officer are set on the listing further
    // down instead of narrowing what is fetched.
    const CentralStatus status = central->LedgerEntries({}, rows);
    if (!status.Ok()) {
        err << "quillet-cli: " << status.message << "\n";
        return kExitArchive;
    }
    // The central ids hold every desk's entries apart (a correction names
    // the central id of what it corrects); each is listed by its desk's own.
    LedgerListing listing;
    if (!options.importKind) {
        err << "quillet-cli: central ledger needs --kind\n";
        return kExitUsage;
    }
    listing.kind = *options.importKind;
    listing.withStation = true;
    std::vector<ledger::LedgerEntry> entries;
    entries.reserve(rows.size());
    for (CentralArchive::LedgerRow& row : rows) {
        // Maps central ids back to desk numbers. If two desks each have an entry 7, stored
        // centrally as 120 and 121, both are listed as 7 and the station tells them apart.
        listing.numbers[row.entry.id] = row.localId;
        listing.stations[row.entry.id] = std::move(row.station);
        // The entry is moved last, since the two lines above still use its id as their key.
        entries.push_back(std::move(row.entry));
    }
    listing.entries = entries;
    // A ledger listing takes one instrument, so only the first one named is used; with none named
    // the field keeps its default.
    if (!options.instruments.empty()) listing.instrument = FromUtf8(options.instruments.front());
    listing.officer = FromUtf8(options.officer);
    WriteLedgerListing(listing, out);
    return kExitSuccess;
}

}  // namespace quillet::cli

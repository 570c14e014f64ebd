// A disclosure package from the central archive (central_package.h).
#include "portal/central_package.h"

#include "device/record_cells.h"
#include "disclose/central_checkpoints.h"
#include "disclose/package.h"
#include "disclose/package_source.h"
#include "disclose/zip_writer.h"
#include "ledger/ledger.h"
#include "ledger/quality.h"

namespace quillet::portal {
namespace {

// Builds a zipped disclosure package from the central archive for one instrument and a range of
// days. MakeCentralPackage picks one desk's file, decides on redaction, collects the file's heads
// and fills a request; disclose::BuildPackage then reads through CentralFileSource, which answers
// from the same CentralArchive. FromCentral carries a failed status across as an Io error with its
// message kept, so the kind of failure, a refusal included, does not reach the package code.
// Redaction must be settled before the source is used, because the source drops each record's
// unredacted flag.
archive::ArchiveStatus FromCentral(const central::CentralStatus& s) {
    if (s.Ok()) return {};
    archive::ArchiveStatus out;
    out.error = archive::ArchiveError::Io;
    out.message = s.message;
    return out;
}

// The central archive's copy of one desk's file, as a package's source.
class CentralFileSource final : public disclose::PackageSource {
public:
    // Borrows the archive, which must outlive this source, but keeps its own copy of the file's
    // description.
    CentralFileSource(central::CentralArchive& central, const central::CentralArchive::DeskFile& file)
        : m_central(central), m_file(file) {}
    archive::ArchiveStatus Id(archive::ArchiveId& out) override {
        out = m_file.archiveId;
        return {};
    }
    archive::ArchiveStatus Coverage(ledger::CoverageIndex& out) override { return FromCentral(m_central.Coverage(out)); }
    // An empty `out` with an Ok status means the query gave no such record; with a failed status
    // it means nothing about the record.
    archive::ArchiveStatus RecordById(std::int64_t id, std::optional<archive::ArchivedRecord>& out) override {
        std::optional<central::CentralArchive::ReadableRecord> r;
        const central::CentralStatus s = m_central.FileRecord(m_file, id, r);
        out.reset();
        if (r) out = std::move(r->record);
        return FromCentral(s);
    }
    archive::ArchiveStatus List(const archive::ListQuery& query, std::vector<archive::ArchivedRecord>& out) override {
        out.clear();
        // The calls to front() and both date dereferences below rely on this check. Only the
        // instrument, the two days and the date order go into the query, so other settings of
        // `query` have no effect here.
        if (query.filter.instruments.size() != 1 || !query.filter.fromDate || !query.filter.toDate)
            return FromCentral({central::CentralError::Server, "a package lists one instrument's days"});
        std::vector<central::CentralArchive::ReadableRecord> rows;
        const central::CentralStatus s =
            m_central.FileRecords(m_file, query.filter.instruments.front(), *query.filter.fromDate,
                                  *query.filter.toDate, query.filter.dateOrder, rows);
        for (auto& r : rows) out.push_back(std::move(r.record));
        return FromCentral(s);
    }
    // Serves the chain a stretch at a time, with the start and the limit left to the central
    // query. The records carry only their id and chain value; their other fields keep their
    // defaults, so they are no use for a listing.
    archive::ArchiveStatus RecordsAfter(std::int64_t afterId, std::size_t limit,
                                        std::vector<archive::ArchivedRecord>& out) override {
        out.clear();
        std::vector<std::pair<std::int64_t, crypto::Sha256Digest>> chain;
        const central::CentralStatus s = m_central.FileChain(m_file, afterId, limit, chain);
        for (const auto& [id, value] : chain) {
            archive::ArchivedRecord r;
            r.id = id;
            r.chain = value;
            out.push_back(std::move(r));
        }
        return FromCentral(s);
    }
    archive::ArchiveStatus DownloadById(std::int64_t, std::optional<archive::DownloadInfo>& out) override {
        out.reset();  // the central archive keeps no downloads (see central_package.h)
        return {};
    }
    archive::ArchiveStatus LedgerEntries(std::u16string_view instrument, std::vector<ledger::LedgerEntry>& out) override {
        out.clear();
        std::vector<central::CentralArchive::LedgerRow> rows;
        const central::CentralStatus s = m_central.LedgerEntries(instrument, rows);
        // Only the entry itself is handed on; whatever else the central row holds is dropped here.
        for (auto& row : rows) out.push_back(std::move(row.entry));
        return FromCentral(s);
    }
    archive::ArchiveStatus LedgerScan(const crypto::Sha256Digest& sha, std::vector<std::uint8_t>& out) override {
        return FromCentral(m_central.LedgerScan(sha, out));
    }
    // From every desk's ledger as the login reads it, as a desk's own
    // archive computes it from its ledger.
    archive::ArchiveStatus Quality(const ledger::QualitySettings& settings,
                                   std::shared_ptr<const ledger::QualityIndex>& out) override {
        // Cleared first, so that a failed ledger read leaves a null pointer and not an index from
        // an earlier call.
        out.reset();
        std::vector<ledger::LedgerEntry> all;
        // The empty instrument stands for no choice of instrument. The entries are reduced to the
        // current ones before the index is computed.
        if (archive::ArchiveStatus s = LedgerEntries({}, all); !s.Ok()) return s;
        out = std::make_shared<const ledger::QualityIndex>(ledger::CurrentEntries(all), settings);
        return {};
    }

private:
    central::CentralArchive& m_central;
    central::CentralArchive::DeskFile m_file;
};

}  // namespace

bool MakeCentralPackage(central::CentralArchive& central, std::u16string_view instrument, std::int32_t fromDay,
                        std::int32_t toDay, calendar::DateOrder order, const PortalTexts& texts, Language language,
                        PortalPackage& out, std::string& error, bool& denied, bool& none) {
    // Results of an earlier call are wiped before the first query, so an early return cannot leave
    // an old zip or flag behind. `error` is not cleared, and means something only after a false
    // return.
    out = {};
    denied = none = false;
    // For central queries made directly in this function. It returns false so that a caller can
    // report and leave in one statement, and it sets `denied` only for a refusal, not for other
    // server errors.
    auto failed = [&](const central::CentralStatus& s) {
        error = s.message;
        denied = s.error == central::CentralError::Denied;
        return false;
    };
    std::optional<central::CentralArchive::DeskFile> file;
    std::int64_t count = 0;
    central::CentralStatus status = central.BusiestFile(instrument, fromDay, toDay, order, file, count);
    if (!status.Ok()) return failed(status);
    // The query itself worked but matched nothing, which is `none` and not a failure of the
    // server.
    if (!file) {
        none = true;
        error = "no test of that instrument and those days";
        return false;
    }
    // Redacted as a whole when the login may not read any of them unredacted.
    std::vector<central::CentralArchive::ReadableRecord> rows;
    status = central.FileRecords(*file, instrument, fromDay, toDay, order, rows);
    if (!status.Ok()) return failed(status);
    // One restricted record is enough: with 40 rows of which 39 are unredacted, the flag turns
    // true at the remaining one and stays true for the whole package.
    bool redact = false;
    for (const auto& r : rows) redact = redact || !r.unredacted;

    // Heads are looked up by the archive id of the chosen file, so the checkpoints belong to the
    // same chain as the records.
    std::vector<central::ServerHead> heads;
    status = central::HeadsOf(file->archiveId, central, heads);
    if (!status.Ok()) return failed(status);

    disclose::DiscloseRequest request;
    request.instrument = std::u16string(instrument);
    request.fromDay = fromDay;
    request.toDay = toDay;
    request.dateOrder = order;
    request.redact = redact;
    request.checkpoints = disclose::CheckpointsOf(heads);
    // records.csv's first columns: the archive listing's, in the page's language.
    for (const ListColumn& column : kListColumns) request.listTitles.push_back(FromUtf8(texts.Get(language, ToUtf8(column.titleKey))));
    // These three titles stand over the last three cells that listCells appends, in the same
    // order: archive time, frame digest, calibration. Change both together or the columns shift
    // against their titles.
    for (const char* title : {"Archived", "SHA-256", "Calibration"}) request.listTitles.push_back(FromUtf8(title));
    // The listings' mode texts: the language's word for a refusal, as archive list writes it.
    const TestModeTexts modes{FromUtf8(texts.Get(language, "GD_ACTIVE")), FromUtf8(texts.Get(language, "GD_PASSIVE")),
                              FromUtf8(texts.Get(language, "MODE_REFUSAL"))};
    // The statement names them, so that the checker reads the mode column;
    // the portal draws no reports, whose texts are the same.
    request.modeTexts = {modes.mode0, modes.mode1, modes.other};
    request.reportModeTexts = request.modeTexts;
    // `modes` is captured by value, so the callable stored in the request holds its own texts.
    request.listCells = [modes](const archive::ArchivedRecord& r, std::size_t row) {
        const Record shown = archive::ToRecord(r, modes);
        std::vector<std::u16string> cells;
        // Gives one cell for each list column, counted from 0, so a title and its cell share an
        // index.
        for (std::size_t c = 0; c < kListColumnCount; ++c) cells.push_back(RecordCellText(shown, row, static_cast<int>(c)));
        const archive::SubjectDetails& d = r.details;
        const std::u16string* filled[] = {&d.place, &d.plate, &r.license, &r.officer, &d.department, &d.name, &d.address};
        // Overwrites columns 7 to 13 with the record's own fields: place lands in 7, plate in 8,
        // licence in 9, and so on to address in 13. This needs at least 14 list columns in that
        // order; moving a column in kListColumns means changing the 7 or the array.
        for (std::size_t i = 0; i < std::size(filled); ++i) cells[7 + i] = *filled[i];
        cells.emplace_back(r.archivedAt.begin(), r.archivedAt.end());
        const std::string sha = crypto::ToHex(r.frameSha);
        // Widening byte by byte is enough here because hex digits are ASCII.
        cells.emplace_back(sha.begin(), sha.end());
        cells.push_back(r.calibration);
        return cells;
    };
    // Must live until BuildPackage returns, as the package is read through it.
    CentralFileSource source(central, *file);
    disclose::DisclosedPackage package;
    disclose::DiscloseStatus made = disclose::BuildPackage(source, request, package);
    if (!made.Ok()) {
        error = made.message;
        // The builder can also find nothing to disclose; that is reported as `none`, just like a
        // missing file above.
        none = made.error == disclose::DiscloseError::NoRecords;
        return false;
    }
    // Has to come before the zip is written, so that the archive includes what finishing the
    // package does to it.
    disclose::FinishPackage(package, redact,
                            "none: the discovery portal makes packages from the central archive and draws no "
                            "reports; each record's report can be printed at a desk.");
    made = disclose::ZipPackage(package, out.zip);
    if (!made.Ok()) {
        error = made.message;
        return false;
    }
    // Taken from the finished package, so the number tells what was built and not what the earlier
    // queries matched.
    out.records = package.records;
    out.redacted = redact;
    out.fileName = "disclosure_" + ToUtf8(instrument) + "_" + calendar::IsoDayText(fromDay) + "_" +
                   calendar::IsoDayText(toDay) + ".zip";
    return true;
}

}  // namespace quillet::portal

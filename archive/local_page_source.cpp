/*
 * Serves archived records from an archive file through the RecordPageSource interface, and holds a
 * few helpers that work on such a source. The local source owns one open Archive and passes the
 * listing, detail and verification calls straight to it, so statuses and results come back as the
 * archive gave them. A source is made by opening the file first, and there is none when that
 * fails. The base class's ForEachText stands in for sources without a text walk of their own, by
 * converting what ForEach delivers. FindArchived needs only ForEach, so it works on any source.
 */
#include "archive/record_page_source.h"

namespace quillet::archive {
namespace {

class LocalPageSource final : public RecordPageSource {
public:
    explicit LocalPageSource(std::unique_ptr<Archive> archive) : m_archive(std::move(archive)) {}

    std::u16string Describe() const override {
        const std::u8string name = m_archive->File().u8string();
        std::u16string out;
        for (char8_t c : name) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        return out;
    }
    ArchiveStatus Count(const RecordFilter& filter, std::int64_t& count) override {
        return m_archive->Count(filter, count);
    }
    ArchiveStatus Page(const ListQuery& query, std::vector<ArchivedRecord>& out) override {
        return m_archive->List(query, out);
    }
    ArchiveStatus ForEach(const ListQuery& query, const std::function<bool(const ArchivedRecord&)>& each) override {
        return m_archive->ForEach(query, each);
    }
    ArchiveStatus ForEachText(const ListQuery& query,
                              const std::function<bool(const RecordTextView&)>& each) override {
        return m_archive->ForEachText(query, each);
    }
    ArchiveStatus Instruments(std::vector<InstrumentSummary>& out) override { return m_archive->Instruments(out); }
    ArchiveStatus LastId(std::int64_t& id) override { return m_archive->LastId(id); }
    ArchiveStatus RecordById(std::int64_t id, std::optional<ArchivedRecord>& out) override {
        return m_archive->RecordById(id, out);
    }
    ArchiveStatus Details(std::int64_t recordId, SubjectDetails& out) override {
        return m_archive->Details(recordId, out);
    }
    ArchiveStatus SaveDetails(std::int64_t recordId, const SubjectDetails& details, std::u16string_view who,
                              bool& changed) override {
        return m_archive->SaveDetails(recordId, details, who, changed);
    }
    ArchiveStatus DetailsHistory(std::int64_t recordId, std::vector<DetailsChange>& out) override {
        return m_archive->DetailsHistory(recordId, out);
    }
    VerifyResult Verify(const VerifyProgress& progress) override { return m_archive->Verify(progress); }
    ArchiveStatus Coverage(ledger::CoverageIndex& out, bool& held) override {
        // Set before the call and whatever its outcome, so a true here says nothing of success:
        // read the returned status before using the index.
        held = true;
        return m_archive->Coverage(out);
    }
    ArchiveStatus Quality(const ledger::QualitySettings& settings, std::shared_ptr<const ledger::QualityIndex>& out,
                          bool& held) override {
        held = true;
        return m_archive->Quality(settings, out);
    }

private:
    // Must not be null, since the methods use it unchecked; OpenLocalPageSource keeps to this by
    // returning before it constructs a source without an archive.
    std::unique_ptr<Archive> m_archive;
};

}  // namespace

ArchiveStatus RecordPageSource::ForEachText(const ListQuery& query,
                                            const std::function<bool(const RecordTextView&)>& each) {
    // One slot for each converted field, reused from record to record. The views handed to the
    // callback point into these strings, so they hold only until it returns; a callback that keeps
    // text must copy it.
    std::array<std::string, 12> texts;
    // Each field needs a slot number of its own: if date and time both used slot 1, converting the
    // time would overwrite the text the date's view points to. A new text field needs a new number
    // and a larger array.
    auto put = [&](std::size_t k, std::u16string_view text) {
        texts[k] = Utf8Text(text);
        return std::string_view(texts[k]);
    };
    return ForEach(query, [&](const ArchivedRecord& r) {
        RecordTextView v;
        v.id = r.id;
        v.instrument = put(0, r.instrument);
        v.recordNumber = r.recordNumber;
        v.date = put(1, r.date);
        v.time = put(2, r.time);
        v.mode = r.mode;
        v.alcohol = put(3, r.alcohol);
        v.license = put(4, r.license);
        v.officer = put(5, r.officer);
        v.archivedAt = r.archivedAt;
        v.frameSha = r.frameSha;
        v.name = put(6, r.details.name);
        v.address = put(7, r.details.address);
        v.place = put(8, r.details.place);
        v.plate = put(9, r.details.plate);
        v.department = put(10, r.details.department);
        v.calibration = put(11, r.calibration);
        v.qa = r.qa;
        // The callback's answer goes back to ForEach unchanged, so a false ends the walk here as
        // it does there.
        return each(v);
    });
}

std::unique_ptr<RecordPageSource> OpenLocalPageSource(const std::filesystem::path& file, OpenMode mode,
                                                      ArchiveStatus& status) {
    auto archive = Archive::Open(file, mode, status);
    if (!archive) return nullptr;
    return std::make_unique<LocalPageSource>(std::move(archive));
}

PageSourceFactory LocalPageSourceFactory(std::filesystem::path file, OpenMode mode) {
    // The path is held by value, so the factory can outlive its caller's path and be called
    // repeatedly; each call opens the file anew and gives a source with an Archive of its own.
    return [file = std::move(file), mode](ArchiveStatus& status) { return OpenLocalPageSource(file, mode, status); };
}

ArchiveStatus FindArchived(RecordPageSource& source, const Record& record, std::optional<ArchivedRecord>& out) {
    // Emptied first, so that an Ok status with an empty result means the walk found no match.
    out.reset();
    ListQuery query;
    query.filter.instruments = {record.strDeviceID};
    query.filter.search = record.strRecordID;
    query.sort = SortKey::ArchiveOrder;
    // With the latest archived first, a record held more than once is answered with its newest
    // copy.
    query.descending = true;
    return source.ForEach(query, [&](const ArchivedRecord& r) {
        // The search text only narrows the walk; number, date and time must all be equal here, so
        // a record that merely contains the number, or reuses it on another day, is passed over.
        if (RecordNumberText(r.recordNumber) == record.strRecordID && r.date == record.strDate &&
            r.time == record.strTime) {
            out = r;
            return false;
        }
        return true;
    });
}

// Overwrites all five fields, also with empty texts, so a detail that was cleared in the archive
// is cleared in the record too. The record's other fields stay as they were.
void ApplyDetails(Record& record, const SubjectDetails& details) {
    record.strName = details.name;
    record.strAddress = details.address;
    record.strPosition = details.place;
    record.strPlate = details.plate;
    record.strDepartment = details.department;
}

}  // namespace quillet::archive

/*
 * Presents a central archive connection through the page-source interface. The factory keeps the
 * target and station and connects each time it is called; the source it returns owns that
 * connection for its lifetime. Calls are forwarded with their filters and ids untouched, and each
 * CentralStatus is converted to an ArchiveStatus on the way back. The station plays no part in
 * reading, only in saving details.
 */
#include "central/central_page_source.h"

#include "central/central.h"
#include "central/central_impl.h"
#include "lang/text_codec.h"

namespace quillet::central {
namespace {

class CentralPageSource final : public archive::RecordPageSource {
public:
    // `central` must not be null, since the methods use it without a test; OpenCentralPageSource
    // returns early when connecting gives none.
    CentralPageSource(std::unique_ptr<CentralArchive> central, std::u16string station)
        : m_central(std::move(central)), m_station(std::move(station)) {}

    std::u16string Describe() const override { return FromUtf8(m_central->Describe()); }
    archive::ArchiveStatus Count(const archive::RecordFilter& filter, std::int64_t& count) override {
        // q.station stays empty, so the count covers every station, just as Page and ForEach do
        // with their empty second field. Narrowing only one of them would make the count disagree
        // with the rows.
        CentralQuery q;
        q.query.filter = filter;
        return ToArchive(m_central->Count(q, count));
    }
    archive::ArchiveStatus Page(const archive::ListQuery& query, std::vector<archive::ArchivedRecord>& out) override {
        return ToArchive(m_central->List({query, {}}, out));
    }
    archive::ArchiveStatus ForEach(const archive::ListQuery& query,
                                   const std::function<bool(const archive::ArchivedRecord&)>& each) override {
        return ToArchive(m_central->ForEach({query, {}}, each));
    }
    archive::ArchiveStatus Instruments(std::vector<archive::InstrumentSummary>& out) override {
        return ToArchive(m_central->Instruments(out));
    }
    archive::ArchiveStatus LastId(std::int64_t& id) override { return ToArchive(m_central->LastId(id)); }
    archive::ArchiveStatus RecordById(std::int64_t id, std::optional<archive::ArchivedRecord>& out) override {
        return ToArchive(m_central->RecordById(id, out));
    }
    archive::ArchiveStatus Details(std::int64_t recordId, archive::SubjectDetails& out) override {
        return ToArchive(m_central->Details(recordId, out));
    }
    archive::ArchiveStatus SaveDetails(std::int64_t recordId, const archive::SubjectDetails& details,
                                       std::u16string_view, bool& changed) override {
        // The server files the change as the login's own (central.h).
        return ToArchive(m_central->SaveDetails(recordId, details, m_station, changed));
    }
    archive::ArchiveStatus DetailsHistory(std::int64_t recordId, std::vector<archive::DetailsChange>& out) override {
        return ToArchive(m_central->DetailsHistory(recordId, out));
    }
    archive::VerifyResult Verify(const archive::VerifyProgress& progress) override {
        archive::VerifyResult result;
        const CentralStatus s = m_central->Verify(progress, result);
        result.status = ToArchive(s);
        // A check that ended in an error proves nothing about the remaining records, so it must
        // not read as intact, whatever Verify left in `result`.
        if (!s.Ok()) result.intact = false;
        return result;
    }

private:
    std::unique_ptr<CentralArchive> m_central;
    std::u16string m_station;
};

}  // namespace

std::unique_ptr<archive::RecordPageSource> OpenCentralPageSource(const std::string& target,
                                                                 const std::u16string& station,
                                                                 archive::ArchiveStatus& status) {
    CentralStatus s;
    auto central = CentralArchive::Connect(target, s);
    // Set before the null test, so a failed connection still tells the caller why.
    status = ToArchive(s);
    if (!central) return nullptr;
    return std::make_unique<CentralPageSource>(std::move(central), station);
}

archive::PageSourceFactory CentralPageSourceFactory(std::string target, std::u16string station) {
    // The lambda owns both strings, so it can be called repeatedly after the caller's own are
    // gone.
    return [target = std::move(target), station = std::move(station)](archive::ArchiveStatus& status) {
        return OpenCentralPageSource(target, station, status);
    };
}

}  // namespace quillet::central

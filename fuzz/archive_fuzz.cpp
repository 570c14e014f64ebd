// Fuzzes opening an archive file that may be damaged anywhere: the input is
// the whole file. Opening, reading every kind of listing, verifying and the
// integrity check must each end in a result (an error is fine), never in a
// crash, a hang or undefined behaviour. Properties: opening read-only leaves
// the file byte for byte as it was; where the file is whole (the integrity
// check passes and the chain verifies), counting the records gives as many
// as listing them all. A file that opens read-only is then opened for writing
// too (which may upgrade it) and given one new download.
#include "work_folder.h"
#include "archive/archive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& WorkFolder() { return quillet::fuzz::WorkFolder("quillet-fuzz-archive-"); }

void Check(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Exercise(quillet::archive::Archive& archive) {
    using namespace quillet::archive;
    bool whole = false;
    std::string details;
    const bool checked = archive.IntegrityCheck(whole, details).Ok();
    whole = whole && checked && archive.Verify().intact;
    ListQuery every;  // no limit
    for (const char16_t* search : {u"", u"a"}) {
        every.filter.search = search;
        std::int64_t counted = -1;
        std::vector<ArchivedRecord> all;
        if (archive.Count(every.filter, counted).Ok() && archive.List(every, all).Ok() && whole)
            Check(counted == static_cast<std::int64_t>(all.size()));
    }
    std::int64_t count = 0, last = 0;
    (void)archive.Count({}, count);
    (void)archive.LastId(last);
    std::vector<ArchivedRecord> records;
    ListQuery query;
    query.limit = 20;
    (void)archive.List(query, records);
    query.sort = SortKey::Date;
    query.descending = true;
    query.filter.search = u"a";
    records.clear();
    (void)archive.List(query, records);
    records.clear();
    (void)archive.RecordsAfter(0, 20, records);
    std::vector<InstrumentSummary> instruments;
    (void)archive.Instruments(instruments);
    std::vector<DownloadInfo> downloads;
    (void)archive.Downloads(5, downloads);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillet::archive;
    const fs::path file = WorkFolder() / "archive.sqlite";
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix, ec);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ArchiveStatus status;
    if (auto archive = Archive::Open(file, OpenMode::ReadOnly, status)) Exercise(*archive);
    Check(ReadBytes(file) == std::vector<std::uint8_t>(data, data + size));
    if (!status.Ok()) return 0;
    if (auto archive = Archive::Open(file, OpenMode::ReadWrite, status)) {
        std::int64_t download = 0;
        if (archive->BeginDownload(u"COM1", u"FUZZ0001", download).Ok())
            (void)archive->EndDownload(download, DownloadEnd::Complete);
        Exercise(*archive);
    }
    return 0;
}

// archive_sharing_helper - another program on the same archive, for
// archive_sharing_test:
//   archive_sharing_helper open FILE                   opens it for writing and closes it
//   archive_sharing_helper write FILE ID COUNT NAME    archives COUNT records of instrument ID and
//                                                      enters NAME as the first one's name
//   archive_sharing_helper show FILE                   prints "records N", then one line per
//                                                      record with details, in archive order:
//                                                      identifier, number, name and plate, by tabs
// Exits with 0 on success, 1 (the reason on standard error) otherwise.
#include "archive/archive.h"
#include "tools/sample_frames.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quillet;
using namespace quillet::archive;

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "archive_sharing_helper: %s\n", what.c_str());
    return 1;
}

std::string Narrow(const std::u16string& text) { return Utf8Text(text); }

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

int Write(const std::filesystem::path& file, const std::string& id, std::size_t count, const std::string& name) {
    ArchiveStatus status;
    auto archive = Archive::Open(file, OpenMode::ReadWrite, status);
    if (!archive) return Fail(status.message);
    std::int64_t before = 0, download = 0, added = 0;
    if (!(status = archive->LastId(before)).Ok()) return Fail(status.message);
    if (!(status = archive->BeginDownload(u"COM2 /dev/helper", Widen(id), download)).Ok()) return Fail(status.message);
    const auto frames = MakeSampleFrames(count, id);
    if (!(status = archive->AddFrames(download, frames, added)).Ok()) return Fail(status.message);
    std::vector<ArchivedRecord> fresh;
    if (!(status = archive->RecordsAfter(before, 1, fresh)).Ok() || fresh.empty()) return Fail("no new record");
    bool changed = false;
    if (!(status = archive->SaveDetails(fresh[0].id, {.name = Widen(name)}, u"helper", changed)).Ok())
        return Fail(status.message);
    if (!(status = archive->EndDownload(download, DownloadEnd::Complete)).Ok()) return Fail(status.message);
    return 0;
}

int Show(const std::filesystem::path& file) {
    ArchiveStatus status;
    auto archive = Archive::Open(file, OpenMode::ReadOnly, status);
    if (!archive) return Fail(status.message);
    std::int64_t count = 0;
    if (!(status = archive->Count({}, count)).Ok()) return Fail(status.message);
    std::printf("records %lld\n", static_cast<long long>(count));
    status = archive->ForEach({.sort = SortKey::ArchiveOrder}, [](const ArchivedRecord& r) {
        if (!r.details.Empty())
            std::printf("%s\t%lld\t%s\t%s\n", Narrow(r.instrument).c_str(), static_cast<long long>(r.recordNumber),
                        Narrow(r.details.name).c_str(), Narrow(r.details.plate).c_str());
        return true;
    });
    return status.Ok() ? 0 : Fail(status.message);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 2 ? argv[1] : "";
    const std::filesystem::path file = argc > 2 ? argv[2] : "";
    if (command == "open" && argc == 3) {
        ArchiveStatus status;
        return Archive::Open(file, OpenMode::ReadWrite, status) ? 0 : Fail(status.message);
    }
    if (command == "write" && argc == 6) return Write(file, argv[3], std::strtoul(argv[4], nullptr, 10), argv[5]);
    if (command == "show" && argc == 3) return Show(file);
    return Fail("usage: open FILE | write FILE ID COUNT NAME | show FILE");
}

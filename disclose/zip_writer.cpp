// The package as a zip through libzip: see zip_writer.h.
#include "disclose/zip_writer.h"

#include "calendar/calendar.h"

#include <zip.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace quillet::disclose {
namespace {

// Builds the zip in a memory buffer held by libzip, then copies it into the caller's vector. An
// archive is opened on the buffer, the package's files are added in order, and the close writes
// the zip; only then is the same buffer opened and read. The two deleters cover the early returns.
// Entries refer to the package's own bytes until the close, so these must stay in place and
// unchanged.
struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

// Drops an archive without writing it, for each return before a successful close.
struct ArchiveDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipArchive = std::unique_ptr<zip_t, ArchiveDiscard>;

DiscloseStatus Failed(const char* what, zip_error_t* error) {
    return {DiscloseError::Failed, std::string("the package could not be zipped: ") + what + ": " +
                                       zip_error_strerror(error)};
}

// The time the package was made (UTC, "2027-01-05T10:00:00.123Z") as the
// clock's seconds; now when it does not read.
std::time_t EntryTime(const std::string& madeAt) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (std::sscanf(madeAt.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6 ||
        !calendar::IsDay(y, mo, d))
        return std::time(nullptr);
    return static_cast<std::time_t>(calendar::DayNumber(y * 10000 + mo * 100 + d) * 86400 + h * 3600 + mi * 60 + sec);
}

// proofs.json is hashes and salts in hex: the deeper search of level 6
// finds almost no more to shorten there and took three times as long, over
// half of a large package's making (10,000 records: 6.2 MB at level 6, 7.1
// MB at level 1).
int Level(const std::string& name) { return name == "proofs.json" ? 1 : 6; }

}  // namespace

DiscloseStatus ZipPackage(const DisclosedPackage& package, std::vector<std::uint8_t>& zip) {
    zip.clear();
    zip_error_t error;
    zip_error_init(&error);
    Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) return Failed("memory", &error);
    ZipArchive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) return Failed("opening", &error);
    zip_source_keep(buffer.get());  // the archive's close must leave the bytes to us
    const std::time_t when = EntryTime(package.madeAt);
    for (const PackageFile& file : package.files) {
        zip_source_t* data = zip_source_buffer(archive.get(), file.bytes.data(), file.bytes.size(), 0);
        if (!data) return Failed(file.name.c_str(), zip_get_error(archive.get()));
        const zip_int64_t index = zip_file_add(archive.get(), file.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            return Failed(file.name.c_str(), zip_get_error(archive.get()));
        }
        const auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, Level(file.name)) != 0 ||
            zip_file_set_mtime(archive.get(), i, when, 0) != 0 ||
            zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
            return Failed(file.name.c_str(), zip_get_error(archive.get()));
    }
    if (zip_close(archive.get()) != 0) return Failed("closing", zip_get_error(archive.get()));
    archive.release();  // closed: nothing left to discard

    zip_stat_t stat;
    if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0)
        return Failed("reading back", zip_source_error(buffer.get()));
    zip.resize(static_cast<std::size_t>(stat.size));
    const zip_int64_t read = zip_source_read(buffer.get(), zip.data(), zip.size());
    zip_source_close(buffer.get());
    if (read != static_cast<zip_int64_t>(zip.size())) return Failed("reading back", zip_source_error(buffer.get()));
    return {};
}

}  // namespace quillet::disclose

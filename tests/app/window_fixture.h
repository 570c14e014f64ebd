// window_fixture.h - what the tests of the archive and Statistics windows
// stand on: a program folder of the test's own with the repository's real
// language files (English in force), a fresh folder for the archive and the
// settings, removed afterwards, and the archive filled with the sample
// records of the instruments a test asks for, one download each.
//
// A fixture that cannot be made stops the test program (qFatal): no test
// should run on half an archive.
#pragma once

#include "app/archive_window/archive_window.h"
#include "archive/archive.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/sample_frames.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace quillet::test {

// A file's bytes, as a test reads back what a window saved; empty when it
// cannot be read.
inline std::string FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WindowFixture {
public:
    // `sourceDir` the repository (its Lang/ is copied), `prefix` the start
    // of the folder's name.
    WindowFixture(const std::filesystem::path& sourceDir, std::string_view prefix)
        : temp(prefix), dir(temp.path()), file(dir / "archive.sqlite") {
        if (dir.empty()) qFatal("no folder for the test archive");
        folder.UseRealLanguages(sourceDir / "Lang");
    }

    struct Download {
        std::string_view instrument;
        std::size_t records = 0;
    };
    // Each download's sample records, added to the archive; with
    // `undatedSixth`, the sixth record of each (where there is one) has a
    // date that does not read.
    void AddDownloads(std::initializer_list<Download> downloads, bool undatedSixth = false) const {
        archive::ArchiveStatus status;
        auto archive = archive::Archive::Open(file, archive::OpenMode::ReadWrite, status);
        if (!archive) qFatal("the test archive cannot be made: %s", status.message.c_str());
        for (const Download& d : downloads) {
            auto frames = MakeSampleFrames(d.records, d.instrument, 1);
            if (undatedSixth && frames.size() > 5) frames[5][16] = 'x';
            std::int64_t download = 0, added = 0;
            if (!archive->BeginDownload(u"COM1", u"T", download).Ok() || !archive->AddFrames(download, frames, added).Ok())
                qFatal("the test archive cannot be filled");
        }
    }
    // The three instruments most window tests list, AL000002, AL000001 and
    // BX000003 (in that order of downloads), `perInstrument` records each,
    // the sixth of each undated.
    void AddThreeInstruments(std::size_t perInstrument) const {
        AddDownloads({{"AL000002", perInstrument}, {"AL000001", perInstrument}, {"BX000003", perInstrument}}, true);
    }
    // A calibration of `instrument` valid from `from` to `until` (yyyymmdd)
    // in the archive's ledger.
    void Calibrate(std::u16string_view instrument, std::int32_t from, std::int32_t until) const {
        archive::ArchiveStatus status;
        auto archive = archive::Archive::Open(file, archive::OpenMode::ReadWrite, status);
        ledger::LedgerEntry e;
        e.instrument = instrument;
        e.certificate = u"C-1";
        e.date = from;
        e.until = until;
        std::int64_t id = 0;
        if (!archive || !archive->AddLedgerEntry(e, {}, id).Ok()) qFatal("the test ledger cannot be written");
    }
    // The archive window over this archive, as the tests open it: the
    // settings in the test's folder, no check of the chain on opening and
    // no looking for new records (a test asks when it wants them).
    ArchiveWindowOptions ArchiveOptions() const {
        ArchiveWindowOptions o;
        o.archiveFile = file;
        o.settingsFile = dir / "config" / "quillet.ini";
        o.verifyOnOpen = false;
        o.pollMs = 0;
        return o;
    }
    // Makes `language` (one of the real files) the language in force.
    void Use(const char* language) { folder.UseLanguage(language, folder.Read(language)); }

    ProgramFolder folder;
    testing::TempFolder temp;
    std::filesystem::path dir;   // the test's own folder
    std::filesystem::path file;  // the archive in it
};

}  // namespace quillet::test

// demo_archive.h - what the programs that make the documentation's pictures
// share: the archive the pictures show (the simulator's sample records of
// three instruments, 120 each, as `./run --demo` serves them) in a folder of
// its own under the system's temporary folder, removed with everything in
// it when the folder goes; and the program around a picture.
#pragma once

#include "archive/archive.h"
#include "lang/language.h"
#include "tools/sample_frames.h"

#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace quillet::bench {

inline constexpr const char* kDemoInstruments[] = {"AL000417", "AL000952", "AL001088"};

class DemoFolder {
public:
    DemoFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillet-shot-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir = pattern;
    }
    ~DemoFolder() {
        SetProgramFolderOverride({});
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    DemoFolder(const DemoFolder&) = delete;
    DemoFolder& operator=(const DemoFolder&) = delete;

    // The demo archive made in the folder (archive.sqlite) and left open
    // for the picture's own additions; null when it cannot be made.
    std::unique_ptr<archive::Archive> MakeArchive() const {
        if (dir.empty()) return nullptr;
        archive::ArchiveStatus status;
        auto archive = archive::Archive::Open(File(), archive::OpenMode::ReadWrite, status);
        if (!archive) return nullptr;
        for (const char* id : kDemoInstruments) {
            std::int64_t download = 0, added = 0;
            if (!archive->BeginDownload(u"COM1 /dev/ttyUSB0", u"", download).Ok() ||
                !archive->AddFrames(download, MakeSampleFrames(120, id, 1), added).Ok())
                return nullptr;
        }
        return archive;
    }
    std::filesystem::path File() const { return dir / "archive.sqlite"; }

    // Makes `language` ("Polish.lang") the language in force, from a copy of
    // the build's language files in the folder (the build's Setting.lang is
    // not touched); false when they cannot be copied.
    bool UseLanguage(const std::string& language) const {
        std::error_code ec;
        const std::filesystem::path program = dir / "program";
        if (!std::filesystem::exists(program / "Lang" / "English.lang", ec)) {
            const std::filesystem::path source = CurrentLanguagePaths().langFolder;
            std::filesystem::create_directories(program / "Lang", ec);
            for (const char* name : {"English.lang", "Polish.lang", "German.lang"})
                std::filesystem::copy_file(source / name, program / "Lang" / name,
                                           std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
        std::ofstream(program / "Lang" / "Setting.lang") << "[Setting]\nLanguage=" << language << "\n";
        SetProgramFolderOverride(program);
        InitLanguagePaths();
        return true;
    }

    std::filesystem::path dir;  // empty when none could be made
};

// A picture program's run: `name OUTPUT_FOLDER` on its command line (the
// usage and 2 when not), the build's languages (Lang/ beside the program)
// and a demo folder; `shoot` makes the pictures in OUTPUT_FOLDER and says
// whether it did (0) or not (1).
inline int RunPictureProgram(int argc, char** argv, const char* name,
                             const std::function<bool(const DemoFolder&, const std::filesystem::path&)>& shoot) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", name);
        return 2;
    }
    InitLanguagePaths();
    const DemoFolder demo;
    return shoot(demo, std::filesystem::path(argv[1])) ? 0 : 1;
}

// `widget` as it is drawn, saved as the PNG `file`; says which it did.
inline bool SavePictureOf(QWidget& widget, const std::filesystem::path& file) {
    const bool ok = widget.grab().save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", file.string().c_str());
    return ok;
}

}  // namespace quillet::bench

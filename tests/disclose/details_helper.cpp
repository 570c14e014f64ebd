// details_helper - enters a subject's details as the archive window does
// (Archive::SaveDetails, with their history), for the disclosure tests:
//   details_helper FILE RECORD_ID NAME ADDRESS PLACE PLATE DEPARTMENT [WHO]
// Exits with 0 when they are kept, 1 (the reason on standard error) otherwise.
#include "archive/archive.h"
#include "lang/text_codec.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace quillet;
    if (argc < 8) {
        std::fprintf(stderr, "usage: details_helper FILE RECORD_ID NAME ADDRESS PLACE PLATE DEPARTMENT [WHO]\n");
        return 1;
    }
    archive::ArchiveStatus status;
    auto opened = archive::Archive::Open(argv[1], archive::OpenMode::ReadWrite, status);
    if (!opened) {
        std::fprintf(stderr, "details_helper: %s\n", status.message.c_str());
        return 1;
    }
    archive::SubjectDetails details;
    details.name = FromUtf8(argv[3]);
    details.address = FromUtf8(argv[4]);
    details.place = FromUtf8(argv[5]);
    details.plate = FromUtf8(argv[6]);
    details.department = FromUtf8(argv[7]);
    bool changed = false;
    status = opened->SaveDetails(std::atoll(argv[2]), details, FromUtf8(argc > 8 ? argv[8] : "tester"), changed);
    if (!status.Ok()) {
        std::fprintf(stderr, "details_helper: %s\n", status.message.c_str());
        return 1;
    }
    return 0;
}

// central_page_source.h - the central archive as an archive::RecordPageSource,
// so the archive window (and anything else reading through that interface)
// can show it instead of a desk's local file.
//
// The meaning of record_page_source.h holds: Count and Page agree, every
// order is total (ties by the central id), rows carry the latest details
// (see "Latest details" in central.h). Ids are central ids. Differences from
// a local source, by nature:
//   - downloadId and chain of a row are 0: they belong to a desk (see
//     CentralArchive::ProvenanceOf); a filter by download is refused;
//   - SaveDetails adds changes as the login's own station (never updating a
//     record or an earlier change), filed by the server under the login's
//     name at the server's time (the `who` it is given is not used), so the
//     role needs the station's rights; reading needs the analyst's (see the
//     README for a desk that does both);
//   - Verify checks what a reader can check on the server: each frame against
//     its SHA-256 and the decoded fields against the frame, naming the first
//     record that fails. Each desk's chain is verified on that desk before it
//     pushes (a damaged archive is never pushed).
// Errors come back as archive::ArchiveStatus: Io with the central message,
// CannotOpen when the server cannot be reached or refuses the login.
#pragma once

#include "archive/record_page_source.h"

#include <memory>
#include <string>

namespace quillet::central {

// Connects to `target` (a service name or a connection string, see
// central.h). Details saved here are filed under the station the login is
// bound to; `station`, when not empty, must be that one (a save as another
// is refused, naming the login's station).
std::unique_ptr<archive::RecordPageSource> OpenCentralPageSource(const std::string& target,
                                                                 const std::u16string& station,
                                                                 archive::ArchiveStatus& status);

// A factory connecting anew for each thread.
archive::PageSourceFactory CentralPageSourceFactory(std::string target, std::u16string station);

}  // namespace quillet::central

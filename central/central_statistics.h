// central_statistics.h - the central archive as a source of statistics
// (archive/statistics_source.h): the same groups as a desk's archive,
// counted on the server, with the station as one more filter.
#pragma once

#include "archive/statistics_source.h"


#include <memory>
#include <string>

namespace quillet::central {

// Connects to `target` (central.h says what it may be); null with the
// reason in `status`.
std::unique_ptr<archive::TallySource> OpenCentralTallySource(const std::string& target,
                                                             archive::ArchiveStatus& status);
archive::TallySourceFactory CentralTallySourceFactory(std::string target);

}  // namespace quillet::central

// zip_writer.h - a package as one zip file, through libzip.
//
// The entries in the package's order, each compressed with deflate at level
// 6 (zlib's default: level 9 took half as long again for a package no
// smaller to speak of), proofs.json, all hashes, at level 1; every entry dated when the package was made (the
// statement's made_at; a zip's time has no zone, and libzip writes it in the
// local zone, as zip tools show it), and no extra fields. The zip is made in
// memory; the caller saves it through fileio/ (SaveFile), so that no partial
// file appears.
#pragma once

#include "disclose/package.h"

#include <cstdint>
#include <vector>

namespace quillet::disclose {

DiscloseStatus ZipPackage(const DisclosedPackage& package, std::vector<std::uint8_t>& zip);

}  // namespace quillet::disclose

// signing.h - the package's manifest signed with OpenSSL's libcrypto.
//
// SignManifest adds MANIFEST.sha256.p7s: a detached CMS signature (DER) of
// MANIFEST.sha256's bytes, made with the private key of KEY.pem for the
// certificate of CERT.pem (both PEM), which carries the certificate; what
// `openssl cms -verify -binary -inform DER -in MANIFEST.sha256.p7s -content
// MANIFEST.sha256 -CAfile CERT.pem` accepts. Its signed attributes carry the
// time it was signed (`openssl cms -cmsout -print` shows signingTime): when
// a package was signed is part of what it says.
//
// A key protected by a pass phrase is refused (nothing asks for one on the
// terminal); a key that is not the certificate's is refused before anything
// is signed. Failures are DiscloseError::Key with the file and the reason.
#pragma once

#include "disclose/package.h"
#include "disclose/texts.h"

#include <filesystem>

namespace quillet::disclose {

DiscloseStatus SignManifest(DisclosedPackage& package, const std::filesystem::path& keyFile,
                            const std::filesystem::path& certFile);

// The subject of the certificate of CERT.pem, as RFC 2253 writes a name
// ("CN=records-office,O=..."): who the statement says signs the package.
// The key and the certificate are read and held against each other first,
// with SignManifest's refusals, so that a package is not made to be refused
// its signature.
DiscloseStatus SignerName(const std::filesystem::path& keyFile, const std::filesystem::path& certFile,
                          std::string& subject);

}  // namespace quillet::disclose

// The manifest's CMS signature: see signing.h.
#include "disclose/signing.h"

#include "fileio/input_file.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace quillet::disclose {
namespace {

// Signs a package's manifest with OpenSSL and reads the signer's name from the certificate. Both
// entry points start with ReadSigner, which loads the key and the certificate and checks that they
// match, so the same refusals come before either does its work. OpenSSL objects are held in Owned
// pointers, whose deleter picks the release function by type. Reasons for failures come from the
// thread's OpenSSL error queue.
struct Free {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

std::string OpenSslReason() {
    // This takes the oldest entry, the one nearest the cause; the rest are dropped so that they
    // cannot turn up in a later message.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "not in PEM form";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

DiscloseStatus KeyFailure(const std::filesystem::path& file, const std::string& why) {
    return {DiscloseError::Key, "\"" + file.string() + "\": " + why};
}

// A key or certificate in PEM form: a few kilobytes; a FIFO or a device is
// refused at once rather than waited on.
constexpr std::size_t kMaxPemBytes = 1 << 20;

// Refuses to ask for a pass phrase.
int NoPassPhrase(char*, int, int, void*) { return -1; }

}  // namespace

namespace {

// The key and certificate of KEY.pem and CERT.pem, read and held against
// each other (the key first, as a person names them).
DiscloseStatus ReadSigner(const std::filesystem::path& keyFile, const std::filesystem::path& certFile,
                          Owned<EVP_PKEY>& key, Owned<X509>& cert) {
    // Entries left by earlier OpenSSL calls on this thread would otherwise be given as the reason
    // for a failure here.
    ERR_clear_error();
    std::string keyPem, certPem;
    if (const InputStatus read = ReadInputFile(keyFile, kMaxPemBytes, keyPem); !read.Ok())
        return KeyFailure(keyFile, "the key " + read.reason);
    if (const InputStatus read = ReadInputFile(certFile, kMaxPemBytes, certPem); !read.Ok())
        return KeyFailure(certFile, "the certificate " + read.reason);
    // The BIO reads keyPem in place without copying it, so the string must outlive the BIO.
    Owned<BIO> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    // With no callback OpenSSL would ask for the pass phrase on the terminal; the -1 of
    // NoPassPhrase makes an encrypted key fail to load instead.
    key.reset(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassPhrase, nullptr) : nullptr);
    if (!key) return KeyFailure(keyFile, "not a private key without a pass phrase (" + OpenSslReason() + ")");
    Owned<BIO> certBio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    cert.reset(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, NoPassPhrase, nullptr) : nullptr);
    if (!cert) return KeyFailure(certFile, "not a certificate (" + OpenSslReason() + ")");
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return KeyFailure(keyFile, "this key is not the one of the certificate \"" + certFile.string() + "\"");
    }
    return {};
}

}  // namespace

DiscloseStatus SignManifest(DisclosedPackage& package, const std::filesystem::path& keyFile,
                            const std::filesystem::path& certFile) {
    Owned<EVP_PKEY> key;
    Owned<X509> cert;
    if (DiscloseStatus s = ReadSigner(keyFile, certFile, key, cert); !s.Ok()) return s;

    const PackageFile* manifest = package.Find(kManifestName);
    if (!manifest) return {DiscloseError::Failed, "the package has no manifest to sign"};
    Owned<BIO> content(BIO_new_mem_buf(manifest->bytes.data(), static_cast<int>(manifest->bytes.size())));
    // CMS_BINARY signs the bytes without translating line ends, and CMS_DETACHED leaves them out
    // of the signature. The signer's certificate goes in by default; the null argument adds no
    // others.
    Owned<CMS_ContentInfo> cms(content ? CMS_sign(cert.get(), key.get(), nullptr, content.get(),
                                                  CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP)
                                       : nullptr);
    if (!cms) return KeyFailure(keyFile, "the manifest could not be signed (" + OpenSslReason() + ")");
    // The first call has no buffer and only gives the length. The second writes the bytes and
    // moves its pointer past them, hence the separate variable.
    const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (size <= 0) return {DiscloseError::Failed, "the signature could not be written: " + OpenSslReason()};
    PackageFile signature{kSignatureName, std::vector<std::uint8_t>(static_cast<std::size_t>(size))};
    unsigned char* at = signature.bytes.data();
    i2d_CMS_ContentInfo(cms.get(), &at);
    // A package signed again keeps a single signature file, placed last. The list is changed only
    // once the new signature is complete, so a failure above leaves the package as it was.
    std::erase_if(package.files, [](const PackageFile& f) { return f.name == kSignatureName; });
    package.files.push_back(std::move(signature));
    return {};
}

DiscloseStatus SignerName(const std::filesystem::path& keyFile, const std::filesystem::path& certFile,
                          std::string& subject) {
    subject.clear();
    Owned<EVP_PKEY> key;
    Owned<X509> cert;
    if (DiscloseStatus s = ReadSigner(keyFile, certFile, key, cert); !s.Ok()) return s;
    Owned<BIO> text(BIO_new(BIO_s_mem()));
    // With these flags a negative result means failure.
    if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_RFC2253) < 0)
        return KeyFailure(certFile, "its subject cannot be read (" + OpenSslReason() + ")");
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    const long size = BIO_get_mem_data(text.get(), &data);
    if (size > 0) subject.assign(data, static_cast<std::size_t>(size));
    return {};
}

}  // namespace quillet::disclose

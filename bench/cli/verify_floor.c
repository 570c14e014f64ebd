/* verify_floor.c - the least a check of the records' hash chain can cost:
 * the yardstick of `quillet-cli archive verify` (yardstick_bench.cpp).
 *
 *   quillet-bench-verify-floor ARCHIVE
 *
 * One walk of the record table in the order the file stores it (by id),
 * SHA-256 of each frame against its stored digest and the chain value
 * (archive/chain.h: SHA-256 of the previous value, the frame, the
 * identifier, a zero byte, the archived-at text, a zero byte and the
 * download id as 8 bytes little-endian) against the stored one, through
 * libcrypto with one context. Nothing else: no field is decoded, no count
 * kept. Prints "N records, chain intact" and exits 0, or names the first
 * record that does not match and exits 1; 2 when the file cannot be read. */
#include <openssl/evp.h>
#include <sqlite3.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_INSTRUMENTS 65536

static const char* identifiers[MAX_INSTRUMENTS];
static int identifierBytes[MAX_INSTRUMENTS];

static int Fail(sqlite3* db, const char* what) {
    fprintf(stderr, "verify-floor: %s: %s\n", what, sqlite3_errmsg(db));
    return 2;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: quillet-bench-verify-floor ARCHIVE\n");
        return 2;
    }
    sqlite3* db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) return Fail(db, "open");
    sqlite3_stmt* s = NULL;
    if (sqlite3_prepare_v2(db, "SELECT id, identifier FROM instrument", -1, &s, NULL) != SQLITE_OK)
        return Fail(db, "instruments");
    while (sqlite3_step(s) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(s, 0);
        if (id < 0 || id >= MAX_INSTRUMENTS) continue;
        identifierBytes[id] = sqlite3_column_bytes(s, 1);
        identifiers[id] = strdup((const char*)sqlite3_column_text(s, 1));
    }
    sqlite3_finalize(s);

    if (sqlite3_prepare_v2(db, "SELECT id, instrument_id, frame, frame_sha, archived_at, download_id, chain FROM record",
                           -1, &s, NULL) != SQLITE_OK)
        return Fail(db, "records");
    EVP_MD* md = EVP_MD_fetch(NULL, "SHA256", NULL);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char previous[32] = {0}, digest[32];
    static const unsigned char zero = 0;
    long long checked = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(s, 0);
        const sqlite3_int64 instrument = sqlite3_column_int64(s, 1);
        const void* frame = sqlite3_column_blob(s, 2);
        const int frameBytes = sqlite3_column_bytes(s, 2);
        const void* frameSha = sqlite3_column_blob(s, 3);
        const int frameShaBytes = sqlite3_column_bytes(s, 3);
        const unsigned char* archivedAt = sqlite3_column_text(s, 4);
        const int archivedAtBytes = sqlite3_column_bytes(s, 4);
        const sqlite3_uint64 download = (sqlite3_uint64)sqlite3_column_int64(s, 5);
        const void* chain = sqlite3_column_blob(s, 6);
        const int chainBytes = sqlite3_column_bytes(s, 6);
        unsigned int length = 0;

        EVP_DigestInit_ex2(ctx, md, NULL);
        EVP_DigestUpdate(ctx, frame, (size_t)frameBytes);
        EVP_DigestFinal_ex(ctx, digest, &length);
        if (frameShaBytes != 32 || memcmp(digest, frameSha, 32) != 0) {
            printf("record %lld: the frame does not match its SHA-256\n", (long long)id);
            return 1;
        }
        unsigned char downloadBytes[8];
        for (int i = 0; i < 8; ++i) downloadBytes[i] = (unsigned char)(download >> (8 * i));
        const char* identifier = instrument >= 0 && instrument < MAX_INSTRUMENTS ? identifiers[instrument] : NULL;
        EVP_DigestInit_ex2(ctx, md, NULL);
        EVP_DigestUpdate(ctx, previous, 32);
        EVP_DigestUpdate(ctx, frame, (size_t)frameBytes);
        if (identifier) EVP_DigestUpdate(ctx, identifier, (size_t)identifierBytes[instrument]);
        EVP_DigestUpdate(ctx, &zero, 1);
        EVP_DigestUpdate(ctx, archivedAt, (size_t)archivedAtBytes);
        EVP_DigestUpdate(ctx, &zero, 1);
        EVP_DigestUpdate(ctx, downloadBytes, 8);
        EVP_DigestFinal_ex(ctx, previous, &length);
        if (chainBytes != 32 || memcmp(previous, chain, 32) != 0) {
            printf("record %lld: the chain value does not match\n", (long long)id);
            return 1;
        }
        ++checked;
    }
    if (rc != SQLITE_DONE) return Fail(db, "records");
    sqlite3_finalize(s);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    sqlite3_close(db);
    printf("%lld records, chain intact\n", checked);
    return 0;
}

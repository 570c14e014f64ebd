/*
 * Wraps libpq so that the central layer can run SQL on one connection and exchange values in the
 * text and COPY forms PostgreSQL reads. Connection hands what libpq returns to a Result, whose
 * status callers check before they read cells from it. COPY data is built in full first, by
 * BinaryCopy or the AppendCopy functions, and then passed to CopyIn, which splits it for sending.
 * Send leaves the connection busy until Next has returned a closing result or Cancel has drained
 * it, so no other command can run in between.
 */
#include "central/pq.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace quillet::central::pq {
namespace {

// A null message gives an empty text. "ERROR: a\nDETAIL: b\n" first loses its last newline, then
// everything from the remaining one, leaving "ERROR: a".
std::string FirstLine(const char* message) {
    std::string text = message ? message : "";
    // libpq ends its messages with a newline and may add DETAIL lines.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t cut = text.find('\n');
    if (cut != std::string::npos) text.resize(cut);
    return text;
}

// Takes either letter case; -1 marks a character that is no hex digit, which Bytes checks for.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A streamed row counts as success too, so results from Next can be tested here. A Result that
// holds no PGresult reports PGRES_FATAL_ERROR through Status() and therefore fails.
bool Result::Ok() const {
    const ExecStatusType s = Status();
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_COPY_IN || s == PGRES_SINGLE_TUPLE;
}

ExecStatusType Result::Status() const {
    return m_result ? PQresultStatus(m_result.get()) : PGRES_FATAL_ERROR;
}

std::string Result::Error() const {
    if (!m_result) return "no result from the server";
    // The primary field has neither severity nor detail. Failures libpq reports itself, such as a
    // lost connection, may lack it, hence the fallback to the whole message's first line.
    const char* primary = PQresultErrorField(m_result.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (primary) return primary;
    return FirstLine(PQresultErrorMessage(m_result.get()));
}

std::string Result::SqlState() const {
    if (!m_result) return {};
    // Errors that did not come from the server can lack a code. They give an empty text, which
    // matches neither of the codes push.cpp resends a batch for.
    const char* state = PQresultErrorField(m_result.get(), PG_DIAG_SQLSTATE);
    return state ? state : "";
}

int Result::Rows() const { return m_result ? PQntuples(m_result.get()) : 0; }

bool Result::IsNull(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }

// The view points into the PGresult and is valid only while this Result lives. SQL NULL reads as
// an empty text, so only IsNull tells the two apart.
std::string_view Result::Text(int row, int column) const {
    return {PQgetvalue(m_result.get(), row, column),
            static_cast<std::size_t>(PQgetlength(m_result.get(), row, column))};
}

std::int64_t Result::Int(int row, int column) const {
    const std::string_view text = Text(row, column);
    std::int64_t value = 0;
    // The parse error is not reported: NULL, text that starts with no number, or a value out of
    // range leaves 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::vector<std::uint8_t> Result::Bytes(int row, int column) const {
    // Text results of bytea come as "\x" and hex (bytea_output = hex, which
    // every connection of this layer sets).
    const std::string_view text = Text(row, column);
    std::vector<std::uint8_t> out;
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return out;
    out.reserve((text.size() - 2) / 2);
    // Two digits make one byte, starting after the prefix: "\x0aff" gives 0x0a at i = 2 and 0xff
    // at i = 4.
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        // One bad digit discards the bytes already decoded, so a caller gets no partial value.
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

namespace {

// libpq's keyword and value arrays: the defaults, the connection string as
// "dbname" (expanded), then the overrides; later entries win.
struct ParamArrays {
    std::vector<const char*> keys, values;
    ParamArrays(const std::string& conninfo, const Connection::Options& defaults, const Connection::Options& overrides) {
        for (const auto& [key, value] : defaults) Add(key.c_str(), value.c_str());
        Add("dbname", conninfo.c_str());
        for (const auto& [key, value] : overrides) Add(key.c_str(), value.c_str());
        // libpq has no count argument; it reads both arrays in step until it meets a null keyword.
        keys.push_back(nullptr);
        values.push_back(nullptr);
    }
    // The texts stay the caller's: they must outlive the arrays.
    void Add(const char* key, const char* value) {
        keys.push_back(key);
        values.push_back(value);
    }
};

}  // namespace

Connection::Connection(const std::string& conninfo, const Options& defaults, const Options& overrides) {
    const ParamArrays params(conninfo, defaults, overrides);
    // The final 1 lets libpq expand the "dbname" entry as a connection string; with 0 it would be
    // taken as a plain database name.
    m_conn.reset(PQconnectdbParams(params.keys.data(), params.values.data(), 1));
    if (m_conn) PQsetNoticeProcessor(m_conn.get(), [](void*, const char*) {}, nullptr);
    // The variable's presence is enough, whatever its value. Tracing begins after the blocking
    // connect, so the start-up exchange is not in it.
    if (m_conn && std::getenv("QUILLET_PQ_TRACE")) PQtrace(m_conn.get(), stderr);
}

std::vector<std::pair<std::string, std::string>> Connection::Resolve(const std::string& conninfo,
                                                                     const Options& defaults) {
    std::vector<std::pair<std::string, std::string>> out;
    const ParamArrays params(conninfo, defaults, {});
    // A connection begun without waiting: libpq applies the service file and
    // the environment at once; the socket it may have opened is closed
    // before anything is written to it.
    std::unique_ptr<PGconn, decltype(&PQfinish)> probe(PQconnectStartParams(params.keys.data(), params.values.data(), 1),
                                                       &PQfinish);
    // Its options are set even when the connection itself failed at once
    // (a host that cannot be reached): they are what is wanted here.
    if (!probe) return out;
    // libpq allocates this array and ends it with a null keyword. The texts are copied into the
    // returned pairs before it is freed.
    if (PQconninfoOption* options = PQconninfo(probe.get())) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (o->val && *o->val) out.emplace_back(o->keyword, o->val);
        PQconninfoFree(options);
    }
    return out;
}

bool Connection::Ok() const { return m_conn && PQstatus(m_conn.get()) == CONNECTION_OK; }

std::string Connection::Error() const {
    return m_conn ? FirstLine(PQerrorMessage(m_conn.get())) : "out of memory";
}

Result Connection::Exec(std::string_view sql) {
    // PQexec wants a terminated text; the constants are views.
    return Result(PQexec(m_conn.get(), std::string(sql).c_str()));
}

Result Connection::Exec(std::string_view sql, const std::vector<Param>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    // The pointers borrow from `params`, which outlives the call; a null pointer is sent as SQL
    // NULL.
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    // Null types leave the server to infer each parameter's type, and the last 0 asks for text
    // results, the form Int and Bytes parse.
    return Result(PQexecParams(m_conn.get(), std::string(sql).c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
}

Result Connection::CopyIn(std::string_view sql, const std::string& data) {
    Result start = Exec(sql);
    // Without the COPY_IN state no data may be sent, so a refused statement's own result goes back
    // to the caller.
    if (start.Status() != PGRES_COPY_IN) return start;
    // Large batches go in pieces so libpq's buffer stays small.
    constexpr std::size_t kPiece = 1 << 20;
    // With 2.5 MiB the pieces are 1, 1 and 0.5 MiB; empty data sends none and still ends the COPY
    // normally.
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, data.size() - at);
        if (PQputCopyData(m_conn.get(), data.data() + at, static_cast<int>(n)) != 1) break;
    }
    // The null message ends the COPY normally; a text there would make the server fail it. Whether
    // the rows were accepted is known only from the result read next.
    PQputCopyEnd(m_conn.get(), nullptr);
    Result last(PQgetResult(m_conn.get()));
    // Drain whatever else the server sent, so the connection is ready again.
    while (PGresult* more = PQgetResult(m_conn.get())) PQclear(more);
    // A fatal result made from the connection carries its current error message, so Error() still
    // has something to say.
    if (!last.Get()) return Result(PQmakeEmptyPGresult(m_conn.get(), PGRES_FATAL_ERROR));
    return last;
}

bool Connection::Send(std::string_view sql, const std::vector<Param>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    if (!PQsendQueryParams(m_conn.get(), std::string(sql).c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0))
        return false;
    // libpq accepts this mode only right after the send, before any result is fetched.
    PQsetSingleRowMode(m_conn.get());
    return true;
}

Result Connection::Next() {
    PGresult* r = PQgetResult(m_conn.get());
    // Nothing is left to read: an empty successful result ends the caller's loop, as it is not
    // PGRES_SINGLE_TUPLE.
    if (!r) return Result(PQmakeEmptyPGresult(m_conn.get(), PGRES_COMMAND_OK));
    if (PQresultStatus(r) != PGRES_SINGLE_TUPLE) {
        // The query's last result: read to its end so the connection is free.
        while (PGresult* more = PQgetResult(m_conn.get())) PQclear(more);
    }
    return Result(r);
}

void Connection::Cancel() {
    // The cancel is only a request, and the server may have finished already. The results are
    // drained either way, since the connection takes no new command before that.
    if (PGcancel* cancel = PQgetCancel(m_conn.get())) {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }
    while (PGresult* more = PQgetResult(m_conn.get())) PQclear(more);
}

BinaryCopy::BinaryCopy() {
    // The signature, no flags, no header extension.
    static constexpr char kSignature[] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\xff', '\r', '\n', '\0'};
    // sizeof covers all 11 bytes, including the closing zero, which an append by string length
    // would drop.
    m_out.append(kSignature, sizeof kSignature);
    Put(0, 4);
    Put(0, 4);
}

// Writes the highest byte first: Put(360, 4) shifts by 24, 16, 8 and 0 and appends 00 00 01 68.
void BinaryCopy::Put(std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) m_out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void BinaryCopy::Row(std::int16_t fields) { Put(static_cast<std::uint16_t>(fields), 2); }

// A field is its 4-byte length and then its value, so this adds 12 bytes. The width must match the
// column: 8 for bigint, 4 for integer, 2 for smallint.
void BinaryCopy::Int64(std::int64_t value) {
    Put(8, 4);
    Put(static_cast<std::uint64_t>(value), 8);
}

void BinaryCopy::Int32(std::int32_t value) {
    Put(4, 4);
    Put(static_cast<std::uint32_t>(value), 4);
}

void BinaryCopy::Int16(std::int16_t value) {
    Put(2, 4);
    Put(static_cast<std::uint16_t>(value), 2);
}

// The length -1 stands for NULL and no bytes follow it; an empty text or bytea has length 0
// instead.
void BinaryCopy::Null() { Put(0xFFFFFFFFu, 4); }

void BinaryCopy::Bytes(const std::uint8_t* bytes, std::size_t size) {
    Put(static_cast<std::uint32_t>(size), 4);
    m_out.append(reinterpret_cast<const char*>(bytes), size);
}

void BinaryCopy::Text(std::string_view text) {
    Put(static_cast<std::uint32_t>(text.size()), 4);
    m_out.append(text.data(), text.size());
}

// A field count of -1, placed where the next row's count would be, marks the end; no row may
// follow it.
void BinaryCopy::Finish() { Put(0xFFFF, 2); }

// The bytes 0a ff become "\x0aff". No bytes give "\x" alone, which is an empty bytea and not NULL.
std::string ByteaText(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\\x";
    out.reserve(2 + size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    return out;
}

// No items give {}, and an empty item gives {""}. The quotes also keep an item spelled NULL a
// text, which the server would otherwise read as a null element.
std::string TextArray(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += ',';
        out += '"';
        for (char c : items[k]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Escaping the backslash keeps a value spelled \N from being read as NULL; a caller that means
// NULL must append the bare marker itself.
void AppendCopyText(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
}

// Not for a line's last column: the tab would open one field more than the table has. That column
// takes AppendCopyText and then the newline.
void AppendCopyField(std::string& out, std::string_view value) {
    AppendCopyText(out, value);
    out.push_back('\t');
}

}  // namespace quillet::central::pq

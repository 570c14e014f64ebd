// pq.h - the thin owners of libpq's handles, for this layer's own use.
//
// Connection owns one PGconn (PQfinish on destruction); Result owns one
// PGresult (PQclear). Every call that can fail hands back a Result, whose
// Ok() says whether the server accepted the command; Error() is the server's
// or libpq's message and SqlState() the five-character code, when there is one.
//
// Values go as text parameters (PQexecParams); bytea goes as "\x" hex text.
// Nothing here builds SQL from values.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::central::pq {

class Result {
public:
    Result() = default;
    explicit Result(PGresult* r) : m_result(r) {}

    bool Ok() const;  // PGRES_COMMAND_OK, PGRES_TUPLES_OK or PGRES_COPY_IN
    ExecStatusType Status() const;
    std::string Error() const;     // the primary message, one line
    std::string SqlState() const;  // e.g. "42501"; empty when none
    int Rows() const;
    bool IsNull(int row, int column) const;
    std::string_view Text(int row, int column) const;
    std::int64_t Int(int row, int column) const;
    std::vector<std::uint8_t> Bytes(int row, int column) const;  // a bytea column
    PGresult* Get() const { return m_result.get(); }

private:
    struct Clear {
        void operator()(PGresult* r) const { PQclear(r); }
    };
    std::unique_ptr<PGresult, Clear> m_result;
};

// One parameter: a text value or SQL NULL.
using Param = std::optional<std::string>;

class Connection {
public:
    // Connects with the libpq connection string `conninfo` (blocking), with
    // `defaults` (keyword, value pairs) for what the string does not set and
    // `overrides` for what wins over it. Check Ok() afterwards; Error() then
    // says why. Notices are not printed.
    using Options = std::vector<std::pair<std::string, std::string>>;
    Connection(const std::string& conninfo, const Options& defaults, const Options& overrides = {});

    // The options libpq would connect with for `conninfo` and `defaults`,
    // once the service file and the environment are applied, by keyword
    // (only those with a value). Empty when libpq cannot read them (an
    // unknown service, say); the connection itself then says why. Nothing
    // is sent to a server: the connection begun to learn them is dropped
    // before its first packet.
    static std::vector<std::pair<std::string, std::string>> Resolve(const std::string& conninfo,
                                                                    const Options& defaults);

    bool Ok() const;
    std::string Error() const;  // libpq's last message, one line
    PGconn* Get() const { return m_conn.get(); }

    Result Exec(std::string_view sql);
    Result Exec(std::string_view sql, const std::vector<Param>& params);

    // COPY ... FROM STDIN: starts it, sends `data` (the text format), ends
    // it, and returns the COPY's own result.
    Result CopyIn(std::string_view sql, const std::string& data);

    // A query whose rows come one at a time (single-row mode): Send, then
    // Next until it returns a result that is not PGRES_SINGLE_TUPLE. Cancel
    // stops a query whose remaining rows are not wanted.
    bool Send(std::string_view sql, const std::vector<Param>& params);
    Result Next();
    void Cancel();

private:
    struct Finish {
        void operator()(PGconn* c) const { PQfinish(c); }
    };
    std::unique_ptr<PGconn, Finish> m_conn;
};

// COPY's binary format ("COPY ... FROM STDIN (FORMAT binary)"), built field
// by field: the header on construction, then for each row Row(fields) and
// exactly that many fields, then Finish(). Integers go in network byte
// order; texts as their UTF-8 bytes; bytea as the raw bytes. The server
// checks every field's length and type, so a wrong field count fails the
// COPY rather than storing anything.
class BinaryCopy {
public:
    BinaryCopy();
    void Row(std::int16_t fields);
    void Int64(std::int64_t value);
    void Int32(std::int32_t value);
    void Int16(std::int16_t value);
    void Null();
    void Bytes(const std::uint8_t* bytes, std::size_t size);
    void Text(std::string_view text);
    // Ends the data; Data() is then what CopyIn sends.
    void Finish();
    const std::string& Data() const { return m_out; }
    std::string Take() { return std::move(m_out); }
    void Reserve(std::size_t bytes) { m_out.reserve(bytes); }

private:
    void Put(std::uint64_t value, int bytes);
    std::string m_out;
};

// "\x" and the bytes in hex: how a bytea value is written as text.
std::string ByteaText(const std::uint8_t* bytes, std::size_t size);

// A text[] literal of UTF-8 texts for a parameter ("{"a","b"}"): every
// element quoted, with its quotes and backslashes escaped.
std::string TextArray(const std::vector<std::string>& items);

// Text for one field of COPY's text format: backslash, tab, newline and
// carriage return escaped; AppendCopyField adds the tab that ends a field
// before the next.
void AppendCopyText(std::string& out, std::string_view value);
void AppendCopyField(std::string& out, std::string_view value);

}  // namespace quillet::central::pq

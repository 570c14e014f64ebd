// Fuzzes the list export and the workbook writer.
//
// The input makes a list: column titles and cells chosen from a small pool of
// texts (fuzz_text.h), some of them long enough to reach the title limit (259)
// or the cell limit (32767). The list is exported to a file system in memory,
// and the file is read back here: the Compound File container, the shared
// strings with their CONTINUE records, the sheet's cells. Every cell must hold
// the text written, cut between characters at its limit, with lone
// surrogates as U+FFFD; no temporary file may be left.
//
// With QUILLET_FUZZ_XLS_SAMPLE set to a folder, each input run also leaves
// <n>.xls and <n>.expected there (the cells as tests/export/read_xls_xlrd.py
// prints them), so that a sample can be checked with xlrd outside the loop.
#include "fileio/file_system.h"
#include "export/list_export.h"
#include "fuzz_input.h"
#include "fuzz_text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr char kFolder[] = "/fuzz";
constexpr char kTarget[] = "/fuzz/records.xls";

// A handle is an index into open_, whose entries are never removed, so handles stay distinct.
// Calls return 0 or an errno value. Write finds the bytes by the path the file was created under;
// after a Rename that path is gone and at() throws, which ends the run.
class MemoryFileSystem final : public quillet::FileSystem {
public:
    std::map<std::string, std::vector<std::uint8_t>> files;

    int CreateNew(const std::string& path, quillet::FileHandle& handle) override {
        if (files.count(path)) return EEXIST;
        files[path];
        handle = static_cast<quillet::FileHandle>(open_.size());
        open_.push_back(path);
        return 0;
    }
    int Write(quillet::FileHandle h, const std::uint8_t* data, std::size_t size, std::size_t& written) override {
        auto& bytes = files.at(open_.at(static_cast<std::size_t>(h)));
        bytes.insert(bytes.end(), data, data + size);
        written = size;
        return 0;
    }
    int Sync(quillet::FileHandle) override { return 0; }
    int Close(quillet::FileHandle) override { return 0; }
    // The bytes are moved out before the erase, which invalidates `it`. An existing `to` is
    // replaced.
    int Rename(const std::string& from, const std::string& to) override {
        auto it = files.find(from);
        if (it == files.end()) return ENOENT;
        auto bytes = std::move(it->second);
        files.erase(it);
        files[to] = std::move(bytes);
        return 0;
    }
    int Remove(const std::string& path) override { return files.erase(path) ? 0 : ENOENT; }
    int SyncFolder(const std::string&) override { return 0; }
    int CheckFolder(const std::string& path) override { return path == kFolder ? 0 : ENOENT; }
    int Inspect(const std::string& path, quillet::FileFacts& facts) override {
        facts = {};
        facts.exists = files.count(path) != 0;
        return 0;
    }
    int SetMode(quillet::FileHandle, unsigned) override { return 0; }

private:
    std::vector<std::string> open_;
};

class TableSource final : public quillet::ListSource {
public:
    std::vector<std::u16string> titles;
    std::vector<std::vector<std::u16string>> rows;
    int ColumnCount() const override { return static_cast<int>(titles.size()); }
    std::u16string HeaderText(int c) const override { return titles[static_cast<std::size_t>(c)]; }
    std::size_t RowCount() const override { return rows.size(); }
    std::u16string CellText(std::size_t r, int c) const override { return rows[r][static_cast<std::size_t>(c)]; }
};

// The text a cell must hold: cut at `limit` units, one fewer inside a pair.
std::u16string Stored(std::u16string text, std::size_t limit) {
    // With limit 259 and a text of 260 units, a high surrogate at 258 and its low one at 259 put
    // the cut inside the pair, so 258 units stay. The cut comes before ValidText, so surrogates
    // are judged in the text as cut.
    if (text.size() > limit) {
        const bool splitsPair = text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF && text[limit] >= 0xDC00 &&
                                text[limit] <= 0xDFFF;
        text.resize(splitsPair ? limit - 1 : limit);
    }
    return quillet::fuzz::ValidText(std::move(text));
}

// The bounds check makes each field read through Le16 or Le32 abort on a truncated file instead of
// reading past its end.
std::uint16_t Le16(const std::vector<std::uint8_t>& d, std::size_t at) {
    Check(at + 2 <= d.size());
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}
std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return Le16(d, at) | static_cast<std::uint32_t>(Le16(d, at + 2)) << 16;
}

// The "Workbook" stream out of a Compound File with 512-byte sectors.
std::vector<std::uint8_t> WorkbookStream(const std::vector<std::uint8_t>& file) {
    constexpr std::size_t kSector = 512;
    Check(file.size() >= kSector && file.size() % kSector == 0);
    Check(Le32(file, 0) == 0xE011CFD0u && Le32(file, 4) == 0xE11AB1A1u && Le16(file, 0x1E) == 9);
    // The header takes the first 512 bytes, so sector 0 starts at byte 512 and sector s at (s + 1)
    // * 512. The whole sector must lie inside the file.
    auto sector = [&](std::uint32_t s) {
        Check((std::size_t{s} + 1) * kSector + kSector <= file.size());
        return (std::size_t{s} + 1) * kSector;
    };
    // The FAT sectors: 109 in the header, then the DIFAT chain.
    std::vector<std::uint32_t> fatSectors;
    const std::uint32_t fatCount = Le32(file, 0x2C);
    for (std::uint32_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(Le32(file, 0x4C + 4 * i));
    // A DIFAT sector holds 127 FAT sector numbers and, in its last four bytes, the number of the
    // next DIFAT sector. Keeping n below the header's count makes a looping chain abort. Once
    // enough numbers are collected, the loop ends before d is followed again.
    for (std::uint32_t d = Le32(file, 0x44), n = 0; fatSectors.size() < fatCount; ++n) {
        Check(n < Le32(file, 0x48));
        for (std::uint32_t i = 0; i < 127 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(Le32(file, sector(d) + 4 * i));
        d = Le32(file, sector(d) + 4 * 127);
    }
    // The FAT has one four-byte entry per sector, 128 to a FAT sector. For s = 300 that is entry
    // 44 of fatSectors[2], at byte 176 in it.
    auto next = [&](std::uint32_t s) {
        Check(s / 128 < fatSectors.size());
        return Le32(file, sector(fatSectors[s / 128]) + 4 * (s % 128));
    };
    // Follows the FAT from sector s, copying whole sectors until `size` bytes are there, then
    // trims the surplus. The step limit stops a chain that loops, since no valid chain has more
    // sectors than the file.
    auto chain = [&](std::uint32_t s, std::uint64_t size) {
        std::vector<std::uint8_t> out;
        for (std::size_t steps = 0; out.size() < size; ++steps) {
            Check(steps <= file.size() / kSector);
            const std::size_t at = sector(s);
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + kSector));
            s = next(s);
        }
        out.resize(static_cast<std::size_t>(size));
        return out;
    };
    // Only the first directory sector is read. It holds four entries of 128 bytes, so the Workbook
    // entry must be one of them.
    const std::vector<std::uint8_t> directory = chain(Le32(file, 0x30), kSector);
    for (std::size_t e = 0; e < kSector; e += 128) {
        const std::u16string workbook = u"Workbook";
        // The name length is in bytes and includes the terminator: 2 * (8 + 1) = 18. Type 2 marks
        // a stream.
        if (Le16(directory, e + 0x40) != 2 * (workbook.size() + 1) || directory[e + 0x42] != 2) continue;
        std::u16string name;
        for (std::size_t i = 0; i < workbook.size(); ++i) name.push_back(Le16(directory, e + 2 * i));
        if (name != workbook) continue;
        const std::uint32_t size = Le32(directory, e + 0x78);
        // A Compound File keeps streams under 4096 bytes in its mini stream, which this reader
        // does not follow, so a smaller size aborts. The upper half of the 64-bit size must be
        // zero.
        Check(size >= 4096 && Le32(directory, e + 0x7C) == 0);
        return chain(Le32(directory, e + 0x74), size);
    }
    std::abort();  // no Workbook stream
}

struct Record {
    std::uint16_t id;
    std::vector<std::uint8_t> data;
};

// Returns the records from offset `at` through EOF, which is included. Each has a four-byte
// header, so a record with 16 bytes of data moves `at` by 20. Without an EOF the bounds checks
// abort at the end of the stream.
std::vector<Record> Substream(const std::vector<std::uint8_t>& stream, std::size_t at) {
    std::vector<Record> records;
    for (;;) {
        const std::uint16_t id = Le16(stream, at), length = Le16(stream, at + 2);
        Check(length <= 8224 && at + 4 + length <= stream.size());
        records.push_back({id, {stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length)}});
        at += 4 + length;
        if (id == 0x000A) return records;  // EOF
    }
}

// The shared strings: the SST record and the CONTINUE records after it.
std::vector<std::u16string> SharedStrings(const std::vector<Record>& globals) {
    std::vector<const std::vector<std::uint8_t>*> parts;
    for (std::size_t i = 0; i < globals.size(); ++i) {
        if (globals[i].id != 0x00FC) continue;
        parts.push_back(&globals[i].data);
        for (std::size_t k = i + 1; k < globals.size() && globals[k].id == 0x003C; ++k) parts.push_back(&globals[k].data);
        break;
    }
    std::vector<std::u16string> strings;
    if (parts.empty()) return strings;
    // The SST opens with two four-byte counts, so the strings start at byte 8; the second count is
    // the number of distinct strings.
    std::size_t part = 0, at = 8;
    const std::uint32_t unique = Le32(*parts[0], 4);
    for (std::uint32_t i = 0; i < unique; ++i) {
        // A string may begin exactly where a part ends. Its header then opens the next part, with
        // no extra option byte before it, unlike a break among the characters.
        if (at == parts[part]->size()) {
            Check(++part < parts.size());
            at = 0;
        }
        const std::vector<std::uint8_t>& d = *parts[part];
        const std::uint16_t count = Le16(d, at);  // the header is never split
        Check(at + 3 <= d.size());
        std::uint8_t options = d[at + 2];
        Check((options & ~1u) == 0);  // no rich text, no extension
        at += 3;
        std::u16string s;
        while (s.size() < count) {
            // The width can change at the break: a string of 5 may have 3 one-byte characters in
            // this part and 2 two-byte ones in the next. A string that ends with its part does not
            // come here, because the loop is already done.
            if (at == parts[part]->size()) {  // the characters go on: a new option byte
                Check(++part < parts.size());
                Check(!parts[part]->empty());
                options = (*parts[part])[0];
                Check((options & ~1u) == 0);
                at = 1;
            }
            const std::vector<std::uint8_t>& p = *parts[part];
            // Le16 checks against this part alone, so a two-byte character split between two
            // records aborts.
            if (options & 1) {
                s.push_back(Le16(p, at));
                at += 2;
            } else {
                s.push_back((p.at(at)));
                at += 1;
            }
        }
        strings.push_back(std::move(s));
    }
    // The strings must use up the last part to its final byte, so surplus data or one CONTINUE
    // record too many also fails.
    Check(part + 1 == parts.size() && at == parts[part]->size());
    return strings;
}

std::string Utf8Line(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        // Relies on a low surrogate following each high one, so the text must have been through
        // ValidText, as Stored ensures. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00u);
        if (cp == '\\') out += "\\\\";
        else if (cp == '\t') out += "\\t";
        else if (cp == '\n') out += "\\n";
        else if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) out += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
            out += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                    static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    return out;
}

void LeaveSample(const std::vector<std::uint8_t>& file, const std::map<std::pair<int, int>, std::u16string>& cells,
                 const std::uint8_t* data, std::size_t size) {
    const char* folder = std::getenv("QUILLET_FUZZ_XLS_SAMPLE");
    if (folder == nullptr || *folder == '\0') return;
    // The name is a hash of the input, so repeating an input within a run overwrites its own two
    // files instead of adding more.
    const std::string name = std::string(folder) + "/" +
                             std::to_string(std::hash<std::string_view>{}({reinterpret_cast<const char*>(data), size}));
    std::ofstream(name + ".xls", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    std::ofstream expected(name + ".expected", std::ios::binary);
    expected << "sheet\tRecords\n";
    for (const auto& [place, text] : cells)
        expected << "0\t" << place.first << "\t" << place.second << "\tT\t" << Utf8Line(text) << "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillet::fuzz::FuzzInput in(data, size);
    std::vector<std::u16string> pool;
    const int texts = in.NumberInRange(0, 12);
    for (int i = 0; i < texts; ++i) {
        const std::u16string piece = quillet::fuzz::TextFromBytes(in.Bytes(48));
        std::u16string text = piece;
        // Now and then long enough to reach the limits of a title or a cell.
        const int reach = in.NumberInRange(0, 15);
        // The piece is repeated until it reaches `want`, so the last copy may overshoot. A piece
        // of 24 units ends at 264, past the title limit of 259, while one of 10 units stops at
        // 250, below it. An empty piece would never grow, hence the test in the loop.
        const std::size_t want = reach == 14 ? 250 : reach == 15 ? 32760 : 0;
        while (!piece.empty() && text.size() < want) text += piece;
        pool.push_back(std::move(text));
    }
    // At most 256 Ki units in the whole list, so that a run stays short.
    std::size_t budget = 1 << 18;
    // A text that no longer fits the budget becomes an empty one, but a shorter text picked later
    // may still fit. Eight texts of 32760 units take 262080 of the 262144 units and leave 64.
    auto pick = [&]() {
        if (pool.empty()) return std::u16string();
        const std::u16string& text = pool[in.Number<std::uint8_t>() % pool.size()];
        if (text.size() > budget) return std::u16string();
        budget -= text.size();
        return text;
    };

    TableSource list;
    // The extra 250 gives 250 to 258 columns, on both sides of the sheet's limit of 256. Such wide
    // lists get at most two rows, to keep the run short.
    const int columns = in.NumberInRange(0, 8) + (in.Bool() && in.Bool() ? 250 : 0);
    const int rows = in.NumberInRange(0, columns > 100 ? 2 : 16);
    for (int c = 0; c < columns; ++c) list.titles.push_back(pick());
    for (int r = 0; r < rows; ++r) {
        list.rows.emplace_back();
        for (int c = 0; c < columns; ++c) list.rows.back().push_back(pick());
    }

    MemoryFileSystem fs;
    const quillet::ExportResult result = quillet::ExportListToWorkbook(list, kTarget, fs);
    Check(result.saved && result.rowsWritten == static_cast<std::size_t>(rows) && result.rowsLeftOut == 0);
    Check(fs.files.size() == 1 && fs.files.count(kTarget) == 1);  // no temporary file left
    const std::vector<std::uint8_t>& file = fs.files[kTarget];

    std::map<std::pair<int, int>, std::u16string> expected;
    // Columns from 256 on are not expected in the file, although the export still has to report
    // each row as written. Titles are in sheet row 0, so list row r is at r + 1. Empty texts get
    // no entry, which means that the file may hold no cell for them.
    for (int c = 0; c < std::min(columns, 256); ++c) {
        if (auto t = Stored(list.titles[static_cast<std::size_t>(c)], quillet::kMaxTitleLength); !t.empty())
            expected[{0, c}] = std::move(t);
        for (int r = 0; r < rows; ++r)
            if (auto t = Stored(list.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)], 32767); !t.empty())
                expected[{r + 1, c}] = std::move(t);
    }

    const std::vector<std::uint8_t> stream = WorkbookStream(file);
    const std::vector<Record> globals = Substream(stream, 0);
    const std::vector<std::u16string> strings = SharedStrings(globals);
    std::vector<std::uint32_t> sheets;
    // The first four bytes of a sheet's record in the globals are the offset in the stream where
    // its own substream starts.
    for (const Record& r : globals)
        if (r.id == 0x0085) sheets.push_back(Le32(r.data, 0));
    Check(sheets.size() == 1);
    std::map<std::pair<int, int>, std::u16string> cells;
    for (const Record& r : Substream(stream, sheets[0])) {
        Check(r.id != 0x0204 && r.id != 0x0203 && r.id != 0x027E);  // no other kind of cell
        if (r.id != 0x00FD) continue;
        const std::uint32_t index = Le32(r.data, 6);
        Check(index < strings.size());
        // A cell record holds its row at 0, its column at 2 and its string index at 6. emplace
        // refuses a place already taken, so two cells at one place abort.
        Check(cells.emplace(std::pair<int, int>(Le16(r.data, 0), Le16(r.data, 2)), strings[index]).second);
    }
    // Comparing whole maps catches missing and surplus cells as well as wrong texts. The sample is
    // written only after this, so it comes only from inputs that passed.
    Check(cells == expected);
    LeaveSample(file, expected, data, size);
    return 0;
}

// The BIFF8 "Workbook" stream of a Workbook, and its Compound File.
//
// Stream layout: the globals (formats, sheet list, shared texts), then each
// sheet's substream. A workbook with number cells also has, after the
// fonts, a FORMAT record for each of cell_format.h's formats and, after the
// cell format every text cell uses (15), a cell format for each of them
// (16 on: General, Date, Month, Time, DateTime); one without any is written
// as before, byte for byte. Every sheet's size and the positions its INDEX record
// points to are computed from its cells first, so the sheets are written once,
// front to back, a block of 32 rows at a time.
#include "export/biff_records.h"
#include "export/compound_file.h"
#include "export/workbook.h"

#include <algorithm>

namespace quillet {

namespace {

constexpr std::size_t kBofSize = 20;
constexpr std::size_t kDefColWidthSize = 6;
constexpr std::size_t kDimensionsSize = 18;
constexpr std::size_t kWindow2Size = 22;
constexpr std::size_t kEofSize = 4;
constexpr std::size_t kChunk = 1 << 16;

struct SheetPlan {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t firstRow = 0, lastRowPlus1 = 0;
    std::uint16_t firstColumn = 0, lastColumnPlus1 = 0;
    std::vector<std::uint32_t> dbCells;  // stream positions
};

using Entries = std::vector<Worksheet::Entry>;

std::size_t CellRecordSize(const Worksheet::Entry& e) {
    return e.IsNumber() ? kNumberRecordSize : kLabelSstRecordSize;
}

// The cell format of a number cell of `kind`: 16 for General, and so on.
std::uint16_t NumberXf(std::uint8_t kind) {
    return static_cast<std::uint16_t>(kDefaultCellXf + 1 + (kind - Worksheet::kNumberCell));
}

// Calls `block(begin, end)` for each run of entries whose rows share a block of 32.
template <typename F>
void ForEachBlock(const Entries& e, F block) {
    std::size_t i = 0;
    while (i < e.size()) {
        std::size_t j = i;
        const int id = e[i].row >> 5;
        while (j < e.size() && (e[j].row >> 5) == id) ++j;
        block(i, j);
        i = j;
    }
}

std::size_t RowsIn(const Entries& e, std::size_t begin, std::size_t end) {
    std::size_t rows = 0;
    for (std::size_t i = begin; i < end; ++i)
        if (i == begin || e[i].row != e[i - 1].row) ++rows;
    return rows;
}

SheetPlan PlanSheet(const Entries& e) {
    SheetPlan plan;
    std::size_t blocks = 0;
    ForEachBlock(e, [&](std::size_t, std::size_t) { ++blocks; });
    std::uint64_t at = kBofSize + IndexRecordSize(blocks) + kDefColWidthSize + kDimensionsSize;
    ForEachBlock(e, [&](std::size_t b, std::size_t end) {
        const std::size_t rows = RowsIn(e, b, end);
        at += rows * kRowRecordSize;
        for (std::size_t i = b; i < end; ++i) at += CellRecordSize(e[i]);
        plan.dbCells.push_back(static_cast<std::uint32_t>(at));  // relative until placed
        at += DbCellRecordSize(rows);
    });
    at += kWindow2Size + kEofSize;
    plan.size = static_cast<std::uint32_t>(at);
    if (!e.empty()) {
        plan.firstRow = e.front().row;
        plan.lastRowPlus1 = e.back().row + 1u;
        std::uint16_t lo = 0xFF, hi = 0;
        for (const auto& c : e) {
            lo = std::min<std::uint16_t>(lo, c.column);
            hi = std::max<std::uint16_t>(hi, c.column);
        }
        plan.firstColumn = lo;
        plan.lastColumnPlus1 = static_cast<std::uint16_t>(hi + 1);
    }
    return plan;
}

class SheetWriter {
public:
    SheetWriter(ByteSink& out) : out_(out) { w_.Reserve(kChunk + 8 * 1024); }
    ByteWriter& W() { return w_; }
    bool MaybeFlush(bool force = false) {
        if (!force && w_.Size() < kChunk) return true;
        bool ok = out_.Write(w_.Data());
        w_.Clear();
        return ok;
    }

private:
    ByteSink& out_;
    ByteWriter w_;
};

bool WriteSheet(ByteSink& out, const Entries& e, const std::vector<double>& numbers, const SheetPlan& plan,
                bool selected) {
    SheetWriter sw(out);
    ByteWriter& w = sw.W();
    BofRecord(w, SubstreamKind::Worksheet);
    const std::uint32_t defColWidthAt =
        plan.start + static_cast<std::uint32_t>(kBofSize + IndexRecordSize(plan.dbCells.size()));
    IndexRecord(w, plan.firstRow, plan.lastRowPlus1, defColWidthAt, plan.dbCells);
    DefColWidthRecord(w, 8);
    DimensionsRecord(w, plan.firstRow, plan.lastRowPlus1, plan.firstColumn, plan.lastColumnPlus1);

    std::vector<std::uint16_t> cellOffsets;
    bool ok = true;
    ForEachBlock(e, [&](std::size_t b, std::size_t end) {
        if (!ok) return;
        const std::size_t blockStart = w.Size();
        cellOffsets.clear();
        // The ROW records of the block, then their cells. The DBCELL points
        // at each row's first cell: for the first row from the end of the
        // first ROW record, for each later row from the previous row's first cell.
        std::size_t previousCells = 0;  // bytes of the previous row's cells
        for (std::size_t i = b; i < end;) {
            std::size_t j = i, bytes = 0;
            while (j < end && e[j].row == e[i].row) bytes += CellRecordSize(e[j++]);
            RowRecord(w, e[i].row, e[i].column, static_cast<std::uint16_t>(e[j - 1].column + 1));
            cellOffsets.push_back(static_cast<std::uint16_t>(previousCells));
            previousCells = bytes;
            i = j;
        }
        cellOffsets[0] = static_cast<std::uint16_t>((cellOffsets.size() - 1) * kRowRecordSize);
        for (std::size_t i = b; i < end; ++i) {
            if (e[i].IsNumber())
                NumberRecord(w, e[i].row, e[i].column, NumberXf(e[i].kind), numbers[e[i].text]);
            else
                LabelSstRecord(w, e[i].row, e[i].column, kDefaultCellXf, e[i].text);
        }
        const std::size_t dbCellAt = w.Size();
        DbCellRecord(w, static_cast<std::uint32_t>(dbCellAt - blockStart), cellOffsets);
        ok = sw.MaybeFlush();
    });
    if (!ok) return false;
    Window2Record(w, selected);
    EofRecord(w);
    return sw.MaybeFlush(true);
}

class CompoundStreamSink final : public ByteSink {
public:
    explicit CompoundStreamSink(CompoundFileWriter& cfb) : cfb_(cfb) {}
    bool Write(std::span<const std::uint8_t> data) override { return cfb_.Write(data); }

private:
    CompoundFileWriter& cfb_;
};

}  // namespace

// Builds the globals and the plan of each sheet; Write() then streams it all.
class WorkbookStream {
public:
    WorkbookStream(SharedStrings& strings, std::vector<std::unique_ptr<Worksheet>>& sheets) : sheets_(sheets) {
        std::uint32_t references = 0;
        bool numbers = false;
        for (auto& s : sheets_) {
            s->Settle();
            for (const Worksheet::Entry& e : s->entries_) {
                if (e.IsNumber()) numbers = true;
                else ++references;
            }
        }
        BofRecord(g_, SubstreamKind::Globals);
        CodepageRecord(g_, 1200);
        Window1Record(g_);
        DateModeRecord(g_);
        // Five fonts, as Excel writes them; readers skip index 4, so the fifth
        // record is font 5.
        for (int i = 0; i < 5; ++i) FontRecord(g_, u"Arial", 200);
        if (numbers)
            for (int f = 1; f < kCellFormats; ++f)
                FormatRecord(g_, static_cast<std::uint16_t>(kFirstOwnFormat + f - 1),
                             CellFormatCode(static_cast<CellFormat>(f)));
        // 15 style formats (Normal, then the outline-level styles on fonts 1
        // and 2 and the rest), then the one cell format every cell uses.
        XfRecord(g_, 0, true, 0);
        for (std::uint16_t i = 1; i < 15; ++i) XfRecord(g_, i <= 2 ? 1 : i <= 4 ? 2 : 0, true, 0x3D);
        XfRecord(g_, 0, false, 0);
        if (numbers) {
            XfRecord(g_, 0, false, 0);  // General
            for (int f = 1; f < kCellFormats; ++f)
                XfRecord(g_, 0, false, 0x01, static_cast<std::uint16_t>(kFirstOwnFormat + f - 1));
        }
        NormalStyleRecord(g_);
        std::vector<std::size_t> sheetOffsetAt;
        for (auto& s : sheets_) sheetOffsetAt.push_back(BoundSheetRecord(g_, s->name_));
        CountryRecord(g_, 1);
        WriteSharedStringRecords(g_, 0, strings, references);
        EofRecord(g_);

        std::uint64_t at = g_.Size();
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
            SheetPlan plan = PlanSheet(sheets_[i]->entries_);
            plan.start = static_cast<std::uint32_t>(at);
            for (auto& p : plan.dbCells) p += plan.start;
            g_.PatchU32(sheetOffsetAt[i], plan.start);
            at += plan.size;
            plans_.push_back(std::move(plan));
        }
        unpadded_ = at;
    }

    std::uint64_t Size() const { return std::max<std::uint64_t>(unpadded_, kMinStreamSize); }

    bool Write(ByteSink& out) {
        if (!out.Write(g_.Data())) return false;
        for (std::size_t i = 0; i < sheets_.size(); ++i)
            if (!WriteSheet(out, sheets_[i]->entries_, sheets_[i]->numbers_, plans_[i], i == 0)) return false;
        // Below 4096 bytes a stream would belong in the mini stream; zeros after
        // the last EOF are ignored by readers.
        if (unpadded_ < Size()) {
            std::vector<std::uint8_t> zeros(Size() - unpadded_, 0);
            if (!out.Write(zeros)) return false;
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<Worksheet>>& sheets_;
    ByteWriter g_;
    std::vector<SheetPlan> plans_;
    std::uint64_t unpadded_ = 0;
};

bool Workbook::WriteWorkbookStream(ByteSink& out) {
    WorkbookStream stream(*strings_, sheets_);
    return stream.Write(out);
}

bool Workbook::WriteCompoundFile(ByteSink& out) {
    WorkbookStream stream(*strings_, sheets_);
    CompoundFileWriter cfb(out, u"Workbook", stream.Size());
    CompoundStreamSink sink(cfb);
    return cfb.Begin() && stream.Write(sink) && cfb.Finish();
}

}  // namespace quillet

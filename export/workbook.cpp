// The workbook model: sheets, their names and cells.
#include "export/workbook.h"

#include "export/whole_characters.h"
#include "fileio/output_file.h"

#include <algorithm>

namespace quillet {
namespace {

// Only a-z are folded, so names differing in the case of a non-ASCII letter count as different.
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameSheetName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// The empty test comes first because front() and back() need at least one unit. An apostrophe is
// refused at either end but allowed inside.
bool ValidSheetName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxSheetName) return false;
    if (name.front() == u'\'' || name.back() == u'\'') return false;
    if (HasLoneSurrogate(name)) return false;
    return name.find_first_of(u":\\/?*[]") == std::u16string_view::npos;
}

}  // namespace

void CellRef::SetText(std::u16string_view text) { sheet_->Set(row_, column_, text); }

void CellRef::SetNumber(double value, CellFormat format) { sheet_->SetNumber(row_, column_, value, format); }

std::u16string CellRef::Text() const { return sheet_->Text(row_, column_); }

// The only way to get a CellRef, so its range check is what lets Set and SetNumber narrow the row
// to 16 bits and the column to 8 without loss.
std::optional<CellRef> Worksheet::Cell(int row, int column) {
    if (row < 0 || row >= kSheetRows || column < 0 || column >= kSheetColumns) return std::nullopt;
    return CellRef(this, row, column);
}

// Appends a setting rather than looking for an earlier one of the same place; Settle() sorts that
// out. Clearing is an entry too, since it has to override what was set before.
void Worksheet::Set(int row, int column, std::u16string_view text) {
    text = CutOnWholeCharacters(text, kMaxCellText);
    std::u16string mended;
    // `mended` owns the repaired text that `text` then views, so it must live until Intern has
    // run.
    if (HasLoneSurrogate(text)) text = mended = ReplaceLoneSurrogates(text);
    const Entry e{text.empty() ? kCleared : strings_->Intern(text), static_cast<std::uint16_t>(row),
                  static_cast<std::uint8_t>(column), kTextCell};
    // Setting the same place twice also counts as out of order, because Settle() removes
    // duplicates only when this flag is false.
    if (!entries_.empty() && !(entries_.back() < e)) inOrder_ = false;
    entries_.push_back(e);
}

void Worksheet::SetNumber(int row, int column, double value, CellFormat format) {
    // The index is taken before the value is pushed, so it points at the new value. An overwritten
    // number stays in numbers_, which keeps the other indices valid.
    const Entry e{static_cast<std::uint32_t>(numbers_.size()), static_cast<std::uint16_t>(row),
                  static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(kNumberCell + static_cast<int>(format))};
    numbers_.push_back(value);
    if (!entries_.empty() && !(entries_.back() < e)) inOrder_ = false;
    entries_.push_back(e);
}

std::u16string Worksheet::Text(int row, int column) const {
    // Searched from the back so that the latest setting wins, before Settle() as well as after.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->row == row && it->column == column)
            return it->IsNumber() || it->text == kCleared ? std::u16string() : std::u16string(strings_->At(it->text));
    }
    return {};
}

void Worksheet::Settle() {
    if (!inOrder_) {
        // The sort must be stable: equal places keep their setting order. Setting A1 to "a", B1 to
        // "b", then A1 to "c" sorts to a, c, b, and the loop keeps c and b.
        std::stable_sort(entries_.begin(), entries_.end());
        // Of the settings of one place, the last one counts.
        std::size_t out = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const bool lastOfPlace = i + 1 == entries_.size() || entries_[i] < entries_[i + 1];
            if (lastOfPlace) entries_[out++] = entries_[i];
        }
        entries_.resize(out);
        inOrder_ = true;
    }
    // Cleared entries go last; dropped earlier, they would let an older text of the same place
    // come back.
    std::erase_if(entries_, [](const Entry& e) { return !e.IsNumber() && e.text == kCleared; });
}

Workbook::Workbook(int sheetCount) : strings_(std::make_unique<SharedStrings>()) {
    sheetCount = std::clamp(sheetCount, 1, 255);
    for (int i = 1; i <= sheetCount; ++i) {
        std::string name = "Sheet" + std::to_string(i);
        // Each sheet keeps a plain pointer to the shared texts. Both live on the heap, so moving
        // the workbook leaves these pointers valid.
        sheets_.push_back(std::unique_ptr<Worksheet>(
            new Worksheet(std::u16string(name.begin(), name.end()), strings_.get())));
    }
}

Worksheet* Workbook::SheetAt(int index) {
    return index >= 0 && index < SheetCount() ? sheets_[static_cast<std::size_t>(index)].get() : nullptr;
}

Worksheet* Workbook::SheetByName(std::u16string_view name) {
    for (auto& s : sheets_)
        if (SameSheetName(s->name_, name)) return s.get();
    return nullptr;
}

bool Workbook::RenameSheet(std::u16string_view from, std::u16string_view to) {
    Worksheet* sheet = SheetByName(from);
    if (sheet == nullptr || !ValidSheetName(to)) return false;
    Worksheet* other = SheetByName(to);
    // Finding the sheet itself is allowed, so a rename may change only the case, as from "records"
    // to "Records".
    if (other != nullptr && other != sheet) return false;
    sheet->name_ = std::u16string(to);
    return true;
}

// Writing settles the sheets, so a save reorders and thins their entries, but the workbook can be
// changed and saved again. Commit comes only after the whole container is written.
SaveStatus Workbook::Save(const std::filesystem::path& path, FileSystem& fs) {
    OutputFile file(path, fs);
    if (!file.Status().Ok()) return file.Status();
    if (!WriteCompoundFile(file)) {
        // A sink failure carries its reason; anything else is a fault of ours.
        return file.Status().Ok() ? SaveFailure(path, SaveError::IoError) : file.Status();
    }
    return file.Commit();
}

}  // namespace quillet

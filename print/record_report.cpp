/*
 * Builds the status texts of a one-record report and draws the report through ReportPrinter.
 * PrintRecordReport does all the measuring first: it makes the font sets, sets the margins and
 * picks a size for the footer and each status line. It then draws the pages, reusing those sets
 * for every copy. The printer holds the line top, the current font set and each set's style, so
 * the order of calls decides where and how a text appears.
 */
#include "print/record_report.h"

#include <algorithm>
#include <vector>

namespace quillet {

namespace {

// Page set-up of the report. The top margin and the spacing are points; the
// other margins are device units.
constexpr PageSetup kReportSetup{200, 50, 200, 50, 6};
constexpr int kBodySmall = 14, kBodyLarge = 16;
constexpr int kTitleSmall = 18, kTitleLarge = 22;
// Indexes into the four fonts AddFontSet makes: 0 and 1 are the first size, regular and bold; 2
// and 3 the second size. The title's style 3 is thus 22 points bold.
constexpr int kRegularSmall = 0, kBoldSmall = 1, kBoldLarge = 3;
// PrintRow splits the row at the bar. The two blanks stay in the value's cell as its indent,
// repeated on each line if the value wraps.
constexpr std::u16string_view kValueSeparator = u"|  ";
constexpr int kBlankLinesBeforeSignature = 6;
// The footer (the archive's digest line) and the calibration line shrink to
// fit one line, not below this.
constexpr int kFooterSmallest = 6;
constexpr int kBlankLinesBeforeDate = 2;
constexpr int kBlankLinesBeforeFooter = 2;

// An empty line is as high as a text line of the current set, which is the set last printed with.
void PrintBlankLines(ReportPrinter& printer, int count) {
    for (int i = 0; i < count; ++i) printer.PrintLine(printer.CurrentFontSet(), u"", Alignment::Left);
}

// The font set for `footer`: the body's when it fits the usable width,
// otherwise one as much smaller as it needs, so that the line (a digest
// someone may compare by eye) is never broken in two.
int FooterFontSet(ReportPrinter& printer, int body, std::u16string_view footer) {
    // Measuring and adding sets both change the printer's current font set, so the caller selects
    // its own again.
    const int usable = printer.UsableWidth();
    const int width = printer.TextWidth(body, footer);
    if (width <= usable || usable <= 0) return body;
    // Starts from the proportional size, rounded down: 4400 usable and 5000 wide give 14 * 4400 /
    // 5000 = 12 points. Text width need not scale exactly with the size, so each size is measured
    // before it is accepted, except the smallest, which is taken as it is.
    for (int size = std::max(kFooterSmallest, kBodySmall * usable / width);; --size) {
        const int set = printer.AddFontSet(size, size);
        if (set < 0 || size <= kFooterSmallest || printer.TextWidth(set, footer) <= usable) return set;
    }
}

// A status line and the font set it is printed in.
struct StatusLine {
    std::u16string text;
    int set = 0;
};

void PrintOneCopy(ReportPrinter& printer, int body, int title, int footerSet, const std::vector<StatusLine>& status,
                  const Record& record, const TextLookup& lookup, std::u16string_view footer) {
    // A style stays with its set until changed, and PrintLine draws in the stored one, so it is
    // set before the text.
    printer.SetFontStyle(title, kBoldLarge);
    printer.PrintLine(title, lookup(u"PT_Title"), Alignment::Centre);
    printer.SetFontStyle(body, kRegularSmall);
    printer.PrintLine(body, lookup(u"PT_url"), Alignment::Centre);
    PrintBlankLines(printer, 1);

    // These widths are shares, not device units: SetColumns multiplies them by the whole number
    // usable / 1800. With 4400 usable that is 2, giving columns of 1200 and 2400.
    const std::array<ColumnSpec, 2> columns = {{{600, Alignment::Left}, {1200, Alignment::Left}}};
    printer.SetColumns(columns);
    printer.Table().horizontalRules = true;
    printer.Table().verticalRules = true;

    printer.SetFontStyle(body, kBoldSmall);
    printer.PrintRow(body, lookup(u"PT_TALBE"));
    printer.SetFontStyle(body, kRegularSmall);
    for (const ReportRow& row : kReportRows) {
        std::u16string text = lookup(row.labelKey);
        text += kValueSeparator;
        text += record.*row.field;
        printer.PrintRow(body, text);
    }
    // Turns the rules off again, which is why each copy switches them on for itself.
    printer.ResetTable();
    for (const StatusLine& line : status) {
        printer.SetFontStyle(line.set, kRegularSmall);
        printer.PrintLine(line.set, line.text, Alignment::Left);
    }

    PrintBlankLines(printer, kBlankLinesBeforeSignature);
    printer.SetFontStyle(body, kRegularSmall);
    printer.PrintLine(body, lookup(u"PT_SIG"), Alignment::Right);
    PrintBlankLines(printer, kBlankLinesBeforeDate);
    printer.PrintLine(body, lookup(u"PT_DATE"), Alignment::Right);
    if (!footer.empty()) {
        PrintBlankLines(printer, kBlankLinesBeforeFooter);
        printer.PrintLine(footerSet, std::u16string(footer), Alignment::Left);
    }
}

}  // namespace

const std::array<ReportRow, 13> kReportRows = {{
    {u"GD_DEVICEID", &Record::strDeviceID},
    {u"GD_RECORDID", &Record::strRecordID},
    {u"GD_DATE", &Record::strDate},
    {u"GD_TIME", &Record::strTime},
    {u"GD_TESTMODE", &Record::strTestMode},
    {u"GD_ALC", &Record::strAlcohol},
    {u"GD_POSTION", &Record::strPosition},
    {u"GD_PLATE", &Record::strPlate},
    {u"GD_LISENCE", &Record::strLicense},
    {u"GD_POLICEID", &Record::strPoliceID},
    {u"GD_DEPARMENT", &Record::strDepartment},
    {u"GD_NAME", &Record::strName},
    {u"GD_ADDRESS", &Record::strAddress},
}};

std::u16string CalibrationLine(const ReportCalibration& c, const TextLookup& lookup) {
    if (!c.covered) return lookup(u"PT_NOT_COVERED");
    std::u16string text = lookup(u"PT_CALIBRATION");
    const std::u16string* args[] = {&c.certificate, &c.from, &c.until};
    // %1, %2 and %3 each once, left to right; a value holding "%2" stays as it is.
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds test lets a "%" at the very end, like "%4", pass through as plain text.
        if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'3') {
            out += *args[text[i + 1] - u'1'];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::u16string QaLine(std::u16string_view status, const TextLookup& lookup) {
    std::u16string text = lookup(u"PT_QA");
    // Only the first %1 is replaced; a text without one is returned unchanged.
    const std::size_t at = text.find(u"%1");
    if (at != std::u16string::npos) text.replace(at, 2, status);
    return text;
}

std::u16string StatusLines(std::u16string_view calibrationLine, std::u16string_view qaLine) {
    std::u16string lines(calibrationLine);
    if (!qaLine.empty()) {
        if (!lines.empty()) lines += u'\n';
        lines += qaLine;
    }
    return lines;
}

void PrintRecordReport(ReportPrinter& printer, const Record& record, const TextLookup& lookup,
                       std::u16string_view footer, std::u16string_view calibration) {
    if (!printer.HasSurface()) return;
    // Page size and margins must be known before any line is measured against the usable width.
    printer.StartJob();
    const int body = printer.AddFontSet(kBodySmall, kBodyLarge);
    const int title = printer.AddFontSet(kTitleSmall, kTitleLarge);
    printer.SetPageSetup(kReportSetup);
    int footerSet = body;
    if (!footer.empty()) {
        footerSet = FooterFontSet(printer, body, footer);
        printer.SelectFontSet(title);  // current again, as AddFontSet left it
    }
    std::vector<StatusLine> status;
    for (std::size_t from = 0; from < calibration.size();) {
        // Without a further line end this is the text's size, and the step past it ends the loop.
        // "A\n\nB" gives A and B; the empty piece is skipped.
        const std::size_t end = std::min(calibration.find(u'\n', from), calibration.size());
        if (end > from) {
            StatusLine line{std::u16string(calibration.substr(from, end - from)), body};
            line.set = FooterFontSet(printer, body, line.text);
            printer.SelectFontSet(title);
            status.push_back(std::move(line));
        }
        from = end + 1;
    }
    printer.BeginFirstPage();
    const int copies = printer.CopiesToDraw();
    for (int copy = 0; copy < copies; ++copy) {
        if (copy > 0) printer.NewPage();
        PrintOneCopy(printer, body, title, footerSet, status, record, lookup, footer);
    }
    printer.EndJob();
}

bool PrintRecord(PrinterChooser& chooser, const Record& record, const TextLookup& lookup,
                 std::u16string_view footer, std::u16string_view calibration) {
    // Owns the surface and fonts, which are released on return.
    ReportPrinter printer;
    if (!printer.ChoosePrinter(chooser)) return false;
    PrintRecordReport(printer, record, lookup, footer, calibration);
    return true;
}

}  // namespace quillet

// A download's receipt on paper: every line whole, in order, one job.
#include "print/receipt_report.h"
#include "print_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

using test::BoundPrinter;

const std::u16string kHead = u"Head: #120:" + std::u16string(64, u'a');

std::vector<std::u16string> ReceiptLines() {
    return {u"Download 3 of instrument AL000123, ended 2026-12-16T14:00:00Z (UTC)",
            u"Records received: 120, new in the archive: 120", u"Record numbers: 1 to 120",
            u"Archive: 0123456789abcdef0123456789abcdef", kHead};
}

TEST(ReceiptReport, EveryLineWholeAndInOrderAndTheHeadShrunkRatherThanBroken) {
    const struct {
        const char* name;
        int pageWidth;
        bool shrunk;  // the head's line needs a smaller font to stay whole
    } cases[] = {{"a wide page", 6000, false}, {"a narrow page", 3400, true}};
    int bodyHeight = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSurface::Options options;
        options.pageWidth = c.pageWidth;
        BoundPrinter p(options);
        const std::vector<std::u16string> lines = ReceiptLines();
        PrintReceiptReport(p.printer, u"Receipt of the download", lines);

        std::vector<DrawnText> texts;
        for (const DrawnText& t : p.surface->Texts())
            if (!t.text.empty()) texts.push_back(t);  // not the blank line after the title
        ASSERT_EQ(texts.size(), 1u + lines.size());
        EXPECT_EQ(texts[0].text, u"Receipt of the download");
        EXPECT_EQ(texts[0].font.weight, 700);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(texts[i + 1].text, lines[i]) << "line " << i;
            EXPECT_GT(texts[i + 1].y, texts[i].y) << "line " << i;
            EXPECT_EQ(texts[i + 1].page, texts[0].page) << "line " << i;
            // Every line within the page: x plus its width inside the margins.
            EXPECT_LE(texts[i + 1].x + RecordingSurface::CharWidth(texts[i + 1].font.height) *
                                           static_cast<int>(lines[i].size()),
                      c.pageWidth - 200)
                << "line " << i;
        }
        // One size for every line of the body.
        for (std::size_t i = 2; i <= lines.size(); ++i) EXPECT_EQ(texts[i].font.height, texts[1].font.height);
        // The wide page prints the body's size; the narrow one a smaller
        // (less negative) one.
        if (!c.shrunk) bodyHeight = texts[1].font.height;
        else EXPECT_GT(texts[1].font.height, bodyHeight);
    }
}

}  // namespace
}  // namespace quillet

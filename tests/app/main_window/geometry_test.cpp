// From dialog units to pixels, and where anchored controls go on a resize.
#include "app/main_window/anchor_layout.h"
#include "app/main_window/dialog_units.h"
#include "app/main_window/main_dialog_template.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
    struct Case { int a, b, c, expected; };
    const Case cases[] = {
        {521, 6, 4, 782},   // 781.5
        {349, 12, 8, 524},  // 523.5
        {1, 6, 4, 2},       // 1.5
        {3, 1, 4, 1},       // 0.75
        {1, 1, 4, 0},       // 0.25
        {-1, 6, 4, -2},     // -1.5
        {7, 3, -2, -11},    // -10.5
        {0, 6, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "*" << c.b << "/" << c.c);
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.expected);
    }
}

TEST(DialogUnits, TemplateRectanglesMapEdgeByEdge) {
    // The window's client area and a few controls, at 6 x 12 base units.
    EXPECT_EQ(MapDialogUnits({0, 0, 521, 349}), (PixelRect{0, 0, 782, 524}));
    EXPECT_EQ(MapDialogUnits({1, 4, 518, 70}), (PixelRect{2, 6, 777, 105}));     // group
    EXPECT_EQ(MapDialogUnits({338, 13, 86, 26}), (PixelRect{507, 20, 129, 39}));  // Read
    EXPECT_EQ(MapDialogUnits({429, 13, 86, 26}), (PixelRect{644, 20, 129, 39}));  // Export
    EXPECT_EQ(MapDialogUnits({2, 78, 517, 258}), (PixelRect{3, 117, 776, 387}));  // list

    // Edges, not sizes, are rounded: two controls that touch in dialog units
    // touch in pixels, although 1.5-pixel units round both ways.
    const PixelRect left = MapDialogUnits({1, 1, 3, 3});
    const PixelRect right = MapDialogUnits({4, 1, 3, 3});
    EXPECT_EQ(left.x + left.width, right.x);
}

TEST(AnchorLayout, PlacesCornersByTheirShareOfTheGrowth) {
    const QRect initial(10, 20, 100, 40);
    struct Case {
        const char* name;
        Anchor topLeft, bottomRight;
        QSize growth;
        QRect expected;
    };
    const Case cases[] = {
        {"no anchor keeps its place", kTopLeft, kTopLeft, {300, 200}, QRect(10, 20, 100, 40)},
        {"right edge moves with the width", kTopRight, kTopRight, {300, 200},
         QRect(310, 20, 100, 40)},
        {"stretches in width", kTopLeft, kTopRight, {300, 200}, QRect(10, 20, 400, 40)},
        {"stretches both ways", kTopLeft, kBottomRight, {300, 200}, QRect(10, 20, 400, 240)},
        {"half anchors", Anchor{50, 50}, Anchor{50, 50}, {300, 200}, QRect(160, 120, 100, 40)},
        {"no growth", kTopLeft, kBottomRight, {0, 0}, initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnchorLayout::PlaceRect(initial, c.topLeft, c.bottomRight, c.growth),
                  c.expected);
    }
}

TEST(MainDialogTemplate, ControlsAreInTemplateOrderWithUniqueNumbers) {
    const int expected[] = {IDC_GROUP, IDC_STATUS, IDC_READ, IDC_EXPORT,
                            IDC_RECORD_LIST, IDC_CONNECT, IDC_PRINT, IDC_LANGUAGE, IDC_ARCHIVE};
    ASSERT_EQ(kMainDialogControls.size(), std::size(expected));
    for (std::size_t i = 0; i < kMainDialogControls.size(); ++i)
        EXPECT_EQ(kMainDialogControls[i].id, expected[i]) << "position " << i;
    // Every control lies inside the client area.
    for (const ControlTemplate& c : kMainDialogControls) {
        EXPECT_LE(c.rect.x + c.rect.width, kMainDialogWidthDlu) << c.id;
        EXPECT_LE(c.rect.y + c.rect.height, kMainDialogHeightDlu) << c.id;
    }
}

TEST(MainDialogTemplate, ArchiveButtonTakesRoomOnlyFromTheStatusLabel) {
    auto find = [](int id) {
        for (const ControlTemplate& c : kMainDialogControls)
            if (c.id == id) return c;
        return ControlTemplate{};
    };
    const ControlTemplate status = find(IDC_STATUS), archive = find(IDC_ARCHIVE);
    // The label keeps its place and height and only narrows.
    EXPECT_EQ(status.rect.x, 152);
    EXPECT_EQ(status.rect.y, 19);
    EXPECT_EQ(status.rect.height, 45);
    EXPECT_LE(status.rect.width, 177);
    // Archive lies right of the label, left of Read and Print, overlapping
    // nothing but the group frame.
    EXPECT_GE(archive.rect.x, status.rect.x + status.rect.width);
    EXPECT_LE(archive.rect.x + archive.rect.width, find(IDC_PRINT).rect.x);
    for (const ControlTemplate& c : kMainDialogControls) {
        if (c.id == IDC_ARCHIVE || c.id == IDC_GROUP) continue;
        const bool apart = archive.rect.x + archive.rect.width <= c.rect.x || c.rect.x + c.rect.width <= archive.rect.x ||
                           archive.rect.y + archive.rect.height <= c.rect.y || c.rect.y + c.rect.height <= archive.rect.y;
        EXPECT_TRUE(apart) << c.id;
    }
    // It moves with the buttons on its right when the window grows.
    EXPECT_EQ(archive.topLeft, kTopRight);
    EXPECT_EQ(archive.bottomRight, kTopRight);
}

// The "Details" link sits inside the group frame and covers no control.
TEST(MainDialogTemplate, DetailsLinkCoversNoControl) {
    const DluRect link = kDetailsLinkRect;
    for (const ControlTemplate& c : kMainDialogControls) {
        if (c.id == IDC_GROUP) {
            EXPECT_GE(link.x, c.rect.x);
            EXPECT_LE(link.y + link.height, c.rect.y + c.rect.height);
            continue;
        }
        const bool apart = link.x + link.width <= c.rect.x || c.rect.x + c.rect.width <= link.x ||
                           link.y + link.height <= c.rect.y || c.rect.y + c.rect.height <= link.y;
        EXPECT_TRUE(apart) << c.id;
    }
}

}  // namespace
}  // namespace quillet

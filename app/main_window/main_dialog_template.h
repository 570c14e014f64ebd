// main_dialog_template.h - the main window as data: its controls in template
// order (which is also the tab order and the order relabelling visits them),
// their numbers, texts, places, fonts and anchors.
//
// The window is built from this table and tested against it, so a control
// that moves here moves everywhere.
#pragma once

#include "app/main_window/dialog_units.h"

#include <array>
#include <string_view>

namespace quillet {

inline constexpr int kMainDialogTemplate = 102;
inline constexpr std::u16string_view kMainDialogCaption = u"Quillet";
inline constexpr int kMainDialogWidthDlu = 521;
inline constexpr int kMainDialogHeightDlu = 349;

enum ControlId : int {
    IDC_READ = 1001,
    IDC_RECORD_LIST = 1002,
    IDC_EXPORT = 1003,
    IDC_STATUS = 1004,
    IDC_CONNECT = 1006,
    IDC_PRINT = 1007,
    IDC_GROUP = 1008,
    IDC_LANGUAGE = 1009,
    IDC_ARCHIVE = 1010,
};

// Language menu commands; the numbers are kept as each item's data.
inline constexpr int ID_LANGUAGE_ENGLISH = 32771;
inline constexpr int ID_LANGUAGE_POLISH = 32772;
inline constexpr int ID_LANGUAGE_GERMAN = 32773;

enum class ControlKind { GroupBox, StatusLabel, PushButton, RecordList };

// Which of the window's fonts a control wears.
enum class FontRole { Template, Button, List, Status, Connect };

// A corner's anchor: the share of the client area's growth, in percent, that
// the corner moves by (x with the width, y with the height).
struct Anchor {
    int x;
    int y;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

inline constexpr Anchor kTopLeft{0, 0};
inline constexpr Anchor kTopRight{100, 0};
inline constexpr Anchor kBottomLeft{0, 100};
inline constexpr Anchor kBottomRight{100, 100};

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::u16string_view text;  // template text, before relabelling
    DluRect rect;              // dialog units
    FontRole font;
    Anchor topLeft;            // equal anchors move the control,
    Anchor bottomRight;        // different ones stretch it
    bool tabStop;
};

inline constexpr std::array<ControlTemplate, 9> kMainDialogControls = {{
    {IDC_GROUP, ControlKind::GroupBox, u"", {1, 4, 518, 70}, FontRole::Template,
     kTopLeft, kTopRight, false},
    // The status label leaves room on its right for Archive.
    {IDC_STATUS, ControlKind::StatusLabel, u"", {152, 19, 112, 45}, FontRole::Status,
     kTopLeft, kTopRight, false},
    {IDC_READ, ControlKind::PushButton, u"Read", {338, 13, 86, 26}, FontRole::Button,
     kTopRight, kTopRight, true},
    {IDC_EXPORT, ControlKind::PushButton, u"Export", {429, 13, 86, 26}, FontRole::Button,
     kTopRight, kTopRight, true},
    {IDC_RECORD_LIST, ControlKind::RecordList, u"", {2, 78, 517, 258}, FontRole::List,
     kTopLeft, kBottomRight, true},
    // Connect device has no anchor: it keeps its place.
    {IDC_CONNECT, ControlKind::PushButton, u"Connect device", {5, 13, 136, 55},
     FontRole::Connect, kTopLeft, kTopLeft, true},
    {IDC_PRINT, ControlKind::PushButton, u"Print", {338, 43, 86, 26}, FontRole::Button,
     kTopRight, kTopRight, true},
    {IDC_LANGUAGE, ControlKind::PushButton, u"Language", {429, 43, 86, 26}, FontRole::Button,
     kTopRight, kTopRight, true},
    // Opens the archive window (Ctrl+Shift+A).
    {IDC_ARCHIVE, ControlKind::PushButton, u"Archive", {268, 43, 66, 26}, FontRole::Button,
     kTopRight, kTopRight, true},
}};

// "Details" (not a template control): in the group box under the status
// label's right end, left of the Archive button; it moves with that end as
// the window widens.
inline constexpr DluRect kDetailsLinkRect{204, 64, 60, 9};

// The calibration line (app/main_window/calibration_line.h): in the group
// box above the status label, as wide as the room left of Read; it
// stretches with the status label as the window widens, and the window
// widens when the line's text needs more than that room.
inline constexpr DluRect kCalibrationLineRect{152, 6, 182, 10};

// The archive line (app/main_window/archive_hookup.h): under the list, in
// the strip the template leaves at the window's foot, as wide as the window
// but for the size grip; it moves down and stretches as the window grows.
inline constexpr DluRect kArchiveLineRect{3, 337, 500, 11};

// The window's fonts: face "Arial", sizes in pixels as Windows takes them
// (height = character cell, width = average character width), weights on the
// 100..900 scale.
struct FontSpec {
    int height;
    int width;
    int weight;
};

inline constexpr FontSpec kButtonFont{20, 8, 500};   // four small buttons, list header
inline constexpr FontSpec kListFont{17, 7, 100};     // list rows
inline constexpr FontSpec kStatusFont{30, 11, 500};  // status label
inline constexpr FontSpec kConnectFont{26, 10, 500}; // Connect device

}  // namespace quillet

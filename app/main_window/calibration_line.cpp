/*
 * Reads an instrument's ledger entries from the archive, works out its calibration status for a
 * given day and shows it as a line of rich text with a link. ShowFor stores the instrument and the
 * status, and Relabel renders the stored status without reading the file again; Clear forgets
 * both. A missing status hides the line, whereas an Unknown one is shown as a text of its own.
 */
#include "app/main_window/calibration_line.h"

#include "app/common/accessible_names.h"
#include "app/common/text_colours.h"
#include "app/common/ui_text.h"
#include "archive/archive.h"
#include "calendar/calendar.h"
#include "settings/user_settings.h"

#include <QDate>

namespace quillet {
namespace {

const QColor kFailureColour = kAlertTextColour;  // the status label's failure colour

}  // namespace

CalibrationLineText CalibrationLineFor(const ledger::CalibrationStatus& s) {
    const QString day = QString::fromStdString(calendar::IsoDayText(s.day));
    switch (s.state) {
        case ledger::CalibrationState::Valid: return {UiText(u"MW_CAL_VALID").arg(day), false};
        case ledger::CalibrationState::Due: return {UiText(u"MW_CAL_DUE").arg(day), true};
        case ledger::CalibrationState::Expired: return {UiText(u"MW_CAL_EXPIRED").arg(day), true};
        case ledger::CalibrationState::OutOfService: return {UiText(u"MW_CAL_OUT").arg(day), true};
        case ledger::CalibrationState::Unknown: break;
    }
    // Reached for Unknown, which has no day to name.
    return {UiText(u"MW_CAL_NONE"), true};
}

std::optional<ledger::CalibrationStatus> ReadCalibrationStatus(const std::filesystem::path& file,
                                                                const std::u16string& instrument,
                                                                std::int32_t today, int dueDays) {
    std::error_code ec;
    // Checked before opening, so an absent archive is simply no answer.
    if (file.empty() || instrument.empty() || !std::filesystem::exists(file, ec)) return std::nullopt;
    archive::ArchiveStatus status;
    auto archive = archive::Archive::Open(file, archive::OpenMode::ReadOnly, status);
    if (!archive) return std::nullopt;
    std::vector<ledger::LedgerEntry> entries;
    // A failed read gives no status, but a successful read with no entries still goes on to
    // CalibrationStatusOn.
    if (!archive->LedgerEntries(instrument, entries).Ok()) return std::nullopt;
    return ledger::CalibrationStatusOn(entries, today, dueDays);
}

CalibrationStatusLine::CalibrationStatusLine(QWidget* parent) : LinkLabel(parent) {
    setObjectName(QStringLiteral("calibrationLine"));
    setAccessibleName(UiText(u"LD_COL_CALIBRATION"));
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The instrument is read at the click, so the link follows the latest ShowFor; its href is not
    // looked at.
    connect(this, &QLabel::linkActivated, this, [this] { emit ledgerAsked(ToQString(m_instrument)); });
    hide();
}

void CalibrationStatusLine::ShowFor(const std::filesystem::path& archiveFile, const std::u16string& instrument) {
    m_instrument = instrument;
    const QDate today = QDate::currentDate();
    // The day is passed as one decimal number: 1 March 2027 is 2027 * 10000 + 3 * 100 + 1 =
    // 20270301.
    m_status = ReadCalibrationStatus(archiveFile, instrument, today.year() * 10000 + today.month() * 100 + today.day(),
                                     ReadCalibrationDueDays());
    Relabel();
}

void CalibrationStatusLine::Clear() {
    m_instrument.clear();
    // With no status left, a later Relabel, say after a language change, keeps the line hidden.
    m_status.reset();
    hide();
}

void CalibrationStatusLine::Relabel() {
    if (!m_status) {
        hide();
        return;
    }
    const CalibrationLineText line = CalibrationLineFor(*m_status);
    const QString colour = line.failure ? QStringLiteral(" style=\"color:%1\"").arg(kFailureColour.name()) : QString();
    setText(QStringLiteral("<span%1>%2</span> <a href=\"ledger\">%3</a>")
                .arg(colour, line.text.toHtmlEscaped(), UiText(u"MW_CAL_LEDGER").toHtmlEscaped()));
    NameStatusLine(this, UiText(u"LD_COL_CALIBRATION"));
    setToolTip(line.text);
    show();
    // Emitted last, when the text is set and the line shown, so a slot can measure it.
    emit textShown();
}

}  // namespace quillet

// calibration_line.h - the line under the main window's status label that
// says, after Connect, whether the instrument just connected is in
// calibration today, from the instrument ledger of the archive
// (ledger/ledger.h):
//   "Calibration valid until 2027-03-01";
//   in the failure colour: "Calibration due: valid until 2027-03-01" (fewer
//   than the settings' due days left), "Calibration expired on 2026-11-30",
//   "Out of service since 2026-10-02", "No calibration on record";
// followed by a link that opens the archive window on that instrument's
// ledger (ledgerAsked). The status label keeps its own texts and colours.
//
// The line is hidden while nothing is connected, and when the archive is
// off (no file) or cannot be read: then it says nothing rather than
// something it does not know. The window reads it again when a download
// has gone into the archive (the first one makes the file) and when a
// ledger entry is added, so it never waits for the next Connect. Reading is a few ledger rows by index through
// a read-only connection of its own, made and dropped at each Connect.
#pragma once

#include "app/common/link_label.h"

#include "ledger/calibration_status.h"


#include <QLabel>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillet {

// What the line says of `status`, and whether in the failure colour.
struct CalibrationLineText {
    QString text;
    bool failure = false;
};
CalibrationLineText CalibrationLineFor(const ledger::CalibrationStatus& status);

// The status of `instrument` on `today` from the archive `file`; none when
// the file is not there or cannot be read.
std::optional<ledger::CalibrationStatus> ReadCalibrationStatus(const std::filesystem::path& file,
                                                                const std::u16string& instrument,
                                                                std::int32_t today, int dueDays);

class CalibrationStatusLine : public LinkLabel {
    Q_OBJECT
public:
    explicit CalibrationStatusLine(QWidget* parent);
    // After a Connect: the line for `instrument` from `archiveFile`, today
    // (the local day), due within the settings' due days; hidden when the
    // archive says nothing.
    void ShowFor(const std::filesystem::path& archiveFile, const std::u16string& instrument);
    // Nothing connected: no line.
    void Clear();
    // The same status again in the language in force.
    void Relabel();
    const std::optional<ledger::CalibrationStatus>& Status() const { return m_status; }

signals:
    void ledgerAsked(const QString& instrument);
    // A text was put on the line (its window may want to make room for it).
    void textShown();

private:
    std::u16string m_instrument;
    std::optional<ledger::CalibrationStatus> m_status;
};

}  // namespace quillet

// The main window's serial link (see main_dialog.h): Connect and Read, a
// link that goes away, a device plugged in, and the status label and the
// Details that say how the link stands.
#include "app/main_window/main_dialog.h"

#include "app/common/ui_text.h"
#include "app/main_window/archive_hookup.h"
#include "app/main_window/calibration_line.h"
#include "app/main_window/connect_details.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/status_label.h"

#include <QLabel>
#include <QMessageBox>

namespace quillet {
namespace {

const QColor kConnectedColour(0, 128, 0);
const QColor kFailedColour(128, 0, 0);

}  // namespace

void CQuilletDlg::LinkLost() {
    const unsigned generation = m_linkGeneration.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == m_linkGeneration.load()) OnLinkLost();
        },
        Qt::QueuedConnection);
}

void CQuilletDlg::OnLinkLost() {
    m_archive->LinkLost();
    m_calibration->Clear();
    m_bConnected = false;  // the records stay
    m_bLinkLost = true;
    m_strDetails = m_linkPort ? LostLinkDetailsText(*m_linkPort) : QString();
    ShowConnectionStatus(0);
}

void CQuilletDlg::OnDeviceArrived() {
    if (!m_bConnected && !m_arrivalConnect.isActive()) m_arrivalConnect.start();
}

void CQuilletDlg::OnDetails() {
    QMessageBox::information(this, UiText(u"DETAILS_TITLE"), m_strDetails);
}

void CQuilletDlg::OnConnect() {
    m_strDeviceText.clear();
    // Stop the old reader first, so that a loss it reports while stopping
    // belongs to the old link and is ignored.
    m_port.ClosePort();
    ++m_linkGeneration;
    m_bConnected = false;
    const ConnectOutcome outcome =
        ConnectInstrument(m_port, CandidatePorts(m_options.portOverrides), this);
    m_bConnected = outcome.connected;
    m_strDeviceText = outcome.deviceId;
    m_bLinkLost = false;
    m_linkPort = outcome.port;
    m_archive->Connected(outcome);
    ShowCalibration();

    // Why each port failed is worth a look when nothing answered.
    m_portReports = outcome.connected ? std::vector<PortReport>{} : ReportsFor(outcome.attempts);
    m_strDetails = outcome.connected ? QString() : ConnectDetailsText(m_portReports);
    ShowConnectionStatus(0);
}

void CQuilletDlg::OnRead() {
    if (!m_bConnected) return;
    m_announced.store(0);
    m_model->ShowRows(0);
    m_archive->ReadStarted();
    m_port.RequestRecords();
}

void CQuilletDlg::ShowConnectionStatus(std::uint32_t format) {
    if (m_bConnected)
        SetStatus(UiText(u"TIP_CON_OK") + ToQString(m_strDeviceText), kConnectedColour, format);
    else if (m_bLinkLost)
        SetStatus(UiPlural(u"LINK_LOST", static_cast<std::int64_t>(m_port.RecordCount())).arg(m_port.RecordCount()), kFailedColour, format);
    else
        SetStatus(UiText(u"TIP_CON_FAILED"), kFailedColour, format);
    // The Details follow the language in force: composed again from what
    // the last Connect or the lost link left.
    if (!m_bConnected)
        m_strDetails = m_bLinkLost ? (m_linkPort ? LostLinkDetailsText(*m_linkPort) : QString())
                                   : ConnectDetailsText(m_portReports);
    m_detailsLink->setText(QStringLiteral("<a href=\"details\">%1</a>").arg(UiText(u"DETAILS").toHtmlEscaped()));
    m_detailsLink->setVisible(!m_bConnected && !m_strDetails.isEmpty());
    m_staticStatus->setToolTip(m_bConnected ? QString() : m_strDetails);
}

void CQuilletDlg::SetStatus(const QString& text, QColor colour, std::uint32_t format) {
    m_staticStatus->setText(text);
    m_staticStatus->m_crText = colour;
    m_staticStatus->m_nFormat = format;
    m_staticStatus->repaint();  // shows before the handler returns
}

}  // namespace quillet

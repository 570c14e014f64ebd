/*
 * Words the reasons for a failed Connect or a lost link. ReportsFor turns the attempts into
 * reports, and ConnectDetailsText makes one paragraph of each, in the order given. Texts are
 * looked up at each call, so composing again from kept reports follows a change of language
 * without probing a port again.
 */
#include "app/main_window/connect_details.h"

#include "app/common/ui_text.h"

namespace quillet {
namespace {

QString Line(const PortCandidate& port, const QString& what) {
    // One arg call with all three strings: a percent sign and digit inside the device or the
    // reason is not taken for a further placeholder.
    return UiText(u"PORT_LINE")
        .arg(QStringLiteral("COM%1").arg(port.number), QString::fromStdString(port.device), what);
}

QString WhatHappened(const PortReport& report) {
    switch (report.failure) {
        case PortFailure::Absent: return UiText(u"PORT_ABSENT");
        case PortFailure::NoPermission: return UiText(u"PORT_NO_PERMISSION");
        case PortFailure::Busy:
            if (report.holder)
                return UiText(u"PORT_BUSY_BY")
                    .arg(QString::fromStdString(report.holder->name))
                    .arg(report.holder->pid);
            return UiText(u"PORT_BUSY");
        case PortFailure::NotSerial: return UiText(u"PORT_NOT_SERIAL");
        case PortFailure::NoReply: return UiText(u"PORT_NO_REPLY");
        case PortFailure::BadReply: return UiText(u"PORT_BAD_REPLY");
        case PortFailure::None:
        case PortFailure::OpenFailed:
        case PortFailure::ReopenFailed: break;
    }
    // These failures have no text of their own: the system's words are used, or the general
    // description when there are none.
    const std::string words = report.detail.empty() ? DescribePortFailure(report.failure) : report.detail;
    return UiText(u"PORT_OTHER").arg(QString::fromStdString(words));
}

}  // namespace

QString ConnectDetailsText(const std::vector<PortReport>& reports) {
    if (reports.empty()) return UiText(u"PORT_NONE");
    QStringList lines;
    for (const PortReport& report : reports) lines << Line(report.port, WhatHappened(report));
    return lines.join(QStringLiteral("\n\n"));
}

QString LostLinkDetailsText(const PortCandidate& port) { return Line(port, UiText(u"PORT_LOST")); }

std::vector<PortReport> ReportsFor(const std::vector<PortAttempt>& attempts) {
    std::vector<PortReport> reports;
    for (const PortAttempt& attempt : attempts) {
        PortReport report{attempt.port, attempt.failure, attempt.detail, std::nullopt};
        // The holder is looked up once, here; the report keeps that answer even if the program
        // exits later.
        if (attempt.failure == PortFailure::Busy) report.holder = FindPortHolder(attempt.port.device);
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace quillet

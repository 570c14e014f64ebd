#include "app/program/central_sync.h"

#include "lang/profile.h"
#include "settings/user_settings.h"

#include <QMetaObject>
#include <QPointer>

namespace quillet {

CentralSync::CentralSync(CentralSyncOptions options, QObject* parent) : QObject(parent) {
    UserSettings settings;
    std::string error;
    settings.Load(options.settings, error);
    const std::string target = settings.Get("central", "connection").value_or("");
    if (target.empty()) return;  // no central archive: nothing to do, nothing to show
    // Empty: the station the desk's login is bound to on the server.
    const std::string station = settings.Get("central", "station").value_or("");

    m_settle.setSingleShot(true);
    m_settle.setInterval(static_cast<int>(options.settle.count()));
    connect(&m_settle, &QTimer::timeout, this, [this] { m_pusher->Kick(); });

    central::PusherOptions pusher;
    pusher.archive = options.archive;
    pusher.target = target;
    pusher.station = FromUtf8(station);
    pusher.retry = options.retry;
    // The pusher's thread hands each state to this object's thread.
    QPointer<CentralSync> self(this);
    pusher.onState = [self](const central::CentralState& state) {
        const QString text = QString::fromStdString(central::DescribeState(state));
        QMetaObject::invokeMethod(
            self.data(), [self, text] { if (self) self->Show(text); }, Qt::QueuedConnection);
    };
    m_status = QString::fromStdString(central::DescribeState({}));
    m_pusher = std::make_unique<central::CentralPusher>(std::move(pusher));
    m_pusher->Kick();
}

CentralSync::~CentralSync() = default;

void CentralSync::Archived() {
    if (m_pusher) m_settle.start();
}

void CentralSync::Show(const QString& text) {
    if (text == m_status) return;
    m_status = text;
    emit StatusChanged(text);
}

}  // namespace quillet

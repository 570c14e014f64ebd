// central_sync.h - the window's side of the central archive: pushes the
// local archive in the background after downloads, and says how it stands.
//
// The application owns one CentralSync. It reads the user's settings
// ([central] connection= and station=, see settings/user_settings.h); with no
// connection set there it does nothing and its status is empty. Otherwise:
//   - Archived() (call it whenever the archive writer committed records)
//     schedules a push once the archive has been quiet for `settle`, so a
//     download of thousands of records gives one push after it, not one per
//     batch; a push also runs once at start, for what earlier runs left;
//   - StatusChanged(text) tells the archive window what to show:
//     "central: up to date", "central: N waiting",
//     "central: unreachable (reason)" (see central/central_pusher.h).
// The push itself runs on the pusher's own thread; nothing here blocks the
// user-interface thread.
#pragma once

#include "central/central_pusher.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>

namespace quillet {

struct CentralSyncOptions {
    std::filesystem::path archive;   // the local archive the window writes
    std::filesystem::path settings;  // the user's settings file
    std::chrono::milliseconds settle{2000};
    std::chrono::milliseconds retry{60000};
};

class CentralSync : public QObject {
    Q_OBJECT
public:
    explicit CentralSync(CentralSyncOptions options, QObject* parent = nullptr);
    ~CentralSync() override;

    bool Configured() const { return m_pusher != nullptr; }
    QString Status() const { return m_status; }

public slots:
    void Archived();

signals:
    void StatusChanged(const QString& text);

private:
    void Show(const QString& text);

    QTimer m_settle;
    QString m_status;
    std::unique_ptr<central::CentralPusher> m_pusher;
};

}  // namespace quillet

// statistics_counter.h - the statistics of one selection, counted on a
// thread of its own while the window goes on working.
//
// Count() hands the counter a selection; its thread (with its own source
// from the factory: its own read connection) counts every statistic the
// window shows, one after another, the glance last (statistics/glance.h:
// the figures of the selection's period against the period before), and
// hands each part over as it is done (partCounted, on the thread the counter
// lives on). A new Count() stops the
// one running at once (the source's Interrupt: sqlite3_interrupt or a
// cancel request to the server) and starts over; parts of an older
// selection are never handed over. Nothing here touches a widget.
#pragma once

#include "archive/statistics_source.h"
#include "statistics/glance.h"
#include "statistics/statistics.h"

#include <QObject>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillet {

using statistics::StatisticsPage;

// The part partCounted names once the glance is in: after the page's own.
inline constexpr int kGlancePart = StatisticsPage::PartCount;
inline constexpr int kCountedParts = StatisticsPage::PartCount + 1;

struct StatisticsSelection {
    archive::StatisticsFilter filter;
    std::vector<statistics::Threshold> thresholds;
    TestModeTexts modes;
    // The glance: today (yyyymmdd) and the ledger's "due" days; its period
    // is the filter's dates, when it has both.
    std::int32_t today = 0;
    int dueDays = 14;
};

class StatisticsCounter : public QObject {
    Q_OBJECT
public:
    explicit StatisticsCounter(archive::TallySourceFactory factory, QObject* parent = nullptr);
    ~StatisticsCounter() override;  // stops the count and waits for the thread

    // Counts `selection`, dropping whatever is being counted.
    void Count(StatisticsSelection selection);
    // The page counted so far for the latest selection, and the failure
    // that stopped it (UTF-8), if any.
    const StatisticsPage& Page() const { return m_page; }
    const statistics::Glance& Glance() const { return m_glance; }
    bool GlanceReady() const { return m_glanceReady; }
    const std::string& Error() const { return m_error; }
    // True from Count() until every part of that selection is in (or failed).
    bool Counting() const { return m_counting; }

signals:
    void partCounted(int part);
    void failed(const QString& message);
    void finished();

private:
    void Work();
    void Deliver(unsigned generation, int part, StatisticsPage page, std::optional<statistics::Glance> glance,
                 std::string error, bool last);

    archive::TallySourceFactory m_factory;
    StatisticsPage m_page;  // the UI thread's copy
    statistics::Glance m_glance;
    bool m_glanceReady = false;
    std::string m_error;
    bool m_counting = false;

    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_wake;
    std::optional<StatisticsSelection> m_request;
    unsigned m_generation = 0;      // of the latest Count()
    archive::TallySource* m_source = nullptr;  // the thread's, while it exists
    bool m_interrupted = false;                // a count was stopped for the latest request
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace quillet

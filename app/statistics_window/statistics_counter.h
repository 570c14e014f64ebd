// statistics_counter.h - the statistics of one selection, counted on a
// thread of its own while the window goes on working.
//
// Count() hands the counter a selection; its thread (with its own source
// from the factory: its own read connection) counts every statistic the
// window shows, one after another, and hands each part over as it is done
// (partCounted, on the thread the counter lives on). A new Count() stops the
// one running at once (the source's Interrupt: sqlite3_interrupt or a
// cancel request to the server) and starts over; parts of an older
// selection are never handed over. Nothing here touches a widget.
#pragma once

#include "archive/statistics.h"

#include <QObject>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillet {

// What the window shows of one selection; parts fill in as they are counted.
struct StatisticsPage {
    enum Part { All, Period, Instruments, Officers, Departments, Readings, Hours, PartCount };

    archive::GroupCounts all;
    archive::Grouping period = archive::Grouping::Month;
    std::vector<archive::GroupCounts> periods;
    std::vector<archive::GroupCounts> instruments, officers, departments;  // every group
    archive::ReadingCounts readings;
    archive::HourByWeekday hours;
    std::vector<archive::Threshold> thresholds;  // those the page was counted with
    std::array<bool, PartCount> ready{};
    std::array<double, PartCount> ms{};  // how long each part took to count
    std::string error;                   // UTF-8; the first failure, if any
};

struct StatisticsSelection {
    archive::StatisticsFilter filter;
    std::vector<archive::Threshold> thresholds;
    TestModeTexts modes;
};

class StatisticsCounter : public QObject {
    Q_OBJECT
public:
    explicit StatisticsCounter(archive::TallySourceFactory factory, QObject* parent = nullptr);
    ~StatisticsCounter() override;  // stops the count and waits for the thread

    // Counts `selection`, dropping whatever is being counted.
    void Count(StatisticsSelection selection);
    // The page counted so far for the latest selection.
    const StatisticsPage& Page() const { return m_page; }
    // True from Count() until every part of that selection is in (or failed).
    bool Counting() const { return m_counting; }

signals:
    void partCounted(int part);
    void failed(const QString& message);
    void finished();

private:
    void Work();
    void Deliver(unsigned generation, int part, StatisticsPage page, bool last);

    archive::TallySourceFactory m_factory;
    StatisticsPage m_page;  // the UI thread's copy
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

#include "app/statistics_window/statistics_counter.h"

#include <QMetaObject>

#include <chrono>
#include <utility>

namespace quillet {

StatisticsCounter::StatisticsCounter(archive::TallySourceFactory factory, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)) {
    // Started in the body, when the members Work() uses have been constructed.
    m_thread = std::thread([this] { Work(); });
}

StatisticsCounter::~StatisticsCounter() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_generation;
        // Called under the lock because Work() clears m_source under it before the source is
        // destroyed.
        if (m_source) m_source->Interrupt();
    }
    m_wake.notify_all();
    // Outside the lock: Work() needs the mutex to see m_stop and to finish.
    m_thread.join();
}

void StatisticsCounter::Count(StatisticsSelection selection) {
    m_page = {};
    m_glance = {};
    m_glanceReady = false;
    m_error.clear();
    m_page.thresholds = selection.thresholds;
    m_counting = true;
    {
        std::lock_guard lock(m_mutex);
        m_request = std::move(selection);
        ++m_generation;
        if (m_source) {
            m_source->Interrupt();
            m_interrupted = true;
        }
    }
    m_wake.notify_all();
}

void StatisticsCounter::Deliver(unsigned generation, int part, StatisticsPage page,
                                std::optional<statistics::Glance> glance, std::string error, bool last) {
    // Runs on the counter's own thread (the UI's), queued.
    QMetaObject::invokeMethod(this, [this, generation, part, page = std::move(page), glance = std::move(glance),
                                     error = std::move(error), last]() mutable {
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation) return;  // a newer selection is being counted
        }
        m_page = std::move(page);
        if (glance) {
            m_glance = std::move(*glance);
            m_glanceReady = true;
        }
        m_error = std::move(error);
        if (last) m_counting = false;
        if (!m_error.empty()) emit failed(QString::fromStdString(m_error));
        else if (part >= 0) emit partCounted(part);
        if (last) emit finished();
    }, Qt::QueuedConnection);
}

void StatisticsCounter::Work() {
    std::unique_ptr<archive::TallySource> source;
    std::string openError;
    for (;;) {
        StatisticsSelection selection;
        unsigned generation = 0;
        bool interrupted = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_request; });
            if (m_stop) break;
            selection = std::move(*m_request);
            m_request.reset();
            generation = m_generation;
            interrupted = std::exchange(m_interrupted, false);
        }
        if (!source) {
            archive::ArchiveStatus status;
            auto made = m_factory(status);
            std::lock_guard lock(m_mutex);
            source = std::move(made);
            m_source = source.get();
            openError = status.message;
        }
        if (!source) {
            StatisticsPage page;
            page.thresholds = selection.thresholds;
            Deliver(generation, -1, std::move(page), std::nullopt, openError, true);
            continue;  // tried again with the next selection
        }
        auto current = [&] {
            std::lock_guard lock(m_mutex);
            return generation == m_generation && !m_stop;
        };
        StatisticsPage page;
        const archive::SelectedRecords records(*source, selection.filter);
        // The glance's period is the filter's dates; the period before is
        // the same filter with that period's dates.
        statistics::GlanceAsk ask;
        const archive::RecordFilter& f = selection.filter.records;
        if (f.fromDate && f.toDate) ask.period = statistics::Period{*f.fromDate, *f.toDate};
        ask.thresholds = selection.thresholds;
        ask.today = selection.today;
        ask.dueDays = selection.dueDays;
        archive::StatisticsFilter beforeFilter = selection.filter;
        if (const auto before = ask.period ? statistics::PeriodBefore(*ask.period) : std::nullopt) {
            beforeFilter.records.fromDate = before->first;
            beforeFilter.records.toDate = before->last;
        }
        const archive::SelectedRecords beforeRecords(*source, beforeFilter);
        auto count = [&] {
            statistics::CountStatus s =
                statistics::CountPage(records, selection.thresholds, selection.modes, page, [&](int part) {
                    if (!current()) return false;
                    Deliver(generation, part, page, std::nullopt, {}, false);
                    return true;
                });
            if (!s.Ok() || !current() || !page.ready[StatisticsPage::All]) return s;
            statistics::Glance glance;
            s = statistics::CountGlance(records, &beforeRecords, ask, glance, &page.all);
            if (s.Ok() && current()) Deliver(generation, kGlancePart, page, std::move(glance), {}, true);
            return s;
        };
        statistics::CountStatus status = count();
        if (!status.Ok() && interrupted && current()) {
            // A server's cancel meant for the previous selection may arrive
            // after its query ended and stop this one: once more.
            status = count();
        }
        // A count stopped for a newer selection failed for nothing.
        if (!status.Ok() && current()) Deliver(generation, -1, page, std::nullopt, status.message, true);
    }
    std::lock_guard lock(m_mutex);
    m_source = nullptr;
}

}  // namespace quillet

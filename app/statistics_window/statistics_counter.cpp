#include "app/statistics_window/statistics_counter.h"

#include <QMetaObject>

#include <chrono>
#include <utility>

namespace quillet {

StatisticsCounter::StatisticsCounter(archive::TallySourceFactory factory, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)) {
    m_thread = std::thread([this] { Work(); });
}

StatisticsCounter::~StatisticsCounter() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        ++m_generation;
        if (m_source) m_source->Interrupt();
    }
    m_wake.notify_all();
    m_thread.join();
}

void StatisticsCounter::Count(StatisticsSelection selection) {
    m_page = {};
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

void StatisticsCounter::Deliver(unsigned generation, int part, StatisticsPage page, bool last) {
    // Runs on the counter's own thread (the UI's), queued.
    QMetaObject::invokeMethod(this, [this, generation, part, page = std::move(page), last]() mutable {
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation) return;  // a newer selection is being counted
        }
        m_page = std::move(page);
        if (last) m_counting = false;
        if (!m_page.error.empty()) emit failed(QString::fromStdString(m_page.error));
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
        StatisticsPage page;
        page.thresholds = selection.thresholds;
        if (!source) {
            page.error = openError;
            Deliver(generation, -1, std::move(page), true);
            std::lock_guard lock(m_mutex);
            openError.clear();
            continue;  // tried again with the next selection
        }
        auto current = [&] {
            std::lock_guard lock(m_mutex);
            return generation == m_generation && !m_stop;
        };
        using Clock = std::chrono::steady_clock;
        auto step = [&](int part, auto count) {
            if (!current()) return false;
            const auto began = Clock::now();
            archive::ArchiveStatus s = count();
            if (!s.Ok() && interrupted && current()) {
                // A server's cancel meant for the previous selection may
                // arrive after its query ended and stop this one: once more.
                interrupted = false;
                s = count();
            }
            page.ms[static_cast<std::size_t>(part)] =
                std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            if (!current()) return false;  // stopped for a newer selection: its failure means nothing
            if (!s.Ok()) {
                page.error = s.message;
                Deliver(generation, part, page, true);
                return false;
            }
            page.ready[static_cast<std::size_t>(part)] = true;
            Deliver(generation, part, page, part == StatisticsPage::Hours);
            return true;
        };
        archive::TallySource& src = *source;
        const auto& f = selection.filter;
        const auto& t = selection.thresholds;
        const auto& m = selection.modes;
        using P = StatisticsPage;
        using archive::Grouping;
        step(P::All, [&] { return archive::CountAll(src, f, t, page.all); }) &&
            step(P::Period, [&] { return archive::CountByPeriod(src, f, t, m, page.period, page.periods); }) &&
            step(P::Instruments,
                 [&] { return archive::CountByGroup(src, f, Grouping::Instrument, t, m, page.instruments); }) &&
            step(P::Officers, [&] { return archive::CountByGroup(src, f, Grouping::Officer, t, m, page.officers); }) &&
            step(P::Departments,
                 [&] { return archive::CountByGroup(src, f, Grouping::Department, t, m, page.departments); }) &&
            step(P::Readings, [&] { return archive::CountReadings(src, f, page.readings); }) &&
            step(P::Hours, [&] { return archive::CountHourByWeekday(src, f, page.hours); });
    }
    std::lock_guard lock(m_mutex);
    m_source = nullptr;
}

}  // namespace quillet

// OrderedLeafHashes (log_impl.h): the record leaves of a walk over the
// whole log hashed on several threads, handed on in log order.
//
// Two batches take turns: while one is hashed the caller fills the other.
// A full batch waits for the one before it to be handed on, then is split
// into as many parts as there are threads (started with the first batch,
// kept to the end), each thread hashing its own part. The leaves are independent of each other (a leaf is its own fields
// and salts), so the order they are hashed in does not matter; the order
// they are handed on in is the log's.
#include "archive/log_impl.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace quillet::archive {
namespace {

// At most this many hashing threads: past it the caller's reading of the
// rows is what the walk waits for.
constexpr unsigned kMaxThreads = 4;

}  // namespace

OrderedLeafHashes::OrderedLeafHashes(const LeafMaker& maker, std::function<void(const crypto::Sha256Digest&)> take)
    : m_maker(maker), m_take(std::move(take)),
      m_wanted(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads)) {
    for (Batch& b : m_batches) b.leaves.resize(kLeafBatch);
}

OrderedLeafHashes::~OrderedLeafHashes() {
    // Nothing more is handed on: the round under way is let finish (its
    // threads read the batch), then the threads end.
    {
        std::unique_lock lock(m_mutex);
        m_roundDone.wait(lock, [this] { return m_working == 0; });
        m_stop = true;
    }
    m_roundStarted.notify_all();
    for (std::thread& t : m_threads) t.join();
}

OrderedLeafHashes::Leaf& OrderedLeafHashes::Next() {
    Batch* b = &m_batches[m_filling];
    if (b->used == kLeafBatch) {
        Batch& other = m_batches[1 - m_filling];
        HandOn(other);
        Launch(*b);
        m_filling = 1 - m_filling;
        b = &other;
    }
    ++m_given;
    return b->leaves[b->used++];
}

void OrderedLeafHashes::Record(std::int64_t id, std::span<const std::uint8_t, FRAME_SIZE> frame,
                               std::string_view archivedAt, std::int64_t downloadId, std::int64_t place) {
    Leaf& leaf = Next();
    leaf.record = true;
    leaf.id = id;
    std::copy(frame.begin(), frame.end(), leaf.frame.begin());
    leaf.archivedAt.assign(archivedAt);
    leaf.downloadId = downloadId;
    leaf.place = place;
}

void OrderedLeafHashes::Hashed(const crypto::Sha256Digest& hash) {
    Leaf& leaf = Next();
    leaf.record = false;
    leaf.hash = hash;
}

void OrderedLeafHashes::HashRange(const LeafMaker& maker, Batch& batch, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        Leaf& l = batch.leaves[i];
        if (l.record) l.hash = maker.RecordHash(l.id, l.frame, l.archivedAt, l.downloadId, l.place);
    }
}

bool OrderedLeafHashes::StartThreads() {
    if (!m_threads.empty()) return true;
    if (m_wanted < 2) return false;
    try {
        for (unsigned k = 0; k < m_wanted; ++k) m_threads.emplace_back([this, k] { Work(k); });
    } catch (const std::system_error&) {
        // Fewer threads than wanted: those there are share the work.
    }
    return !m_threads.empty();
}

void OrderedLeafHashes::Work(unsigned part) {
    std::uint64_t seen = 0;
    for (;;) {
        Batch* batch = nullptr;
        std::size_t parts = 0;
        {
            std::unique_lock lock(m_mutex);
            m_roundStarted.wait(lock, [&] { return m_stop || m_rounds != seen; });
            if (m_stop) return;
            seen = m_rounds;
            batch = m_round;
            parts = m_threads.size();
        }
        const std::size_t share = (batch->used + parts - 1) / parts;
        const std::size_t from = std::min(batch->used, part * share);
        HashRange(m_maker, *batch, from, std::min(batch->used, from + share));
        std::lock_guard lock(m_mutex);
        if (--m_working == 0) m_roundDone.notify_all();
    }
}

void OrderedLeafHashes::Launch(Batch& batch) {
    if (!StartThreads()) {
        HashRange(m_maker, batch, 0, batch.used);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_round = &batch;
        ++m_rounds;
        m_working = static_cast<unsigned>(m_threads.size());
    }
    batch.hashing = true;
    m_roundStarted.notify_all();
}

void OrderedLeafHashes::HandOn(Batch& batch) {
    if (batch.hashing) {
        std::unique_lock lock(m_mutex);
        m_roundDone.wait(lock, [this] { return m_working == 0; });
        batch.hashing = false;
    }
    for (std::size_t i = 0; i < batch.used; ++i) m_take(batch.leaves[i].hash);
    batch.used = 0;
}

void OrderedLeafHashes::Flush() {
    // The older batch first: it is the one being hashed.
    Batch& hashing = m_batches[1 - m_filling];
    Batch& filling = m_batches[m_filling];
    HandOn(hashing);
    Launch(filling);
    HandOn(filling);
    m_filling = 0;
}

}  // namespace quillet::archive

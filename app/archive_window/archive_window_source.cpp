// The archive window's switch between this desk's archive and the central
// one (see archive_window.h): a new table model over the other source, the
// filters and the sort kept, and the central connection for this thread
// made in the background.
#include "app/archive_window/archive_window.h"

#include <QHeaderView>
#include <QTableView>

#include <memory>

namespace quillet {

void ArchiveWindow::ShowCentral(bool central) {
    if (central == m_showingCentral || (central && !m_central)) return;
    // A check of the other archive says nothing about this one.
    if (VerifyRunning()) {
        m_verifyJob->Cancel();
        m_verifyJob->Wait();
    }
    m_lastVerify.reset();
    m_showingCentral = central;
    m_filters->ShowSource(central);
    m_filters->AllowNotCovered(!central);  // a central archive keeps no ledgers
    m_filters->AllowQa(!central);

    archive::ArchiveStatus status;
    m_factory = central ? m_central->factory : archive::LocalPageSourceFactory(m_file, m_localMode);
    ++m_openGeneration;  // a central connection still being made is not wanted any more
    m_uiSource.reset();
    if (!central) m_uiSource = m_factory(status);

    // A new model over the other source; the table keeps its sort.
    ArchiveTableModel* old = m_model;
    QItemSelectionModel* oldSelection = m_table->selectionModel();
    m_model = new ArchiveTableModel(m_factory, this);
    m_table->setModel(m_model);
    delete oldSelection;
    delete old;
    ConnectModel();
    QHeaderView* header = m_table->horizontalHeader();
    if (header->sortIndicatorSection() >= 0 && header->sortIndicatorSection() < kArchiveColumns)
        m_model->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    Relabel();
    ApplyFilterNow();
    if (central) {
        OpenCentralUiSource();
    } else if (!m_uiSource) {
        m_message = QString::fromStdString(status.message);
        UpdateStatus();
    }
    UpdateButtons();
    // This desk's chain is quick to check again; the central check is asked for.
    if (!central && m_options.verifyOnOpen && m_uiSource) OnVerify();
}

// The central archive is a server that may take up to its connection
// time-out to answer: its connection for this thread's reads and details is
// made on a thread of its own, and the buttons that need it wait for it.
void ArchiveWindow::OpenCentralUiSource() {
    const unsigned generation = m_openGeneration;
    m_openThreads.emplace_back([this, generation, factory = m_factory] {
        auto status = std::make_shared<archive::ArchiveStatus>();
        auto source = std::make_shared<std::unique_ptr<archive::RecordPageSource>>(factory(*status));
        QMetaObject::invokeMethod(this, [this, generation, source, status] {
            if (generation != m_openGeneration) return;  // switched again meanwhile
            m_uiSource = std::move(*source);
            if (!m_uiSource) {
                m_message = QString::fromStdString(status->message);
                UpdateStatus();
            }
            UpdateButtons();
        }, Qt::QueuedConnection);
    });
}

}  // namespace quillet

#include "app/common/job_progress.h"

#include "app/common/ui_text.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quillet {
namespace {

constexpr int kSteps = 1000;      // the bar's range
constexpr int kUpdateMs = 50;     // how often a shown box asks how far the job is
const char* const kResultName = "jobResult";

}  // namespace

double JobFraction(std::int64_t done, std::int64_t total) {
    if (total <= 0) return -1;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

JobProgress::JobProgress(QWidget* window, QString objectName)
    : QObject(window), m_window(window), m_objectName(std::move(objectName)) {
    m_delay = new QTimer(this);
    m_delay->setSingleShot(true);
    m_delay->setInterval(kProgressAfterMs);
    connect(m_delay, &QTimer::timeout, this, &JobProgress::Show);
    m_update = new QTimer(this);
    m_update->setInterval(kUpdateMs);
    connect(m_update, &QTimer::timeout, this, &JobProgress::Update);
}

JobProgress::~JobProgress() { End(); }

void JobProgress::Begin(const QString& label, std::function<double()> fraction, std::function<void()> cancel) {
    End();
    m_label = label;
    m_fraction = std::move(fraction);
    m_cancel = std::move(cancel);
    m_running = true;
    m_delay->start();
}

void JobProgress::Show() {
    if (!m_running || m_box) return;
    // Made only now, and shown by this call alone: a QProgressDialog left to
    // its own minimum duration shows itself from a timer of its own, also
    // after the job has ended.
    auto* box = new QProgressDialog(m_window);
    box->setObjectName(m_objectName);
    box->setAccessibleName(m_label);
    box->setWindowModality(Qt::NonModal);
    box->setWindowTitle(m_window ? m_window->windowTitle() : QString());
    box->setLabelText(m_label);
    box->setCancelButtonText(UiText(u"AW_CANCEL"));
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setMinimumDuration(0);
    box->setRange(0, kSteps);
    connect(box, &QProgressDialog::canceled, this, [this] {
        if (m_running && m_cancel) m_cancel();
    });
    m_box = box;
    Update();
    box->show();
    m_update->start();
}

void JobProgress::Update() {
    if (!m_box) return;
    const double f = m_fraction ? m_fraction() : -1;
    if (f < 0) {
        m_box->setRange(0, 0);  // busy: the total is not known yet
    } else {
        if (m_box->maximum() != kSteps) m_box->setRange(0, kSteps);
        m_box->setValue(static_cast<int>(std::lround(f * kSteps)));
    }
}

void JobProgress::End() {
    m_running = false;
    m_delay->stop();
    m_update->stop();
    m_fraction = nullptr;
    m_cancel = nullptr;
    if (QProgressDialog* box = m_box.data()) {
        m_box.clear();
        box->disconnect(this);
        box->reset();  // stops the dialog's own timer that would show it again
        box->hide();
        box->deleteLater();
    }
}

QMessageBox* ShowJobResult(QWidget* window, const QString& title, const QString& text, bool failure) {
    if (!window || !window->isVisible()) return nullptr;
    // One result at a time: the newest says what the window last did.
    for (QMessageBox* old : window->findChildren<QMessageBox*>(QLatin1String(kResultName), Qt::FindDirectChildrenOnly)) {
        old->setObjectName(QString());
        old->close();
    }
    auto* box = new QMessageBox(failure ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::Ok, window);
    box->setObjectName(QLatin1String(kResultName));
    box->setAccessibleName(title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setEscapeButton(QMessageBox::Ok);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

}  // namespace quillet

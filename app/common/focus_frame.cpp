/*
 * Shows a frame around a control while it has focus from the keyboard. FrameKeyboardFocus gives
 * each suitable control one FocusRing, an event filter that is the control's child and so goes
 * with it. The ring makes its frame when first needed, then attaches and detaches it as focus
 * comes and goes.
 */
#include "app/common/focus_frame.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QEvent>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

namespace quillet {
namespace {

class FocusRing : public QObject {
public:
    explicit FocusRing(QWidget* control) : QObject(control), m_control(control) {
        control->setProperty(kRinged, true);
        control->installEventFilter(this);
    }
    static constexpr const char* kRinged = "quilletFocusRing";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_control) return false;
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // A mouse click, or focus returning with the window, draws no ring.
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
                if (!m_frame) m_frame = new QFocusFrame(m_control->parentWidget());
                m_frame->setWidget(m_control);
                m_frame->show();
            }
        } else if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide) {
            // There is no frame yet if focus only ever came by other means.
            if (m_frame) {
                m_frame->setWidget(nullptr);
                m_frame->hide();
            }
        }
        // False lets the control handle the event as usual.
        return false;
    }

private:
    QWidget* m_control;
    QPointer<QFocusFrame> m_frame;  // made on the first keyboard focus; its parent owns it
};

}  // namespace

void FrameKeyboardFocus(QWidget* window) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Child dialogs are found too, but have a window() of their own; the property keeps a
        // second call from adding another filter.
        if (w->window() != window || w->property(FocusRing::kRinged).toBool()) continue;
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QTextEdit*>(w))
            new FocusRing(w);
    }
}

}  // namespace quillet

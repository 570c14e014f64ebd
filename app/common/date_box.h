// date_box.h - a box for one calendar day, typed as yyyy-mm-dd or picked
// from a calendar, for the filters of the archive and Statistics windows.
//
// QDateEdit edits a date a section at a time and mends what it cannot hold:
// 31 typed into February's day becomes 03, a month changed under the 31st
// becomes the month's last day, and a whole date typed over the selected
// text is refused key by key. A person who types a date expects to see it
// taken as typed or told why not. So the text here is a plain line: a whole
// date may be typed or pasted over anything, and only a real day counts
// (calendar.h: the years 1900 to 9999, as everywhere else).
// While the text is not one (31 February, half a date), the box shows it in
// red with the reason as its tooltip, HasDate() is false and date() stays
// the last real day: the window does not filter by a day nobody typed.
// Up and Down step a day; the button at the end opens a calendar.
//
// Changes are told by QLineEdit::textChanged; date() and HasDate() read it.
#pragma once

#include "app/common/text_colours.h"
#include "app/common/ui_text.h"
#include "calendar/calendar.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDate>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyle>

namespace quillet {

class DateBox : public QLineEdit {
public:
    DateBox(const QDate& date, QWidget* parent) : QLineEdit(parent), m_date(date) {
        // Digits and dashes only, so that a stray letter is refused at once;
        // whether they make a day is said after each change.
        setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9-]{0,10}")), this));
        m_calendarButton = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
        m_calendarButton->setObjectName(QStringLiteral("calendarButton"));
        connect(m_calendarButton, &QAction::triggered, this, [this] { OpenCalendar(); });
        connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { Read(text); });
        setDate(date);
        Relabel();
    }

    // The calendar button's name and tooltip, in the language in force (the
    // box itself is named by its label, or by its owner where a check box
    // stands beside it instead).
    void Relabel() {
        m_calendarButton->setText(UiText(u"AX_CALENDAR"));
        m_calendarButton->setToolTip(UiText(u"AX_CALENDAR"));
    }

    // The last real day typed, picked or set.
    QDate date() const { return m_date; }
    void setDate(const QDate& date) {
        if (!date.isValid()) return;
        setText(Text(date));
        Read(text());  // also while the box's signals are blocked
    }
    // False while the text is not a real day (see the top).
    bool HasDate() const { return m_hasDate; }
    // Why the text is not a day, in the language in force; empty when it is.
    QString Fault() const { return m_hasDate ? QString() : UiText(u"AW_NOT_A_DAY").arg(text()); }
    // The calendar the button opened, while it is open.
    QCalendarWidget* Calendar() const { return m_calendar; }
    void OpenCalendar() {
        if (m_calendar) return;
        m_calendar = new QCalendarWidget(this);
        m_calendar->setWindowFlags(Qt::Popup);
        m_calendar->setAttribute(Qt::WA_DeleteOnClose);
        m_calendar->setSelectedDate(m_date);
        auto pick = [this](QDate day) {
            setDate(day);
            m_calendar->close();
        };
        connect(m_calendar, &QCalendarWidget::clicked, this, pick);
        connect(m_calendar, &QCalendarWidget::activated, this, pick);
        connect(m_calendar, &QObject::destroyed, this, [this] { m_calendar = nullptr; });
        m_calendar->move(mapToGlobal(rect().bottomLeft()));
        m_calendar->show();
    }

    // Room for a whole date and the calendar's button.
    QSize minimumSizeHint() const override {
        const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        const int button = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) + 8;
        return {fontMetrics().horizontalAdvance(QStringLiteral("8888-88-88")) + 2 * fontMetrics().averageCharWidth() +
                    frame + button,
                QLineEdit::minimumSizeHint().height()};
    }
    QSize sizeHint() const override { return {minimumSizeHint().width(), QLineEdit::sizeHint().height()}; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int step = event->key() == Qt::Key_Up ? 1 : event->key() == Qt::Key_Down ? -1 : 0;
        if (step == 0) return QLineEdit::keyPressEvent(event);
        setDate(m_date.addDays(step));
        event->accept();
    }

private:
    static QString Text(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

    void Read(const QString& text) {  // on every change of the text
        // A day as the calendar reads one (calendar.h), in its years.
        const std::optional<std::int32_t> key = calendar::ParseIsoDay(text.toStdString());
        const QDate day = key ? QDate(*key / 10000, *key / 100 % 100, *key % 100) : QDate();
        m_hasDate = day.isValid();
        if (m_hasDate) m_date = day;
        // Red while it is not a day; otherwise the window's own colours.
        QPalette colours;
        if (!m_hasDate) colours.setColor(QPalette::Text, kFaultTextColour);
        setPalette(colours);
        setToolTip(Fault());
    }

    QDate m_date;
    bool m_hasDate = true;
    QAction* m_calendarButton = nullptr;
    QCalendarWidget* m_calendar = nullptr;
};

}  // namespace quillet

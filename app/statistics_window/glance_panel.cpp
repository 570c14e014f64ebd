/*
 * Turns a statistics::Glance into rows of text and shows them in a table below a title and four
 * quick-period buttons. GlanceTableOf builds titles and rows without touching a widget. Show and
 * Clear store what to display in m_glance and m_shown, then call Fill, which rebuilds the whole
 * table from those two. The constructor leaves title and buttons without text, so Relabel has to
 * run once before the panel is seen and again when the language changes. A button's click only
 * emits quickPeriodChosen; new figures arrive through a later Show.
 */
#include "app/statistics_window/glance_panel.h"

#include "app/common/ui_text.h"
#include "app/statistics_window/panel_parts.h"
#include "calendar/calendar.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillet {
namespace {

using statistics::QuickPeriod;

// A table as tall as its titles and rows, so that no figure is ever
// scrolled out of sight: its height is asked for when the page is laid
// out, when the style's row heights are known.
class WholeTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    // The height adds up the titles, every row and the frame above and below: titles of 24, ten
    // rows of 22 and a frame of 1 give 24 + 220 + 2 = 246.
    QSize sizeHint() const override {
        return {QTableWidget::sizeHint().width(), horizontalHeader()->sizeHint().height() +
                                                      verticalHeader()->length() + 2 * frameWidth()};
    }
    // The same height as a minimum keeps a layout from squeezing the table, whose scroll bars are
    // off.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Index k means the same button in these three arrays and in m_quick. QuickButton casts the enum
// value to that index, so the order here must follow the enumerators' values.
constexpr QuickPeriod kQuickPeriods[] = {QuickPeriod::ThisMonth, QuickPeriod::LastMonth, QuickPeriod::ThisYear,
                                         QuickPeriod::LastYear};
constexpr const char16_t* kQuickKeys[] = {u"ST_THIS_MONTH", u"ST_LAST_MONTH", u"ST_THIS_YEAR", u"ST_LAST_YEAR"};
constexpr const char* kQuickNames[] = {"thisMonth", "lastMonth", "thisYear", "lastYear"};

QString DayText(std::int32_t day) { return QString::fromStdString(calendar::IsoDayText(day)); }

// An unknown figure reads as a dash, a counted zero as "0".
QString Figure(const std::optional<std::int64_t>& n) { return n ? QString::number(*n) : QStringLiteral("\u2013"); }

QString Change(const std::optional<std::int64_t>& now, const std::optional<std::int64_t>& before) {
    return ToQString(statistics::ChangeText(now, before));
}

// The figures a person may want explained.
QString HintOf(std::u16string_view key) {
    if (key == u"ST_GLANCE_DUE") return UiText(u"ST_GLANCE_DUE_HINT");
    if (key == u"ST_GLANCE_MISSING") return UiText(u"ST_GLANCE_MISSING_HINT");
    return {};
}

}  // namespace

QString PeriodText(const std::optional<statistics::Period>& period) {
    if (!period) return UiText(u"ST_GLANCE_ALL_DATES");
    return UiText(u"ST_GLANCE_PERIOD").arg(DayText(period->first), DayText(period->last));
}

// The titles and each row grow from two columns to four on the same condition, glance.before, so a
// row never has more cells than there are titles.
GlanceTable GlanceTableOf(const statistics::Glance& glance) {
    GlanceTable table;
    table.titles << UiText(u"ST_GLANCE_FIGURE") << PeriodText(glance.period);
    const bool before = glance.before.has_value();
    if (before) table.titles << PeriodText(glance.before) << UiText(u"ST_GLANCE_CHANGE");
    for (const statistics::GlanceLine& line : statistics::GlanceLines(glance)) {
        QString name = UiText(line.key);
        // Qt prints a warning when arg() finds no place marker, so only a line that brings an
        // argument goes through it.
        if (!line.argument.empty()) name = name.arg(ToQString(line.argument));
        QStringList row = {name, Figure(line.now)};
        if (before) row << Figure(line.before) << Change(line.now, line.before);
        table.rows.push_back(row);
    }
    return table;
}

GlancePanel::GlancePanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("glancePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* head = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("glanceTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    head->addWidget(m_title, 1);
    for (std::size_t k = 0; k < m_quick.size(); ++k) {
        m_quick[k] = new QPushButton(this);
        m_quick[k]->setObjectName(QString::fromLatin1(kQuickNames[k]));
        head->addWidget(m_quick[k]);
        // k is captured by value, because the loop is long over when a click arrives.
        connect(m_quick[k], &QPushButton::clicked, this, [this, k] { emit quickPeriodChosen(kQuickPeriods[k]); });
    }
    layout->addLayout(head);
    m_table = new WholeTable(this);
    m_table->setObjectName(QStringLiteral("glanceTable"));
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setTabKeyNavigation(false);  // Tab goes on to the charts; the arrows move between cells
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(m_table);
    // Comes last because Fill needs m_table to exist.
    Clear({});
}

void GlancePanel::Show(const statistics::Glance& glance) {
    m_glance = glance;
    m_shown = true;
    Fill();
}

// The old figures are dropped, not just hidden, so a Relabel while counting cannot bring them
// back.
void GlancePanel::Clear(const std::vector<statistics::Threshold>& thresholds) {
    m_shown = false;
    m_glance = {};
    m_glance.thresholds = thresholds;
    Fill();
}

// m_glance and m_shown stay as they are, so Fill renames the rows and keeps the figures.
void GlancePanel::Relabel() {
    m_title->setText(UiText(u"ST_GLANCE"));
    for (std::size_t k = 0; k < m_quick.size(); ++k) {
        m_quick[k]->setText(UiText(kQuickKeys[k]));
        m_quick[k]->setAccessibleName(UiText(kQuickKeys[k]));
    }
    m_table->setAccessibleName(UiText(u"ST_GLANCE"));
    Fill();
}

void GlancePanel::Fill() {
    // Until the figures are in, the rows' names alone.
    const statistics::Glance& shown = m_glance;
    const GlanceTable table = GlanceTableOf(shown);
    SetTable(m_table, table.titles);
    for (const QStringList& row : table.rows) {
        const int r = AddRow(m_table);
        for (int c = 0; c < row.size(); ++c) {
            // While counting, the cells are blank and not dashes, since a dash says that the
            // figure is unknown.
            QTableWidgetItem* item = c == 0 ? TextItem(row[c]) : TextItem(m_shown ? row[c] : QString());
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(r, c, item);
        }
    }
    // The hints, by the figure each row shows.
    const std::vector<statistics::GlanceLine> lines = statistics::GlanceLines(shown);
    // GlanceTableOf made one row per line from this same glance, so row r belongs to lines[r], and
    // its first cell was set above.
    for (std::size_t r = 0; r < lines.size(); ++r)
        if (const QString hint = HintOf(lines[r].key); !hint.isEmpty())
            m_table->item(static_cast<int>(r), 0)->setToolTip(hint);
    m_table->resizeColumnsToContents();
    m_table->resizeRowsToContents();
    // Has to follow the resizing: it makes the layout ask for sizeHint again, which adds up the
    // new row heights.
    m_table->updateGeometry();
}

}  // namespace quillet

#include "app/statistics_window/panel_parts.h"

#include "calendar/calendar.h"

#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QTableWidget>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace quillet {
namespace {

QTableWidgetItem* NumberItem(double value, const QString& text) {
    QTableWidgetItem* item = TextItem(text);
    item->setData(kNumberRole, value);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

}  // namespace

QTableWidgetItem* PeriodItem(const QString& name) {
    QTableWidgetItem* item = TextItem(name);
    const std::string text = name.toStdString();
    std::optional<std::int32_t> day = calendar::ParseIsoDay(text);
    CellFormat format = CellFormat::Date;
    if (!day && text.size() == 7) {
        day = calendar::ParseIsoDay(text + "-01");
        format = CellFormat::Month;
    }
    if (day) {
        item->setData(kNumberRole, static_cast<double>(calendar::SpreadsheetDay(*day)));
        item->setData(kFormatRole, static_cast<int>(format));
    }
    return item;
}

QTableWidgetItem* TextItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QTableWidgetItem* CountItem(std::int64_t n) { return NumberItem(static_cast<double>(n), QString::number(n)); }

QTableWidgetItem* ShareItem(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return TextItem(QString());
    const double percent = std::round(1000.0 * static_cast<double>(part) / static_cast<double>(whole)) / 10.0;
    return NumberItem(percent, QString::number(percent, 'f', 1) + QStringLiteral(" %"));
}

void SetTable(QTableWidget* table, const QStringList& titles) {
    table->clear();
    table->setColumnCount(static_cast<int>(titles.size()));
    table->setHorizontalHeaderLabels(titles);
    table->setRowCount(0);
}

int AddRow(QTableWidget* table) {
    const int row = table->rowCount();
    table->insertRow(row);
    return row;
}

archive::StatisticsTable TableContents(const QTableWidget& table, std::u16string name) {
    archive::StatisticsTable out;
    out.name = std::move(name);
    for (int c = 0; c < table.columnCount(); ++c) {
        const QTableWidgetItem* head = table.horizontalHeaderItem(c);
        out.titles.push_back(head ? head->text().toStdU16String() : std::u16string());
    }
    for (int r = 0; r < table.rowCount(); ++r) {
        std::vector<archive::TableCell> row;
        for (int c = 0; c < table.columnCount(); ++c) {
            const QTableWidgetItem* item = table.item(r, c);
            archive::TableCell cell;
            if (item) {
                cell.text = item->text().toStdU16String();
                const QVariant number = item->data(kNumberRole);
                if (number.isValid()) cell.number = number.toDouble();
                const QVariant format = item->data(kFormatRole);
                if (format.isValid()) cell.format = static_cast<CellFormat>(format.toInt());
            }
            row.push_back(std::move(cell));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

QString ValueText(double value) {
    QString text = QString::number(value, 'f', 4);
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text;
}

QChart* NewChart(QChartView* view) {
    auto* chart = new QChart;
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setAnimationOptions(QChart::NoAnimation);
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
    return chart;
}

QValueAxis* CountAxis(double most) {
    auto* axis = new QValueAxis;
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setRange(0, std::max(1.0, most));
    axis->applyNiceNumbers();
    return axis;
}

QBarCategoryAxis* CategoryAxis(const QStringList& categories) {
    auto* axis = new QBarCategoryAxis;
    axis->append(categories);
    if (categories.size() > 6) axis->setLabelsAngle(-90);
    return axis;
}

}  // namespace quillet

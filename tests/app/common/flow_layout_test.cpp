// The wrapping row: its items keep their order and preferred widths, a new
// line starts only where the next item would pass the edge, a label stays
// on the line of the box it names, what a line leaves over goes to the
// item that grows, and the height it asks for is the height it takes.
#include "app/common/flow_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <vector>

using namespace quillet;

class FlowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void wrapsAtTheEdgeOnlyAndKeepsPairsTogether_data();
    void wrapsAtTheEdgeOnlyAndKeepsPairsTogether();
    void theGrowingItemTakesWhatItsLineLeaves();
};

namespace {

// Three fixed 100-pixel buttons, a label of 60 beside a box of 100, all 30
// high, gaps of 10, no margins: the row is 100+10+100+10+100+10+(60+10+100) = 500 wide.
struct Row {
    QWidget window;
    FlowLayout* flow = new FlowLayout(&window);
    std::vector<QPushButton*> buttons;
    QLabel* label = new QLabel(QStringLiteral("Name"), &window);
    QLineEdit* box = new QLineEdit(&window);
    explicit Row(bool growingBox) {
        flow->setContentsMargins(0, 0, 0, 0);
        flow->setSpacing(10);
        for (int i = 0; i < 3; ++i) {
            auto* b = new QPushButton(QString::number(i), &window);
            b->setFixedSize(100, 30);
            buttons.push_back(b);
            flow->addWidget(b);
        }
        label->setFixedSize(60, 30);
        box->setMinimumSize(100, 30);
        box->setMaximumHeight(30);
        box->setSizePolicy(growingBox ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
        if (!growingBox) box->setFixedWidth(100);
        auto* pair = new QHBoxLayout;
        pair->setSpacing(10);
        pair->addWidget(label);
        pair->addWidget(box);
        flow->AddLayout(pair);
    }
    void LayOut(int width) {
        const int height = flow->heightForWidth(width);
        flow->setGeometry(QRect(0, 0, width, height));
    }
};

}  // namespace

void FlowLayoutTest::wrapsAtTheEdgeOnlyAndKeepsPairsTogether_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("lines");  // the line of each button, then of the pair
    QTest::newRow("all on one line, exactly") << 500 << QList<int>{0, 0, 0, 0};
    QTest::newRow("one pixel short: the pair moves down whole") << 499 << QList<int>{0, 0, 0, 1};
    QTest::newRow("two buttons a line") << 250 << QList<int>{0, 0, 1, 2};
    QTest::newRow("as narrow as the pair: one a line") << 170 << QList<int>{0, 1, 2, 3};
}

void FlowLayoutTest::wrapsAtTheEdgeOnlyAndKeepsPairsTogether() {
    QFETCH(int, width);
    QFETCH(QList<int>, lines);
    Row row(false);
    row.LayOut(width);
    // Every item 30 high: each line 30 high, 10 apart.
    auto lineOf = [](const QWidget* w) { return w->geometry().center().y() / 40; };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(lineOf(row.buttons[i]), lines[i]);
        QCOMPARE(row.buttons[i]->width(), 100);
    }
    QCOMPARE(lineOf(row.label), lines[3]);
    QCOMPARE(lineOf(row.box), lines[3]);
    QVERIFY(row.label->geometry().right() < row.box->geometry().left());
    // Left to right within a line, in the order added.
    for (int i = 1; i < 3; ++i)
        if (lines[i] == lines[i - 1]) QCOMPARE(row.buttons[i]->x(), row.buttons[i - 1]->geometry().right() + 1 + 10);
    // The height asked for holds every line, and no more.
    QCOMPARE(row.flow->heightForWidth(width), (lines.back() + 1) * 30 + lines.back() * 10);
}

void FlowLayoutTest::theGrowingItemTakesWhatItsLineLeaves() {
    Row row(true);
    row.LayOut(800);
    QCOMPARE(row.box->geometry().right(), 799);  // the 300 the line leaves, all to the box
    QCOMPARE(row.buttons[2]->width(), 100);      // fixed ones keep their width
    row.LayOut(300);  // the pair last on a lower line: the box takes the rest of it
    QVERIFY(row.box->y() > row.buttons[0]->y());
    QCOMPARE(row.box->geometry().right(), 299);
    QCOMPARE(row.buttons[0]->width(), 100);
    // Never laid narrower than the widest item's minimum.
    QCOMPARE(row.flow->minimumSize().width(), 170);
}

QTEST_MAIN(FlowLayoutTest)
#include "flow_layout_test.moc"

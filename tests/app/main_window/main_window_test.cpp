// The main window without an instrument: its controls, fonts, tab order,
// resizing, keyboard, language menu, relabelling and status label.
#include "app/main_window/main_dialog_template.h"
#include "app/main_window/multiline_button.h"
#include "app/main_window/main_dialog.h"
#include "app/main_window/record_list_model.h"
#include "app/main_window/record_list_view.h"
#include "app/main_window/status_label.h"
#include "app/main_window/window_fonts.h"
#include "tests/app/app_fixture.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quillet;
using quillet::test::ProgramFolder;

namespace {

// The one port offered does not exist, so the connect attempt made while the window is built
// fails. Tests using these options start from a closed port and a status text that reports the
// failure.
DialogOptions NoInstrument() {
    DialogOptions options;
    options.portOverrides = {quillet::test::kNoSuchPort};
    options.startTimer = false;
    return options;
}

// Turns a template rectangle from dialog units into pixels with MapDialogUnits, so expected
// geometry can be written in the template's own units. The window's overall size, by contrast, is
// checked against the plain numbers 782 x 524.
QRect PixelsOf(const DluRect& dlu) {
    const PixelRect px = MapDialogUnits(dlu);
    return QRect(px.x, px.y, px.width, px.height);
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for its namesake. Tests that build the whole window choose the language file first, because
// captions, headers and status text are already in place when the constructor returns.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void controlsFollowTheTemplate_data();
    void controlsFollowTheTemplate();
    void fontsMatchTheirCellHeightAndWidth_data();
    void fontsMatchTheirCellHeightAndWidth();
    void controlsWearTheirFonts();
    void tabOrderIsTemplateOrder();
    void resizingMovesAndStretchesByAnchors();
    void windowCannotShrinkBelowItsInitialSize();
    void escapeClosesTheWindow();
    void enterClosesUnlessAButtonHasTheFocus();
    void buttonsTakeAltAndALetterOfTheirStoredTexts();
    void languageMenuOffersThreeFixedItems();
    void languageButtonOpensTheMenuUnderItself();
    void relabelsFromLowerCaseSectionAndKeys();
    void emptyLanguageFileKeepsTemplateTexts();
    void failedConnectShowsDarkRedStatus();
    void statusLabelDrawsWrappedColouredTextOnly();
    void longButtonTextWrapsInsideTheButton();
};

// Makes one row per template control, so a control added to kMainDialogControls is tested without
// touching this code.
void MainWindowTest::controlsFollowTheTemplate_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tabStop");
    for (const ControlTemplate& c : kMainDialogControls) {
        // The names are written as className() reports them, namespace included. A kind not named
        // here falls through to the button, so a new kind of control needs its own branch.
        const char* cls = c.kind == ControlKind::GroupBox      ? "QGroupBox"
                          : c.kind == ControlKind::StatusLabel ? "quillet::CTovirStatic"
                          : c.kind == ControlKind::RecordList  ? "quillet::RecordListView"
                                                               : "quillet::MultiLineButton";
        // The row is named after the numeric id, so a failure report tells which control it was.
        QTest::addRow("%d", c.id) << c.id << QString::fromLatin1(cls)
                                  << QString::fromStdU16String(std::u16string(c.text))
                                  << c.tabStop;
    }
}

// Runs once per row, with a fresh folder and window each time, so no control's check depends on an
// earlier one.
void MainWindowTest::controlsFollowTheTemplate() {
    QFETCH(int, id);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(bool, tabStop);
    ProgramFolder folder;
    folder.UseLanguage("Empty.lang", "");  // template texts stay
    CQuilletDlg dialog(NoInstrument());

    QWidget* widget = dialog.Control(id);
    QVERIFY(widget);
    // Compares the exact class, which is stricter than a qobject_cast: a plain QPushButton in
    // place of a MultiLineButton fails here.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->property("controlId").toInt(), id);
    QCOMPARE(widget->parentWidget(), &dialog);
    // Being a tab stop is judged by the focus policy: a control without one must have NoFocus, and
    // a tab stop anything else.
    QCOMPARE(widget->focusPolicy() != Qt::NoFocus, tabStop);
    // Only buttons are compared with the template text; the status label already shows the result
    // of the failed connect by now.
    if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), text);
    // The rectangle is not a column of the row, so it is looked up again by id. The window is
    // never shown here: geometry has to be right from construction on.
    for (const ControlTemplate& c : kMainDialogControls)
        if (c.id == id) QCOMPARE(widget->geometry(), PixelsOf(c.rect));
    QCOMPARE(dialog.size(), QSize(782, 524));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quillet"));
}

void MainWindowTest::fontsMatchTheirCellHeightAndWidth_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("weight");
    // Each row carries only the three numbers of a font and is named by two of them, for example
    // "20x8" for height 20 and width 8.
    for (const FontSpec font : {kButtonFont, kListFont, kStatusFont, kConnectFont})
        QTest::addRow("%dx%d", font.height, font.width) << font.height << font.width << font.weight;
}

// Checks MakeWindowFont by measuring what it returns, since a Qt font is not asked for by cell
// height and average width directly.
void MainWindowTest::fontsMatchTheirCellHeightAndWidth() {
    QFETCH(int, height);
    QFETCH(int, width);
    QFETCH(int, weight);
    const QFont font = MakeWindowFont({height, width, weight});
    // family() returns the name asked for, not the face that font matching settled on. The
    // measurements below, however, depend on the face really used.
    QCOMPARE(font.family(), QStringLiteral("Arial"));
    // QFont::Weight in Qt 6 runs from 1 to 1000, so the number of the specification is compared as
    // it stands.
    QCOMPARE(font.weight(), static_cast<QFont::Weight>(weight));
    // The floating-point metrics keep fractions, so rounding does not eat into the one-pixel
    // tolerance. Ascent plus descent is the cell height; the leading between lines is left out.
    const QFontMetricsF metrics(font);
    // Within a pixel of what was asked for: the cell height and the average
    // width a Windows font of these numbers would have.
    QVERIFY2(qAbs(metrics.ascent() + metrics.descent() - height) <= 1.0,
             qPrintable(QString::number(metrics.ascent() + metrics.descent())));
    QVERIFY2(qAbs(metrics.averageCharWidth() - width) <= 1.0,
             qPrintable(QString::number(metrics.averageCharWidth())));
}

void MainWindowTest::controlsWearTheirFonts() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    CQuilletDlg dialog(NoInstrument());
    // These four share one font, while Connect has a font of its own and is checked separately.
    for (int id : {IDC_READ, IDC_EXPORT, IDC_PRINT, IDC_LANGUAGE})
        QCOMPARE(dialog.Control(id)->font(), dialog.ButtonFont());
    QCOMPARE(dialog.Control(IDC_CONNECT)->font(), dialog.ConnectFont());
    QCOMPARE(dialog.Control(IDC_STATUS)->font(), dialog.StatusFont());
    QCOMPARE(dialog.List()->font(), dialog.ListFont());
    QCOMPARE(dialog.List()->horizontalHeader()->font(), dialog.ButtonFont());
    QCOMPARE(dialog.Control(IDC_GROUP)->font(), dialog.font());  // the window's own
    // Were these two fonts equal, the comparisons above could not tell a list wearing the button
    // font from a correct one.
    QVERIFY(dialog.ButtonFont() != dialog.ListFont());
}

void MainWindowTest::tabOrderIsTemplateOrder() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    CQuilletDlg dialog(NoInstrument());
    // Archive, added after the specified controls, comes last.
    const int expected[] = {IDC_READ, IDC_EXPORT, IDC_RECORD_LIST, IDC_CONNECT, IDC_PRINT,
                            IDC_LANGUAGE, IDC_ARCHIVE, IDC_READ};
    QWidget* widget = dialog.Control(IDC_READ);
    // Each round checks the current control and then steps to the next. Read stands at both ends
    // of the list because the focus chain is a ring: after Archive it must lead back to the start.
    for (int id : expected) {
        QCOMPARE(widget->property("controlId").toInt(), id);
        // Skip what cannot take the focus (the list's own inner widgets).
        do widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus || !widget->property("controlId").isValid());
    }
}

// Grows the window by different amounts across (300) and down (160), so a control that follows the
// wrong direction shows up in the numbers.
void MainWindowTest::resizingMovesAndStretchesByAnchors() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    CQuilletDlg dialog(NoInstrument());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto geometry = [&](int id) { return dialog.Control(id)->geometry(); };
    const QSize before = dialog.size();
    QMap<int, QRect> was;
    // Recorded after the window is shown, so the comparison starts from the geometry actually in
    // use, not from the template.
    for (const ControlTemplate& c : kMainDialogControls) was[c.id] = geometry(c.id);

    dialog.resize(before + QSize(300, 160));
    // The window system may apply a new size later than resize() returns, hence the wait. The
    // posted events sent next let pending layout work finish before geometry is read.
    QTRY_COMPARE(dialog.size(), before + QSize(300, 160));
    QCoreApplication::sendPostedEvents();

    // Anchored top left: neither moved nor stretched.
    QCOMPARE(geometry(IDC_CONNECT), was[IDC_CONNECT]);
    for (int id : {IDC_READ, IDC_EXPORT, IDC_PRINT, IDC_LANGUAGE}) {
        // Anchored top right: moved by the whole 300 pixels, with width, height and top unchanged.
        // The next check says the same as a constant distance to the right edge.
        QCOMPARE(geometry(id), was[id].translated(300, 0));
        QCOMPARE(dialog.width() - geometry(id).right(), before.width() - was[id].right());
    }
    for (int id : {IDC_GROUP, IDC_STATUS})
        QCOMPARE(geometry(id), was[id].adjusted(0, 0, 300, 0));
    // The list alone among the controls checked here takes up the extra height as well as the
    // extra width.
    QCOMPARE(geometry(IDC_RECORD_LIST), was[IDC_RECORD_LIST].adjusted(0, 0, 300, 160));

    // The size grip sits in the bottom-right corner.
    auto* grip = dialog.findChild<QSizeGrip*>();
    QVERIFY(grip);
    QVERIFY(grip->isVisible());
    // Two pixels of play are allowed, so the grip need not touch the corner exactly.
    QVERIFY(qAbs(grip->geometry().right() - dialog.rect().right()) <= 2);
    QVERIFY(qAbs(grip->geometry().bottom() - dialog.rect().bottom()) <= 2);
}

void MainWindowTest::windowCannotShrinkBelowItsInitialSize() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    CQuilletDlg dialog(NoInstrument());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize initial(782, 524);
    QCOMPARE(dialog.minimumSize(), initial);
    // QWidget::resize() holds the size to the minimum, so asking for 400 x 300 must leave 782 x
    // 524.
    dialog.resize(400, 300);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(dialog.size(), initial);
    // The list stretches with the window, so it would be the one to show a layout worked out for
    // the refused size.
    QCOMPARE(dialog.Control(IDC_RECORD_LIST)->geometry(), PixelsOf({2, 78, 517, 258}));
}

void MainWindowTest::escapeClosesTheWindow() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    CQuilletDlg dialog(NoInstrument());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The spy must exist before the key is sent, because finished is emitted while the window
    // closes.
    QSignalSpy finished(&dialog, &QDialog::finished);
    // Sent to the list, not the window: Escape has to get through the control that has the focus.
    QTest::keyClick(dialog.List(), Qt::Key_Escape);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.Port().IsOpen());
}

void MainWindowTest::enterClosesUnlessAButtonHasTheFocus() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    CQuilletDlg dialog(NoInstrument());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy finished(&dialog, &QDialog::finished);

    // Enter on a focused push button clicks it and the window stays.
    auto* connect = qobject_cast<QPushButton*>(dialog.Control(IDC_CONNECT));
    // The click makes another connect attempt on the missing port; its failure must not close the
    // window either.
    QSignalSpy clicked(connect, &QPushButton::clicked);
    connect->setFocus();
    QTest::keyClick(connect, Qt::Key_Return);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(finished.count(), 0);

    // Enter in the list (no push button focused) ends the window.
    dialog.List()->setFocus();
    // Return was used on the button, and here it is the keypad's Enter, which carries
    // KeypadModifier. Both keys are covered this way.
    QTest::keyClick(dialog.List(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog.isVisible());
}

// Each button's letter is the first free one of its text in the language in
// force, a word's first letter first; none shared; the text stays as the
// language file stores it (no "&" in it), the letter drawn and taken as an
// Alt shortcut.
void MainWindowTest::buttonsTakeAltAndALetterOfTheirStoredTexts() {
    ProgramFolder folder;
    folder.UseLanguage("German.lang", quillet::test::kGermanFixture);
    CQuilletDlg dialog(NoInstrument());
    const struct {
        int id;
        const char16_t* text;
        int letter;
    } buttons[] = {
        {IDC_READ, u"Auslesen", 0},       {IDC_EXPORT, u"Exportieren", 0}, {IDC_CONNECT, u"Gerät verbinden", 0},
        {IDC_PRINT, u"Drucken", 0},       {IDC_LANGUAGE, u"Sprache", 0},
        {IDC_ARCHIVE, u"Archive", 1},  // no entry: the template's text; its "A" is Auslesen's
    };
    // `letter` is an index into the text, not a character. "Archive" has 1 because its "A" is
    // taken, so the letter is "r" and the shortcut Alt+R; "Gerät verbinden" has 0, which gives
    // Alt+G.
    for (const auto& b : buttons) {
        auto* button = qobject_cast<MultiLineButton*>(dialog.Control(b.id));
        QVERIFY(button);
        const QString text = QString::fromStdU16String(b.text);
        // Shows that the letter is kept apart from the text: no "&" has been put in.
        QCOMPARE(button->text(), text);
        QCOMPARE(button->Mnemonic(), b.letter);
        QCOMPARE(button->shortcut(), QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(text[b.letter].toUpper().unicode()))));
    }
    dialog.show();
    // Shortcuts work only in the active window, so waiting until it is merely exposed would not be
    // enough.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy clicked(qobject_cast<QPushButton*>(dialog.Control(IDC_CONNECT)), &QPushButton::clicked);
    QTest::keyClick(&dialog, Qt::Key_G, Qt::AltModifier);
    // A shortcut presses the button and releases it a moment later, so clicked can arrive after
    // keyClick() has returned.
    QTRY_COMPARE(clicked.count(), 1);
    // A new text drops the letter chosen in the old one.
    auto* read = qobject_cast<MultiLineButton*>(dialog.Control(IDC_READ));
    read->setText(QStringLiteral("Lesen"));
    // -1 stands for no letter. Code that changes a button's text has to have a letter chosen again
    // if the button is to keep one.
    QCOMPARE(read->Mnemonic(), -1);
}

void MainWindowTest::languageMenuOffersThreeFixedItems() {
    ProgramFolder folder;
    folder.UseLanguage("German.lang", quillet::test::kGermanFixture);
    // The menu is built without a window or a parent, so the unique_ptr is its only owner.
    const std::unique_ptr<QMenu> menu = CQuilletDlg::BuildLanguageMenu(nullptr);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    // Each language in its own words, chosen by its first letter.
    const QString texts[] = {"&English", "&Polski", "&Deutsch"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(actions[i]->text(), texts[i]);
        // The command ids must be consecutive in menu order: English, then Polish at +1 and German
        // at +2.
        QCOMPARE(actions[i]->data().toInt(), ID_LANGUAGE_ENGLISH + i);
        // The language in force (German) is ticked, and only it.
        QVERIFY(actions[i]->isCheckable());
        QCOMPARE(actions[i]->isChecked(), i == 2);
        // Only German.lang was set up by this test, yet the other two languages must be on offer
        // too.
        QVERIFY(actions[i]->isEnabled());
    }
}

void MainWindowTest::languageButtonOpensTheMenuUnderItself() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    // German is only written to the folder; English stays in force until the menu is used.
    folder.Write("German.lang", quillet::test::kGermanFixture);
    CQuilletDlg dialog(NoInstrument());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QWidget* button = dialog.Control(IDC_LANGUAGE);

    QPoint shownAt;
    // Queued before the click because the menu runs its own event loop: mouseClick() returns only
    // once the menu has closed. The timer fires inside that loop, notes where the menu is and
    // picks an item; without it the test would hang.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        shownAt = menu->pos();
        menu->setActiveAction(menu->actions().at(2));  // German
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // The menu's top left corner meets the button's bottom left one. Both are in screen
    // coordinates, as a popup's pos() is.
    QCOMPARE(shownAt, button->mapToGlobal(button->rect().bottomLeft()));
    // The window was relabelled by the time the click returned, with no restart.
    QCOMPARE(button->property("text").toString(), QStringLiteral("Sprache"));
    // The choice is also written to Setting.lang, not just applied to the open window.
    QVERIFY(folder.Read("Setting.lang").find("German.lang") != std::string::npos);
}

void MainWindowTest::relabelsFromLowerCaseSectionAndKeys() {
    ProgramFolder folder;
    // Control captions use keys made of idd102_ and the control's id, as 1001 for Read; column
    // titles and status texts have named keys. Export is left out on purpose, to show the fallback
    // next to entries that are found.
    folder.UseLanguage("Lower.lang",
                       "[string]\n"
                       "idd102_title=lower caption\n"
                       "idd102_1001=lower read\n"
                       "idd102_1008=frame\n"
                       "idd102_1009=multi\\nline\n"
                       "gd_no=number\n"
                       "tip_con_failed=lower failed\n");
    CQuilletDlg dialog(NoInstrument());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("lower caption"));
    QCOMPARE(qobject_cast<QPushButton*>(dialog.Control(IDC_READ))->text(),
             QStringLiteral("lower read"));
    QCOMPARE(qobject_cast<QGroupBox*>(dialog.Control(IDC_GROUP))->title(), QStringLiteral("frame"));
    // Relabelling texts are used as stored: the "\n" stays two characters.
    QCOMPARE(qobject_cast<QPushButton*>(dialog.Control(IDC_LANGUAGE))->text(),
             QStringLiteral("multi\\nline"));
    QCOMPARE(qobject_cast<QPushButton*>(dialog.Control(IDC_EXPORT))->text(),
             QStringLiteral("Export"));  // no entry: template text
    QCOMPARE(dialog.Model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("number"));
    // The status text comes from the connect attempt made during construction, so the language
    // must be loaded before that attempt.
    QCOMPARE(dialog.Status()->text(), QStringLiteral("lower failed"));
}

// A missing entry has two outcomes: window title and buttons keep their template texts, while
// texts that are looked up, such as column titles and status, become "Not found".
void MainWindowTest::emptyLanguageFileKeepsTemplateTexts() {
    ProgramFolder folder;
    folder.UseLanguage("Empty.lang", "");
    CQuilletDlg dialog(NoInstrument());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quillet"));
    int buttons = 0;
    for (const ControlTemplate& c : kMainDialogControls)
        if (auto* button = qobject_cast<QPushButton*>(dialog.Control(c.id))) {
            QCOMPARE(button->text(), QString::fromStdU16String(std::u16string(c.text)));
            // Counted so that the loop cannot pass by finding no buttons at all. The six are Read,
            // Export, Connect, Print, Language and Archive.
            ++buttons;
        }
    QCOMPARE(buttons, 6);
    QCOMPARE(dialog.Model().columnCount(), 14);
    for (int column = 0; column < 14; ++column)
        QCOMPARE(dialog.Model().headerData(column, Qt::Horizontal).toString(),
                 QStringLiteral("Not found"));
    QCOMPARE(dialog.Status()->text(), QStringLiteral("Not found"));
    const TestModeTexts modes = dialog.Port().GetTestModeTexts();
    QCOMPARE(modes.mode0, std::u16string(u"Not found"));
    QCOMPARE(modes.mode1, std::u16string(u"Not found"));
    // Unlike the two modes above, this text does not turn into "Not found" when the language file
    // is empty.
    QCOMPARE(modes.other, std::u16string(u"Resufe"));
}

void MainWindowTest::failedConnectShowsDarkRedStatus() {
    ProgramFolder folder;
    folder.UseLanguage("English.lang", quillet::test::kEnglishFixture);
    CQuilletDlg dialog(NoInstrument());
    QVERIFY(!dialog.IsConnected());
    // No device text may be left or made up when nothing answered.
    QVERIFY(dialog.DeviceText().empty());
    QCOMPARE(dialog.Status()->text(), QStringLiteral("No instrument found"));
    QCOMPARE(dialog.Status()->m_crText, QColor(128, 0, 0));
    QCOMPARE(dialog.Status()->m_nFormat, 0u);
    // Why the port failed is at hand for whoever looks.
    QVERIFY(dialog.Status()->toolTip().contains(QString::fromLatin1(quillet::test::kNoSuchPort)));
}

// Tests the label alone, with no window around it, by painting it onto a prepared image and
// looking at the pixels.
void MainWindowTest::statusLabelDrawsWrappedColouredTextOnly() {
    CTovirStatic label;
    QCOMPARE(label.m_crText, QColor(0, 0, 0));  // black until told otherwise
    QCOMPARE(label.m_nFormat, 0u);
    label.setFont(MakeWindowFont(kStatusFont));
    label.resize(160, 200);

    const QColor background(0, 0, 255);
    auto paint = [&] {
        QImage image(label.size(), QImage::Format_RGB32);
        image.fill(background);
        // DrawChildren without DrawWindowBackground keeps render() from painting the widget's
        // background, so whatever covers the blue was drawn by the label itself.
        label.render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    // Rows of the image holding any pixel that is not the background.
    auto inkedRows = [&](const QImage& image, bool* onlyRedAndBlue) {
        // -1 means that no inked row was found; the first one found sets `first`, and `last` moves
        // on with each further one.
        int first = -1, last = -1;
        *onlyRedAndBlue = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c == background) continue;
                // Smoothed edges of red on blue mix the two, for example to (127, 0, 127), and
                // never contain green. White, grey or black-to-grey system colours would, apart
                // from pure black.
                if (c.green() != 0) *onlyRedAndBlue = false;
                if (first < 0) first = y;
                last = y;
            }
        return std::pair(first, last);
    };

    bool clean = true;
    QCOMPARE(inkedRows(paint(), &clean).first, -1);  // no text: nothing drawn

    label.setText(QStringLiteral("Several words that cannot fit on one line"));
    // m_crText is a plain member, and setting it triggers no repaint. That is enough here because
    // paint() renders afresh each time.
    label.m_crText = QColor(255, 0, 0);
    const auto [first, last] = inkedRows(paint(), &clean);
    // Red glyphs over the untouched background (a filled background or a
    // wrong colour would bring in other pixels), starting at the top and
    // wrapped onto more than one line.
    QVERIFY(clean);
    QVERIFY(first >= 0 && first < 12);
    // One line of text cannot cover more rows than the font's height, so a larger span means at
    // least two lines.
    QVERIFY2(last - first > QFontMetrics(label.font()).height(), qPrintable(QString::number(last)));

    // Vertical centring has no effect on wrapped text: it still starts at the top.
    label.m_nFormat = kFormatVCenter;
    // Centred in a label 200 pixels high, the text would start lower; the same first row shows
    // that the flag was ignored.
    QCOMPARE(inkedRows(paint(), &clean).first, first);
}

void MainWindowTest::longButtonTextWrapsInsideTheButton() {
    MultiLineButton button;
    button.setFont(MakeWindowFont(kButtonFont));
    // Uses a button size in dialog units, so the wrapping is tested at the scale of the real
    // window.
    button.resize(PixelsOf({338, 43, 86, 26}).size());
    const QColor text(255, 0, 0);
    QPalette palette = button.palette();
    // Pure red text can be told from the button's face and frame by colour alone.
    palette.setColor(QPalette::ButtonText, text);
    button.setPalette(palette);

    // How many rows of the button lie between the first and the last that
    // hold a pixel of mostly the text colour; -1 when none does.
    auto textRows = [&] {
        const QImage image = button.grab().toImage();
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The thresholds leave room for smoothed glyph edges but drop pixels that are
                // mostly button face.
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                    if (first < 0) first = y;
                    last = y;
                }
            }
        // Both end rows count, so text on a single row gives 1. Having -1 for no text makes both
        // checks below fail if nothing is drawn.
        return first < 0 ? -1 : last - first + 1;
    };
    const int lineHeight = QFontMetrics(button.font()).height();
    button.setText(QStringLiteral("Print"));
    const int oneLine = textRows();
    QVERIFY2(oneLine > 0 && oneLine <= lineHeight, qPrintable(QString::number(oneLine)));  // drawn, on one line
    button.setText(QStringLiteral("Druckvorschau anzeigen"));
    // The text has a space to break at, and two lines must span more rows than one line's height.
    QVERIFY2(textRows() > lineHeight, qPrintable(QString::number(textRows())));  // wrapped
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

// status_label.h - a text label that draws in a colour of its owner's choice.
//
// The main window's status label: green when the instrument answered, dark
// red when it did not. The text is word-wrapped within the label, starts at
// the top left and is clipped at the bottom; nothing is painted behind it, so
// the window (and the group frame around it) shows through. The label wears
// whatever font its owner sets on it.
//
// The owner sets the text, the colour and the format flags, then repaints.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace quillet {

// Format flags the owner may pass; only the word break is always added.
// Vertical centring affects single-line drawing only, which this label never
// does, so the text stays at the top with either value.
inline constexpr std::uint32_t kFormatWordBreak = 0x10;
inline constexpr std::uint32_t kFormatVCenter = 0x4;

class CTovirStatic : public QWidget {
    Q_OBJECT
public:
    explicit CTovirStatic(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    QColor m_crText = QColor(0, 0, 0);  // colour of the text
    std::uint32_t m_nFormat = 0;        // drawing flags added to the word break

    // The Qt text flags the label draws with for a given format.
    static int DrawFlags(std::uint32_t format);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

}  // namespace quillet

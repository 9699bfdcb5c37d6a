#include "gui/DialogBuilder.h"

#include "gui/HexEdit.h"
#include "gui/ValueDisplay.h"
#include "gui/platform/FixedSizeWindows.h"
#include "gui/platform/WinComboBox.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QVariant>
#include <algorithm>
#include <vector>

namespace ui {
namespace {

// A multi-line edit whose every Enter is a line break. QPlainTextEdit makes
// Shift+Enter a U+2028 line separator inside the paragraph, which the
// transmit box would send as the byte 0x28.
class LineBreakEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // The event cannot lose its Shift in place, so a copy without it is handed to the base class.
    // Other modifiers, such as Ctrl, stay on the copy.
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & Qt::ShiftModifier) != 0) {
            QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier,
                            event->text(), event->isAutoRepeat(),
                            static_cast<ushort>(event->count()));
            QPlainTextEdit::keyPressEvent(&plain);
            // Qt looks at the original event to decide whether the parent gets the key too, so the
            // copy's verdict is carried back.
            event->setAccepted(plain.isAccepted());
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

QLabel* MakeStatic(QWidget* parent, const QString& text, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    // Texts shown here may come from a device: never interpret them.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    return label;
}

// Creates one control without placing it. radioGroup is carried from call to call by reference,
// which is how successive radio buttons find their group. Each ControlKind needs a case here,
// since BuildControls uses the result without a null test.
QWidget* MakeControl(QWidget* parent, const ControlTemplate& c, const QIcon& icon,
                     QButtonGroup*& radioGroup) {
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case ControlKind::GroupBox:
        return new QGroupBox(text, parent);
    case ControlKind::ComboBox:
        return new platform::WinComboBox(parent);
    case ControlKind::PushCheckBox: {
        auto* button = new QPushButton(text, parent);
        button->setCheckable(true);
        // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could
        // then press it. The setting also decides in WidthFor whether room for the default
        // indicator is added.
        button->setAutoDefault(false);
        return button;
    }
    case ControlKind::Edit:
        return new QLineEdit(parent);
    case ControlKind::MultiLineEdit: {
        auto* edit = new LineBreakEdit(parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Tab moves on to the next control instead of entering a tab character, so the keyboard
        // can leave the box.
        edit->setTabChangesFocus(true);
        return edit;
    }
    case ControlKind::HexEdit:
        return new CHexEdit(parent);
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        // Set both ways explicitly, because Qt's own choice depends on the parent being a dialog.
        button->setAutoDefault((c.flags & kDefaultButton) != 0);
        button->setDefault((c.flags & kDefaultButton) != 0);
        return button;
    }
    case ControlKind::RadioButton: {
        auto* radio = new QRadioButton(text, parent);
        // A group start opens a new exclusive group, and later radios join it. In the main dialog
        // "Ascii" carries kGroupStart and "Hex" does not, so checking one clears the other. The
        // null test covers a first radio without the flag.
        if ((c.flags & kGroupStart) != 0 || radioGroup == nullptr) {
            radioGroup = new QButtonGroup(parent);
        }
        radioGroup->addButton(radio);
        return radio;
    }
    case ControlKind::ValueDisplay: {
        auto* display = new ValueDisplay(parent);
        display->setText(text);
        return display;
    }
    case ControlKind::Label:
        return MakeStatic(parent, text,
                          ((c.flags & kAlignRight) != 0 ? Qt::AlignRight : Qt::AlignLeft) |
                              Qt::AlignTop);
    case ControlKind::Separator: {
        auto* line = new QFrame(parent);
        line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
        return line;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        label->setPixmap(icon.pixmap(32, 32));
        return label;
    }
    }
    return nullptr;
}

// QLineEdit keeps this many pixels beside its text, inside its frame.
constexpr int kLineEditTextMargin = 2;

// Labels have no id, so every control also carries its template number.
constexpr char kTemplateNumber[] = "templateNumber";

// Converts a template rectangle to pixels and corrects it by what the widget itself reports, so
// the widget must already exist with its text and font.
QRect PlaceOf(const ControlTemplate& c, const QWidget* widget, const DialogUnits& units) {
    QRect rect = units.ToPixels(c.x, c.y, c.width, c.height);
    if (c.kind == ControlKind::ComboBox) {
        // A drop-down's template height is that of its open list.
        rect.setHeight(std::min(rect.height(), widget->sizeHint().height()));
    }
    if (c.kind == ControlKind::Label) {
        // The desktop font may run wider than the one the layout was drawn
        // for: a label grows away from the field it names, a right-aligned
        // one to the left and a left-aligned one (above its field) to the
        // right.
        const int textWidth =
            widget->fontMetrics().horizontalAdvance(widget->property("text").toString());
        if (textWidth > rect.width()) {
            if ((c.flags & kAlignRight) != 0) {
                // QRect::right() is left + width - 1, hence the + 1 to keep the right edge fixed.
                // With left 100, width 50 and a text of 60, right is 149 and the new left is 90,
                // which gives width 60.
                rect.setLeft(rect.right() + 1 - textWidth);
            } else {
                rect.setWidth(textWidth);
            }
        }
    }
    return rect;
}

// The width a control needs to show text whole, with the room its style
// keeps around a text; 0 for a control that places its text otherwise.
int WidthFor(const ControlTemplate& c, const QWidget* widget, const QString& text) {
    const QStyle* style = widget->style();
    // The & only marks the shortcut letter and takes no room: "&Connect" is measured as "Connect".
    const int textWidth = widget->fontMetrics().horizontalAdvance(QString(text).remove(u'&'));
    const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
    switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::PushCheckBox: {
        const auto* button = static_cast<const QPushButton*>(widget);
        // The indicator frame is drawn around default and auto-default buttons, and it takes room
        // on both sides.
        const int indicator =
            button->autoDefault() || button->isDefault()
                ? style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, nullptr, widget)
                : 0;
        return textWidth + 2 * (frame + indicator) +
               style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, widget);
    }
    case ControlKind::ValueDisplay: {
        const auto* label = static_cast<const QLabel*>(widget);
        const QMargins margins = label->contentsMargins();
        // QLabel reports a negative indent when none is set; that must not reduce the width.
        return textWidth + margins.left() + margins.right() + std::max(label->indent(), 0);
    }
    case ControlKind::Edit:
        return textWidth + 2 * (frame + kLineEditTextMargin);
    default:
        // Labels end up here too: PlaceOf lets them grow on their own, so they need not widen the
        // whole dialog.
        return 0;
    }
}

// widgets[i] must be the control made from row i of the template. Units pass from one text to the
// next, so a later text is checked against what earlier ones already required.
DialogUnits FitTexts(const DialogTemplate& dialogTemplate, const std::vector<QWidget*>& widgets,
                     DialogUnits units, std::span<const TextSample> samples) {
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const ControlTemplate& c = dialogTemplate.controls[i];
        QStringList texts{QString::fromUtf8(c.text)};
        for (const TextSample& sample : samples) {
            // Unnamed controls share the id -1, so a sample must not match on it.
            if (sample.id == c.id && c.id != -1) {
                texts.append(sample.text);
            }
        }
        for (const QString& text : texts) {
            units = units.WidenedToFit(c.width, WidthFor(c, widgets[i], text));
        }
    }
    return units;
}

bool IsInput(ControlKind kind) {
    return kind == ControlKind::ComboBox || kind == ControlKind::Edit ||
           kind == ControlKind::MultiLineEdit || kind == ControlKind::HexEdit;
}

} // namespace

// units is read as the starting scale and overwritten with the widened one. If two rows had the
// same id, the later one would win in the returned map.
std::map<int, QWidget*> BuildControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                                      DialogUnits& units, const QIcon& icon,
                                      std::span<const TextSample> samples) {
    std::map<int, QWidget*> controls;
    std::map<int, QString> labelOf;
    std::vector<QWidget*> tabStops;
    QButtonGroup* radioGroup = nullptr;

    std::vector<QWidget*> widgets;
    for (const ControlTemplate& c : dialogTemplate.controls) {
        // One entry per row, in row order; FitTexts and the placing loop both pair the lists by
        // index.
        widgets.push_back(MakeControl(dialog, c, icon, radioGroup));
    }
    units = FitTexts(dialogTemplate, widgets, units, samples);

    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const ControlTemplate& c = dialogTemplate.controls[i];
        QWidget* widget = widgets[i];
        widget->setGeometry(PlaceOf(c, widget, units));
        widget->setProperty(kTemplateNumber, c.number);
        if (c.name != nullptr) {
            widget->setObjectName(QString::fromUtf8(c.name));
        }
        if ((c.flags & kHidden) != 0) {
            // Hidden explicitly, because Qt otherwise shows a child together with its parent.
            widget->setHidden(true);
        }
        if ((c.flags & kDisabled) != 0) {
            widget->setEnabled(false);
        }
        if ((c.flags & kTabStop) != 0) {
            widget->setFocusPolicy(Qt::StrongFocus);
            tabStops.push_back(widget);
        } else if (c.kind != ControlKind::RadioButton) {
            // Radio buttons without the tab stop flag keep Qt's own focus policy, so they can
            // still be reached by keyboard; other controls without it take no focus.
            widget->setFocusPolicy(Qt::NoFocus);
        }
        if (c.kind == ControlKind::Label && c.buddyId != 0) {
            // Kept aside until all rows are done, so a label may come before or after the control
            // it names.
            labelOf[c.buddyId] = QString::fromUtf8(c.text);
        }
        if (c.id != -1) {
            controls[c.id] = widget;
        }
    }

    // Inputs are named by their labels; value displays keep their text as
    // name and carry the label as description, for screen readers.
    for (const ControlTemplate& c : dialogTemplate.controls) {
        const auto label = labelOf.find(c.id);
        if (c.id == -1 || label == labelOf.end()) {
            continue;
        }
        if (IsInput(c.kind)) {
            controls[c.id]->setAccessibleName(label->second);
        } else if (c.kind == ControlKind::ValueDisplay) {
            controls[c.id]->setAccessibleDescription(label->second);
        }
    }

    // Chains neighbours pairwise in row order. Starting at 1 makes an empty or single-entry list a
    // no-op.
    for (size_t i = 1; i < tabStops.size(); ++i) {
        QWidget::setTabOrder(tabStops[i - 1], tabStops[i]);
    }
    dialog->setFixedSize(units.ToPixelsX(dialogTemplate.width),
                         units.ToPixelsY(dialogTemplate.height));
    return controls;
}

void ShowHiddenControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                        const DialogLayout& layout, const DialogUnits& units, bool show,
                        int shortenBy) {
    std::map<int, QWidget*> byNumber;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant number = child->property(kTemplateNumber);
        if (number.isValid()) {
            byNumber[number.toInt()] = child;
        }
    }
    int shortened = 0;
    for (const ControlPlace& place : layout.places) {
        if (place.number == layout.shortenedNumber) {
            const int height = units.ToPixelsY(place.height);
            shortened = std::clamp(shortenBy, 0, height - height / 5);
        }
    }
    // Grow before placing, so that no control ever sits outside the dialog.
    if (show) {
        platform::SetOneSize(*dialog, QSize(units.ToPixelsX(layout.width),
                                            units.ToPixelsY(layout.height) - shortened));
    }
    for (const ControlTemplate& c : dialogTemplate.controls) {
        const auto found = byNumber.find(c.number);
        if ((c.flags & kHidden) == 0 || found == byNumber.end()) {
            continue;
        }
        ControlTemplate placed = c;
        if (show) {
            for (const ControlPlace& place : layout.places) {
                if (place.number == c.number) {
                    placed.x = place.x;
                    placed.y = place.y;
                    placed.width = place.width;
                    placed.height = place.height;
                }
            }
        }
        QRect rect = PlaceOf(placed, found->second, units);
        if (show && c.number == layout.shortenedNumber) {
            rect.setHeight(rect.height() - shortened);
        }
        found->second->setGeometry(rect);
        found->second->setVisible(show);
    }
    if (!show) {
        platform::SetOneSize(*dialog, QSize(units.ToPixelsX(dialogTemplate.width),
                                            units.ToPixelsY(dialogTemplate.height)));
    }
}

} // namespace ui

#include "gui/DialogBuilder.h"

#include "gui/HexEdit.h"
#include "gui/platform/WinComboBox.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <algorithm>
#include <vector>

namespace ui {
namespace {

QLabel* MakeStatic(QWidget* parent, const QString& text, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    // Texts shown here may come from a device: never interpret them.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment);
    return label;
}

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
        button->setAutoDefault(false);
        return button;
    }
    case ControlKind::Edit:
        return new QLineEdit(parent);
    case ControlKind::MultiLineEdit: {
        auto* edit = new QPlainTextEdit(parent);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        edit->setTabChangesFocus(true);
        return edit;
    }
    case ControlKind::HexEdit:
        return new CHexEdit(parent);
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault((c.flags & kDefaultButton) != 0);
        button->setDefault((c.flags & kDefaultButton) != 0);
        return button;
    }
    case ControlKind::RadioButton: {
        auto* radio = new QRadioButton(text, parent);
        if ((c.flags & kGroupStart) != 0 || radioGroup == nullptr) {
            radioGroup = new QButtonGroup(parent);
        }
        radioGroup->addButton(radio);
        return radio;
    }
    case ControlKind::ValueDisplay: {
        auto* display = MakeStatic(parent, text, Qt::AlignLeft | Qt::AlignVCenter);
        display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        display->setLineWidth(1);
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

bool IsInput(ControlKind kind) {
    return kind == ControlKind::ComboBox || kind == ControlKind::Edit ||
           kind == ControlKind::MultiLineEdit || kind == ControlKind::HexEdit;
}

} // namespace

std::map<int, QWidget*> BuildControls(QWidget* dialog, const DialogTemplate& dialogTemplate,
                                      const DialogUnits& units, const QIcon& icon) {
    std::map<int, QWidget*> controls;
    std::map<int, QString> labelOf;
    std::vector<QWidget*> tabStops;
    QButtonGroup* radioGroup = nullptr;

    for (const ControlTemplate& c : dialogTemplate.controls) {
        QWidget* widget = MakeControl(dialog, c, icon, radioGroup);
        QRect rect = units.ToPixels(c.x, c.y, c.width, c.height);
        if (c.kind == ControlKind::ComboBox) {
            // A drop-down's template height is that of its open list.
            rect.setHeight(std::min(rect.height(), widget->sizeHint().height()));
        }
        if (c.kind == ControlKind::Label && (c.flags & kAlignRight) != 0) {
            // The desktop font may run wider than the one the layout was
            // drawn for: a right-aligned label grows to the left, never
            // into the field it names.
            const int textWidth =
                widget->fontMetrics().horizontalAdvance(widget->property("text").toString());
            if (textWidth > rect.width()) {
                rect.setLeft(rect.right() + 1 - textWidth);
            }
        }
        widget->setGeometry(rect);
        if (c.name != nullptr) {
            widget->setObjectName(QString::fromUtf8(c.name));
        }
        if ((c.flags & kHidden) != 0) {
            widget->setHidden(true);
        }
        if ((c.flags & kDisabled) != 0) {
            widget->setEnabled(false);
        }
        if ((c.flags & kTabStop) != 0) {
            widget->setFocusPolicy(Qt::StrongFocus);
            tabStops.push_back(widget);
        } else if (c.kind != ControlKind::RadioButton) {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        if (c.kind == ControlKind::Label && c.buddyId != 0) {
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

    for (size_t i = 1; i < tabStops.size(); ++i) {
        QWidget::setTabOrder(tabStops[i - 1], tabStops[i]);
    }
    dialog->setFixedSize(units.ToPixelsX(dialogTemplate.width),
                         units.ToPixelsY(dialogTemplate.height));
    return controls;
}

} // namespace ui

// The dialog's layout at the desktop's scale: ctest runs this program once
// per font DPI (QT_FONT_DPI) and per device pixel ratio (QT_SCALE_FACTOR)
// that laptops commonly use. At each, every control shown must stay clear of
// its group's frame, of its neighbours and of the dialog's edge, and every
// text must fit inside its control.
#include "DialogFixture.h"

#include "gui/DialogTemplate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QVariant>
#include <QtMath>
#include <map>
#include <optional>

using namespace testing_support;

namespace {

QString Shown(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString PlainText(QString text) {
    // A mnemonic's & is not drawn.
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

QString NameOf(const ui::ControlTemplate& c) {
    return c.name != nullptr
               ? QString::fromUtf8(c.name)
               : QStringLiteral("#%1 \"%2\"").arg(c.number).arg(QString::fromUtf8(c.text));
}

QRect TemplateRect(const ui::ControlTemplate& c, const ui::DialogLayout* layout) {
    if (layout != nullptr) {
        for (const ui::ControlPlace& place : layout->places) {
            if (place.number == c.number) {
                return {place.x, place.y, place.width, place.height};
            }
        }
    }
    return {c.x, c.y, c.width, c.height};
}

// Where a group box's frame line runs, and the area inside it below the title.
struct GroupFrame {
    QRect frame;
    QRect inside;
};

GroupFrame FrameOf(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QStyle* style = box->style();
    const QRect frame =
        style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
    const QRect label =
        style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const int line = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    QRect inside = frame.adjusted(line, line, -line, -line);
    inside.setTop(std::max(inside.top(), label.bottom() + 1));
    return {frame.translated(box->pos()), inside.translated(box->pos())};
}

// Room for text inside a control, in its parent's coordinates.
std::optional<QRect> TextRoom(QWidget* widget, ui::ControlKind kind) {
    QStyle* style = widget->style();
    switch (kind) {
    case ui::ControlKind::PushButton:
    case ui::ControlKind::PushCheckBox: {
        QStyleOptionButton option;
        option.initFrom(widget);
        // The style pads a button's text by this much on each side.
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, widget) / 2;
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, widget)
            .adjusted(margin, 0, -margin, 0)
            .translated(widget->pos());
    }
    case ui::ControlKind::ComboBox: {
        QStyleOptionComboBox option;
        option.initFrom(widget);
        option.editable = false;
        return style
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, widget)
            .translated(widget->pos());
    }
    case ui::ControlKind::ValueDisplay:
    case ui::ControlKind::Label: {
        const auto* label = static_cast<QLabel*>(widget);
        const int indent = std::max(label->indent(), 0);
        return label->contentsRect().adjusted(indent, 0, 0, 0).translated(widget->pos());
    }
    case ui::ControlKind::Edit: {
        QStyleOptionFrame option;
        option.initFrom(widget);
        option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, widget);
        // QLineEdit keeps two pixels beside its text inside the frame.
        constexpr int kLineEditMargin = 2;
        return style->subElementRect(QStyle::SE_LineEditContents, &option, widget)
            .adjusted(kLineEditMargin, 0, -kLineEditMargin, 0)
            .translated(widget->pos());
    }
    case ui::ControlKind::RadioButton: {
        QStyleOptionButton option;
        option.initFrom(widget);
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, widget)
            .translated(widget->pos());
    }
    default:
        return std::nullopt;
    }
}

QString TextOf(QWidget* widget) {
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // The widest item, as any may be chosen.
        QString widest;
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->fontMetrics().horizontalAdvance(combo->itemText(i)) >
                combo->fontMetrics().horizontalAdvance(widest)) {
                widest = combo->itemText(i);
            }
        }
        return widest;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return PlainText(button->text());
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        return edit->text();
    }
    return {};
}

bool IsShown(const ui::ControlTemplate& c, bool rawTraffic) {
    return rawTraffic || (c.flags & ui::kHidden) == 0;
}

// Everything that is wrong with the dialog's layout as it stands, one line
// each; empty when all is well.
QStringList LayoutFaults(CTamselDlg& dlg, bool rawTraffic) {
    QStringList faults;
    const ui::DialogTemplate& t = ui::MainDialogTemplate();
    const ui::DialogLayout* layout = rawTraffic ? &ui::RawTrafficLayout() : nullptr;
    std::map<int, QWidget*> byNumber;
    for (QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant number = child->property("templateNumber");
        if (number.isValid()) {
            byNumber[number.toInt()] = child;
        }
    }
    const QRect client = dlg.rect();
    const int statusTop = dlg.m_statusBar->geometry().top();

    for (const ui::ControlTemplate& c : t.controls) {
        if (!IsShown(c, rawTraffic)) {
            continue;
        }
        QWidget* widget = byNumber.at(c.number);
        const QRect place = widget->geometry();
        const QString name = NameOf(c);
        if (!widget->isVisible()) {
            faults << name + QStringLiteral(" is not shown");
            continue;
        }
        if (place.left() < 1 || place.right() > client.right() - 1 || place.top() < 1 ||
            place.bottom() >= statusTop - 1) {
            faults << name + QStringLiteral(" %1 meets the dialog's edge or the status bar (%2)")
                                 .arg(Shown(place),
                                      Shown(client.adjusted(0, 0, 0,
                                                            -(client.bottom() - statusTop + 1))));
        }

        // Its group: the group box whose template rectangle holds it.
        const QRect unitRect = TemplateRect(c, layout);
        for (const ui::ControlTemplate& g : t.controls) {
            if (g.kind != ui::ControlKind::GroupBox || g.number == c.number ||
                !IsShown(g, rawTraffic) || !TemplateRect(g, layout).contains(unitRect)) {
                continue;
            }
            const GroupFrame frame = FrameOf(static_cast<QGroupBox*>(byNumber.at(g.number)));
            // Clear of the frame line: at least a pixel of air inside it.
            if (!frame.inside.adjusted(1, 1, -1, -1).contains(place)) {
                faults << name + QStringLiteral(" %1 meets the frame of %2, whose inside is %3")
                                     .arg(Shown(place), NameOf(g), Shown(frame.inside));
            }
        }

        // Clear of every control it is clear of in the template.
        for (const ui::ControlTemplate& other : t.controls) {
            if (other.number <= c.number || !IsShown(other, rawTraffic) ||
                other.kind == ui::ControlKind::GroupBox || c.kind == ui::ControlKind::GroupBox ||
                TemplateRect(other, layout).intersects(unitRect)) {
                continue;
            }
            const QRect otherPlace = byNumber.at(other.number)->geometry();
            if (otherPlace.intersects(place)) {
                faults << name + QStringLiteral(" %1 overlaps %2 %3")
                                     .arg(Shown(place), NameOf(other), Shown(otherPlace));
            }
        }

        const QString text = c.kind == ui::ControlKind::GroupBox
                                 ? static_cast<QGroupBox*>(widget)->title()
                                 : TextOf(widget);
        if (c.kind == ui::ControlKind::GroupBox) {
            const int width = widget->fontMetrics().horizontalAdvance(text);
            if (width > place.width() - 2 * widget->fontMetrics().averageCharWidth()) {
                faults << name + QStringLiteral(" title is %1 px in a box %2 px wide")
                                     .arg(width)
                                     .arg(place.width());
            }
            continue;
        }
        const std::optional<QRect> room = TextRoom(widget, c.kind);
        if (!room || text.isEmpty()) {
            continue;
        }
        const int width = widget->fontMetrics().horizontalAdvance(text);
        if (width > room->width()) {
            faults << name + QStringLiteral(" text \"%1\" is %2 px where %3 px are free")
                                 .arg(text)
                                 .arg(width)
                                 .arg(room->width());
        }
        if (widget->fontMetrics().height() > room->height() + 1) {
            faults << name + QStringLiteral(" text is %1 px high where %2 px are free")
                                 .arg(widget->fontMetrics().height())
                                 .arg(room->height());
        }
    }
    return faults;
}

// The picture of this run: dialog-144dpi.png, dialog-1.25x.png, or
// dialog-96dpi.png at the desktop's own setting.
QString PictureFile() {
    const QString dir = qEnvironmentVariable("ONDARO_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    const QString scale =
        qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
            ? qEnvironmentVariable("QT_SCALE_FACTOR") + QStringLiteral("x")
            : qEnvironmentVariable("QT_FONT_DPI", QStringLiteral("96")) + QStringLiteral("dpi");
    return dir + QStringLiteral("/dialog-") + scale + QStringLiteral(".png");
}

class DialogLayoutTest : public DialogTest {
protected:
    // Connected, with the widest text each address field can get.
    CTamselDlg& ConnectedWithWideTexts() {
        CTamselDlg& d = ConnectedTo();
        for (const int id : {IDC_STATIC_IP, IDC_STATIC_MASK, IDC_STATIC_GATEWAY, IDC_EDIT_IP,
                             IDC_EDIT_MASK, IDC_EDIT_GATEWAY}) {
            d.SetDlgItemText(id, QStringLiteral("255,255,255,255"));
        }
        d.SetDlgItemText(IDC_STATIC_MAC, QStringLiteral("DD:DD:DD:DD:DD:DD"));
        d.SetDlgItemText(IDC_STATIC_DHCP, QStringLiteral("Disabled"));
        ProcessPostedEvents();
        return d;
    }
};

// Widened units give a control the pixels its text needs, and not more
// than a sixteenth of a pixel per character beyond them.
TEST(DialogUnits, WidenToTheLeastThatFits) {
    struct Case {
        int units;
        int pixels;
        int widenedPixels; // of the units asked for, after widening
        int dialogPixels;  // of 411 units, the main dialog's width
    };
    const ui::DialogUnits font(7, 15);
    const std::vector<Case> cases = {
        {74, 100, 129, 719}, // fits already: unchanged
        {74, 129, 129, 719}, {74, 130, 130, 725}, {74, 136, 136, 757},
        {50, 91, 91, 751},   {0, 50, 0, 719}, // no width to widen
    };
    for (const Case& c : cases) {
        const ui::DialogUnits widened = font.WidenedToFit(c.units, c.pixels);
        EXPECT_EQ(widened.ToPixelsX(c.units), c.widenedPixels) << c.units << " " << c.pixels;
        EXPECT_EQ(widened.ToPixelsX(411), c.dialogPixels) << c.units << " " << c.pixels;
        EXPECT_EQ(widened.ToPixelsY(8), 15);
    }
}

// The setting this run was started with has reached the dialog: otherwise
// every run would check the same layout. Qt 6 turns a font DPI above 96
// into a device pixel ratio, as a desktop's scaling does.
TEST_F(DialogLayoutTest, RunsAtTheScaleItWasStartedWith) {
    CTamselDlg& d = ShowDialog();
    double expected = 1.0;
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        expected = qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0;
    }
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        expected = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    }
    EXPECT_DOUBLE_EQ(d.devicePixelRatioF(), expected);
}

// Every framed field shows its frame on all four sides: at a fractional
// scale, a frame line drawn on a widget's last logical pixel can fall
// outside the device pixels the widget gets, and vanish.
TEST_F(DialogLayoutTest, EveryFieldShowsItsFrameOnAllSides) {
    CTamselDlg& d = ConnectedTo();
    QStringList faults;
    for (const ui::ControlTemplate& c : ui::MainDialogTemplate().controls) {
        if ((c.kind != ui::ControlKind::ValueDisplay && c.kind != ui::ControlKind::Edit) ||
            (c.flags & ui::kHidden) != 0) {
            continue;
        }
        d.SetDlgItemText(c.id, QString());
    }
    const QImage blank = d.grab().toImage();
    const qreal ratio = blank.devicePixelRatio();
    for (const ui::ControlTemplate& c : ui::MainDialogTemplate().controls) {
        if ((c.kind != ui::ControlKind::ValueDisplay && c.kind != ui::ControlKind::Edit) ||
            (c.flags & ui::kHidden) != 0) {
            continue;
        }
        const QRect logical = d.GetDlgItem(c.id)->geometry();
        const QRect device(qFloor(logical.left() * ratio), qFloor(logical.top() * ratio),
                           qCeil(logical.width() * ratio), qCeil(logical.height() * ratio));
        const QRgb inside = blank.pixel(device.center());
        // A frame pixel within this many device pixels of each side.
        const int reach = qCeil(2 * ratio);
        const auto frameOnLine = [&](QPoint from, QPoint step) {
            for (int i = 0; i <= reach; ++i) {
                const QPoint p = from + step * i;
                if (blank.rect().contains(p) && blank.pixel(p) != inside) {
                    return true;
                }
            }
            return false;
        };
        const QPoint mid = device.center();
        const std::pair<const char*, bool> sides[] = {
            {"left", frameOnLine({device.left(), mid.y()}, {1, 0})},
            {"right", frameOnLine({device.right(), mid.y()}, {-1, 0})},
            {"top", frameOnLine({mid.x(), device.top()}, {0, 1})},
            {"bottom", frameOnLine({mid.x(), device.bottom()}, {0, -1})},
        };
        for (const auto& [side, shown] : sides) {
            if (!shown) {
                faults << NameOf(c) + QStringLiteral(" shows no frame on its %1 side")
                                          .arg(QLatin1String(side));
            }
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DialogLayoutTest, EveryControlAndTextFits) {
    CTamselDlg& d = ConnectedWithWideTexts();
    const QStringList faults = LayoutFaults(d, false);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// The dialog as the demo shows its first device, for a look at this scale;
// scripts/screenshot puts the one at 144 DPI into the README.
TEST_F(DialogLayoutTest, TakesAPictureOfTheDemoDevice) {
    sim::Bench::BridgeSetup setup;
    setup.serialNumber = "1001";
    setup.product = "XKV 100";
    bridge = wiring.bench().addXkvBridge(setup, sim::Bench::defaultNetworkSettings(0));
    CTamselDlg& d = ShowDialog();
    ClickConnect();
    d.OnTimer(ID_TIMER_READ);
    ASSERT_FALSE(d.GetDlgItemText(IDC_STATIC_GATEWAY).isEmpty());
    const QString file = PictureFile();
    EXPECT_TRUE(d.grab().save(file)) << file.toStdString();
}

TEST_F(DialogLayoutTest, EveryControlAndTextFitsWithTheRawTrafficView) {
    CTamselDlg& d = ConnectedWithWideTexts();
    d.OnSysCommand(CTamselDlg::IDM_RAWTRAFFIC, 0);
    ProcessPostedEvents();
    ASSERT_TRUE(d.IsRawTrafficShown());
    const QStringList faults = LayoutFaults(d, true);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// The raw-traffic view: the dialog's menu item shows the UART settings, the
// transmit box and the receive view, and they work once they are seen.
#include "DialogFixture.h"

#include "QtPrinters.h"
#include "gui/ControlIds.h"
#include "gui/DialogTemplate.h"
#include "gui/HexEdit.h"
#include "gui/StatusBar.h"
#include "gui/bench/BenchWindow.h"
#include "gui/platform/ScreenArea.h"
#include "sim/LineStreamer.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr char kMenuItem[] = "Show &Raw Traffic";

// Ids of the controls that only the raw-traffic view shows.
constexpr int kRawTrafficIds[] = {
    IDC_EDIT_BAUD,          IDC_COMBO_DATA_BITS, IDC_COMBO_PARITY,    IDC_COMBO_STOP_BITS,
    IDC_COMBO_FLOW_CONTROL, IDC_EDIT_TRANSMIT,   IDC_BUTTON_TRANSMIT, IDC_RADIO_ASCII,
    IDC_RADIO_HEX,          IDC_EDIT_RECEIVE,    IDC_BUTTON_CLEAR,
};
constexpr int kUartIds[] = {IDC_EDIT_BAUD, IDC_COMBO_DATA_BITS, IDC_COMBO_PARITY,
                            IDC_COMBO_STOP_BITS, IDC_COMBO_FLOW_CONTROL};

// Opens the dialog's menu with a right click on its background and picks the
// item by its mnemonic, as a user would. Returns whether the item showed a
// check mark when the menu opened; nothing when the menu or the item was not
// there.
std::optional<bool> PickMenuItem(CTamselDlg& dlg, const QString& text) {
    std::optional<bool> checked;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(top);
            if (menu == nullptr || !menu->isVisible()) {
                continue;
            }
            poll.stop();
            for (QAction* action : menu->actions()) {
                if (action->text() == text) {
                    checked = action->isCheckable() && action->isChecked();
                }
            }
            if (checked) {
                const QChar mnemonic = text.at(text.indexOf(u'&') + 1);
                QTest::keyClick(menu, mnemonic.toLatin1());
            } else {
                menu->close();
            }
            return;
        }
    });
    poll.start();
    const QPoint background(2, 2);
    EXPECT_EQ(dlg.childAt(background), nullptr);
    QContextMenuEvent event(QContextMenuEvent::Mouse, background, dlg.mapToGlobal(background));
    QApplication::sendEvent(&dlg, &event);
    return checked;
}

// The dialog and every control, with where it is and whether it is seen.
std::vector<std::pair<QRect, bool>> Geometry(const CTamselDlg& dlg) {
    std::vector<std::pair<QRect, bool>> all{{dlg.rect(), true}};
    for (const QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        all.emplace_back(child->geometry(), child->isVisible());
    }
    return all;
}

QString Utf16(const char16_t* text) {
    return QString::fromUtf16(text);
}

// Hex digits of bytes, for readable failures.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t byte : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xF];
        out += ' ';
    }
    return out;
}

// Types text into a widget one character at a time, each as the text of a
// key press, the way an input method delivers characters that have no key.
void TypeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

class RawTrafficTest : public DialogTest {
protected:
    QWidget* Control(int id) { return dlg->GetDlgItem(id); }
};

TEST_F(RawTrafficTest, TheMenuItemShowsTheHiddenControlsWithoutOverlapAndHidesThemAgain) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    const auto defaultGeometry = Geometry(d);
    const QImage defaultLook = d.grab().toImage();

    ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(false));
    ASSERT_TRUE(d.IsRawTrafficShown());
    EXPECT_GT(d.height(), defaultGeometry.front().first.height());
    EXPECT_EQ(d.width(), defaultGeometry.front().first.width());

    std::vector<QWidget*> controls;
    std::vector<QWidget*> groups;
    for (QWidget* child : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child != d.m_statusBar) {
            (qobject_cast<QGroupBox*>(child) != nullptr ? groups : controls).push_back(child);
        }
    }
    for (int id : kRawTrafficIds) {
        EXPECT_TRUE(Control(id)->isVisible()) << id;
    }
    const auto name = [](const QWidget* w) {
        return (w->objectName().isEmpty() ? w->property("text").toString() : w->objectName())
            .toStdString();
    };
    const QRect bar = d.m_statusBar->geometry();
    EXPECT_EQ(bar.bottom(), d.rect().bottom());
    EXPECT_EQ(bar.width(), d.width());
    for (size_t i = 0; i < controls.size(); ++i) {
        const QRect place = controls[i]->geometry();
        EXPECT_TRUE(d.rect().contains(place)) << name(controls[i]);
        EXPECT_FALSE(place.intersects(bar)) << name(controls[i]);
        for (size_t j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(place.intersects(controls[j]->geometry()))
                << name(controls[i]) << " overlaps " << name(controls[j]);
        }
        // A control sits wholly inside a group or clear of every group.
        for (const QWidget* group : groups) {
            EXPECT_TRUE(group->geometry().contains(place) || !group->geometry().intersects(place))
                << name(controls[i]) << " straddles " << name(group);
        }
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        for (size_t j = i + 1; j < groups.size(); ++j) {
            EXPECT_FALSE(groups[i]->geometry().intersects(groups[j]->geometry()))
                << name(groups[i]) << " overlaps " << name(groups[j]);
        }
    }
    // Labels show their whole text.
    for (QWidget* control : controls) {
        if (auto* label = qobject_cast<QLabel*>(control); label && label->frameWidth() == 0) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << name(label);
        }
    }

    ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(true));
    EXPECT_FALSE(d.IsRawTrafficShown());
    EXPECT_EQ(Geometry(d), defaultGeometry);
    EXPECT_EQ(d.grab().toImage(), defaultLook);
}

// The grown dialog stays inside the screen's available area, given here
// as a screen of the height named below a panel 30 pixels high: moved up
// as far as it must, and where even that is not enough, with a shorter
// receive view. Hidden again, it is back where and as it was.
TEST_F(RawTrafficTest, TheGrownDialogStaysInsideTheAvailableAreaAndReturnsWhenHidden) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const int frame = d.frameGeometry().height() - d.height();
    ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(false));
    const int grownHeight = d.frameGeometry().height();
    const int fullView = Control(IDC_EDIT_RECEIVE)->height();
    ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(true));
    const auto defaultGeometry = Geometry(d);

    const struct {
        const char* name;
        int screenHeight;
        int top; // of the dialog's frame before it grows
        int expectedTop;
        int viewShorterBy;
    } cases[] = {
        {"room below", grownHeight + 200, 40, 40, 0},
        {"moved up", grownHeight + 60, 200, 60, 0},
        {"moved up to the panel", grownHeight + 30, 300, 30, 0},
        {"too short", grownHeight - 70, 100, 30, 100},
    };
    for (const auto& c : cases) {
        const QRect area(0, 30, 1366, c.screenHeight - 30);
        const platform::ScopedAvailableAreaHook small([&](const QWidget&) { return area; });
        d.move(100, c.top);
        ASSERT_TRUE(WaitFor([&] { return d.pos() == QPoint(100, c.top); })) << c.name;

        ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(false)) << c.name;
        EXPECT_TRUE(WaitFor([&] { return d.pos().y() == c.expectedTop; }))
            << c.name << ": top at " << d.pos().y();
        EXPECT_TRUE(area.contains(d.frameGeometry())) << c.name;
        EXPECT_EQ(d.frameGeometry().height(), std::min(grownHeight, area.height())) << c.name;
        EXPECT_EQ(Control(IDC_EDIT_RECEIVE)->height(), fullView - c.viewShorterBy) << c.name;
        EXPECT_EQ(d.m_statusBar->geometry().bottom(), d.rect().bottom()) << c.name;
        EXPECT_FALSE(Control(IDC_EDIT_RECEIVE)->geometry().intersects(d.m_statusBar->geometry()))
            << c.name;
        EXPECT_EQ(frame, d.frameGeometry().height() - d.height()) << c.name;

        ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(true)) << c.name;
        EXPECT_TRUE(WaitFor([&] { return d.pos() == QPoint(100, c.top); })) << c.name;
        EXPECT_EQ(Geometry(d), defaultGeometry) << c.name;
    }
}

TEST_F(RawTrafficTest, TheUartSettingsFollowTheEnableRulesWhileShown) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    d.ShowRawTraffic(true);
    const auto uartEnabled = [this] {
        std::vector<bool> enabled;
        for (int id : kUartIds) {
            enabled.push_back(Control(id)->isEnabled());
        }
        return enabled;
    };
    const std::vector<bool> all(std::size(kUartIds), true);
    const std::vector<bool> none(std::size(kUartIds), false);
    // Disabled until the first disconnect, as the template has them.
    EXPECT_EQ(uartEnabled(), none);
    ClickConnect();
    EXPECT_EQ(uartEnabled(), none);
    QTest::mouseClick(Control(IDC_CHECK_CONNECT), Qt::LeftButton);
    ASSERT_EQ(d.m_connected, 0);
    EXPECT_EQ(uartEnabled(), all);
    ClickConnect();
    EXPECT_EQ(uartEnabled(), none);
    for (int id : kRawTrafficIds) {
        EXPECT_TRUE(Control(id)->isVisible()) << id;
    }
}

TEST_F(RawTrafficTest, TheTransmitBoxSendsItsTextAsTyped) {
    auto bridge = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(false));
    ClickConnect();
    auto* box = qobject_cast<QPlainTextEdit*>(Control(IDC_EDIT_TRANSMIT));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());

    const auto enter = [](Qt::KeyboardModifiers modifiers) {
        return [modifiers](QWidget* w) { QTest::keyClick(w, Qt::Key_Return, modifiers); };
    };
    const auto type = [](const QString& text) { return [text](QWidget* w) { TypeText(w, text); }; };
    struct Case {
        const char* name;
        int radio;
        std::vector<std::function<void(QWidget*)>> keys;
        std::vector<uint8_t> wire;
        QString shownAfter; // the box's text after the click
    };
    const std::vector<Case> cases = {
        {"no-break space",
         IDC_RADIO_ASCII,
         {type(Utf16(u"a\u00A0b"))},
         {0x61, 0xA0, 0x62},
         Utf16(u"a\u00A0b")},
        {"line separator",
         IDC_RADIO_ASCII,
         {type(Utf16(u"x\u2028y"))},
         {0x78, 0x28, 0x79},
         Utf16(u"x\u2028y")},
        {"Enter",
         IDC_RADIO_ASCII,
         {type("ab"), enter(Qt::NoModifier), type("c")},
         {0x61, 0x62, 0x0D, 0x0A, 0x63},
         "ab\nc"},
        {"Shift+Enter",
         IDC_RADIO_ASCII,
         {type("ab"), enter(Qt::ShiftModifier), type("c")},
         {0x61, 0x62, 0x0D, 0x0A, 0x63},
         "ab\nc"},
        {"hex with spaces", IDC_RADIO_HEX, {type("1 2 3")}, {0x12, 0x03}, "12 03"},
        {"hex ends at a no-break space", IDC_RADIO_HEX, {type(Utf16(u"12\u00A034"))}, {0x12}, "12"},
    };
    for (const Case& c : cases) {
        box->clear();
        box->setFocus();
        QTest::mouseClick(Control(c.radio), Qt::LeftButton);
        for (const auto& key : c.keys) {
            key(box);
        }
        const size_t before = bridge->transmitted().size();
        QTest::mouseClick(Control(IDC_BUTTON_TRANSMIT), Qt::LeftButton);
        const std::vector<uint8_t> sent(bridge->transmitted().begin() + before,
                                        bridge->transmitted().end());
        EXPECT_EQ(Hex(sent), Hex(c.wire)) << c.name;
        EXPECT_EQ(box->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'),
                  c.shownAfter)
            << c.name;
    }
    EXPECT_TRUE(messages.texts.isEmpty());
}

// Bytes that arrived while the view was hidden are shown at the view's real
// width once it is seen, and again after a resize: every line as wide as the
// view shows whole, and no wider. A line keeps one spare cell, so a line of
// one byte more needs five more cells.
TEST_F(RawTrafficTest, TheDumpFollowsTheViewsRealWidth) {
    auto bridge = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    ClickConnect();
    CHexEdit* view = d.m_editReceive;
    const auto firstLine = [view] { return view->toPlainText().section(u'\n', 0, 0); };
    const auto linesOf = [](int bytes) {
        return QString("78 ").repeated(bytes) + QChar(0x2502) + QString(bytes, 'x');
    };
    const auto bytesShown = [&] { return static_cast<int>(firstLine().size() - 1) / 4; };
    const auto widestThatFits = [&] {
        const qreal room = view->viewport()->width() - 2 * view->document()->documentMargin();
        return view->horizontalScrollBar()->maximum() == 0 &&
               QFontMetricsF(view->font()).horizontalAdvance(firstLine() + "78 x ") > room;
    };
    d.OnTimer(ID_TIMER_READ);
    view->ClearData();
    Arrive(*bridge, std::vector<uint8_t>(100, 'x'));
    d.OnTimer(ID_TIMER_READ);

    ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(false));
    ASSERT_TRUE(view->isVisible());
    const int shown = bytesShown();
    EXPECT_GE(shown, 16);
    EXPECT_EQ(firstLine(), linesOf(shown));
    EXPECT_TRUE(widestThatFits());

    // Enough lines to scroll: the width stays.
    for (int poll = 0; poll < 20; ++poll) {
        Arrive(*bridge, std::vector<uint8_t>(100, 'x'));
        d.OnTimer(ID_TIMER_READ);
    }
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->TextIsBehind(); }, 5000));
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(firstLine(), linesOf(shown));
    EXPECT_TRUE(widestThatFits());

    view->resize(view->width() / 2, view->height());
    const int narrow = bytesShown();
    EXPECT_LT(narrow, shown);
    EXPECT_EQ(firstLine(), linesOf(narrow));
    EXPECT_TRUE(widestThatFits());

    QTest::mouseClick(Control(IDC_BUTTON_CLEAR), Qt::LeftButton);
    EXPECT_EQ(view->toPlainText(), "");
}

// The demo bench's switch makes a device talk on its own: its lines reach the
// shown view as sent, and stop when the switch is turned off.
TEST_F(RawTrafficTest, TheBenchsStreamSwitchFeedsTheViewUntilTurnedOff) {
    CTamselDlg& d = ConnectedTo();
    ASSERT_EQ(PickMenuItem(d, kMenuItem), std::optional<bool>(false));
    Click(IDC_BUTTON_CLEAR);
    gui::bench::BenchWindow benchWindow(wiring.bench());
    benchWindow.show();
    auto* stream = benchWindow.findChild<QCheckBox*>("BenchRow_1001_Stream");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->accessibleName(), "Stream lines from 1001");
    CHexEdit* view = d.m_editReceive;
    const auto kept = [view] { return KeptBytes(*view); };
    const auto poll = [&] {
        wiring.bench().advance(std::chrono::milliseconds(50));
        d.OnTimer(ID_TIMER_READ);
    };

    QTest::mouseClick(stream, Qt::LeftButton);
    const std::string firstTwo = sim::LineStreamer::line(1) + sim::LineStreamer::line(2);
    ASSERT_TRUE(WaitFor([&] {
        poll();
        return kept().size() >= firstTwo.size();
    }));
    EXPECT_EQ(kept().substr(0, firstTwo.size()), firstTwo);
    ASSERT_TRUE(WaitFor([view] { return !view->TextIsBehind(); }));
    EXPECT_TRUE(view->toPlainText().startsWith("58 4b 56 20 73 74 72 65 61 6d 20 30"))
        << view->toPlainText().left(80).toStdString();

    QTest::mouseClick(stream, Qt::LeftButton);
    QTest::qWait(50);
    for (int i = 0; i < 10; ++i) {
        poll();
    }
    Click(IDC_BUTTON_CLEAR);
    QTest::qWait(100);
    for (int i = 0; i < 10; ++i) {
        poll();
    }
    EXPECT_EQ(kept(), "");
}

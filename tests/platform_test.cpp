// The platform layer's production behaviour: the real sleep blocks, the
// real warning box shows, and the drop-down list selects as the dialog
// expects.
#include "DialogFixture.h"

#include "core/NarrowString.h"
#include "gui/platform/FixedSizeWindows.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/Sleep.h"
#include "gui/platform/WinComboBox.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace testing_support;

TEST(PlatformSleep, BlocksTheThreadWithoutHandlingEvents) {
    App();
    bool timerRan = false;
    // A timer of 0 ms is due at once but runs only when events are handled, so it reveals any
    // event processing during the sleep.
    QTimer::singleShot(0, [&] { timerRan = true; });
    QElapsedTimer clock;
    clock.start();
    platform::Sleep(40);
    EXPECT_GE(clock.elapsed(), 40);
    EXPECT_FALSE(timerRan);
    // Shows that the timer had been pending all along. Without this step, a timer that could never
    // fire would also pass the check above.
    QCoreApplication::processEvents();
    EXPECT_TRUE(timerRan);
}

TEST(PlatformMessageBox, ShowsAModalPlainTextWarningCaptionedWithTheProgramName) {
    App();
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    // MessageBox() blocks until the box is closed, so the inspection is queued first and runs
    // inside the box's own event loop. The properties are copied out before accept(), as the box
    // is not available after the call returns.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failing ASSERT in here returns from the lambda only and not from the test, so the
        // timer below is still needed to end the box.
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        format = box->textFormat();
        box->accept();
    });
    // Should the box be missed above, this ends it rather than the timeout.
    QTimer::singleShot(3000, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
    // The text contains tags on purpose: with automatic format detection they would be rendered as
    // bold type and not shown as written.
    platform::MessageBox(nullptr, "Failed to connect to <b>1001</b>: Device not found");
    EXPECT_EQ(caption, QCoreApplication::applicationName());
    EXPECT_EQ(text, "Failed to connect to <b>1001</b>: Device not found");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(PlatformMessageBox, AQuestionAnswersNoToEnterAndEscAndYesOnlyToYes) {
    App();
    struct Case {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        bool yes;
    };
    // Enter counts as No, so a question dismissed by habit does not give consent. Only a click on
    // the Yes button returns true.
    const std::vector<Case> cases = {
        {"Enter", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, false},
        {"Esc", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
        {"Yes", [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, true},
    };
    for (const Case& c : cases) {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        // Captures the locals of this loop pass by reference, which holds because AskYesNo()
        // blocks until the answer is given.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            format = box->textFormat();
            c.answer(box);
        });
        QTimer::singleShot(3000, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        EXPECT_EQ(platform::AskYesNo(nullptr, "Send <i>anyway</i>?"), c.yes) << c.name;
        EXPECT_EQ(text, "Send <i>anyway</i>?") << c.name;
        EXPECT_EQ(format, Qt::PlainText) << c.name;
    }
}

// On Wayland the compositor places a box by the window it belongs to: the
// owner's window, even when the owner is a control inside it.
TEST(PlatformMessageBox, EachBoxBelongsToItsOwnersWindow) {
    App();
    QDialog dialog;
    auto* control = new QPushButton(QStringLiteral("Set"), &dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const std::vector<std::pair<const char*, std::function<void()>>> boxes = {
        {"warning", [&] { platform::MessageBox(control, QStringLiteral("Failed")); }},
        {"question", [&] { platform::AskYesNo(control, QStringLiteral("Send anyway?")); }},
    };
    for (const auto& [name, open] : boxes) {
        QWindow* parent = nullptr;
        bool seen = false;
        QTimer::singleShot(50, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                seen = true;
                parent = box->windowHandle()->transientParent();
                box->close();
            }
        });
        QTimer::singleShot(3000, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        });
        open();
        EXPECT_TRUE(seen) << name;
        EXPECT_EQ(parent, dialog.windowHandle()) << name;
    }
}

TEST(PlatformComboBox, SelectsTheFirstItemBeginningWithTheTextCaseIgnored) {
    App();
    platform::WinComboBox combo;
    // The order matters: "123" stands before "12", so a search for "12" has to return 0, the first
    // item with that beginning, and not the exact match at 1.
    for (const char* item : {"123", "12", "abc", "1.5/2"}) {
        combo.AddString(item);
    }
    // An empty text begins every item and so selects 0. "1." skips "123" and "12" and finds
    // "1.5/2" at 3, and "x" matches nothing.
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"12", 0}, {"ABC", 2}, {"", 0}, {"1.", 3}, {"x", platform::CB_ERR}};
    for (const auto& c : cases) {
        // Index 1 is not the expected result of any case, so a selection that moved can be told
        // from one left alone. After a miss it must still be 1.
        combo.SetCurSel(1);
        EXPECT_EQ(combo.SelectString(c.text), c.expected) << c.text;
        EXPECT_EQ(combo.GetCurSel(), c.expected == platform::CB_ERR ? 1 : c.expected) << c.text;
    }
    combo.ResetContent();
    EXPECT_EQ(combo.GetCurSel(), -1);
    EXPECT_EQ(combo.GetWindowText(), "");
}

// The maximise box that Wayland's title bar draws on every window asks the
// window itself, as this does. The window's size hints are what the
// compositor is told; offscreen, the window takes the screen's area either
// way, so the hints are what shows the difference.
TEST(PlatformFixedSizeWindows, AWindowOfOneSizeIsLetOutWhileMaximisedAndHeldAgainAfter) {
    App();
    const platform::FixedSizeWindows guard;
    QDialog dialog;
    dialog.setFixedSize(300, 200);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QSize available = dialog.screen()->availableGeometry().size();

    dialog.windowHandle()->setWindowStates(Qt::WindowMaximized);
    EXPECT_TRUE(WaitFor([&] { return dialog.frameGeometry().size() == available; }));
    EXPECT_EQ(dialog.minimumSize(), QSize(300, 200));
    EXPECT_EQ(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
        << "a maximised window that tells the compositor it has one size is refused on Wayland";

    dialog.windowHandle()->setWindowStates(Qt::WindowNoState);
    EXPECT_TRUE(WaitFor([&] { return dialog.size() == QSize(300, 200); }));
    EXPECT_EQ(dialog.maximumSize(), QSize(300, 200)) << "not held at its one size again";

    // Given another size while maximised (Show Raw Traffic grows the
    // dialog), it stays let out, and is held at the new size once back.
    dialog.windowHandle()->setWindowStates(Qt::WindowMaximized);
    ASSERT_TRUE(WaitFor([&] { return dialog.frameGeometry().size() == available; }));
    platform::SetOneSize(dialog, QSize(300, 260));
    EXPECT_EQ(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(dialog.minimumSize(), QSize(300, 260));
    dialog.windowHandle()->setWindowStates(Qt::WindowNoState);
    dialog.resize(300, 260);
    EXPECT_TRUE(WaitFor([&] { return dialog.maximumSize() == QSize(300, 260); }));

    // A window that may take any size is left as it is.
    QDialog sizable;
    sizable.setMaximumSize(400, 400);
    sizable.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sizable));
    sizable.windowHandle()->setWindowStates(Qt::WindowMaximized);
    EXPECT_EQ(sizable.maximumSize(), QSize(400, 400));
}

TEST(PlatformNarrowString, StopsAtTheTerminatorOrTheBufferEnd) {
    const char terminated[8] = {'X', 'K', 'V', '\0', 'z', 'z', 'z', 'z'};
    EXPECT_EQ(core::FromNarrow(terminated, sizeof terminated), "XKV");
    // There is no terminator in these three bytes, so only the given size stops the read.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(core::FromNarrow(unterminated, sizeof unterminated), "abc");
    // A null pointer gives an empty string even with a size of 10, so the pointer has to be
    // checked before the size is used.
    EXPECT_EQ(core::FromNarrow(nullptr, 10), "");
}

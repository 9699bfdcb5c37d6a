// The fixture of the All Bridges window's tests: the window on an emulated
// bench in real time, with its file and question boxes answered by the
// test. The bridges are worked on threads of their own, so the tests wait
// as a user does, with the event loop running.
#pragma once

#include "QtPrinters.h"
#include "WaitFor.h"
#include "gui/ControlIds.h"
#include "gui/TamselDlg.h"
#include "gui/allbridges/AllBridgesWindow.h"
#include "gui/allbridges/FilePrompt.h"
#include "gui/bench/BenchWiring.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/WinComboBox.h"
#include "sim/Bench.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace all_bridges_testing {

using namespace allbridges;
using testing_support::WaitFor;

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "tamsel";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Long enough for a whole tray's read or apply, with a NAKing bridge's USB
// timeout in it.
constexpr int kRunMs = 30000;

class AllBridgesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App(); }

    std::shared_ptr<sim::EmulatedBridge> Add(const std::string& serial, int device) {
        return wiring.bench().addXkvBridge({serial}, sim::Bench::defaultNetworkSettings(device));
    }
    static std::shared_ptr<sim::XkvDevice> Device(const std::shared_ptr<sim::EmulatedBridge>& b) {
        return sim::Bench::xkvDevice(*b);
    }

    AllBridgesWindow& Open(std::function<QString()> inUse = {}) {
        window = std::make_unique<AllBridgesWindow>(std::move(inUse));
        window->show();
        EXPECT_TRUE(WaitFor([&] { return !window->isBusy(); }, kRunMs));
        return *window;
    }
    template <typename T> T* Find(const char* name) {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTableView* Table() { return Find<QTableView>("bridgeTable"); }
    // The table's index of a serial's cell, as the view shows it.
    QModelIndex Cell(const QString& serial, int column) {
        QAbstractItemModel* shown = Table()->model();
        for (int row = 0; row < shown->rowCount(); ++row) {
            if (shown->index(row, kSerial).data().toString() == serial) {
                return shown->index(row, column);
            }
        }
        return {};
    }
    QString Text(const QString& serial, int column, int role = Qt::DisplayRole) {
        return Cell(serial, column).data(role).toString();
    }
    QString Status() { return Find<QLabel>("statusLine")->text(); }
    // Types into a cell from the keyboard: F2, the text, Enter.
    void Type(const QString& serial, int column, const QString& text) {
        QTableView* table = Table();
        table->setFocus();
        table->setCurrentIndex(Cell(serial, column));
        QTest::keyClick(table, Qt::Key_F2);
        // The open editor; a closed one may linger hidden until deleted.
        QLineEdit* editor = nullptr;
        for (QLineEdit* edit : table->viewport()->findChildren<QLineEdit*>()) {
            editor = edit->isVisible() ? edit : editor;
        }
        ASSERT_NE(editor, nullptr) << "no editor opened on " << serial.toStdString();
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    void Click(const char* name) {
        QPushButton* button = Find<QPushButton>(name);
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool Idle() {
        return WaitFor([&] { return !window->isBusy(); }, kRunMs);
    }
    QString Write(const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    void TearDown() override { window.reset(); }

    gui::bench::BenchWiring wiring;
    std::unique_ptr<AllBridgesWindow> window;
    QTemporaryDir dir;
    // What the window asked, and the answers it gets.
    QStringList questions;
    bool answerYes = false;
    platform::ScopedQuestionHook questionHook{[this](QWidget*, const QString& text) {
        questions.append(text);
        return answerYes;
    }};
    QString fileAnswer;
    ScopedFilePromptHook fileHook{[this](QWidget*, const QString&, FileUse) { return fileAnswer; }};
};

} // namespace all_bridges_testing

#include "QtPrinters.h"
#include "gui/HexEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

class HexEditTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "hex_edit_test";
            static char* argv[] = {name, nullptr};
            // Never destroyed: input devices that QTest registers would
            // outlive Qt's own statics at exit.
            new QApplication(argc, argv);
        }
    }

    void SetUp() override {
        m_host = std::make_unique<QWidget>();
        m_host->resize(900, 700);
        m_edit = new CHexEdit(m_host.get());
        m_edit->setGeometry(0, 0, 400, 600);
        m_edit->PreSubclassWindow();
        m_host->show();
    }

    void Append(const std::string& bytes) {
        m_edit->AppendData(reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int>(bytes.size()));
    }

    // Lets the redraw that is due run.
    void Settle() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !m_edit->TextIsBehind(); }, 5000));
    }

    // What the view shows once it has caught up with the bytes.
    QString Text() const {
        Settle();
        return m_edit->toPlainText();
    }

    // QFontInfo::fixedPitch() is false for some monospace faces (Noto Sans
    // Mono), so compare advances instead.
    bool EveryCellIsEqual() const {
        const QFontMetrics metrics = m_edit->GetFontMetrics();
        const int cell = metrics.horizontalAdvance(QLatin1Char('0'));
        for (QChar c : QString("iW .f|\u2502")) {
            if (metrics.horizontalAdvance(c) != cell) {
                return false;
            }
        }
        return cell > 0;
    }

    std::unique_ptr<QWidget> m_host;
    CHexEdit* m_edit = nullptr;
};

TEST_F(HexEditTest, AttachmentGivesAnEmptyMonospaceView) {
    EXPECT_EQ(m_edit->TextLimit(), 0x100000);
    EXPECT_EQ(m_edit->m_maxSize, 10000);
    EXPECT_EQ(m_edit->m_bytesPerLine, 0);
    EXPECT_TRUE(m_edit->m_chunks.empty());
    EXPECT_EQ(Text(), "");
    EXPECT_TRUE(m_edit->isReadOnly());
    EXPECT_EQ(m_edit->lineWrapMode(), QPlainTextEdit::NoWrap);

    EXPECT_EQ(m_edit->font(), m_edit->m_font);
    EXPECT_EQ(m_edit->font().family(), "Courier New");
    EXPECT_EQ(m_edit->font().pointSizeF(), m_host->font().pointSizeF());
    EXPECT_TRUE(EveryCellIsEqual());
}

TEST_F(HexEditTest, MissingFaceStillGivesAMonospaceFont) {
    m_edit->SetFontFace("No Such Face Anywhere", true);
    EXPECT_TRUE(EveryCellIsEqual());
}

TEST_F(HexEditTest, AppendShowsOnlyTheNewChunkAtTheEnd) {
    m_edit->m_bytesPerLine = 4;
    Append("AB\r");
    EXPECT_EQ(Text(), "41 42 0d    \u2502AB. \n");

    // A different layout for the second chunk shows that the first one was
    // not formatted again.
    m_edit->m_bytesPerLine = 2;
    Append("012");
    EXPECT_EQ(Text(), "41 42 0d    \u2502AB. \n"
                      "30 31 \u2502"
                      "01\n"
                      "32    \u2502"
                      "2 \n");
    EXPECT_FALSE(m_edit->document()->isModified());
}

TEST_F(HexEditTest, ModifiedTextIsRebuiltOnTheNextAppend) {
    m_edit->m_bytesPerLine = 4;
    Append("AB\r");
    m_edit->m_bytesPerLine = 2;
    m_edit->document()->setModified(true);
    Append("C");
    EXPECT_EQ(Text(), "41 42 \u2502"
                      "AB\n"
                      "0d    \u2502. \n"
                      "43    \u2502"
                      "C \n");
    EXPECT_FALSE(m_edit->document()->isModified());
}

TEST_F(HexEditTest, TrimDropsOldChunksAndRebuilds) {
    m_edit->m_maxSize = 10;
    m_edit->m_bytesPerLine = 4;
    Append("ABCD");
    m_edit->m_bytesPerLine = 2;
    Append("EFGH");
    ASSERT_EQ(Text(), "41 42 43 44 \u2502"
                      "ABCD\n"
                      "45 46 \u2502"
                      "EF\n"
                      "47 48 \u2502"
                      "GH\n");

    Append("IJKL");
    ASSERT_EQ(m_edit->m_chunks.size(), 1u);
    EXPECT_EQ(Text(), "49 4a \u2502"
                      "IJ\n"
                      "4b 4c \u2502"
                      "KL\n");
}

// A trim takes the dropped chunks' lines off the top instead of formatting
// everything anew; what is shown must be the same.
TEST_F(HexEditTest, AfterTrimsTheTextIsTheDumpOfTheKeptChunks) {
    m_edit->m_maxSize = 100;
    m_edit->m_bytesPerLine = 4;
    for (int i = 0; i < 40; ++i) {
        Append(std::string(1 + i % 9, static_cast<char>('a' + i % 26)));
    }
    ASSERT_LT(m_edit->m_chunks.size(), 40u);
    QString expected;
    for (unsigned i = 0; i < m_edit->m_chunks.size(); ++i) {
        QString dump;
        m_edit->FormatChunk(i, dump);
        expected += dump;
    }
    EXPECT_EQ(Text(), expected.replace("\r\n", "\n"));
}

TEST_F(HexEditTest, ClearDataLeavesOneEmptyChunk) {
    m_edit->m_bytesPerLine = 4;
    m_edit->ClearData();
    ASSERT_EQ(m_edit->m_chunks.size(), 1u);
    EXPECT_TRUE(m_edit->m_chunks.front().empty());
    EXPECT_EQ(Text(), "");

    Append("A");
    EXPECT_EQ(Text(), "41          \u2502"
                      "A   \n");

    Append("BCDEF");
    m_edit->ClearData();
    ASSERT_EQ(m_edit->m_chunks.size(), 1u);
    EXPECT_TRUE(m_edit->m_chunks.front().empty());
    EXPECT_EQ(Text(), "");
}

TEST_F(HexEditTest, EmptyAppendAddsAChunkButNoText) {
    m_edit->m_bytesPerLine = 4;
    Append("A");
    const QString before = Text();
    m_edit->AppendData(nullptr, 0);
    EXPECT_EQ(m_edit->m_chunks.size(), 2u);
    EXPECT_EQ(Text(), before);
}

TEST_F(HexEditTest, FormatChunkPastTheEndIsEmpty) {
    m_edit->m_bytesPerLine = 4;
    Append("A");
    QString out = "stale";
    m_edit->FormatChunk(1, out);
    EXPECT_EQ(out, "");
    m_edit->FormatChunk(0, out);
    EXPECT_EQ(out, "41          \u2502"
                   "A   \r\n");
}

// Each line is as wide as the view can show whole: nothing runs past the
// right edge, and a line of one byte more (five cells more, as a line keeps
// one spare cell) would.
TEST_F(HexEditTest, BytesPerLineFollowTheWidth) {
    const auto firstLine = [this] { return Text().section(QLatin1Char('\n'), 0, 0); };
    const auto bytesShown = [&] { return static_cast<int>(firstLine().size() - 1) / 4; };
    const auto oneMoreWouldNotFit = [&] {
        const qreal room = m_edit->viewport()->width() - 2 * m_edit->document()->documentMargin();
        return QFontMetricsF(m_edit->font()).horizontalAdvance(firstLine() + "78 x ") > room;
    };

    m_edit->resize(200, 600);
    Append(std::string(64, 'x'));
    const int narrow = bytesShown();
    ASSERT_GE(narrow, 1);
    EXPECT_EQ(m_edit->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(oneMoreWouldNotFit());

    m_edit->resize(600, 600);
    const int wide = bytesShown();
    EXPECT_GT(wide, narrow);
    EXPECT_EQ(firstLine(), QString("78 ").repeated(wide) + QChar(0x2502) + QString(wide, 'x'));
    EXPECT_EQ(m_edit->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(oneMoreWouldNotFit());
}

TEST_F(HexEditTest, AppendKeepsTheEndInView) {
    m_edit->m_bytesPerLine = 4;
    for (int i = 0; i < 200; ++i) {
        Append("ABCD");
    }
    Settle();
    const QScrollBar* bar = m_edit->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(m_edit->textCursor().atEnd());

    // The user clicked into the text and scrolled up: the next bytes still go
    // to the end, and the caret and the view follow them there.
    QTextCursor start = m_edit->textCursor();
    start.movePosition(QTextCursor::Start);
    m_edit->setTextCursor(start);
    m_edit->verticalScrollBar()->setValue(0);
    QTest::qWait(CHexEdit::kRedrawIntervalMs * 2);
    Append("EFGH");
    EXPECT_TRUE(Text().endsWith("45 46 47 48 \u2502EFGH\n"));
    EXPECT_TRUE(m_edit->textCursor().atEnd());
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A stream is drawn a few times a second, not on every read: the first batch
// after a quiet spell shows at once, the ones right behind it together one
// redraw interval later. A hidden view draws nothing until it is shown.
TEST_F(HexEditTest, AStreamIsRedrawnAtMostOncePerInterval) {
    m_edit->m_bytesPerLine = 4;
    const QString a = "41          \u2502A   \n";
    QElapsedTimer clock;
    clock.start();
    Append("A");
    EXPECT_EQ(m_edit->toPlainText(), a);
    Append("B");
    Append("C");
    EXPECT_EQ(m_edit->toPlainText(), a);
    const QString abc = a + "42          \u2502B   \n43          \u2502C   \n";
    EXPECT_EQ(Text(), abc);
    // A coarse timer may fire up to 5 % early.
    EXPECT_GE(clock.elapsed(), CHexEdit::kRedrawIntervalMs * 95 / 100);

    QTest::qWait(CHexEdit::kRedrawIntervalMs * 2);
    Append("D");
    const QString abcd = abc + "44          \u2502D   \n";
    EXPECT_EQ(m_edit->toPlainText(), abcd);

    m_host->hide();
    Append("E");
    QTest::qWait(CHexEdit::kRedrawIntervalMs * 2);
    EXPECT_EQ(m_edit->toPlainText(), abcd);
    m_host->show();
    EXPECT_EQ(m_edit->toPlainText(), abcd + "45          \u2502E   \n");
}

} // namespace

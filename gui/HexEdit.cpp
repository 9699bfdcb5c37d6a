#include "gui/HexEdit.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

CHexEdit::CHexEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Always there, so that the width, and with it the bytes per line, does
    // not change when the view fills up.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(kRedrawIntervalMs);
    connect(&m_redraw, &QTimer::timeout, this, [this] {
        // Keeps the pace while bytes keep coming; goes quiet when they stop,
        // so that the next batch after a pause is shown at once. A view
        // hidden meanwhile catches up when it is shown again.
        if (TextIsBehind() && isVisible()) {
            ShowPending();
            m_redraw.start();
        }
    });
}

CHexEdit::~CHexEdit() = default;

void CHexEdit::PreSubclassWindow() {
    // QPlainTextEdit has no length limit to set. The limit is kept as the
    // control's property; what actually bounds the text is m_maxSize, which
    // bounds the bytes that the text is made from.
    m_textLimit = kTextLimit;
    SetFontFace(QStringLiteral("Courier New"), true);
    m_maxSize = 10000;
    m_bytesPerLine = 0;
    RebuildText();
}

void CHexEdit::SetFontFace(const QString& face, bool redraw) {
    QFont derived = font();
    derived.setFamily(face);
    // If the family is not installed, font matching still picks a monospace
    // face, which the column layout depends on.
    derived.setStyleHint(QFont::Monospace);
    // The dump is ASCII and one box-drawing bar, which need no shaping;
    // skipping it makes laying out the lines of a busy stream far cheaper.
    derived.setStyleStrategy(QFont::PreferNoShaping);
    m_font = derived;
    setFont(m_font);
    if (redraw) {
        viewport()->update();
    }
}

QFontMetrics CHexEdit::GetFontMetrics() const {
    return QFontMetrics(font());
}

namespace {

int LineCount(const QString& dump) {
    return static_cast<int>(dump.count(QLatin1Char('\n')));
}

// The dump ends its lines with CR LF; the document breaks paragraphs at '\n'
// and would show the CR. The ASCII column never holds a CR or LF of its own
// (both print as '.'), so every CR LF here is a line end.
QString DocumentLines(const QString& dump) {
    QString text = dump;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

} // namespace

void CHexEdit::AppendData(const uint8_t* data, int count) {
    if (count > 0) {
        m_chunks.emplace_back(data, data + count);
    } else {
        m_chunks.emplace_back();
    }
    ++m_unshownChunks;
    const size_t before = m_chunks.size();
    TrimData();
    ForgetDropped(before - m_chunks.size());
    if (isVisible() && !m_redraw.isActive()) {
        ShowPending();
        m_redraw.start();
    }
}

void CHexEdit::ForgetDropped(size_t dropped) {
    for (; dropped > 0 && !m_shownLines.empty(); --dropped) {
        m_linesToDrop += m_shownLines.front();
        m_shownLines.pop_front();
    }
    m_unshownChunks -= std::min(dropped, m_unshownChunks);
}

void CHexEdit::ShowPending() {
    const bool inStep = m_shownLines.size() + m_unshownChunks == m_chunks.size();
    if (!inStep || document()->isModified() || m_shownLines.empty()) {
        RebuildText();
        return;
    }
    if (m_linesToDrop > 0) {
        // Every shown chunk is shown at the current width (a resize rebuilds
        // them all), so taking the dropped chunks' lines off the top gives
        // the text a rebuild would, without laying out the kept lines again.
        // One jump to the first kept line: stepping block by block would lay
        // out every line on the way only to drop it.
        QTextCursor top(document());
        top.setPosition(document()->findBlockByNumber(m_linesToDrop).position(),
                        QTextCursor::KeepAnchor);
        top.removeSelectedText();
        m_linesToDrop = 0;
    }

    QString dump;
    for (size_t i = m_chunks.size() - m_unshownChunks; i < m_chunks.size(); ++i) {
        QString one;
        FormatChunk(static_cast<unsigned>(i), one);
        m_shownLines.push_back(LineCount(one));
        dump += one;
    }
    m_unshownChunks = 0;
    QTextCursor cursor = textCursor();
    if (cursor.atEnd() && !cursor.hasSelection()) {
        // The caret moves along with text inserted where it stands, so it
        // needs no placing: scrolling to the bottom shows it. Placing it
        // anew would lay out its line again on every redraw.
        cursor.insertText(DocumentLines(dump));
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        document()->setModified(false);
        return;
    }
    cursor.movePosition(QTextCursor::End);
    ReplaceSelection(cursor, dump);
}

void CHexEdit::RebuildText() {
    QString all;
    m_shownLines.clear();
    m_unshownChunks = 0;
    m_linesToDrop = 0;
    for (unsigned i = 0; i < m_chunks.size(); ++i) {
        QString dump;
        FormatChunk(i, dump);
        m_shownLines.push_back(LineCount(dump));
        all += dump;
    }
    QTextCursor cursor = textCursor();
    cursor.select(QTextCursor::Document);
    ReplaceSelection(cursor, all);
}

void CHexEdit::ClearData() {
    if (m_chunks.empty()) {
        m_chunks.emplace_back();
    } else {
        m_chunks.erase(m_chunks.begin() + 1, m_chunks.end());
    }
    m_chunks.front().clear();
    TrimData();
    RebuildText();
}

void CHexEdit::FormatChunk(unsigned index, QString& out) const {
    out.clear();
    if (index >= m_chunks.size()) {
        return;
    }
    // The text runs between the document's margins, with room for the caret
    // at the end of a line. A cell is measured unrounded: a monospace face at
    // 9 points is 7.2 pixels wide, and rounded to 7 a line would run past
    // the right edge.
    const qreal textWidth = viewport()->width() - 2 * document()->documentMargin() - cursorWidth();
    const int perLine = monitor::BytesPerLine(
        m_bytesPerLine, textWidth, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));
    out = monitor::FormatChunk(m_chunks[index], perLine);
}

int CHexEdit::TrimData() {
    return monitor::TrimData(m_chunks, m_maxSize) ? 1 : 0;
}

void CHexEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    OnSize(event->size().width(), event->size().height());
}

void CHexEdit::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (TextIsBehind()) {
        ShowPending();
    }
}

void CHexEdit::OnSize(int /*width*/, int /*height*/) {
    // Automatic bytes per line depend on the width.
    RebuildText();
}

void CHexEdit::ReplaceSelection(QTextCursor& cursor, const QString& dump) {
    cursor.insertText(DocumentLines(dump));
    setTextCursor(cursor);
    ensureCursorVisible();
    document()->setModified(false);
}

#include "gui/HexEdit.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

CHexEdit::CHexEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(false);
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
    m_font = derived;
    setFont(m_font);
    if (redraw) {
        viewport()->update();
    }
}

QFontMetrics CHexEdit::GetFontMetrics() const {
    return QFontMetrics(font());
}

void CHexEdit::AppendData(const uint8_t* data, int count) {
    if (count > 0) {
        m_chunks.emplace_back(data, data + count);
    } else {
        m_chunks.emplace_back();
    }
    const bool trimmed = TrimData() != 0;
    if (document()->isModified() || trimmed) {
        RebuildText();
        return;
    }

    QString dump;
    FormatChunk(static_cast<unsigned>(m_chunks.size() - 1), dump);
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    ReplaceSelection(cursor, dump);
}

void CHexEdit::RebuildText() {
    QString all;
    for (unsigned i = 0; i < m_chunks.size(); ++i) {
        QString dump;
        FormatChunk(i, dump);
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
    const int perLine = monitor::BytesPerLine(m_bytesPerLine, viewport()->width(),
                                              GetFontMetrics().averageCharWidth());
    out = monitor::FormatChunk(m_chunks[index], perLine);
}

int CHexEdit::TrimData() {
    return monitor::TrimData(m_chunks, m_maxSize) ? 1 : 0;
}

void CHexEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    OnSize(event->size().width(), event->size().height());
}

void CHexEdit::OnSize(int /*width*/, int /*height*/) {
    // Automatic bytes per line depend on the width.
    RebuildText();
}

void CHexEdit::ReplaceSelection(QTextCursor& cursor, const QString& dump) {
    // The dump ends its lines with CR LF; the document breaks paragraphs at
    // '\n' and would show the CR. The ASCII column never holds a CR or LF of
    // its own (both print as '.'), so every CR LF here is a line end.
    QString text = dump;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    cursor.insertText(text);
    setTextCursor(cursor);
    ensureCursorVisible();
    document()->setModified(false);
}

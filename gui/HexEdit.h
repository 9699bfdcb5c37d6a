#pragma once

#include "core/HexDump.h"

#include <QFont>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>

class QResizeEvent;
class QShowEvent;

// Read-only view that keeps the received bytes, one chunk per read, and shows
// them as a hex dump. The amount kept is bounded by m_maxSize.
//
// The chunks are kept at once; the text follows them at most every
// kRedrawIntervalMs while bytes keep coming, and not at all while the view is
// hidden. A stream at the full line rate would otherwise be laid out and
// drawn on every poll, faster than anyone can read it.
class CHexEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    // In UTF-16 units.
    static constexpr int kTextLimit = 0x100000;
    static constexpr int kRedrawIntervalMs = 200;

    explicit CHexEdit(QWidget* parent = nullptr);
    ~CHexEdit() override;

    // Run by the dialog when it binds the control.
    void PreSubclassWindow();

    void SetFontFace(const QString& face, bool redraw);
    QFontMetrics GetFontMetrics() const;

    void AppendData(const uint8_t* data, int count);
    void ClearData();
    void RebuildText();
    // Empty when index is past the last chunk.
    void FormatChunk(unsigned index, QString& out) const;
    // 1 when chunks were dropped, else 0.
    int TrimData();

    int TextLimit() const { return m_textLimit; }
    // True while kept chunks wait for the next redraw to be shown.
    bool TextIsBehind() const { return m_unshownChunks > 0 || m_linesToDrop > 0; }

    QFont m_font;
    monitor::ChunkList m_chunks;
    int m_maxSize = 0;
    int m_bytesPerLine = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void OnSize(int width, int height);

private:
    void ForgetDropped(size_t dropped);
    void ShowPending();
    void ReplaceSelection(QTextCursor& cursor, const QString& dump);

    // How many lines each shown chunk has, oldest first. The text is the
    // dumps of the chunks before the newest m_unshownChunks, after
    // m_linesToDrop lines at its top whose chunks were trimmed.
    std::deque<int> m_shownLines;
    size_t m_unshownChunks = 0;
    int m_linesToDrop = 0;
    QTimer m_redraw;

    int m_textLimit = 0;
};

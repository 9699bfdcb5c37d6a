#pragma once

#include "core/HexDump.h"

#include <QFont>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <deque>

class QResizeEvent;

// Read-only view that keeps the received bytes, one chunk per read, and shows
// them as a hex dump. The amount kept is bounded by m_maxSize.
class CHexEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    // In UTF-16 units.
    static constexpr int kTextLimit = 0x100000;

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

    QFont m_font;
    monitor::ChunkList m_chunks;
    int m_maxSize = 0;
    int m_bytesPerLine = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void OnSize(int width, int height);

private:
    void ReplaceSelection(QTextCursor& cursor, const QString& dump);

    // How many lines each chunk shows, oldest first, while the text is the
    // chunks' dumps in order.
    std::deque<int> m_shownLines;

    int m_textLimit = 0;
};

#pragma once
// Styled text drawn from one QTextDocument that the renderer builds with character formats:
// a code block, a caption, or a flow, i.e. consecutive text blocks of a topic (titles,
// paragraphs, list items, step commands) gathered into one document, one run each.
// Topic text goes into the document as plain text through QTextCursor::insertText, never
// as markup, so "<b>" in a topic shows as those three characters.
//
// Links are anchors whose href is "dita-link:<n>", n indexing the view's recognizers;
// a click on one taps that recognizer. Inline images are image resources of the
// document named "dita-img:<n>".
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <memory>

namespace ondrel {

class DitaLinkRecognizer;
class DitaLayoutQueue;

/// One block of a topic inside a flow: its kind ("Title", "Paragraph", "ListItem", ...),
/// text style and colour, and the number of its document block (line breaks inside it
/// are line separators, so a run is one document block; in a table, one of a cell's).
struct DitaTextRun {
    QString kind;
    QString style;
    QColor color;
    int block = 0;
};

/// A list marker ("1.", "•") drawn in the margin left of a document block, on the
/// baseline of its first line: `left` is where the marker's box of `width` starts.
struct DitaTextMarker {
    int block = 0;
    int left = 0;
    int width = 0;
    QString text;
    QFont font;
    QColor color;
};

class DitaTextWidget : public QWidget {
    Q_OBJECT
public:
    /// The width text asks for (it wraps to any width).
    static constexpr int kPreferredWidth = 600;

    /// Takes the document; `links` are the recognizers its "dita-link:<n>" anchors name.
    DitaTextWidget(std::unique_ptr<QTextDocument> document, QList<DitaLinkRecognizer *> links,
                   QWidget *parent = nullptr);
    ~DitaTextWidget() override;

    QTextDocument *document() const { return m_doc.get(); }
    QString plainText() const { return m_doc->toPlainText(); }
    /// The recognizer of the link under a point of the widget, or null.
    DitaLinkRecognizer *linkAt(const QPoint &pos) const;
    /// Where the n-th link of the text is (the first character's centre), for tests.
    QPoint linkPosition(int index) const;
    const QList<DitaLinkRecognizer *> &links() const { return m_links; }

    /// Lets the user select text with the mouse and copy it (Ctrl+C).
    void setSelectable(bool on);
    bool isSelectable() const { return m_selectable; }
    QString selectedText() const;

    /// Space above and below the text (the block's vertical space), inside the widget.
    void setSpacing(int top, int bottom);

    /// The runs of a flow (empty for a single text such as a code block).
    const QList<DitaTextRun> &runs() const { return m_runs; }
    void setRuns(QList<DitaTextRun> runs) { m_runs = std::move(runs); }
    /// The plain text of run `index` (line breaks as "\n").
    QString runText(int index) const;
    /// The text of every run, or the whole text when there are no runs.
    QStringList runTexts() const;
    const QList<DitaTextMarker> &markers() const { return m_markers; }
    void setMarkers(QList<DitaTextMarker> markers);
    /// Where marker `index` is drawn (its box on the first line of its block).
    QRect markerRect(int index) const;

    /// Replaces the inline image `name` ("dita-img:<n>") with `image` shown `size` large.
    void setInlineImage(const QString &name, const QImage &image, const QSizeF &size);

    /// Inside a view: the text lays out only at its own width, and only when the queue
    /// (or a paint, a click, a test) asks for it. Until then heights are estimated from
    /// its latest layout; layouts ask for heights at their hint widths and at widths they
    /// try out, and each answer would shape the whole text again. When the layout comes,
    /// a height that differs from the estimate the widget's layout got asks that layout
    /// again. Null (the default): every height is exact.
    void setLayoutQueue(DitaLayoutQueue *queue);
    /// Lays the text out at the widget's width if it is not yet.
    void ensureLaidOut() const;
    /// Whether the text's latest layout is at the widget's width.
    bool isLaidOut() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class DitaLayoutQueue;
    int hitPosition(const QPoint &pos) const;
    void layoutTo(int width) const;
    /// The document's width for a widget width (less the side margins).
    int textWidth(int widgetWidth) const;
    QPoint textOrigin() const;
    /// Forgets the heights and the ideal width (the content or the font changed).
    void contentChanged();

    /// A height without laying the document out: the last layout's when there is one,
    /// else one line per block (layouts ask for hints long before they know the width).
    int cheapHeight() const;
    /// The height at a widget width from the latest layout (or the amount of text).
    int estimatedHeight(int width) const;
    /// Notes the line spacing and character width of the default font (once).
    void noteFontMetrics() const;
    int exactHeight() const;
    /// Lays the text out at the widget's width without asking the widget's layout again
    /// (the queue asks once for all the texts off screen).
    void layOutQuietly() const;

    std::unique_ptr<QTextDocument> m_doc;
    QList<DitaLinkRecognizer *> m_links;
    QList<DitaTextRun> m_runs;
    QList<DitaTextMarker> m_markers;
    bool m_selectable = false;
    int m_selAnchor = -1;
    int m_selPos = -1;
    DitaLinkRecognizer *m_pressedLink = nullptr;
    mutable int m_layoutWidth = -1;
    // Height by width: nested layouts ask for several widths in one pass, and each
    // answer would otherwise lay the document out again.
    mutable QHash<int, int> m_heights;
    QPointer<DitaLayoutQueue> m_queue;
    bool m_queued = false;
    // Laid out at a height other than the estimate its layout got, and the layout not
    // yet asked again.
    mutable bool m_heightOff = false;
    // Estimates handed out, by widget width, since the latest layout.
    mutable QHash<int, int> m_estimates;
    // Of the document's default font, for estimates.
    mutable int m_lineSpacing = -1;
    mutable int m_charWidth = 0;
};

} // namespace ondrel

#pragma once
// One run of styled text (a paragraph, a title, a cell's text, a code block) drawn from a
// QTextDocument that the renderer builds with character formats. Topic text goes into
// the document as plain text through QTextCursor::insertText, never as markup, so
// "<b>" in a topic shows as those three characters.
//
// Links are anchors whose href is "dita-link:<n>", n indexing the view's recognizers;
// a click on one taps that recognizer. Inline images are image resources of the
// document named "dita-img:<n>".
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <memory>

namespace ondrel {

class DitaLinkRecognizer;

class DitaTextWidget : public QWidget {
    Q_OBJECT
public:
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

    /// Replaces the inline image `name` ("dita-img:<n>") with `image` shown `size` large.
    void setInlineImage(const QString &name, const QImage &image, const QSizeF &size);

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
    int hitPosition(const QPoint &pos) const;
    void layoutTo(int width) const;
    /// The document's width for a widget width (less the side margins).
    int textWidth(int widgetWidth) const;
    QPoint textOrigin() const;
    /// Forgets the heights and the ideal width (the content or the font changed).
    void contentChanged();

    std::unique_ptr<QTextDocument> m_doc;
    QList<DitaLinkRecognizer *> m_links;
    bool m_selectable = false;
    int m_selAnchor = -1;
    int m_selPos = -1;
    DitaLinkRecognizer *m_pressedLink = nullptr;
    mutable int m_layoutWidth = -1;
    mutable int m_idealWidth = -1;
    // Height by width: nested layouts ask for several widths in one pass, and each
    // answer would otherwise lay the document out again.
    mutable QHash<int, int> m_heights;
};

} // namespace ondrel

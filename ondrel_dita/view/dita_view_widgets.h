#pragma once
// The widgets the documentation view is made of (internal to the view; tests look at
// them). Every rendered block sits in a wrapper whose "ditaKind" property names the
// block kind ("Paragraph", "Note", ...) and whose margins are the block's vertical space.
#include "ondrel_dita/dita_node.h"
#include "ondrel_dita/view/dita_text_widget.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_dita/view/dita_view_style.h"

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QImage>
#include <QLayout>
#include <QTextDocument>
#include <QMargins>
#include <QWidget>
#include <optional>

class QGridLayout;
class QTextCursor;
class QTextCharFormat;
class QTimer;

namespace ondrel {

class DitaImageLoader;
class DitaLayoutQueue;

/// A painted box: background, an optional left border, rounded corners, inner margin.
class DitaBox : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor background;
        int leftBorder = 0;
        QColor borderColor;
        qreal leftRadius = 0;
        qreal rightRadius = 0;
    };
    DitaBox(Look look, QMargins padding, QWidget *parent = nullptr);
    const Look &look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

/// The numbered circle in front of a step.
class DitaStepBadge : public QWidget {
    Q_OBJECT
public:
    explicit DitaStepBadge(int number, QWidget *parent = nullptr);
    int number() const { return m_number; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_number;
};

/// The image area of a figure: a spinner while loading, the image scaled down to its
/// limits, or the placeholder (broken-image icon and alternative text).
class DitaFigureImage : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Image, Placeholder };
    DitaFigureImage(std::optional<QString> url, std::optional<QString> alt, std::optional<double> width,
                    std::optional<double> height, DitaImageLoader &loader, QWidget *parent = nullptr);

    State state() const { return m_state; }
    const std::optional<QString> &url() const { return m_url; }
    /// The size the image is drawn at for an available width (Image state).
    QSize imageSizeFor(int availableWidth) const;
    /// The widest the image may be drawn: the figure's width, 420 when absent, within 0..420.
    double maxWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showImage(const QImage &image);
    void showPlaceholder();
    void clearChild();

    std::optional<QString> m_url;
    std::optional<QString> m_alt;
    std::optional<double> m_width;
    std::optional<double> m_height;
    State m_state = State::Loading;
    QImage m_image;
    QWidget *m_child = nullptr;
};

/// Lays figures side by side when their slots and 12-pixel gaps fit the width,
/// otherwise one under the other at full width.
class DitaFigureRowLayout : public QLayout {
public:
    explicit DitaFigureRowLayout(QWidget *parent = nullptr);
    ~DitaFigureRowLayout() override;

    void addFigure(QWidget *figure, double slotWidth);
    /// Whether the figures stand side by side at this width.
    bool fitsSideBySide(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    static constexpr int kGap = 12;

private:
    int itemHeight(QLayoutItem *item, int width) const;
    QList<QLayoutItem *> m_items;
    QList<double> m_slots;
};

/// A grid of cells with 1-pixel borders in the lighter outline colour; the header row
/// (when there is one) on the raised-surface colour. The grid is as wide as the widest
/// row up to kMaxColumns; a shorter row leaves empty (bordered) grid space, a longer one
/// continues on the next grid rows.
class DitaTableWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxColumns = 20;

    DitaTableWidget(const QList<QList<QWidget *>> &rows, bool hasHeader, QWidget *parent = nullptr);
    /// Grid rows (a row longer than kMaxColumns takes several).
    int rowCount() const { return int(m_cells.size()); }
    int columnCount() const { return m_columns; }
    /// The entry's widget at a grid position; null for empty grid space.
    QWidget *cell(int row, int column) const { return m_cells.value(row).value(column); }
    bool hasHeader() const { return m_hasHeader; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QGridLayout *m_grid = nullptr;
    QList<QList<QWidget *>> m_cells;
    QList<QWidget *> m_columnProbes; // a cell in each column
    int m_columns = 0;
    int m_headerRows = 0;
    bool m_hasHeader = false;
};

/// What one build of a text document gathers besides the text.
struct DitaTextBuild {
    QTextDocument *doc = nullptr;
    QList<DitaLinkRecognizer *> links;
    QList<QPair<QString, QString>> images; // resource name, resolved address
    bool brokenIconAdded = false;
    /// In a flow, line breaks inside a block stay line breaks (never new document blocks).
    bool flow = false;
};

/// What a column of blocks gathers while it is rendered: the widgets with the space above
/// each, and the open flow, i.e. the text blocks since the last widget, which all go into
/// one text widget. Spacing adds up as the blocks' margins would: the space between two
/// blocks is the first one's bottom plus the second one's top.
struct DitaColumnBuild {
    struct Item {
        QWidget *widget = nullptr;
        int spaceBefore = 0;
        bool flow = false;
    };
    QList<Item> items;
    int pending = 0; // space owed before whatever comes next

    std::unique_ptr<QTextDocument> doc; // the open flow
    DitaTextBuild build;
    QList<DitaTextRun> runs;
    QList<DitaTextMarker> markers;
    QList<DitaTextMarker> pendingMarkers; // list markers waiting for their item's first block
    int flowSpaceBefore = 0;
    int indent = 0; // left margin of the blocks (inside list items)
    bool reuseLastBlock = false; // the flow ends in the empty block after a table
};

/// Carries the inputs of one build into every render step.
class DitaRenderContext {
public:
    /// `layoutQueue`: where the texts of the build queue for their layouts (none: texts
    /// lay out whenever asked).
    DitaRenderContext(DitaLinkHandler onLinkTap, QString baseUrl,
                      std::vector<std::unique_ptr<DitaLinkRecognizer>> &recognizers, DitaImageLoader &images,
                      DitaLayoutQueue *layoutQueue = nullptr);

    /// The blocks stacked and stretched to the full width: one text widget when they are
    /// all text, else a column of text flows and the other blocks' widgets. `insets` go
    /// around the whole; `topAligned` keeps the content at the top of a taller column.
    QWidget *column(const DitaBlocks &blocks, QMargins insets = {}, bool topAligned = false);
    /// One run of text of the inlines in a style and colour.
    DitaTextWidget *text(const DitaInlines &inlines, DitaTextStyle style, const QColor &color);
    DitaTextWidget *plainText(const QString &text, DitaTextStyle style, const QColor &color);

    const DitaColors &colors() const { return m_colors; }

private:
    void emitBlock(DitaColumnBuild &c, const DitaBlockPtr &block);
    void emitBlocks(DitaColumnBuild &c, const DitaBlocks &blocks);
    /// Adds a text block to the column's open flow (opening one when needed).
    void addRun(DitaColumnBuild &c, const DitaInlines &inlines, DitaTextStyle style, const QColor &color, int top,
                int bottom, const char *kind);
    /// A cursor in a new block of the open flow, `top` plus the space owed above it.
    QTextCursor openBlock(DitaColumnBuild &c, int top, const QTextCharFormat &format);
    /// Whether a table is regular text (every row as wide, every cell text, not large):
    /// such a table goes into the flow as a document table.
    static bool textTable(const DitaTable &t);
    void addTable(DitaColumnBuild &c, const DitaTable &t);
    void addWidget(DitaColumnBuild &c, QWidget *widget, int top, int bottom, const char *kind);
    void closeFlow(DitaColumnBuild &c);
    QWidget *finish(DitaColumnBuild &c, QMargins insets, bool topAligned);
    /// Whether a block can be a run of a flow inside a list item (text and text-only lists).
    static bool flowable(const DitaBlockPtr &block);
    void emitList(DitaColumnBuild &c, const QList<DitaListItem> &items, bool ordered);
    void emitSteps(DitaColumnBuild &c, const DitaSteps &s);

    static DitaTextStyle titleStyle(int level);
    QWidget *list(const QList<DitaListItem> &items, bool ordered);
    QWidget *note(const DitaNote &n);
    QPixmap icon(const QString &name, const QColor &color, int size);
    QWidget *codeBlock(const DitaCodeBlock &c);
    QWidget *figure(const DitaFigure &f);
    QWidget *figureRow(const DitaFigureRow &r);
    QWidget *table(const DitaTable &t);
    QWidget *tableCell(const DitaCell &cell);
    QWidget *step(const DitaStep &step, int number);
    void appendInlines(QTextCursor &cursor, const DitaInlines &inlines, const QTextCharFormat &format,
                       DitaTextBuild &build);
    /// Fetches the inline images a text names and puts them into its document as they come.
    void requestImages(DitaTextWidget *widget, const DitaTextBuild &build);

    DitaLinkHandler m_onLinkTap;
    QString m_baseUrl;
    std::vector<std::unique_ptr<DitaLinkRecognizer>> &m_recognizers;
    DitaImageLoader &m_images;
    DitaLayoutQueue *m_layoutQueue = nullptr;
    DitaColors m_colors;
    bool m_boldDefault = false;
    // Icons drawn once per build and look (notes repeat the same few).
    QHash<QString, QPixmap> m_icons;
};

} // namespace ondrel

// Every page of the app in the real window, at the widths where the side menu takes
// 304 px and leaves the page little room (700 to 840 px, 800 being half of a common
// screen), in English and German: no visible control may reach past the page's right
// edge, no text may be squeezed below the width it needs to be read, and no control may
// draw its text cut short with an ellipsis unless its tooltip holds the whole text (each
// cuts it off with no way to reach the rest). Every question of the app shows its buttons'
// whole labels and keeps the shape of its card (also while the window is resized under
// it), and the pages' menus open inside the window, in each of the seven languages at the
// narrow windows' widths and a wide one. And every page of the set-up wizard, at
// 1280 and 480 px in four languages, scrolled to its end by the wheel and by the keys,
// ends with its last control at the view's bottom: no page scrolls on into empty room
// below it. The devices are simulated on this test's loopback block.
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/tests/support/test_net.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/tab_stop/tab_order.h"
#include "ondrel_setup_app/components/tab_stop/tab_stop.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/providers/firmware_update/fw_update_status.h"
#include "ondrel_setup_app/providers/new_provision/advanced_modbus_config.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/scan/network_scanner_provider.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"
#include "ondrel_setup_app/tests/support/page_tour.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPaintEngine>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <climits>
#include <functional>
#include <map>

using namespace ondrel;
using namespace ondrel::testing;

namespace {

QString describe(const QWidget *w)
{
    QString text;
    if (auto *label = qobject_cast<const QLabel *>(w))
        text = label->text().left(40);
    return QStringLiteral("%1 '%2' \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

/// Whether `w` lies in a scroll area that the user can scroll sideways: what reaches
/// past that area's edge can be scrolled into view.
bool inSidewaysScrollArea(const QWidget *w, const QWidget *page)
{
    for (const QWidget *p = w->parentWidget(); p && p != page; p = p->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p))
            if (area->horizontalScrollBar()->isVisible() && area->horizontalScrollBar()->maximum() > 0)
                return true;
    }
    return false;
}

/// A paint device that keeps the texts drawn on it and nothing else.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size) : m_size(size) {}
    ~TextRecorder() override = default;
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QStringList texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        // Shapes and pictures are dropped (the engine's own fallbacks would call each other).
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
        void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
        void drawRects(const QRect *, int) override {}
        void drawRects(const QRectF *, int) override {}
        void drawLines(const QLine *, int) override {}
        void drawLines(const QLineF *, int) override {}
        void drawEllipse(const QRectF &) override {}
        void drawEllipse(const QRect &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPoints(const QPointF *, int) override {}
        void drawPoints(const QPoint *, int) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    QSize m_size;
    mutable Engine m_engine;
};

/// The texts `w` itself knows whole: what it shows, its accessible name and description.
QStringList ownTexts(QWidget *w)
{
    QStringList out{w->accessibleName(), w->accessibleDescription()};
    if (auto *label = qobject_cast<QLabel *>(w))
        out << label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        out << button->text();
    if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w))
        out << a->text(QAccessible::Name) << a->text(QAccessible::Description);
    return out;
}

/// What `w` draws cut short with an ellipsis (a line ending in "…" that none of its own
/// texts holds), when no tooltip gives the whole text.
QString drawnCutShort(QWidget *w)
{
    if (!w->toolTip().isEmpty())
        return {};
    TextRecorder recorder(w->size());
    w->render(&recorder, QPoint(), QRegion(), QWidget::RenderFlags());
    const QStringList own = ownTexts(w);
    for (const QString &drawn : recorder.texts()) {
        if (!drawn.contains(QChar(0x2026)))
            continue;
        if (std::none_of(own.begin(), own.end(), [&](const QString &t) { return t.contains(drawn.trimmed()); }))
            return drawn;
    }
    return {};
}

/// The visible controls of `page` that reach past its visible right edge, or that are
/// narrower than they need to be (a label that neither wraps nor elides cut short), or
/// that draw a text cut short without a tooltip.
QStringList cutOff(QWidget *window, QWidget *page)
{
    QStringList out;
    // The page's visible right edge, in the window: the window's or the page's own edge.
    const QRect pageRect(page->mapTo(window, QPoint(0, 0)), page->size());
    const int edge = std::min(pageRect.right(), window->rect().right());
    if (pageRect.right() > window->rect().right())
        out << QStringLiteral("the page is %1 px wide, %2 px are visible")
                   .arg(page->width())
                   .arg(window->rect().right() - pageRect.left() + 1);
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (w->isWindow() || !w->isVisibleTo(window) || w->width() <= 0 || w->height() <= 0)
            continue;
        if (inSidewaysScrollArea(w, page))
            continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        if (r.right() > edge) {
            out << QStringLiteral("%1 reaches %2 px past the edge (it asks for at least %3 px)")
                       .arg(describe(w))
                       .arg(r.right() - edge)
                       .arg(std::max(w->minimumSizeHint().width(), w->minimumWidth()));
            continue;
        }
        auto *label = qobject_cast<QLabel *>(w);
        if (label && !label->wordWrap() && !qobject_cast<ElidedLabel *>(w) && !label->text().isEmpty() &&
            label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored &&
            w->width() < label->minimumSizeHint().width())
            out << QStringLiteral("%1 squeezed to %2 of %3 px")
                       .arg(describe(w))
                       .arg(w->width())
                       .arg(label->minimumSizeHint().width());
        else if (const QString cut = drawnCutShort(w); !cut.isEmpty())
            out << QStringLiteral("%1 draws \"%2\" at %3 px, with no tooltip").arg(describe(w), cut).arg(w->width());
    }
    return out;
}

/// The texts of one question of the app: title, body, the "no" and the "yes" button.
struct QuestionTexts {
    const char *name;
    std::function<QStringList(const Translations &)> texts;
};

/// Every question the app asks, with the texts it asks it in.
const QList<QuestionTexts> &appQuestions()
{
    static const QList<QuestionTexts> questions{
        {"discard setup",
         [](const Translations &t) {
             return QStringList{t.stepper.abortTitle(), t.stepper.abortMessage(), t.stepper.abortCancel(),
                                t.stepper.abortConfirm()};
         }},
        {"clear saved keys",
         [](const Translations &t) {
             return QStringList{t.settings.clearConfirmTitle(), t.settings.clearConfirmBody(), t.settings.clearCancel(),
                                t.settings.clear()};
         }},
        {"reboot",
         [](const Translations &t) {
             return QStringList{t.device.reboot(), t.device.rebootConfirm(), t.device.rebootCancel(),
                                t.device.reboot()};
         }},
        {"factory reset",
         [](const Translations &t) {
             return QStringList{t.device.factoryReset(), t.device.factoryResetConfirm(), t.device.factoryResetCancel(),
                                t.device.factoryReset()};
         }},
        {"firmware update",
         [](const Translations &t) {
             return QStringList{t.fwUpdate.confirmTitle(),
                                t.fwUpdate.confirmBody(QStringLiteral("b0022502"), QStringLiteral("b0022510")),
                                t.fwUpdate.cancel(), t.fwUpdate.updateNow()};
         }},
    };
    return questions;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("[%1,%2 %3x%4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

/// What breaks the shape of the question's card as it stands now: its title, body and
/// buttons must lie inside the card within its margins, each text as high as its lines
/// need at its width, the buttons apart by exactly the card's spacing (side by side or
/// stacked, each then as wide as the card's content) with their whole labels, the last of
/// them ending at the card's lower margin, and the card inside the window.
QStringList cardShapeFaults(ConfirmOverlay *question)
{
    QStringList out;
    QWidget *card = question->card();
    const int spacing = card->layout()->spacing();
    const QRect inner = card->contentsRect().marginsRemoved(card->layout()->contentsMargins());
    if (!question->rect().contains(card->geometry()))
        out << QStringLiteral("the card %1 lies outside the window %2").arg(rectText(card->geometry()), rectText(question->rect()));
    QList<QLabel *> texts;
    for (QLabel *label : card->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (label->isVisibleTo(card))
            texts << label;
    std::sort(texts.begin(), texts.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
    QPushButton *cancel = question->cancelButton();
    QPushButton *confirm = question->confirmButton();
    const auto name = [](QWidget *w) {
        if (auto *label = qobject_cast<QLabel *>(w))
            return QStringLiteral("\"%1\"").arg(label->text().left(30));
        return QStringLiteral("button \"%1\"").arg(static_cast<QPushButton *>(w)->text());
    };
    QList<QWidget *> parts(texts.begin(), texts.end());
    parts << cancel << confirm;
    for (QWidget *w : std::as_const(parts))
        if (!inner.contains(w->geometry()))
            out << QStringLiteral("%1 at %2 lies outside the card's content %3 (card %4)")
                       .arg(name(w), rectText(w->geometry()), rectText(inner), rectText(card->geometry()));
    for (QLabel *label : std::as_const(texts))
        if (label->height() < label->heightForWidth(label->width()))
            out << QStringLiteral("%1 is %2 px high, its lines need %3 at %4 px")
                       .arg(name(label))
                       .arg(label->height())
                       .arg(label->heightForWidth(label->width()))
                       .arg(label->width());
    QList<QWidget *> column(texts.begin(), texts.end());
    column << (cancel->y() <= confirm->y() ? cancel : confirm);
    for (qsizetype i = 1; i < column.size(); ++i) {
        const int gap = column[i]->geometry().top() - column[i - 1]->geometry().bottom() - 1;
        if (gap < spacing)
            out << QStringLiteral("%1 px between %2 and %3, the card's spacing is %4")
                       .arg(gap)
                       .arg(name(column[i - 1]), name(column[i]))
                       .arg(spacing);
    }
    const QRect c = cancel->geometry();
    const QRect y = confirm->geometry();
    if (c.top() == y.top()) {
        if (y.left() - c.right() - 1 != spacing)
            out << QStringLiteral("the buttons side by side %1 and %2 are %3 px apart, the card's spacing is %4")
                       .arg(rectText(c), rectText(y))
                       .arg(y.left() - c.right() - 1)
                       .arg(spacing);
    } else {
        if (y.top() - c.bottom() - 1 != spacing)
            out << QStringLiteral("the stacked buttons %1 and %2 are %3 px apart, the card's spacing is %4")
                       .arg(rectText(c), rectText(y))
                       .arg(y.top() - c.bottom() - 1)
                       .arg(spacing);
        if (c.width() != inner.width() || y.width() != inner.width())
            out << QStringLiteral("the stacked buttons %1 and %2 are not as wide as the card's content %3")
                       .arg(rectText(c), rectText(y), rectText(inner));
    }
    for (QPushButton *button : {cancel, confirm})
        if (button->width() < button->sizeHint().width())
            out << QStringLiteral("%1 is %2 px wide, its label needs %3")
                       .arg(name(button))
                       .arg(button->width())
                       .arg(button->sizeHint().width());
    const int lastBottom = std::max(c.bottom(), y.bottom());
    if (lastBottom != inner.bottom())
        out << QStringLiteral("the last button ends %1 px above the card's lower edge, its margin is %2")
                   .arg(card->height() - 1 - lastBottom)
                   .arg(card->height() - 1 - inner.bottom());
    return out;
}

/// The texts of the question `name` in the language shown now.
QStringList appQuestionTexts(const QString &name)
{
    for (const QuestionTexts &q : appQuestions())
        if (name == QLatin1String(q.name))
            return q.texts(texts());
    return {};
}

/// Rows of the seven languages at the narrow windows' widths and a wide one.
void languagesAtNarrowAndWideWidths()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<int>("width");
    for (const AppLocale l : {AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::it, AppLocale::nl,
                              AppLocale::pt})
        for (const int width : {480, 600, 1280})
            QTest::addRow("%s %d", qPrintable(languageCode(l)), width) << int(l) << width;
}

/// The scroll areas of `page` that no other scroll area of it holds.
QList<QScrollArea *> outerScrollAreas(QWidget *page)
{
    QList<QScrollArea *> out;
    for (QScrollArea *area : page->findChildren<QScrollArea *>()) {
        if (!area->isVisible() || !area->widget())
            continue;
        bool inner = false;
        for (QWidget *p = area->parentWidget(); p && p != page; p = p->parentWidget())
            inner = inner || qobject_cast<QAbstractScrollArea *>(p);
        if (!inner)
            out << area;
    }
    return out;
}

/// The controls shown under `w`: Tab stops and the widgets that hold no other shown widget
/// (a scroll area inside counts as one control).
void shownControls(QWidget *w, QWidget *content, QList<QWidget *> &out)
{
    for (QObject *child : w->children()) {
        auto *c = qobject_cast<QWidget *>(child);
        if (!c || c->isWindow() || !c->isVisibleTo(content) || c->height() <= 0)
            continue;
        if (qobject_cast<QAbstractScrollArea *>(c)) {
            out << c;
            continue;
        }
        const qsizetype before = out.size();
        shownControls(c, content, out);
        if (out.size() == before || isTabStop(c, {.shownIn = content}))
            out << c;
    }
}

/// Whether the view of `area` stands at its end with the last control's bottom at the
/// view's bottom (no further from it than the margins of the containers around that
/// control); else what is wrong.
QString endOfView(QScrollArea *area)
{
    QScrollBar *bar = area->verticalScrollBar();
    if (bar->value() != bar->maximum())
        return QStringLiteral("the view stands at %1 of %2").arg(bar->value()).arg(bar->maximum());
    QWidget *content = area->widget();
    QList<QWidget *> controls;
    shownControls(content, content, controls);
    QWidget *last = nullptr;
    int bottom = 0;
    for (QWidget *w : std::as_const(controls)) {
        const int b = w->mapTo(content, QPoint(0, w->height())).y();
        if (!last || b > bottom) {
            last = w;
            bottom = b;
        }
    }
    if (!last)
        return QStringLiteral("the view shows no control");
    // What each container around it keeps below its content: its own margins (a frame's
    // edge) and its layout's.
    int margins = 0;
    for (QWidget *p = last->parentWidget(); p; p = p->parentWidget()) {
        margins += p->contentsMargins().bottom() + (p->layout() ? p->layout()->contentsMargins().bottom() : 0);
        if (p == content)
            break;
    }
    const int viewBottom = content->mapFrom(area->viewport(), QPoint(0, area->viewport()->height())).y();
    const int room = viewBottom - bottom;
    if (room >= 0 && room <= margins)
        return {};
    return QStringLiteral("the last control, %1, ends %2 px above the view's bottom (its margins take %3 px; "
                          "content %4 px high, view %5 px)")
        .arg(describe(last))
        .arg(room)
        .arg(margins)
        .arg(content->height())
        .arg(area->viewport()->height());
}

/// Whether the options of a chosen operating mode have opened under its tile (their height
/// grows over a moment).
bool modeOptionsOpen(QWidget *page)
{
    const QList<ModeTile *> tiles = page->findChildren<ModeTile *>();
    return std::all_of(tiles.begin(), tiles.end(), [](ModeTile *tile) {
        return !tile->body() || tile->body()->parentWidget()->maximumHeight() == QWIDGETSIZE_MAX;
    });
}

/// Notches of the wheel over the middle of `area`'s view (a synthetic turn goes to no
/// widget but the one it is sent to: the view, which scrolls).
void wheelOver(QScrollArea *area, int notches)
{
    QWidget *viewport = area->viewport();
    const QPointF at = QRectF(viewport->rect()).center();
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TstPageWidths : public QObject {
    Q_OBJECT

    LocaleSettings m_locales{[] { return QStringList{QStringLiteral("en")}; }};
    std::unique_ptr<TranslationProvider> m_texts;
    std::unique_ptr<PageTour> m_tour;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_texts = std::make_unique<TranslationProvider>(m_locales);
        applyTheme(*qApp, darkTheme());
        m_tour = std::make_unique<PageTour>();
    }

    void cleanupTestCase()
    {
        m_locales.setLocale(AppLocale::en);
        testing::endLeftoverWaits();
    }

    void noPageIsWiderThanTheSpaceBesideTheMenu_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("language");
        for (const QString language : {"en", "de"})
            for (const auto &[page, open] : m_tour->pages)
                for (const int width : {700, 760, 800, 840})
                    QTest::addRow("%s %d %s", qPrintable(page), width, qPrintable(language)) << page << width << language;
    }

    void noPageIsWiderThanTheSpaceBesideTheMenu()
    {
        QFETCH(QString, page);
        QFETCH(int, width);
        QFETCH(QString, language);
        m_locales.setLocale(language == QLatin1String("de") ? AppLocale::de : AppLocale::en);
        TourApp app(m_tour->overridesOf(page), language); // the window's own start-up takes the language
        app.window->resize(width, 800);
        app.window->show();
        m_tour->pages.at(page)(app);
        if (QTest::currentTestFailed())
            return;
        settle(200); // layout passes
        QCOMPARE(app.window->width(), width); // nothing holds the window wider
        QVERIFY(app.window->shell()->isDesktopLayout());
        QWidget *shown = app.router->currentPage();
        QVERIFY(shown);
        const QStringList cut = cutOff(app.window.get(), shown);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n  "))));
    }

    // Every question over the window: each of its buttons is as wide as its whole label
    // asks, and lies inside the window.
    void questionButtonsShowTheirWholeLabels_data() { languagesAtNarrowAndWideWidths(); }
    void questionButtonsShowTheirWholeLabels()
    {
        QFETCH(int, locale);
        QFETCH(int, width);
        TourApp app;
        // The language of the app's own texts, which its start-up published.
        TranslationProvider::of().settings().setLocale(AppLocale(locale));
        app.window->resize(width, 800);
        app.window->show();
        app.router->go(HomeRoute{});
        settle(100);
        QWidget *page = app.router->currentPage();
        QVERIFY(page);
        QCOMPARE(languageCode(texts().locale()), languageCode(AppLocale(locale)));
        for (const QuestionTexts &q : appQuestions()) {
            const QStringList t = q.texts(texts());
            auto *question = new ConfirmOverlay(page, t[0], t[1], t[2], t[3]);
            settle(50); // layout passes
            for (QPushButton *button : {question->cancelButton(), question->confirmButton()}) {
                const QRect r(button->mapTo(app.window.get(), QPoint(0, 0)), button->size());
                QVERIFY2(button->width() >= button->sizeHint().width(),
                         qPrintable(QStringLiteral("%1: \"%2\" is %3 px wide, its label needs %4")
                                        .arg(QLatin1String(q.name), button->text())
                                        .arg(button->width())
                                        .arg(button->sizeHint().width())));
                QVERIFY2(app.window->rect().contains(r),
                         qPrintable(QStringLiteral("%1: \"%2\" lies outside the window").arg(QLatin1String(q.name),
                                                                                          button->text())));
            }
            question->finish(false);
            settle(50);
        }
    }

    // Every question keeps the shape of its card, opened by its key in the window as the
    // user does, at 480, 600 and 1280 px, and while it is open and the window is widened
    // from 480 to 1280 px and narrowed back, or narrowed from 1280 to 480 px: its texts
    // whole, its buttons apart and inside the card with the card's margins
    // (cardShapeFaults), in each of the seven languages.
    void questionCardsKeepTheirShape_data()
    {
        QTest::addColumn<int>("locale");
        QTest::addColumn<QString>("question");
        for (const AppLocale l : {AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::it, AppLocale::nl,
                                  AppLocale::pt})
            for (const QuestionTexts &q : appQuestions())
                QTest::addRow("%s %s", qPrintable(languageCode(l)), q.name) << int(l) << QString::fromLatin1(q.name);
    }
    void questionCardsKeepTheirShape()
    {
        QFETCH(int, locale);
        QFETCH(QString, question);
        // The page where it is asked, and the control (with its key) that asks it.
        const std::map<QString, QString> pageOf{{QStringLiteral("discard setup"), QStringLiteral("wizard language chosen")},
                                                {QStringLiteral("clear saved keys"), QStringLiteral("settings")},
                                                {QStringLiteral("reboot"), QStringLiteral("device brenvo9s")},
                                                {QStringLiteral("factory reset"), QStringLiteral("device brenvo9s")},
                                                {QStringLiteral("firmware update"), QStringLiteral("firmware update offer")}};
        const QString page = pageOf.at(question);
        TourApp app(m_tour->overridesOf(page), languageCode(AppLocale(locale)));
        // The feedback question after a first visit of the wizard has been answered.
        QCoro::waitFor(app.container->read(settingsStoreProvider)->markFeedbackPromptShown());
        if (question == QLatin1String("clear saved keys")) {
            std::shared_ptr<DevicePasswordCache> keys = app.container->read(devicePasswordCacheProvider);
            QCoro::waitFor(keys->write(QStringLiteral("SN-SHAPE"), QStringLiteral("device-key")));
        }
        app.window->resize(480, 800);
        app.window->show();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        m_tour->pages.at(page)(app);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(languageCode(texts().locale()), languageCode(AppLocale(locale)));
        QWidget *shown = app.router->currentPage();
        QVERIFY(shown);
        QPointer<QWidget> opener;
        Qt::Key key = Qt::Key_Space;
        if (question == QLatin1String("discard setup")) {
            auto *host = qobject_cast<NewProvisionStepper *>(shown);
            QVERIFY(host);
            opener = host->nextButton();
            key = Qt::Key_Escape;
        } else if (question == QLatin1String("clear saved keys")) {
            opener = shown->findChild<QToolButton *>(QStringLiteral("KeysClear"));
        } else if (question == QLatin1String("firmware update")) {
            QTRY_VERIFY((opener = shown->findChild<QPushButton *>(QStringLiteral("FwUpdateButton"))));
        } else {
            auto *device = qobject_cast<DeviceScreen *>(shown);
            QVERIFY(device);
            opener = device->tile(question == QLatin1String("reboot") ? DeviceTile::reboot : DeviceTile::factoryReset);
        }
        QVERIFY(opener);
        QTRY_VERIFY(opener->isVisible() && opener->isEnabled());
        // The window as wide as asked, or as narrow as its page lets it be.
        const auto resizeTo = [&](int width) {
            app.window->resize(width, 800);
            QTRY_COMPARE(app.window->width(), std::max(width, app.window->minimumWidth()));
        };
        for (const int opened : {480, 600, 1280}) {
            resizeTo(opened);
            opener->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), opener.data());
            QVERIFY(press(key));
            QPointer<ConfirmOverlay> asked;
            QTRY_VERIFY((asked = app.window->findChild<ConfirmOverlay *>()) && asked->isVisible());
            QCOMPARE(asked->cancelButton()->text(), appQuestionTexts(question)[2]);
            QList<int> widths{opened};
            if (opened == 480)
                widths << 600 << 1280 << 600 << 480;
            else if (opened == 1280)
                widths << 480;
            for (qsizetype i = 0; i < widths.size(); ++i) {
                if (i > 0)
                    resizeTo(widths[i]);
                // Laid out as the window now stands.
                QTRY_COMPARE(asked->size(), app.window->size());
                QCoreApplication::sendPostedEvents();
                const QStringList faults = cardShapeFaults(asked);
                QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("opened at %1 px, now %2 px:\n  %3")
                                                          .arg(opened)
                                                          .arg(app.window->width())
                                                          .arg(faults.join(QStringLiteral("\n  ")))));
            }
            QVERIFY(press(Qt::Key_Escape));
            QTRY_VERIFY(!asked);
        }
    }

    // The pages' menus (More options: the device search's, the narrow home page's) open
    // inside the window, whatever room the screen has beside it.
    void menusOpenInsideTheWindow_data() { languagesAtNarrowAndWideWidths(); }
    void menusOpenInsideTheWindow()
    {
        QFETCH(int, locale);
        QFETCH(int, width);
        for (const QString page : {"device search", "home"}) {
            TourApp app(m_tour->overridesOf(page));
            TranslationProvider::of().settings().setLocale(AppLocale(locale));
            app.window->resize(width, 800);
            app.window->show();
            m_tour->pages.at(page)(app);
            if (QTest::currentTestFailed())
                return;
            settle(100);
            QToolButton *more = nullptr;
            for (QToolButton *b : app.router->currentPage()->findChildren<QToolButton *>())
                if (b->isVisibleTo(app.window.get()) && b->accessibleName() == texts().menu.moreOptions())
                    more = b;
            if (!more) {
                QVERIFY2(page == QLatin1String("home") && width >= 700, qPrintable(page + ": no More options"));
                continue; // the wide home page has the side menu instead
            }
            QVERIFY(more->menu());
            QRect opened;
            // The menu runs a loop of its own while it is open: it is read and closed from it.
            QTimer::singleShot(0, more, [&] {
                if (QMenu *menu = more->menu(); menu->isVisible()) {
                    opened = menu->geometry();
                    menu->close();
                }
            });
            more->showMenu();
            QVERIFY2(!opened.isEmpty(), qPrintable(page + ": the menu never opened"));
            const QRect window(app.window->mapToGlobal(QPoint(0, 0)), app.window->size());
            QVERIFY2(window.contains(opened),
                     qPrintable(QStringLiteral("%1: the menu opens at %2,%3 %4x%5, the window is at %6,%7 %8x%9")
                                    .arg(page)
                                    .arg(opened.x())
                                    .arg(opened.y())
                                    .arg(opened.width())
                                    .arg(opened.height())
                                    .arg(window.x())
                                    .arg(window.y())
                                    .arg(window.width())
                                    .arg(window.height())));
        }
    }

    /// Opens the wizard page `name`: the tour's, a catalogue vendor's documentation, its
    /// products, the address of the product chosen, or the review of a meter set up by hand.
    void reachWizardPage(TourApp &app, const QString &name)
    {
        const std::map<QString, ProvisionStep> vendorPages{
            {QStringLiteral("wizard documentation"), ProvisionStep::vendorDocumentation},
            {QStringLiteral("wizard products"), ProvisionStep::peripherySelection},
            {QStringLiteral("wizard address"), ProvisionStep::manualIpConfiguration}};
        if (vendorPages.count(name)) {
            const ProvisionStep target = vendorPages.at(name);
            m_tour->reachVendorStep(app, target);
        } else if (name == QLatin1String("wizard modbus review")) {
            m_tour->pages.at(QStringLiteral("wizard modbus editor"))(app);
            AdvancedModbusConfig config;
            config.ip = testHost(9); // nothing listens there
            app.run()->updateAdvancedConfig(config);
            app.run()->nextStep();
            QCOMPARE(app.run()->state().currentPage(), std::optional(ProvisionStep::advancedReview));
        } else {
            m_tour->pages.at(name)(app);
        }
    }

    void noWizardPageScrollsPastItsEnd_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("language");
        QStringList pages{QStringLiteral("wizard documentation"), QStringLiteral("wizard products"),
                          QStringLiteral("wizard address"), QStringLiteral("wizard modbus review")};
        for (const auto &[page, open] : m_tour->pages)
            if (page.startsWith(QLatin1String("wizard ")))
                pages << page;
        // In the four languages at 800 px; at 600 px, where most of the pages scroll, in English.
        const auto add = [](const QString &page, QSize size, const char *language) {
            QTest::addRow("%s %dx%d %s", qPrintable(page), size.width(), size.height(), language)
                << page << size << QString::fromLatin1(language);
        };
        for (const QString &page : std::as_const(pages)) {
            for (const QSize size : {QSize(1280, 800), QSize(480, 800)})
                for (const char *language : {"en", "fr", "nl", "it"})
                    add(page, size, language);
            for (const QSize size : {QSize(1280, 600), QSize(480, 600)})
                add(page, size, "en");
        }
    }

    void noWizardPageScrollsPastItsEnd()
    {
        QFETCH(QString, page);
        QFETCH(QSize, size);
        QFETCH(QString, language);
        TourApp app(m_tour->overridesOf(page), language);
        // The feedback question after a first visit of the wizard has been answered.
        QCoro::waitFor(app.container->read(settingsStoreProvider)->markFeedbackPromptShown());
        app.window->resize(size);
        app.window->show();
        QVERIFY(QTest::qWaitForWindowActive(app.window.get()));
        reachWizardPage(app, page);
        if (QTest::currentTestFailed())
            return;
        QWidget *shown = app.router->currentPage();
        QVERIFY(shown);
        // The chosen mode's options have opened under its tile.
        QTRY_VERIFY(modeOptionsOpen(shown));
        for (QScrollArea *area : outerScrollAreas(shown)) {
            QScrollBar *bar = area->verticalScrollBar();
            if (bar->maximum() == 0)
                continue; // the page fits: nothing scrolls
            // The wheel over the page, notch by notch, until the view goes no further (and
            // two notches more). A layout pass still to come (on a loaded machine, after the
            // notches) may move the end: the wheel turns again, the event loop between, until
            // the view rests at the end.
            const auto wheelToTheEnd = [&] {
                for (int more = 2, notches = 0; notches < 200 && more > 0; ++notches) {
                    const int before = bar->value();
                    wheelOver(area, 1);
                    if (bar->value() == before)
                        --more;
                }
                return endOfView(area);
            };
            QTRY_VERIFY2(wheelToTheEnd().isEmpty(), qPrintable(endOfView(area)));
            // Back at the top, then Page Down from the page's first control to the end.
            for (int i = 0; i < 200 && bar->value() > 0; ++i)
                wheelOver(area, -1);
            QCOMPARE(bar->value(), 0);
            const QList<QWidget *> stops = tabStopsInReadingOrder(area->widget());
            QVERIFY(!stops.isEmpty());
            stops.first()->setFocus(Qt::TabFocusReason);
            for (int more = 2, presses = 0; presses < 200 && more > 0; ++presses) {
                const int before = bar->value();
                QVERIFY(press(Qt::Key_PageDown));
                QCoreApplication::sendPostedEvents();
                if (bar->value() == before)
                    --more;
            }
            QVERIFY2(endOfView(area).isEmpty(), qPrintable(endOfView(area)));
        }
    }
};

QTEST_MAIN(TstPageWidths)
#include "tst_page_widths.moc"

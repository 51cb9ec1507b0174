/*
 * Shows the setup documentation that fits the vendor and product chosen in the run.
 * VendorDocumentation watches the run and holds a ManualView, a NoManualView or nothing, and
 * rebuilds only when the data behind the view changes. ManualView watches the loaded topic map and
 * draws a skeleton, an error with Retry, or the topics narrowed by communication mode, device type
 * and vendor product. NoManualView offers a download search in the browser and a check box whose
 * state lives in the run. Widgets are removed with deleteLater(), because a redraw may start
 * inside one of their own signals.
 */
#include "ondrel_setup_app/screens/new_provision/documentation/vendor_documentation.h"

#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_setup_app/components/form/enum_choice.h"
#include "ondrel_setup_app/components/scrolling_column.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/dita_images/dita_image_provider.h"
#include "ondrel_setup_app/providers/docs/doc_links.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace ondrel {

namespace {

constexpr int kColumnMaxWidth = 860;

QLabel *plainText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Vendor names and messages are shown as they are, never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Anything but the RTU mode is labelled as TCP, which is enough because docModesFor() returns only
// these two.
QString modeLabel(const QString &mode)
{
    return mode == kModbusRtuMode ? QStringLiteral("Modbus RTU") : QStringLiteral("Modbus TCP");
}

/// A label that toggles its check box when clicked (the box's wrapping caption).
class CheckCaption final : public QLabel {
public:
    // A QCheckBox does not wrap its own text, so the caption is a separate label that passes
    // clicks on.
    CheckCaption(const QString &text, QCheckBox *box, QWidget *parent) : QLabel(text, parent), m_box(box)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // As with a button, moving the pointer off the caption before letting go cancels the
        // click. click() toggles the box just as a press on it would, so its toggled signal
        // follows.
        if (event->button() == Qt::LeftButton && m_box && m_box->isEnabled() && rect().contains(event->pos()))
            m_box->click();
        QLabel::mouseReleaseEvent(event);
    }

private:
    // Guarded, since the caption does not own the box and the box may be deleted first.
    QPointer<QCheckBox> m_box;
};

} // namespace

// ------------------------------------------------------------------ narrowing

std::optional<QString> impliedCommMode(const std::optional<Product> &product)
{
    // An empty result means that the product says nothing about the mode; docModesFor() then does
    // not narrow the list. The same goes for a product that is neither TCP nor RTU.
    if (!product)
        return std::nullopt;
    if (product->asModbusTcp())
        return kModbusTcpMode;
    if (product->asModbusRtu())
        return kModbusRtuMode;
    return std::nullopt;
}

// Lists the modes to offer, in the fixed order TCP, RTU whatever the map's own order; that order
// decides the tabs and the default. Other modes of the map are dropped. A manual with both gives
// two entries without a product and only RTU for an RTU product.
QStringList docModesFor(const DitaMap &map, const std::optional<Product> &product)
{
    QStringList modes;
    for (const QString &m : {kModbusTcpMode, kModbusRtuMode})
        if (map.commModes.contains(m))
            modes.append(m);
    const std::optional<QString> implied = impliedCommMode(product);
    // Narrows only to a mode the manual really covers: a TCP product with an RTU-only manual still
    // gets the RTU text instead of an empty page.
    if (implied && modes.contains(*implied))
        modes = QStringList{*implied};
    return modes;
}

std::optional<QStringList> docVendorTokensFor(const DitaMap &map, const std::optional<Product> &product,
                                              const Vendor &vendor)
{
    // Without a product, or with a map that names no vendor products, there is nothing to match.
    // The empty optional is handed on as it is to the topic filters.
    if (!product)
        return std::nullopt;
    const QStringList tokens = map.vendorProductTokens();
    if (tokens.isEmpty())
        return std::nullopt;
    return resolveVendorDocTokens(tokens, *product, vendor);
}

// Keeps the map's order and drops whole topics that do not fit. With RTU in use, a topic for TCP
// only goes, one that lists both stays, and one without any mode stays as well, because it applies
// to all. Without a mode only the product scope decides.
QList<DitaMapTopic> docTopicsFor(const DitaMap &map, const std::optional<QString> &deviceTypeName,
                                 const std::optional<QStringList> &vendorTokens, const std::optional<QString> &mode)
{
    const QStringList deviceProducts = docProductsFor(deviceTypeName);
    QList<DitaMapTopic> out;
    for (const DitaMapTopic &topic : map.topics) {
        const bool modeFits = !mode || topic.commModes.isEmpty() || topic.commModes.contains(*mode);
        if (modeFits && productScopeApplies(topic.products, deviceProducts, vendorTokens))
            out.append(topic);
    }
    return out;
}

// ------------------------------------------------------------------ NoManualView

NoManualView::NoManualView(ProviderContainer &container, QString vendorName, QWidget *parent)
    : QWidget(parent), m_container(container), m_vendorName(std::move(vendorName))
{
    setObjectName(QStringLiteral("NoManualView"));
    const auto &t = texts().documentation;
    QVBoxLayout *column = scrollingColumn(this, 560);
    column->setSpacing(12);
    // One part of the spare height goes above and two parts go below (the last stretch), so the
    // block sits above the middle: 300 spare pixels are split into 100 and 200.
    column->addStretch(1);

    auto *icon = new QLabel(this);
    icon->setPixmap(materialPixmap(QStringLiteral("menu_book"), currentTheme().colorScheme.onSurfaceVariant, 64));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *title = plainText(t.noneTitle(), this);
    setTextRole(title, TextRole::Title);
    setEmphasised(title);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    m_body = plainText(t.noneBody(m_vendorName), this);
    setMuted(m_body);
    m_body->setAlignment(Qt::AlignCenter);
    column->addWidget(m_body);
    column->addSpacing(4);

    m_open = new QPushButton(t.openInBrowser(), this);
    m_open->setObjectName(QStringLiteral("openDocumentation"));
    setButtonVariant(m_open, ButtonVariant::Filled);
    m_open->setIcon(materialIcon(QStringLiteral("open_in_new"), currentTheme().colorScheme.onPrimary, 18));
    m_open->setAccessibleName(t.openInBrowser());
    // Fully encoded, so that spaces and special characters in a vendor's name survive the way
    // through a string.
    connect(m_open, &QPushButton::clicked, this,
            [this] { openDocLink(ondrelDownloadsSearch(m_vendorName).toString(QUrl::FullyEncoded)); });
    column->addWidget(m_open, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto *tile = new QFrame(this);
    tile->setObjectName(QStringLiteral("confirmTile"));
    tile->setMaximumWidth(420);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(12);
    m_confirm = new QCheckBox(tile);
    m_confirm->setObjectName(QStringLiteral("confirmDocumentation"));
    // The caption is another widget, so the box itself has no text a screen reader could use.
    m_confirm->setAccessibleName(t.noneConfirm());
    row->addWidget(m_confirm, 0, Qt::AlignTop);
    row->addWidget(new CheckCaption(t.noneConfirm(), m_confirm, tile), 1);
    // Centred without an alignment flag, so that the caption's wrapped height counts.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    // The large stretch factor lets the tile take nearly the whole row until it reaches its
    // maximum of 420; the outer stretches then share the rest. A row of 560 leaves 70 on each
    // side.
    centred->addWidget(tile, 100);
    centred->addStretch(1);
    column->addLayout(centred);
    column->addStretch(2);

    // The box only reports; the value is kept in the run and therefore outlives this view.
    connect(m_confirm, &QCheckBox::toggled, this, [this](bool on) {
        // An exception must not leave a slot and pass through Qt's event loop.
        try {
            m_container.notifier(newProvisionProvider)->setExternalDocsAcknowledged(on);
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Acknowledgement not stored: %1").arg(QString::fromUtf8(e.what())));
        }
    });
    // Registered first and then drawn once, so that an acknowledgement given earlier shows as soon
    // as the page opens again.
    m_run = m_container.watch(newProvisionProvider, [this] { sync(); });
    sync();
}

// Carries the run's value to the box, the opposite way to the toggled handler. After a click of
// the user the two normally agree already, and nothing happens.
void NoManualView::sync()
{
    const bool acknowledged = m_run.value().externalDocsAcknowledged();
    if (m_confirm->isChecked() == acknowledged)
        return;
    // Keeps setChecked() from emitting toggled, which would write the value just read straight
    // back into the run.
    const QSignalBlocker quiet(m_confirm);
    m_confirm->setChecked(acknowledged);
}

// ------------------------------------------------------------------ ManualView

ManualView::ManualView(ProviderContainer &container, QString manual, Vendor vendor,
                       std::optional<QString> deviceTypeName, std::optional<Product> product, QWidget *parent)
    : QWidget(parent), m_container(container),
      m_key{std::move(manual), docLanguageCode(), deviceTypeName}, m_vendor(std::move(vendor)),
      m_deviceTypeName(std::move(deviceTypeName)), m_product(std::move(product))
{
    setObjectName(QStringLiteral("ManualView"));
    m_column = scrollingColumn(this, kColumnMaxWidth);
    m_column->setSpacing(0);
    // This stretch stays the last item for good: clear() leaves it in place, and all content is
    // inserted before it.
    m_column->addStretch(1);
    // The key was fixed at construction, language included, so a later change of language does not
    // load another manual into this view.
    m_map = m_container.watch(manualMapProvider(m_key), [this] { redraw(); });
    redraw();
}

// Entries whose view has been deleted in the meantime are null and are left out.
QList<DitaView *> ManualView::topicViews() const
{
    QList<DitaView *> out;
    for (const QPointer<DitaView> &v : m_topics)
        if (v)
            out.append(v);
    return out;
}

// Ignores a mode that is not on offer and the one already shown. The choice is kept apart from
// m_modeUsed, so it survives a reload, and showMap() returns to it if the manual still offers that
// mode.
void ManualView::selectMode(const QString &mode)
{
    if (!m_modes.contains(mode) || m_modeUsed == mode)
        return;
    m_selectedMode = mode;
    redraw();
}

// Empties the column down to its final stretch and forgets the pointers to what was in it.
void ManualView::clear()
{
    while (m_column->count() > 1) {
        QLayoutItem *item = m_column->takeAt(0);
        // Spacings are items without a widget; for those only the item is deleted.
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so the widget is hidden at once; otherwise it
            // would lie over the new content until then. Deleting it directly would be wrong for a
            // Retry button or tab bar that is still handling its own click.
            w->hide();
            w->deleteLater();
        }
        // takeAt() passes the item to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
    m_topics.clear();
    m_tabs = nullptr;
    m_retry = nullptr;
    m_error = nullptr;
}

// Turns the state of the map into one of three drawings. An entry that is loading again may still
// carry its old error or value; both branches ask for isLoading(), so a retry shows the skeleton
// and not the old result.
void ManualView::redraw()
{
    try {
        const AsyncValue<DitaMap> entry = m_map.value();
        if (entry.hasError() && !entry.isLoading()) {
            // Tell the run after this redraw; the run ignores it once the step is marked.
            QTimer::singleShot(0, this, [this] {
                // The run may have ended before the timer fires, so it is looked up afresh and
                // only used if it still exists.
                if (m_container.exists(newProvisionProvider))
                    m_container.notifier(newProvisionProvider)->markDocStepUnavailable();
            });
            showError();
        } else if (entry.hasValue() && !entry.isLoading()) {
            showMap(entry.value());
        } else {
            showSkeleton();
        }
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Setup documentation could not be drawn: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Forgets the offered modes even when the skeleton already stands, so that selectMode() refuses
// every call while loading. The user's own choice in m_selectedMode is kept.
void ManualView::showSkeleton()
{
    m_modes.clear();
    m_modeUsed.reset();
    // The skeleton code sets both values together, so the second test matters only before the
    // first drawing, when the column is still empty.
    if (m_shown == Shown::Loading && m_drawn == QStringLiteral("loading"))
        return;
    clear();
    m_shown = Shown::Loading;
    m_drawn = QStringLiteral("loading");
    QWidget *content = m_column->parentWidget();
    // Shapes of a topic; the words are never readable.
    auto *shape = new QWidget;
    auto *col = new QVBoxLayout(shape);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Setup documentation title"), shape);
    setTextRole(title, TextRole::Title);
    col->addWidget(title, 0, Qt::AlignLeft);
    auto *line1 = new QLabel(QStringLiteral("A line of placeholder body text that spans most of the available width "
                                            "before wrapping."),
                             shape);
    line1->setWordWrap(true);
    col->addWidget(line1);
    col->addWidget(new QLabel(QStringLiteral("Another, shorter placeholder line."), shape), 0, Qt::AlignLeft);
    auto *image = new QFrame(shape);
    markCard(image);
    image->setFixedHeight(180);
    col->addWidget(image);
    auto *skeleton = new Skeletonizer(shape, content);
    skeleton->setObjectName(QStringLiteral("docSkeleton"));
    skeleton->setLoading(true);
    // Position 0 is above the final stretch.
    m_column->insertWidget(0, skeleton);
}

// Draws the message and the Retry button. A repeated error keeps the existing ones, so the button
// does not lose the keyboard focus.
void ManualView::showError()
{
    m_modes.clear();
    m_modeUsed.reset();
    if (m_shown == Shown::Failed)
        return;
    clear();
    m_shown = Shown::Failed;
    m_drawn = QStringLiteral("failed");
    const auto &t = texts().documentation;
    QWidget *content = m_column->parentWidget();
    auto *box = new QWidget(content);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 48, 0, 0);
    col->setSpacing(12);
    m_error = plainText(t.loadError(), box);
    m_error->setAlignment(Qt::AlignCenter);
    setTextTone(m_error, TextTone::Error);
    col->addWidget(m_error);
    m_retry = new QPushButton(t.retry(), box);
    m_retry->setObjectName(QStringLiteral("retryDocumentation"));
    setButtonVariant(m_retry, ButtonVariant::Text);
    m_retry->setIcon(materialIcon(QStringLiteral("refresh"), currentTheme().colorScheme.primary, 18));
    m_retry->setAccessibleName(t.retry());
    // Discards the loaded result; the new state comes in through the watch on the map and
    // redraw(), not from here.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        try {
            m_container.invalidate(manualMapProvider(m_key));
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Documentation retry failed: %1").arg(QString::fromUtf8(e.what())));
        }
    });
    col->addWidget(m_retry, 0, Qt::AlignHCenter);
    m_column->insertWidget(0, box);
}

// Works out the modes first, then compares a short description of the result with what is on
// screen, and rebuilds the column only if they differ.
void ManualView::showMap(const DitaMap &map)
{
    m_modes = docModesFor(map, m_product);
    if (m_modes.isEmpty()) {
        // No mode in use means that neither the topics nor their contents are filtered by mode.
        m_modeUsed.reset();
    } else if (m_modes.size() < 2) {
        m_modeUsed = m_modes.first();
    } else {
        // The user's choice wins while it is on offer, else the first mode. With TCP and RTU and
        // nothing selected that is TCP; after a press on RTU it stays RTU, also after a reload
        // that offers both again.
        m_modeUsed = m_selectedMode && m_modes.contains(*m_selectedMode) ? *m_selectedMode : m_modes.first();
    }
    // The manual documents only other modes (such as writing over Modbus TCP): nothing.
    const bool nothing = m_modes.isEmpty() && !map.commModes.isEmpty();
    // Names the drawing by its modes and the one in use; a manual without modes gives "map||". The
    // topics are not part of it. After a retry they are still drawn anew, once the loading state
    // has replaced m_drawn and m_shown.
    const QString drawn = nothing ? QStringLiteral("nothing")
                                  : QStringLiteral("map|") + m_modes.join(QLatin1Char(',')) + QLatin1Char('|') +
                                        m_modeUsed.value_or(QString());
    if (drawn == m_drawn && (m_shown == Shown::Topics || m_shown == Shown::Nothing))
        return;
    clear();
    m_drawn = drawn;
    if (nothing) {
        // Only the stretch is left, so the view is blank.
        m_shown = Shown::Nothing;
        return;
    }
    m_shown = Shown::Topics;
    QWidget *content = m_column->parentWidget();
    // Next position in the column. The tabs and the spacing after them count as two items, so the
    // first topic goes to 0 without tabs and to 2 with them, always before the stretch.
    int at = 0;
    if (m_modes.size() == 2) {
        auto *tabs = new EnumSegmented<QString>({.label = {},
                                                 .value = *m_modeUsed,
                                                 .values = {m_modes.at(0), m_modes.at(1)},
                                                 .labelOf = modeLabel,
                                                 .onChanged =
                                                     [self = QPointer<ManualView>(this)](QString mode) {
                                                         // selectMode() removes these very tabs, so it runs
                                                         // only after their handler has returned. The guarded
                                                         // pointer covers a view deleted in between.
                                                         if (self)
                                                             QTimer::singleShot(0, self, [self, mode] {
                                                                 if (self)
                                                                     self->selectMode(mode);
                                                             });
                                                     }},
                                                content);
        tabs->setObjectName(QStringLiteral("docModeTabs"));
        tabs->caption()->hide();
        // The segments follow the order of m_modes, so the same index gives each one its name.
        for (int i = 0; i < tabs->segmentCount(); ++i)
            tabs->segment(i)->setAccessibleName(modeLabel(m_modes.at(i)));
        tabs->setMaximumWidth(420);
        m_tabs = tabs;
        m_column->insertWidget(at++, tabs, 0, Qt::AlignLeft);
        m_column->insertSpacing(at++, 20);
    }

    const std::optional<QStringList> vendorTokens = docVendorTokensFor(map, m_product, m_vendor);
    const QStringList deviceProducts = docProductsFor(m_deviceTypeName);
    DitaImageLoader *images = nullptr;
    try {
        images = m_container.read(ditaImageLoaderProvider).get();
    } catch (...) {
        images = nullptr; // the views fetch their images themselves
    }
    bool first = true;
    // Filters in two stages: docTopicsFor() leaves out whole topics, and filterDita() below
    // applies the same products, vendor tokens and mode to the contents of those that stay.
    for (const DitaMapTopic &topic : docTopicsFor(map, m_deviceTypeName, vendorTokens, m_modeUsed)) {
        DitaView *view = nullptr;
        try {
            const QString xml = filterDita(topic.xml, deviceProducts, vendorTokens, m_modeUsed);
            // The address is copied into the link handler, which is used long after the list of
            // topics is gone. It goes along with each link to tell which topic the link stands in.
            view = DitaView::fromXml(
                xml, map.keyStore, [url = topic.url](const QString &href) { openDocLink(href, url); }, topic.url,
                content, images);
        } catch (const std::exception &e) {
            // One unreadable topic costs only itself; the others are still shown.
            AppLogger::warn(
                QStringLiteral("Topic %1 left out: %2").arg(topic.url, QString::fromUtf8(e.what())));
            continue;
        }
        // The gap goes before every view except the first one that was really built. If the first
        // topic fails, `first` is still true, and no empty space is left at the top.
        if (!first)
            m_column->insertSpacing(at++, 20);
        first = false;
        m_column->insertWidget(at++, view);
        m_topics.append(view);
    }
}

// ------------------------------------------------------------------ page

VendorDocumentation::VendorDocumentation(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("VendorDocumentation"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The watch is kept as a member, since redraw() reads the state from it both here and on every
    // later change.
    m_run = m_container.watch(newProvisionProvider, [this] { redraw(); });
    redraw();
}

// Runs on every change of the run. It first decides on the form and on a key of the data behind
// it, and touches the widgets only if either has changed.
void VendorDocumentation::redraw()
{
    try {
        const NewProvisionState state = m_run.value();
        // Null without a periphery configuration or with one that is not manual; the form then
        // stays Nothing and the page empty.
        const ManualPeripheryConfig *manual =
            state.peripheryConfig() ? state.peripheryConfig()->asManual() : nullptr;
        Form form = Form::Nothing;
        QString builtFor;
        std::optional<QString> typeName;
        if (state.deviceType())
            typeName = valueName(*state.deviceType());
        if (manual) {
            const Vendor &vendor = manual->vendor;
            // Asked before the manual, so a vendor marked for external documentation gets the
            // download page even if a manual is named. A vendor with neither leaves the page
            // empty.
            if (vendorNeedsExternalDocs(vendor)) {
                form = Form::NoManual;
                builtFor = QStringLiteral("none|") + vendor.name;
            } else if (vendor.manual && !vendor.manual->isEmpty()) {
                form = Form::Manual;
                // Holds what the view is built from: another manual, vendor, device type or
                // product name makes a new key. All four go into one arg() call, so a percent sign
                // in a name is not taken for a placeholder.
                builtFor = QStringLiteral("manual|%1|%2|%3|%4")
                               .arg(*vendor.manual, vendor.name, typeName.value_or(QString()),
                                    manual->product ? manual->product->name() : QString());
            }
        }
        // Ticking the check box changes the run as well. Without this test that would replace the
        // NoManualView during its own click, and any change of the run would throw away a loaded
        // manual and its chosen mode.
        if (form == m_form && builtFor == m_builtFor)
            return;
        // Deferred, because the change of the run may have come from a signal of the view that is
        // being replaced.
        if (m_noManual)
            m_noManual->deleteLater();
        if (m_manual)
            m_manual->deleteLater();
        m_noManual = nullptr;
        m_manual = nullptr;
        // Recorded before the new view is built, so that a change of the run reported during its
        // construction finds the key already up to date.
        m_form = form;
        m_builtFor = builtFor;
        if (form == Form::NoManual) {
            m_noManual = new NoManualView(m_container, manual->vendor.name, this);
            m_layout->addWidget(m_noManual);
        } else if (form == Form::Manual) {
            // The view takes its vendor, type name and product by value, as the local copy of the
            // state ends with this call.
            m_manual = new ManualView(m_container, *manual->vendor.manual, manual->vendor, typeName, manual->product,
                                      this);
            m_layout->addWidget(m_manual);
        }
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Documentation page could not be drawn: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace ondrel

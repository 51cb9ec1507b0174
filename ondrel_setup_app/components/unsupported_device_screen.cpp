/*
 * Builds a static page in its constructor: a centred column inside a scroll area, which in turn
 * sits in a page scaffold. The device is read during construction, so the rows keep the values it
 * had then. The button passes a fixed downloads address to the callback given by the caller, and
 * the page itself opens nothing.
 */
#include "ondrel_setup_app/components/unsupported_device_screen.h"

#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace ondrel {

QUrl UnsupportedDeviceScreen::websetupUrl()
{
    QUrl url(QString::fromLatin1(settings::websiteUrl));
    // setPath and setQuery replace those parts of the configured address and keep its scheme and
    // host.
    url.setPath(QStringLiteral("/en/info/downloads/"));
    url.setQuery(QStringLiteral("lang=&docart=&product=&search=websetup"));
    return url;
}

UnsupportedDeviceScreen::UnsupportedDeviceScreen(const DevDevice &device, std::function<void(const QUrl &)> openExternal,
                                                 QWidget *parent)
    : QWidget(parent)
{
    const Translations &t = texts();
    const ColorScheme &c = currentTheme().colorScheme;
    setProperty("page", true);
    // A QWidget subclass does not paint a style sheet background unless this attribute is set.
    setAttribute(Qt::WA_StyledBackground, true);

    // A centred column of at most 560 logical pixels.
    auto *body = new QWidget;
    auto *centre = new QHBoxLayout(body);
    centre->setContentsMargins(24, 32, 24, 32);
    auto *columnBox = new QWidget(body);
    columnBox->setMaximumWidth(560);
    centre->addStretch(1);
    // The factors 1:100:1 give the column nearly the whole width until its maximum stops it. With
    // 1000 pixels inside the margins it takes 560 and each side gets 220; with 352 it takes about
    // 345.
    centre->addWidget(columnBox, 100);
    centre->addStretch(1);
    auto *column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // Together with the stretch at the end, this centres the column vertically when the page is
    // taller than its content.
    column->addStretch(1);
    auto *icon = new QLabel(columnBox);
    icon->setPixmap(materialPixmap(QStringLiteral("history"), c.onSurfaceVariant, 96, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *headline = new QLabel(t.device.tooOld(), columnBox);
    setTextRole(headline, TextRole::Headline);
    headline->setAlignment(Qt::AlignCenter);
    headline->setWordWrap(true);
    column->addWidget(headline);
    auto *subtitle = new QLabel(t.device.tooOldSubtitle(), columnBox);
    setMuted(subtitle);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    m_button = new QPushButton(materialIcon(QStringLiteral("open_in_new"), c.onPrimary, 18), t.device.tooOldWebsetup(), columnBox);
    setButtonVariant(m_button, ButtonVariant::Filled);
    m_button->setCursor(Qt::PointingHandCursor);
    // The callback is moved into the connection, so the parameter is empty afterwards. An empty
    // callback makes the click do nothing.
    connect(m_button, &QPushButton::clicked, this, [openExternal = std::move(openExternal)] {
        if (openExternal)
            openExternal(websetupUrl());
    });
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    auto *card = new QFrame(columnBox);
    markCard(card);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(20, 8, 20, 8);
    cardColumn->setSpacing(0);
    cardColumn->addWidget(new InfoRow({.label = t.device.serialNumber(), .value = device.sn()}, card));
    cardColumn->addWidget(new InfoRow({.label = t.device.firmware(), .value = device.fwversion()}, card));
    cardColumn->addWidget(new InfoRow({.label = t.device.ipAddress(), .value = device.ipAddress()}, card));
    column->addWidget(card);
    column->addStretch(1);

    auto *scroll = new QScrollArea;
    // Lets the body follow the viewport's width, which the wrapping labels and the side stretches
    // depend on. Without it the body would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the body, which was made without a parent.
    scroll->setWidget(body);
    auto *page = new PageScaffold(device.displayName(), scroll, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
}

} // namespace ondrel

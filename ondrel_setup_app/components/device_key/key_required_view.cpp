/*
 * Builds the whole view once, in the constructor: a column of lock picture, heading, explanation
 * and, on request, a button. The size argument only switches between larger and smaller measures;
 * the structure is the same for both. The button has no action here, so the owner connects it
 * through retryButton(), which is null when the retry text was empty.
 */
#include "ondrel_setup_app/components/device_key/key_required_view.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

QString KeyRequiredView::title() { return texts().device.auth.title(); }

QString KeyRequiredView::description() { return texts().device.auth.description(); }

KeyRequiredView::KeyRequiredView(Size size, const QString &retryText, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("KeyRequiredView"));
    const ColorScheme &colors = currentTheme().colorScheme;
    const bool page = size == Size::page;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(page ? 24 : 8, page ? 24 : 8, page ? 24 : 8, page ? 24 : 8);
    // The stretch of 1 here and of 2 at the end split the spare height, so the block sits above
    // the middle: 300 spare pixels become 100 above and 200 below. A card adds neither.
    if (page)
        column->addStretch(1);
    const int lockSize = page ? 64 : 40;
    auto *lock = new QLabel(this);
    lock->setPixmap(materialPixmap(icon(), colors.error, lockSize, devicePixelRatioF()));
    lock->setFixedSize(lockSize, lockSize);
    // A pixmap carries no text, so assistive tools get the title as its name.
    lock->setAccessibleName(title());
    column->addWidget(lock, 0, Qt::AlignHCenter);
    column->addSpacing(page ? 16 : 8);
    auto *heading = new QLabel(title(), this);
    heading->setObjectName(QStringLiteral("KeyRequiredTitle"));
    heading->setWordWrap(true);
    heading->setAlignment(Qt::AlignCenter);
    setTextRole(heading, TextRole::TitleSmall);
    column->addWidget(heading);
    column->addSpacing(page ? 8 : 4);
    auto *detail = new QLabel(description(), this);
    detail->setObjectName(QStringLiteral("KeyRequiredText"));
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignCenter);
    setMuted(detail);
    column->addWidget(detail);
    if (!retryText.isEmpty()) {
        column->addSpacing(page ? 16 : 8);
        m_retry = new QPushButton(materialIcon(QStringLiteral("refresh"), colors.onPrimary, 18), retryText, this);
        m_retry->setObjectName(QStringLiteral("KeyRequiredRetry"));
        setButtonVariant(m_retry, ButtonVariant::Filled);
        column->addWidget(m_retry, 0, Qt::AlignHCenter);
    }
    if (page)
        column->addStretch(2);
}

} // namespace ondrel

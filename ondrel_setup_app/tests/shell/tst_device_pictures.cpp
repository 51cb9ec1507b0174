/*
 * Checks how a device's type leads to a picture built into the program, and how that picture is
 * laid out and painted in a box. Table-driven tests go from type to asset path to loaded pixmap,
 * while the layout tests start from a serial, let the device work out its type, and measure the
 * widget that shows it. The fit test compares the geometry the widget reports with the pixels it
 * really paints and with those of the source image. Each test builds its own objects, so they
 * share no state and can run in any order.
 */
#include "ondrel_setup_app/components/device_type_image.h"
#include "ondrel_setup_app/resources/pictures.h"

#include <QLabel>
#include <QTest>

using namespace ondrel;

class TstDevicePictures : public QObject {
    Q_OBJECT
private slots:
    void everyTypeMapsToItsPicture_data()
    {
        // The enum travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("asset");
        QTest::newRow("dravikIot35") << int(DeviceType::dravikIot35) << "assets/products/Dravik_IoT_links_flach.png";
        QTest::newRow("dravikIot9") << int(DeviceType::dravikIot9) << "assets/products/Dravik_IoT_links_flach.png";
        QTest::newRow("brenvo") << int(DeviceType::brenvo) << "assets/products/brenvo.png";
        QTest::newRow("brenvo9s") << int(DeviceType::brenvo9s) << "assets/products/brenvo9s.png";
        QTest::newRow("wifimeter") << int(DeviceType::wifimeter) << "assets/products/Ondrel WiFi Meter.png";
        QTest::newRow("kestro") << int(DeviceType::kestro) << "assets/products/kestro.png";
        QTest::newRow("actyrmel2") << int(DeviceType::actyrmel2)
                                   << "assets/products/Tyrmel 2_Elektronikeinheit_Heizstab_zusammen.png";
        QTest::newRow("actyrmelE") << int(DeviceType::actyrmelE) << "";
        QTest::newRow("dctyrmel2") << int(DeviceType::dctyrmel2) << "";
    }
    void everyTypeMapsToItsPicture()
    {
        QFETCH(int, type);
        QFETCH(QString, asset);
        const auto path = DeviceTypeImage::assetImage(DeviceType(type));
        // A type without a picture gives no path; value_or makes that a null string, which Qt
        // compares equal to an empty one.
        QCOMPARE(path.value_or(QString()), asset);
        if (path) // the picture is compiled in and loads
            QVERIFY(!DeviceTypeImage::pixmap(DeviceType(type), 80).isNull());
    }

    // The paths, spaces included, must match the compiled-in resource names exactly, or the pixmap
    // comes back null.
    void logosAreCompiledIn()
    {
        QVERIFY(!assetPixmap(QStringLiteral("assets/logo/Ondrel_mit Claim.png"), 40).isNull());
        QVERIFY(!assetPixmap(QStringLiteral("assets/logo/Ondrel_mit Claim_dark.png"), 40).isNull());
        QCOMPARE(assetPixmap(QStringLiteral("assets/logo/Ondrel_mit Claim.png"), 40).height(), 40);
    }

    void pictureViewCarriesTheHeroTag()
    {
        const DevDevice d(QStringLiteral("Kestro"), -1, QStringLiteral("1401000000000042"), QStringLiteral("1.0"),
                          QStringLiteral("127.0.135.3"), false);
        // The view is made without a parent, so the test owns it and must delete it.
        std::unique_ptr<QLabel> view(DeviceTypeImage::view(d, 64));
        QCOMPARE(view->objectName(), QStringLiteral("device-image-1401000000000042"));
        QVERIFY(!view->pixmap().isNull());
    }

    // A picture is made as large as its box allows on both sides, never larger, with
    // its own aspect ratio, centred: a wide picture in a tall box and a tall one in a
    // wide box are shown whole.
    void pictureFitsItsBoxWhole_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QSize>("box");
        // The device page's boxes: 280 x 240 beside the card, full width x 200 above it;
        // both less the 12 of margin on every side.
        QTest::newRow("Dravik (wide), wide layout") << "2109000000004711" << QSize(256, 216);
        // With the margin taken off, a place 576 wide and 200 high leaves 576 - 24 = 552 by 200 -
        // 24 = 176.
        QTest::newRow("Dravik (wide), narrow layout") << "2109000000004711" << QSize(552, 176);
        QTest::newRow("Dravik (wide), tall box") << "2103000000004711" << QSize(120, 300);
        QTest::newRow("Tyrmel 2 (tall), wide layout") << "1601500000004711" << QSize(256, 216);
        QTest::newRow("Tyrmel 2 (tall), narrow layout") << "1601500000004711" << QSize(552, 176);
        QTest::newRow("Tyrmel 2 (tall), tall box") << "1601500000004711" << QSize(120, 300);
        QTest::newRow("Wi-Fi meter (square), wide layout") << "4000512345" << QSize(256, 216);
        QTest::newRow("Kestro (square), narrow layout") << "1401000000000042" << QSize(552, 176);
    }
    void pictureFitsItsBoxWhole()
    {
        QFETCH(QString, serial);
        QFETCH(QSize, box);
        // Only the serial differs between devices here, so it alone decides the type and with it
        // the picture.
        const DevDevice d(QStringLiteral("Device"), -1, serial, QStringLiteral("1.0"), QStringLiteral("127.0.135.3"),
                          false);
        // Stops the test before the type is dereferenced further down.
        QVERIFY(d.deviceType().has_value());
        DevicePicture picture(d, 80);
        picture.resize(box);
        QVERIFY(picture.hasPicture());
        QCOMPARE(picture.objectName(), DeviceTypeImage::heroTag(d));

        const QRectF at = picture.pictureRect();
        const QRectF whole(QPointF(0, 0), QSizeF(box));
        // The rectangle is in fractions of a pixel, so a rounding error of 0.01 is let through on
        // each side.
        QVERIFY2(whole.adjusted(-0.01, -0.01, 0.01, 0.01).contains(at),
                 qPrintable(QStringLiteral("%1x%2 at %3,%4").arg(at.width()).arg(at.height()).arg(at.x()).arg(at.y())));
        // Touches two opposite sides: as large as the box allows.
        QVERIFY(qAbs(at.width() - box.width()) < 0.01 || qAbs(at.height() - box.height()) < 0.01);
        const QSizeF own = picture.pictureSize();
        QVERIFY(qAbs(at.width() / at.height() - own.width() / own.height()) < 0.001);
        QVERIFY(qAbs(at.center().x() - box.width() / 2.0) < 0.01);
        QVERIFY(qAbs(at.center().y() - box.height() / 2.0) < 0.01);

        // What is painted stays inside that place (nothing is cut at the box's edges) and
        // has the picture's own proportions.
        QImage image(box, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels; without the fill, leftovers would count as painted.
        image.fill(Qt::transparent);
        // Empty flags leave out the window background, which would otherwise make the whole box
        // opaque and hide where the picture is.
        picture.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        QRect painted;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    painted |= QRect(x, y, 1, 1);
        QVERIFY(!painted.isEmpty());
        // toAlignedRect rounds outwards, so a partly covered pixel at the picture's edge still
        // counts as inside.
        QVERIFY(at.toAlignedRect().contains(painted));
        // The picture at its full size, read straight from the resource, to find which part of it
        // is not transparent.
        QImage source(assetResourcePath(*DeviceTypeImage::assetImage(*d.deviceType())));
        QRect opaque;
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                if (qAlpha(source.pixel(x, y)) > 0)
                    opaque |= QRect(x, y, 1, 1);
        // Transparent borders in the source paint nothing, so the opaque parts are compared, not
        // the full sizes. For example, a source 1000 wide drawn 250 wide has scale 0.25; if 800 of
        // it is opaque, about 200 should be painted, and 197 to 203 passes.
        const qreal scale = at.width() / source.width();
        QVERIFY2(qAbs(painted.width() - opaque.width() * scale) <= 3 && qAbs(painted.height() - opaque.height() * scale) <= 3,
                 qPrintable(QStringLiteral("painted %1x%2, the picture's own %3x%4 at %5")
                                .arg(painted.width()).arg(painted.height()).arg(opaque.width()).arg(opaque.height())
                                .arg(scale)));
    }

    void typeWithoutPictureShowsTheIcon()
    {
        const DevDevice d(QStringLiteral("DC Tyrmel"), -1, QStringLiteral("1202000000004711"), QStringLiteral("1.0"),
                          QStringLiteral("127.0.135.3"), false);
        DevicePicture picture(d, 80);
        picture.resize(256, 216);
        QVERIFY(!picture.hasPicture());
        // The 80 px icon is centred: (256 - 80) / 2 = 88 and (216 - 80) / 2 = 68.
        QCOMPARE(picture.pictureRect(), QRectF(88, 68, 80, 80));
        picture.resize(60, 40); // a smaller box makes the icon smaller
        // The shorter side limits the icon to 40, which leaves (60 - 40) / 2 = 10 at the left and
        // nothing above.
        QCOMPARE(picture.pictureRect(), QRectF(10, 0, 40, 40));
    }
};

// Creates the application object first, which pixmaps and widgets need before they can be made.
QTEST_MAIN(TstDevicePictures)
#include "tst_device_pictures.moc"

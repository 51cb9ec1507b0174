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
        QCOMPARE(path.value_or(QString()), asset);
        if (path) // the picture is compiled in and loads
            QVERIFY(!DeviceTypeImage::pixmap(DeviceType(type), 80).isNull());
    }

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
        std::unique_ptr<QLabel> view(DeviceTypeImage::view(d, 64));
        QCOMPARE(view->objectName(), QStringLiteral("device-image-1401000000000042"));
        QVERIFY(!view->pixmap().isNull());
    }
};

QTEST_MAIN(TstDevicePictures)
#include "tst_device_pictures.moc"

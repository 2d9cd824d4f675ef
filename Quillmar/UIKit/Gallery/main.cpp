// quillmar-uikit-gallery: every widget of the kit on one page, for review. It runs on its
// own language, hardware profile and sample texts and talks to nothing.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "Quillmar/Base/Published.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/Gallery/GallerySamples.h"
#include "Quillmar/UIKit/Gallery/KitGallery.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/SheetFit.h"
#include "shared/DaemonLink/HardwareProfile.h"

int main(int argc, char* argv[]) {
    using namespace quillmar;
    QApplication app(argc, argv);
    quillmar::uikit::installKitBehaviours(app);
    QApplication::setApplicationName(QStringLiteral("quillmar-uikit-gallery"));

    // Korean first, as the app's screens are written.
    base::Published<std::string> language{"ko"};
    base::Published<shared::HardwareProfile> profile{shared::HardwareProfile::placeholder()};
    const l10n::Localizer localizer(uikit::gallery::GallerySamples::languagePack());
    const uikit::KitEnvironment environment{
        .selectedLanguage = language, .hardwareProfile = profile, .localizer = localizer};

    uikit::gallery::KitGallery gallery(environment);
    gallery.resize(820, 900);
    gallery.show();
    return app.exec();
}

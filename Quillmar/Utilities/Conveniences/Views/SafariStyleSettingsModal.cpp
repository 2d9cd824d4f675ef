#include "Quillmar/Utilities/Conveniences/Views/SafariStyleSettingsModal.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/SystemSymbol.h"
#include "Quillmar/Utilities/Views/UtilitySymbolView.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"

namespace quillmar::utilities::views {

namespace {

using uikit::DS;
using uikit::DynamicColor;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::KitTheme;

constexpr int kWidth = 620;
constexpr int kHeight = 470;
constexpr int kZoomStep = 5;

FontToken token(double size, FontToken::Weight weight = FontToken::Weight::regular) {
    return FontToken{.size = size, .weight = weight};
}

// A settings section's content box: padded, full width, on the interactive surface with a
// faint outline.
class SectionBox final : public QWidget {
public:
    explicit SectionBox(QLayout* content) {
        content->setContentsMargins(14, 14, 14, 14);
        setLayout(content);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(path, KitTheme::color(DS::interactiveSurface(), *this));
        painter.strokePath(path, QPen(KitTheme::color(DS::interactiveBorder().opacity(0.72), *this), 1));
    }
};

QWidget* section(KitLabel* title, QLayout* content) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(new SectionBox(content));
    return column;
}

QIcon symbolIcon(const std::string& name, const QColor& color) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    uikit::SystemSymbol::paint(painter, QRectF(4, 4, 24, 24), name, color);
    return QIcon(pixmap);
}

QPushButton* button() {
    auto* b = new QPushButton;
    b->setFont(KitTheme::font(token(13)));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

std::optional<std::filesystem::path> SafariStyleSettingsServices::openFontPanel(
    QWidget* parent, const uikit::KitEnvironment& environment) {
    QFileDialog dialog(parent, QString::fromStdString(environment.tr("convenience.safari_style.choose_font")));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.otf *.ttf *.woff *.woff2"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().size() != 1) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

SafariStyleSettingsModal::SafariStyleSettingsModal(conveniences::SystemConvenienceCoordinator& coordinator,
                                                   const uikit::KitEnvironment& environment,
                                                   uikit::Binding<bool> isPresented,
                                                   SafariStyleSettingsServices services, QWidget* parent)
    : QDialog(parent),
      coordinator_(coordinator),
      environment_(environment),
      isPresented_(std::move(isPresented)),
      services_(std::move(services)),
      draftZoom_(coordinator.state().safariZoomPercent),
      title_(new KitLabel(token(18, FontToken::Weight::semibold), DS::textPri())),
      closeSymbol_(new uikit::LookButton(uikit::ButtonLook{
          .systemImage = "xmark.circle.fill",
          .symbolFont = FontToken{.size = 18},
          .content = DS::textTer(),
          .cornerRadius = 9,
          .horizontalPadding = 2,
          .verticalPadding = 2,
      })),
      setupStatus_(new uikit::ContractStatusLine("convenience.safari_style.setup_body", DS::orange(), environment)),
      fontSectionTitle_(new KitLabel(token(13, FontToken::Weight::semibold), DS::textPri())),
      fontName_(new KitLabel(token(14, FontToken::Weight::semibold), DS::textPri())),
      fontNote_(new KitLabel(token(11), DS::textSec())),
      useDefault_(button()),
      chooseFont_(button()),
      spinner_(new uikit::BusySpinner),
      zoomSectionTitle_(new KitLabel(token(13, FontToken::Weight::semibold), DS::textPri())),
      zoomRow_(new QWidget),
      zoomSlider_(new uikit::KitSlider(80, 200, false)),
      zoomValue_(new KitLabel(token(14, FontToken::Weight::semibold), DS::textPri(), uikit::TextFit::oneLine())),
      setupSectionTitle_(new KitLabel(token(13, FontToken::Weight::semibold), DS::textPri())),
      setupBody_(new KitLabel(token(12), DS::textSec())),
      reveal_(button()),
      errorRow_(new QWidget),
      error_(new KitLabel(token(12, FontToken::Weight::medium), DS::red())),
      close_(button()) {
    setFixedSize(kWidth, kHeight);
    setSizeGripEnabled(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    header->addWidget(title_, 1);
    header->addWidget(closeSymbol_, 0, Qt::AlignVCenter);
    root->addLayout(header);
    root->addWidget(new uikit::DividerLine);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(18);
    column->addWidget(setupStatus_);

    auto* fontLayout = new QHBoxLayout;
    fontLayout->setSpacing(10);
    auto* fontText = new QVBoxLayout;
    fontText->setSpacing(4);
    fontText->addWidget(fontName_);
    fontText->addWidget(fontNote_);
    fontLayout->addLayout(fontText, 1);
    fontLayout->addWidget(spinner_, 0, Qt::AlignVCenter);
    fontLayout->addWidget(useDefault_, 0, Qt::AlignVCenter);
    fontLayout->addWidget(chooseFont_, 0, Qt::AlignVCenter);
    column->addWidget(section(fontSectionTitle_, fontLayout));

    auto* zoomLayout = new QHBoxLayout(zoomRow_);
    zoomLayout->setContentsMargins(0, 0, 0, 0);
    zoomLayout->setSpacing(12);
    zoomLayout->addWidget(zoomSlider_, 1);
    zoomValue_->setFixedWidth(54);
    zoomValue_->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    zoomLayout->addWidget(zoomValue_);
    auto* zoomBox = new QVBoxLayout;
    zoomBox->addWidget(zoomRow_);
    column->addWidget(section(zoomSectionTitle_, zoomBox));

    auto* setupLayout = new QVBoxLayout;
    setupLayout->setSpacing(10);
    setupLayout->addWidget(setupBody_);
    setupLayout->addWidget(reveal_, 0, Qt::AlignLeft);
    column->addWidget(section(setupSectionTitle_, setupLayout));

    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    errorLayout->addWidget(new UtilitySymbolView("exclamationmark.circle", DS::red(), 14), 0, Qt::AlignTop);
    errorLayout->addWidget(error_, 1);
    column->addWidget(errorRow_);
    column->addStretch(1);

    auto* scroll = plainScrollArea(nullptr);
    scroll->setWidget(content);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setAutoFillBackground(false);
    root->addWidget(scroll, 1);
    root->addWidget(new uikit::DividerLine);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->addStretch(1);
    footer->addWidget(close_);
    close_->setDefault(true);
    root->addLayout(footer);

    zoomSlider_->setDoubleValue(draftZoom_);
    connect(closeSymbol_, &QAbstractButton::clicked, this, [this] { reject(); });
    connect(close_, &QPushButton::clicked, this, [this] { accept(); });
    connect(useDefault_, &QPushButton::clicked, this, [this] { coordinator_.useDefaultSafariFont(); });
    connect(chooseFont_, &QPushButton::clicked, this, [this] {
        if (coordinator_.state().safariStyleApplying || !services_.chooseFontFile) return;
        // The import starts only after the user picked a file.
        if (const auto file = services_.chooseFontFile(this)) coordinator_.chooseSafariFontFile(*file);
    });
    connect(zoomSlider_, &uikit::KitSlider::valueEdited, this, [this](double value) {
        draftZoom_ = std::round(value / kZoomStep) * kZoomStep;
        refresh();
    });
    connect(zoomSlider_, &uikit::KitSlider::editingChanged, this, [this](bool editing) {
        if (!editing) coordinator_.setSafariZoomPercent(static_cast<int>(draftZoom_));
    });
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // The sheet is written off this thread first; the reveal follows once it is there.
        coordinator_.revealSafariStyleSheet([reveal = services_.reveal](const std::filesystem::path& file) {
            if (reveal) reveal(file);
        });
    });

    setTabOrder(closeSymbol_, chooseFont_);
    setTabOrder(chooseFont_, zoomSlider_);
    setTabOrder(zoomSlider_, reveal_);
    setTabOrder(reveal_, close_);

    coordinatorSubscription_ = coordinator_.observe([this] { refresh(); });
    languageSubscription_ = uikit::followLanguage(environment_, [this] { refresh(); });
    close_->setFocus();
}

SafariStyleSettingsModal::~SafariStyleSettingsModal() = default;

SafariStyleSettingsModal* SafariStyleSettingsModal::present(conveniences::SystemConvenienceCoordinator& coordinator,
                                                            const uikit::KitEnvironment& environment,
                                                            uikit::Binding<bool> isPresented,
                                                            SafariStyleSettingsServices services, QWidget* presenter) {
    isPresented.write(true);
    auto* modal = new SafariStyleSettingsModal(coordinator, environment, std::move(isPresented), std::move(services),
                                               presenter ? presenter->window() : nullptr);
    modal->setAttribute(Qt::WA_DeleteOnClose);
    modal->setWindowModality(Qt::WindowModal);
    modal->open();
    return modal;
}

void SafariStyleSettingsModal::done(int result) {
    isPresented_.write(false);
    QDialog::done(result);
}

QString SafariStyleSettingsModal::text(const char* key) const {
    return QString::fromStdString(environment_.tr(key));
}

void SafariStyleSettingsModal::refresh() {
    const auto& s = coordinator_.state();
    const QString title = text("convenience.safari_style.settings_title");
    title_->setPlainText(title);
    setWindowTitle(title);
    setAccessibleName(title);
    closeSymbol_->setAccessibleName(text("common.close"));
    setupStatus_->setStatus("convenience.safari_style.setup_body", DS::orange());

    fontSectionTitle_->setPlainText(text("convenience.safari_style.font"));
    fontName_->setPlainText(s.safariCustomFontDisplayName ? QString::fromStdString(*s.safariCustomFontDisplayName)
                                                          : text("convenience.safari_style.default_font"));
    fontNote_->setPlainText(text("convenience.safari_style.font_note"));
    useDefault_->setText(text("convenience.safari_style.use_default"));
    useDefault_->setVisible(s.safariCustomFontFileName.has_value());
    chooseFont_->setText(text("convenience.safari_style.choose_font"));
    useDefault_->setEnabled(!s.safariStyleApplying);
    chooseFont_->setEnabled(!s.safariStyleApplying);
    spinner_->setVisible(s.safariStyleApplying);

    zoomSectionTitle_->setPlainText(text("convenience.safari_style.zoom"));
    zoomRow_->setEnabled(!s.safariStyleApplying);
    zoomSlider_->setAccessibleName(zoomSectionTitle_->text());
    zoomValue_->setPlainText(QString::number(static_cast<int>(draftZoom_)) + QStringLiteral("%"));

    setupSectionTitle_->setPlainText(text("convenience.safari_style.setup"));
    setupBody_->setPlainText(text("convenience.safari_style.setup_body"));
    reveal_->setText(text("convenience.safari_style.reveal"));
    reveal_->setIcon(symbolIcon("folder", KitTheme::color(DS::blue(), *this)));

    errorRow_->setVisible(s.safariStyleError.has_value());
    error_->setPlainText(s.safariStyleError ? text(s.safariStyleError->c_str()) : QString());

    close_->setText(text("common.close"));
}

void SafariStyleSettingsModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::color(DS::card(), *this));
}

}  // namespace quillmar::utilities::views

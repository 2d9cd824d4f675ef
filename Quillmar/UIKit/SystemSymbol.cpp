/*
 * Draws named line symbols as filled vector shapes in a given colour. A name is split into a glyph
 * and its .circle and .fill variants; the glyph's bare lines come from a unit box, are scaled to
 * the wanted size, given width and joined with a ring, disc or filling. Painting asks a per-thread
 * cache for the finished shape, so parsing and building happen only when that name and size are
 * not held, then moves the painter to the box's centre and fills the shape there. A name that is
 * not in the table draws as a small dot instead of failing.
 */
#include "Quillmar/UIKit/SystemSymbol.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <utility>

namespace quillmar::uikit {
namespace {

// One value stands for one drawing, so several names may share it. A new value needs its own case
// in glyphPath as well as a row in kGlyphs: without the case the path stays empty, and a plain
// symbol paints nothing at all.
enum class Glyph {
    unknown,
    chevronRight,
    chevronLeft,
    chevronDown,
    xmark,
    checkmark,
    plus,
    minus,
    threeLines,
    arrowRight,
    arrowLeft,
    arrowUp,
    arrowDown,
    arrowLeftArrowRight,
    arrowClockwise,
    play,
    exclamationmark,
    info,
    gearshape,
    circle,
    wind,
    gauge,
    bolt,
    moonZzz,
    keyboard,
    twoDisplays,
    externalDrive,
    macWindow,
    eject,
    thermometer,
    waveformECG,
    cpu,
    memoryChip,
    battery,
    powerPlug,
    globe,
    power,
    trash,
    envelope,
    halfCircle,
    arrowDownApp,
    arrowUpForwardApp,
    crossCase,
    handRaised,
    speechBubbles,
    battery25,
    battery50,
    hourglass,
    sliders,
    squareAndPencil,
    trayAndArrowDown,
    arrowUturnBackward,
    boltHorizontal,
    boltBatteryBlock,
    externalDriveAdd,
    twoArrowsCircling,
    heartTextSquare,
    checkmarkShield,
    leaf,
    chartLine,
    bellBadge,
    display,
    laptop,
    speaker,
    lockOpen,
    computerMouse,
    folder,
    textSize,
};

// The view points at a string literal, which lasts as long as the program, so the table can be
// constexpr and owns no text.
struct GlyphName {
    std::string_view name;
    Glyph glyph;
};

// Names stand here without the .fill and .circle endings, which parse takes off before it
// searches; a row ending in either could not be found. Three drawings are shared: externaldrive,
// internaldrive and externaldrive.connected.to.line.below give one drive, and macwindow and
// macwindow.on.rectangle give one window. The array's size is written out, so it has to grow with
// each added row.
constexpr std::array<GlyphName, 70> kGlyphs{{
    {"chevron.right", Glyph::chevronRight},
    {"chevron.left", Glyph::chevronLeft},
    {"chevron.down", Glyph::chevronDown},
    {"xmark", Glyph::xmark},
    {"checkmark", Glyph::checkmark},
    {"plus", Glyph::plus},
    {"minus", Glyph::minus},
    {"line.3.horizontal", Glyph::threeLines},
    {"arrow.right", Glyph::arrowRight},
    {"arrow.left", Glyph::arrowLeft},
    {"arrow.up", Glyph::arrowUp},
    {"arrow.down", Glyph::arrowDown},
    {"arrow.left.arrow.right", Glyph::arrowLeftArrowRight},
    {"arrow.clockwise", Glyph::arrowClockwise},
    {"play", Glyph::play},
    {"exclamationmark", Glyph::exclamationmark},
    {"info", Glyph::info},
    {"gearshape", Glyph::gearshape},
    {"circle", Glyph::circle},
    {"wind", Glyph::wind},
    {"gauge.with.dots.needle.33percent", Glyph::gauge},
    {"bolt", Glyph::bolt},
    {"moon.zzz", Glyph::moonZzz},
    {"keyboard", Glyph::keyboard},
    {"display.2", Glyph::twoDisplays},
    {"externaldrive", Glyph::externalDrive},
    {"macwindow", Glyph::macWindow},
    {"eject", Glyph::eject},
    {"thermometer.medium", Glyph::thermometer},
    {"waveform.path.ecg", Glyph::waveformECG},
    {"cpu", Glyph::cpu},
    {"memorychip", Glyph::memoryChip},
    {"internaldrive", Glyph::externalDrive},
    {"battery.75", Glyph::battery},
    {"powerplug", Glyph::powerPlug},
    {"globe", Glyph::globe},
    {"power", Glyph::power},
    {"trash", Glyph::trash},
    {"envelope", Glyph::envelope},
    {"circle.lefthalf.filled", Glyph::halfCircle},
    {"arrow.down.app", Glyph::arrowDownApp},
    {"arrow.up.forward.app", Glyph::arrowUpForwardApp},
    {"cross.case", Glyph::crossCase},
    {"hand.raised", Glyph::handRaised},
    {"bubble.left.and.exclamationmark.bubble.right", Glyph::speechBubbles},
    {"battery.25percent", Glyph::battery25},
    {"battery.50percent", Glyph::battery50},
    {"hourglass", Glyph::hourglass},
    {"slider.horizontal.3", Glyph::sliders},
    {"square.and.pencil", Glyph::squareAndPencil},
    {"tray.and.arrow.down", Glyph::trayAndArrowDown},
    {"arrow.uturn.backward", Glyph::arrowUturnBackward},
    {"bolt.horizontal", Glyph::boltHorizontal},
    {"bolt.batteryblock", Glyph::boltBatteryBlock},
    {"externaldrive.badge.plus", Glyph::externalDriveAdd},
    {"arrow.triangle.2.circlepath", Glyph::twoArrowsCircling},
    {"heart.text.square", Glyph::heartTextSquare},
    {"checkmark.shield", Glyph::checkmarkShield},
    {"leaf", Glyph::leaf},
    {"chart.xyaxis.line", Glyph::chartLine},
    {"bell.badge", Glyph::bellBadge},
    {"display", Glyph::display},
    {"laptopcomputer", Glyph::laptop},
    {"speaker.wave.2", Glyph::speaker},
    {"lock.open", Glyph::lockOpen},
    {"computermouse", Glyph::computerMouse},
    {"externaldrive.connected.to.line.below", Glyph::externalDrive},
    {"macwindow.on.rectangle", Glyph::macWindow},
    {"folder", Glyph::folder},
    {"textformat.size", Glyph::textSize},
}};

// The defaults describe a name that matched nothing. The two flags are set apart from the glyph,
// so an unlisted name ending in .circle still gets its ring, with the unknown dot inside.
struct ParsedName {
    Glyph glyph = Glyph::unknown;
    bool circled = false;
    bool filled = false;
};

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

// Takes the endings off from the back, .fill before .circle, so they count only in that order:
// "xmark.circle.fill" becomes "xmark.circle" with filled set, then "xmark" with circled set. With
// the endings swapped, "xmark.fill.circle" leaves "xmark.fill", which no row matches.
ParsedName parse(std::string_view name) {
    ParsedName parsed;
    if (endsWith(name, ".fill")) {
        parsed.filled = true;
        // The 5 and the 7 below are the lengths of ".fill" and ".circle"; the test before each
        // guarantees that the view is at least that long, which remove_suffix requires.
        name.remove_suffix(5);
    }
    // A bare "circle" is a glyph in its own right, so "circle.fill" means that glyph filled and
    // not a ring around something else.
    if (name != "circle" && endsWith(name, ".circle")) {
        parsed.circled = true;
        name.remove_suffix(7);
    }
    // The comparison is exact and case-sensitive. The loop runs to the end of the table, so if a
    // name were listed twice the later row would win.
    for (const auto& entry : kGlyphs) {
        if (entry.name == name) parsed.glyph = entry.glyph;
    }
    return parsed;
}

// The glyph's strokes in a unit box from -1 to 1.
QPainterPath glyphPath(Glyph glyph) {
    // Coordinates follow the painter's axes, with y growing downwards, so -0.8 is near the top.
    // Arc angles are in degrees, starting at three o'clock and running counter-clockwise when
    // positive. Whether a subpath ends where it began matters beyond its look: marksInsideBody
    // treats closed ones as the body of a filled symbol and open ones as lines to cut out of it.
    QPainterPath path;
    switch (glyph) {
        case Glyph::chevronRight:
            path.moveTo(-0.35, -0.8);
            path.lineTo(0.4, 0);
            path.lineTo(-0.35, 0.8);
            break;
        case Glyph::chevronLeft:
            path.moveTo(0.35, -0.8);
            path.lineTo(-0.4, 0);
            path.lineTo(0.35, 0.8);
            break;
        case Glyph::chevronDown:
            path.moveTo(-0.8, -0.35);
            path.lineTo(0, 0.4);
            path.lineTo(0.8, -0.35);
            break;
        case Glyph::xmark:
            path.moveTo(-0.7, -0.7);
            path.lineTo(0.7, 0.7);
            path.moveTo(0.7, -0.7);
            path.lineTo(-0.7, 0.7);
            break;
        case Glyph::checkmark:
            path.moveTo(-0.8, 0.05);
            path.lineTo(-0.25, 0.65);
            path.lineTo(0.8, -0.7);
            break;
        case Glyph::plus:
            path.moveTo(-0.8, 0);
            path.lineTo(0.8, 0);
            path.moveTo(0, -0.8);
            path.lineTo(0, 0.8);
            break;
        case Glyph::minus:
            path.moveTo(-0.8, 0);
            path.lineTo(0.8, 0);
            break;
        case Glyph::threeLines:
            for (const double y : {-0.55, 0.0, 0.55}) {
                path.moveTo(-0.8, y);
                path.lineTo(0.8, y);
            }
            break;
        case Glyph::arrowRight:
        case Glyph::arrowLeft:
        case Glyph::arrowUp:
        // All four arrows are drawn as the right-pointing one and then turned about the origin.
        // With y growing downwards a positive turn is clockwise, so 90 takes the tip from (0.8, 0)
        // to (0, 0.8), which is down.
        case Glyph::arrowDown: {
            path.moveTo(-0.8, 0);
            path.lineTo(0.8, 0);
            path.moveTo(0.2, -0.6);
            path.lineTo(0.8, 0);
            path.lineTo(0.2, 0.6);
            QTransform turn;
            turn.rotate(glyph == Glyph::arrowLeft   ? 180
                        : glyph == Glyph::arrowUp   ? -90
                        : glyph == Glyph::arrowDown ? 90
                                                    : 0);
            // Returns the turned copy directly, since map leaves path itself pointing right.
            return turn.map(path);
        }
        case Glyph::arrowLeftArrowRight:
            // Right above, left below: the swap between two states.
            path.moveTo(-0.8, -0.4);
            path.lineTo(0.8, -0.4);
            path.moveTo(0.35, -0.8);
            path.lineTo(0.8, -0.4);
            path.lineTo(0.35, 0);
            path.moveTo(0.8, 0.4);
            path.lineTo(-0.8, 0.4);
            path.moveTo(-0.35, 0);
            path.lineTo(-0.8, 0.4);
            path.lineTo(-0.35, 0.8);
            break;
        case Glyph::arrowClockwise:
            path.arcMoveTo(QRectF(-0.75, -0.75, 1.5, 1.5), 60);
            // Sweeping -300 from 60 degrees runs clockwise round to 120, which leaves a gap of 60
            // degrees at the top beside the arrowhead.
            path.arcTo(QRectF(-0.75, -0.75, 1.5, 1.5), 60, -300);
            path.moveTo(0.05, -0.95);
            path.lineTo(0.4, -0.65);
            path.lineTo(0.05, -0.35);
            break;
        case Glyph::play:
            path.moveTo(-0.5, -0.75);
            path.lineTo(0.7, 0);
            path.lineTo(-0.5, 0.75);
            path.closeSubpath();
            break;
        case Glyph::exclamationmark:
            path.moveTo(0, -0.8);
            path.lineTo(0, 0.3);
            // A line only 0.02 long turns into a dot: the round caps set in symbolShape add half
            // the stroke width at each end. The dots of the info, keyboard, drive, window and
            // speech bubble glyphs are made the same way and depend on those caps too.
            path.moveTo(0, 0.7);
            path.lineTo(0, 0.72);
            break;
        case Glyph::info:
            path.moveTo(0, -0.72);
            path.lineTo(0, -0.7);
            path.moveTo(0, -0.25);
            path.lineTo(0, 0.8);
            break;
        case Glyph::gearshape:
            // Eight teeth stand 45 degrees apart, each running from the rim at radius 0.55 out to
            // 0.9. The rim and the hub follow as closed ellipses, so the odd-even rule leaves the
            // hub open when the gear is filled.
            for (int tooth = 0; tooth < 8; ++tooth) {
                const double angle = tooth * std::numbers::pi / 4;
                path.moveTo(0.55 * std::cos(angle), 0.55 * std::sin(angle));
                path.lineTo(0.9 * std::cos(angle), 0.9 * std::sin(angle));
            }
            path.addEllipse(QPointF(0, 0), 0.55, 0.55);
            path.addEllipse(QPointF(0, 0), 0.2, 0.2);
            break;
        case Glyph::circle:
            path.addEllipse(QPointF(0, 0), 0.85, 0.85);
            break;
        case Glyph::wind:
            // Three gusts, each ending in a curl.
            path.moveTo(-0.85, -0.35);
            path.lineTo(0.35, -0.35);
            // Each curl's box is placed so that its arc starts exactly where the gust's line ends,
            // as arcTo would otherwise add a joining line. Here the box has its centre at (0.35,
            // -0.55) and radius 0.2, so -90 degrees is (0.35, -0.35). The lowest gust starts at 90
            // degrees and sweeps the other way, so it curls downwards.
            path.arcTo(QRectF(0.15, -0.75, 0.4, 0.4), -90, 270);
            path.moveTo(-0.85, 0.05);
            path.lineTo(0.6, 0.05);
            path.arcTo(QRectF(0.4, -0.35, 0.4, 0.4), -90, 270);
            path.moveTo(-0.85, 0.45);
            path.lineTo(0.15, 0.45);
            path.arcTo(QRectF(-0.05, 0.45, 0.4, 0.4), 90, -270);
            break;
        case Glyph::gauge:
            path.arcMoveTo(QRectF(-0.85, -0.75, 1.7, 1.7), 200);
            // The dial runs clockwise from 200 degrees to -20, leaving the bottom open. Its centre
            // is (0, 0.1), where the needle starts and the small hub sits, so moving the box means
            // moving those as well.
            path.arcTo(QRectF(-0.85, -0.75, 1.7, 1.7), 200, -220);
            path.moveTo(0, 0.1);
            path.lineTo(-0.4, -0.3);
            path.addEllipse(QPointF(0, 0.1), 0.1, 0.1);
            break;
        case Glyph::bolt:
            path.moveTo(0.15, -0.9);
            path.lineTo(-0.5, 0.1);
            path.lineTo(-0.05, 0.1);
            path.lineTo(-0.15, 0.9);
            path.lineTo(0.5, -0.1);
            path.lineTo(0.05, -0.1);
            path.closeSubpath();
            break;
        case Glyph::moonZzz:
            path.arcMoveTo(QRectF(-0.85, -0.55, 1.2, 1.2), 60);
            path.arcTo(QRectF(-0.85, -0.55, 1.2, 1.2), 60, 240);
            // The inner edge of the crescent returns clockwise along a smaller circle; arcTo joins
            // it to the end of the outer arc with a short straight line.
            path.arcTo(QRectF(-0.55, -0.45, 0.9, 0.9), 250, -200);
            path.moveTo(0.35, -0.85);
            path.lineTo(0.75, -0.85);
            path.lineTo(0.35, -0.45);
            path.lineTo(0.75, -0.45);
            break;
        case Glyph::keyboard:
            path.addRoundedRect(QRectF(-0.9, -0.55, 1.8, 1.1), 0.15, 0.15);
            for (int column = 0; column < 4; ++column) {
                // Puts four key dots at -0.55, -0.18, 0.19 and 0.56, nearly even about the middle;
                // the long line below them is the space bar.
                const double x = -0.55 + column * 0.37;
                path.moveTo(x, -0.2);
                path.lineTo(x + 0.02, -0.2);
            }
            path.moveTo(-0.45, 0.22);
            path.lineTo(0.45, 0.22);
            break;
        case Glyph::twoDisplays:
            path.addRoundedRect(QRectF(-0.9, -0.75, 1.2, 0.85), 0.1, 0.1);
            path.moveTo(-0.3, 0.1);
            path.lineTo(-0.3, 0.35);
            path.moveTo(0.45, -0.45);
            path.lineTo(0.9, -0.45);
            path.lineTo(0.9, 0.35);
            path.lineTo(0.0, 0.35);
            path.moveTo(-0.6, 0.45);
            path.lineTo(0.6, 0.45);
            path.moveTo(0.4, 0.35);
            path.lineTo(0.4, 0.75);
            path.moveTo(0.15, 0.75);
            path.lineTo(0.65, 0.75);
            break;
        case Glyph::display:
            path.addRoundedRect(QRectF(-0.9, -0.75, 1.8, 1.2), 0.12, 0.12);
            path.moveTo(0, 0.45);
            path.lineTo(0, 0.75);
            path.moveTo(-0.4, 0.75);
            path.lineTo(0.4, 0.75);
            break;
        case Glyph::laptop:
            path.addRoundedRect(QRectF(-0.7, -0.7, 1.4, 1.05), 0.1, 0.1);
            path.moveTo(-0.95, 0.6);
            path.lineTo(0.95, 0.6);
            break;
        case Glyph::speaker:
            path.moveTo(-0.85, -0.25);
            path.lineTo(-0.5, -0.25);
            path.lineTo(-0.05, -0.7);
            path.lineTo(-0.05, 0.7);
            path.lineTo(-0.5, 0.25);
            path.lineTo(-0.85, 0.25);
            path.closeSubpath();
            path.moveTo(0.25, -0.3);
            // A quadratic curve reaches only halfway to its control point, so the two sound waves
            // bulge to x = 0.35 and 0.7, not to 0.45 and 0.9.
            path.quadTo(0.45, 0, 0.25, 0.3);
            path.moveTo(0.5, -0.6);
            path.quadTo(0.9, 0, 0.5, 0.6);
            break;
        case Glyph::computerMouse:
            // The corner radius is half the width, which makes both ends full half circles. The
            // thermometer's tube uses the same relation, 0.2 on a width of 0.4.
            path.addRoundedRect(QRectF(-0.5, -0.85, 1.0, 1.7), 0.5, 0.5);
            path.moveTo(0, -0.85);
            path.lineTo(0, -0.3);
            break;
        case Glyph::lockOpen:
            path.addRoundedRect(QRectF(-0.75, -0.1, 1.1, 0.95), 0.15, 0.15);
            path.moveTo(0.05, -0.1);
            path.lineTo(0.05, -0.45);
            // The arc starts at its box's left edge, (0.05, -0.45), where the upright ends, and
            // goes clockwise over the top to (0.75, -0.45). The short line after it is the free
            // end of the shackle, stopping at -0.3, above the body's top at -0.1.
            path.arcTo(QRectF(0.05, -0.9, 0.7, 0.9), 180, -180);
            path.lineTo(0.75, -0.3);
            // Back along the same line, so a filled lock fills its body and not the shackle's loop.
            path.lineTo(0.75, -0.45);
            path.arcTo(QRectF(0.05, -0.9, 0.7, 0.9), 0, 180);
            // Ending on the starting point makes the shackle count as closed in marksInsideBody,
            // so a filled lock does not have the foot of the shackle cut out of its body.
            path.lineTo(0.05, -0.1);
            break;
        case Glyph::externalDrive:
            path.addRoundedRect(QRectF(-0.9, -0.45, 1.8, 0.9), 0.2, 0.2);
            path.moveTo(0.45, 0.1);
            path.lineTo(0.47, 0.1);
            path.moveTo(-0.6, 0.1);
            path.lineTo(0.1, 0.1);
            break;
        case Glyph::macWindow:
            path.addRoundedRect(QRectF(-0.9, -0.7, 1.8, 1.4), 0.15, 0.15);
            path.moveTo(-0.9, -0.3);
            path.lineTo(0.9, -0.3);
            path.moveTo(-0.65, -0.5);
            path.lineTo(-0.63, -0.5);
            path.moveTo(-0.4, -0.5);
            path.lineTo(-0.38, -0.5);
            break;
        case Glyph::eject:
            path.moveTo(0, -0.75);
            path.lineTo(0.7, 0.15);
            path.lineTo(-0.7, 0.15);
            path.closeSubpath();
            // The bar is an open line below the triangle and does not touch it, so filling the
            // symbol cuts nothing and the bar stays.
            path.moveTo(-0.7, 0.6);
            path.lineTo(0.7, 0.6);
            break;
        case Glyph::thermometer:
            path.addRoundedRect(QRectF(-0.2, -0.9, 0.4, 1.25), 0.2, 0.2);
            path.addEllipse(QPointF(0, 0.55), 0.32, 0.32);
            path.moveTo(0, 0.5);
            path.lineTo(0, -0.2);
            break;
        case Glyph::globe:
            path.addEllipse(QPointF(0, 0), 0.85, 0.85);
            // The narrow ellipse shares the outline's height and gives two meridians from one
            // shape.
            path.addEllipse(QPointF(0, 0), 0.38, 0.85);
            path.moveTo(-0.85, 0);
            path.lineTo(0.85, 0);
            break;
        case Glyph::power:
            // The ring open at the top, where the stroke stands.
            path.arcMoveTo(QRectF(-0.75, -0.65, 1.5, 1.5), 120);
            // From 120 degrees, 300 counter-clockwise ends at 420, which is 60 again, so the gap
            // spans 60 degrees around the top.
            path.arcTo(QRectF(-0.75, -0.65, 1.5, 1.5), 120, 300);
            path.moveTo(0, -0.9);
            path.lineTo(0, 0.05);
            break;
        case Glyph::trash:
            path.moveTo(-0.8, -0.55);
            path.lineTo(0.8, -0.55);
            path.moveTo(-0.25, -0.55);
            path.lineTo(-0.25, -0.8);
            path.lineTo(0.25, -0.8);
            path.lineTo(0.25, -0.55);
            path.moveTo(-0.6, -0.55);
            path.lineTo(-0.5, 0.85);
            path.lineTo(0.5, 0.85);
            path.lineTo(0.6, -0.55);
            path.moveTo(0, -0.25);
            path.lineTo(0, 0.55);
            break;
        case Glyph::folder:
            path.moveTo(-0.9, 0.75);
            path.lineTo(-0.9, -0.7);
            path.lineTo(-0.35, -0.7);
            path.lineTo(-0.2, -0.5);
            path.lineTo(0.9, -0.5);
            path.lineTo(0.9, 0.75);
            path.closeSubpath();
            // This line is a subpath of its own and stays open, so it appears as a slit across a
            // filled folder.
            path.moveTo(-0.9, -0.25);
            path.lineTo(0.9, -0.25);
            break;
        case Glyph::textSize:
            // A large and a small capital A side by side.
            path.moveTo(-0.95, 0.8);
            path.lineTo(-0.45, -0.8);
            path.lineTo(0.05, 0.8);
            // The bar has to be fitted to the legs by hand: at y = 0.25 they stand at about -0.78
            // and -0.12, so it runs from -0.75 to -0.15. Changing the letter's height or width
            // means working the bar's ends out again, here and in the small letter.
            path.moveTo(-0.75, 0.25);
            path.lineTo(-0.15, 0.25);
            path.moveTo(0.25, 0.8);
            path.lineTo(0.55, -0.1);
            path.lineTo(0.85, 0.8);
            path.moveTo(0.37, 0.45);
            path.lineTo(0.73, 0.45);
            break;
        case Glyph::envelope:
            path.addRoundedRect(QRectF(-0.9, -0.6, 1.8, 1.2), 0.12, 0.12);
            path.moveTo(-0.85, -0.5);
            path.lineTo(0, 0.15);
            path.lineTo(0.85, -0.5);
            break;
        case Glyph::halfCircle:
            path.addEllipse(QPointF(0, 0), 0.85, 0.85);
            path.moveTo(0, -0.85);
            // The arc covers the left half, from the top counter-clockwise to the bottom, and
            // closing the subpath draws the upright diameter. The table's name ends in ".filled",
            // which parse does not take for ".fill", so it is looked up whole.
            path.arcTo(QRectF(-0.85, -0.85, 1.7, 1.7), 90, 180);
            path.closeSubpath();
            break;
        case Glyph::arrowDownApp:
        case Glyph::arrowUpForwardApp:
            // Both app symbols share this closed frame; the arrows inside are open lines, and so
            // become the cut-outs when the square is filled.
            path.addRoundedRect(QRectF(-0.85, -0.85, 1.7, 1.7), 0.35, 0.35);
            if (glyph == Glyph::arrowDownApp) {
                path.moveTo(0, -0.5);
                path.lineTo(0, 0.45);
                path.moveTo(-0.35, 0.1);
                path.lineTo(0, 0.45);
                path.lineTo(0.35, 0.1);
            } else {
                path.moveTo(-0.35, 0.35);
                path.lineTo(0.35, -0.35);
                path.moveTo(-0.1, -0.35);
                path.lineTo(0.35, -0.35);
                path.lineTo(0.35, 0.1);
            }
            break;
        case Glyph::crossCase:
            path.addRoundedRect(QRectF(-0.9, -0.5, 1.8, 1.3), 0.15, 0.15);
            path.moveTo(-0.3, -0.5);
            path.lineTo(-0.3, -0.8);
            path.lineTo(0.3, -0.8);
            path.lineTo(0.3, -0.5);
            path.moveTo(-0.35, 0.15);
            path.lineTo(0.35, 0.15);
            path.moveTo(0, -0.2);
            path.lineTo(0, 0.5);
            break;
        case Glyph::handRaised:
            // Four fingers and a thumb over the palm.
            for (int finger = 0; finger < 4; ++finger) {
                const double x = -0.45 + finger * 0.3;
                path.moveTo(x, 0.1);
                // The outer two fingers stop at -0.6 and the inner two reach -0.75. The palm's
                // outline below ends at (0.45, -0.6), the tip of the last finger, so the two have
                // to change together.
                path.lineTo(x, -0.75 + (finger == 0 || finger == 3 ? 0.15 : 0));
            }
            path.moveTo(-0.6, 0.1);
            path.lineTo(-0.85, -0.2);
            path.moveTo(-0.6, 0.1);
            path.lineTo(-0.45, 0.85);
            path.lineTo(0.45, 0.85);
            path.lineTo(0.5, 0.1);
            path.lineTo(0.45, -0.6);
            break;
        case Glyph::speechBubbles:
            path.addRoundedRect(QRectF(-0.9, -0.8, 1.15, 0.85), 0.25, 0.25);
            path.moveTo(-0.55, 0.05);
            path.lineTo(-0.7, 0.3);
            path.moveTo(-0.32, -0.6);
            path.lineTo(-0.32, -0.25);
            path.moveTo(-0.32, -0.12);
            path.lineTo(-0.32, -0.1);
            path.addRoundedRect(QRectF(-0.2, -0.05, 1.1, 0.8), 0.25, 0.25);
            path.moveTo(0.55, 0.75);
            path.lineTo(0.7, 0.95);
            break;
        case Glyph::waveformECG:
            path.moveTo(-0.9, 0);
            path.lineTo(-0.45, 0);
            path.lineTo(-0.25, -0.6);
            path.lineTo(0, 0.7);
            path.lineTo(0.2, -0.3);
            path.lineTo(0.35, 0);
            path.lineTo(0.9, 0);
            break;
        case Glyph::cpu:
            path.addRoundedRect(QRectF(-0.55, -0.55, 1.1, 1.1), 0.12, 0.12);
            path.addRect(QRectF(-0.2, -0.2, 0.4, 0.4));
            // Each offset serves all four sides, so three values give twelve pins, running from
            // the chip's edge at 0.55 out to 0.85.
            for (const double at : {-0.3, 0.0, 0.3}) {
                path.moveTo(at, -0.55);
                path.lineTo(at, -0.85);
                path.moveTo(at, 0.55);
                path.lineTo(at, 0.85);
                path.moveTo(-0.55, at);
                path.lineTo(-0.85, at);
                path.moveTo(0.55, at);
                path.lineTo(0.85, at);
            }
            break;
        case Glyph::memoryChip:
            path.addRoundedRect(QRectF(-0.9, -0.45, 1.8, 0.8), 0.1, 0.1);
            for (const double at : {-0.6, -0.3, 0.0, 0.3, 0.6}) {
                path.moveTo(at, 0.35);
                path.lineTo(at, 0.7);
            }
            break;
        case Glyph::battery:
        case Glyph::battery50:
        case Glyph::battery25: {
            path.addRoundedRect(QRectF(-0.9, -0.42, 1.6, 0.84), 0.18, 0.18);
            path.moveTo(0.88, -0.15);
            path.lineTo(0.88, 0.15);
            // One bar for every quarter of charge.
            const int bars = glyph == Glyph::battery ? 3 : glyph == Glyph::battery50 ? 2 : 1;
            for (int bar = 0; bar < bars; ++bar) {
                // The bars stand at -0.62, -0.36 and -0.1 as the count rises, filling from the
                // left. The body reaches to 0.7, so even three bars leave clear space at the right
                // for the missing quarter.
                const double at = -0.62 + 0.26 * bar;
                path.moveTo(at, -0.16);
                path.lineTo(at, 0.16);
            }
            break;
        }
        // The sides cross at the origin, making one closed outline of two triangles that meet at
        // their tips; both fill under the odd-even rule, since neither lies inside the other.
        case Glyph::hourglass:
            path.moveTo(-0.55, -0.85);
            path.lineTo(0.55, -0.85);
            path.lineTo(-0.55, 0.85);
            path.lineTo(0.55, 0.85);
            path.closeSubpath();
            break;
        case Glyph::sliders:
            for (const auto& [at, knob] : {std::pair{-0.6, -0.35}, std::pair{0.0, 0.35}, std::pair{0.6, -0.1}}) {
                path.moveTo(-0.85, at);
                // The track breaks off at the knob's edge and resumes on its far side, so the ring
                // stays empty: for the knob at -0.35 it stops at -0.55 and goes on from -0.15. The
                // 0.2 here and the ellipse's radius have to match.
                path.lineTo(knob - 0.2, at);
                path.moveTo(knob + 0.2, at);
                path.lineTo(0.85, at);
                path.addEllipse(QPointF(knob, at), 0.2, 0.2);
            }
            break;
        case Glyph::squareAndPencil:
            path.moveTo(0.1, -0.75);
            path.lineTo(-0.85, -0.75);
            path.lineTo(-0.85, 0.85);
            path.lineTo(0.75, 0.85);
            path.lineTo(0.75, -0.1);
            path.moveTo(-0.25, 0.35);
            path.lineTo(-0.15, 0.05);
            path.lineTo(0.6, -0.7);
            path.lineTo(0.8, -0.5);
            path.lineTo(0.05, 0.25);
            // Comes back to the pencil's first point without closeSubpath. That is enough for
            // marksInsideBody to count the pencil as closed, while the page around it stays open.
            path.lineTo(-0.25, 0.35);
            break;
        case Glyph::trayAndArrowDown:
            path.moveTo(-0.85, 0.15);
            path.lineTo(-0.85, 0.85);
            path.lineTo(0.85, 0.85);
            path.lineTo(0.85, 0.15);
            path.moveTo(0, -0.85);
            path.lineTo(0, 0.45);
            path.moveTo(-0.4, 0.05);
            path.lineTo(0, 0.45);
            path.lineTo(0.4, 0.05);
            break;
        case Glyph::arrowUturnBackward:
            path.moveTo(-0.35, -0.75);
            path.lineTo(-0.75, -0.35);
            path.lineTo(-0.35, 0.05);
            path.moveTo(-0.75, -0.35);
            path.lineTo(0.2, -0.35);
            // Both control points lie at x = 0.85, but the bend itself goes no further than about
            // 0.69. It joins the upper line at -0.35 to the lower one at 0.65.
            path.cubicTo(0.85, -0.35, 0.85, 0.65, 0.2, 0.65);
            path.lineTo(-0.3, 0.65);
            break;
        case Glyph::boltHorizontal:
            path.moveTo(-0.9, 0.15);
            path.lineTo(0.1, -0.5);
            path.lineTo(0.1, -0.05);
            path.lineTo(0.9, -0.15);
            path.lineTo(-0.1, 0.5);
            path.lineTo(-0.1, 0.05);
            path.closeSubpath();
            break;
        case Glyph::boltBatteryBlock:
            path.addRoundedRect(QRectF(-0.9, -0.5, 1.6, 1.0), 0.18, 0.18);
            path.moveTo(0.88, -0.18);
            path.lineTo(0.88, 0.18);
            // The zigzag is left open, unlike the other two bolts, so a filled battery shows it as
            // a cut-out. Closing it would make it part of the body.
            path.moveTo(0.0, -0.3);
            path.lineTo(-0.3, 0.05);
            path.lineTo(-0.05, 0.05);
            path.lineTo(-0.15, 0.3);
            break;
        case Glyph::externalDriveAdd:
            path.addRoundedRect(QRectF(-0.9, -0.2, 1.5, 0.8), 0.18, 0.18);
            path.moveTo(-0.6, 0.2);
            path.lineTo(-0.05, 0.2);
            // The badge: a plus above the drive's right end.
            path.moveTo(0.6, -0.9);
            path.lineTo(0.6, -0.4);
            path.moveTo(0.35, -0.65);
            path.lineTo(0.85, -0.65);
            break;
        case Glyph::twoArrowsCircling:
            path.arcMoveTo(QRectF(-0.7, -0.7, 1.4, 1.4), 160);
            // Each arc sweeps 140 degrees clockwise, from 160 to 20 and from -20 to -160, leaving
            // gaps of 40 degrees at the right and left that hold the arrowheads. The second half
            // is the first turned by 180 degrees, so each of its arrowhead points has both signs
            // reversed.
            path.arcTo(QRectF(-0.7, -0.7, 1.4, 1.4), 160, -140);
            path.moveTo(0.45, -0.15);
            path.lineTo(0.66, 0.25);
            path.lineTo(0.95, -0.05);
            path.arcMoveTo(QRectF(-0.7, -0.7, 1.4, 1.4), -20);
            path.arcTo(QRectF(-0.7, -0.7, 1.4, 1.4), -20, -140);
            path.moveTo(-0.45, 0.15);
            path.lineTo(-0.66, -0.25);
            path.lineTo(-0.95, 0.05);
            break;
        case Glyph::heartTextSquare:
            path.addRoundedRect(QRectF(-0.85, -0.85, 1.7, 1.7), 0.3, 0.3);
            // The heart ends where it starts and so counts as closed. In a filled square it shows
            // as a hole left by the odd-even rule, not as a cut line like the tick in the shield.
            path.moveTo(0, 0.45);
            path.cubicTo(-0.75, -0.05, -0.4, -0.7, 0, -0.3);
            path.cubicTo(0.4, -0.7, 0.75, -0.05, 0, 0.45);
            break;
        case Glyph::checkmarkShield:
            path.moveTo(0, -0.9);
            path.lineTo(0.75, -0.6);
            path.cubicTo(0.75, 0.2, 0.45, 0.65, 0, 0.9);
            path.cubicTo(-0.45, 0.65, -0.75, 0.2, -0.75, -0.6);
            path.closeSubpath();
            path.moveTo(-0.35, 0.0);
            path.lineTo(-0.08, 0.3);
            path.lineTo(0.38, -0.3);
            break;
        case Glyph::leaf:
            path.moveTo(-0.75, 0.75);
            path.cubicTo(-0.85, -0.45, 0.2, -0.85, 0.8, -0.8);
            path.cubicTo(0.85, 0.15, 0.2, 0.85, -0.75, 0.75);
            path.closeSubpath();
            // The vein is a separate open subpath starting at the leaf's tip, so it is cut out of
            // a filled leaf.
            path.moveTo(-0.75, 0.75);
            path.lineTo(0.25, -0.25);
            break;
        case Glyph::chartLine:
            path.moveTo(-0.85, -0.85);
            path.lineTo(-0.85, 0.85);
            path.lineTo(0.85, 0.85);
            path.moveTo(-0.55, 0.4);
            path.lineTo(-0.15, -0.1);
            path.lineTo(0.15, 0.2);
            path.lineTo(0.7, -0.5);
            break;
        case Glyph::bellBadge:
            path.moveTo(-0.7, 0.5);
            path.cubicTo(-0.45, 0.3, -0.55, -0.7, 0, -0.7);
            path.cubicTo(0.55, -0.7, 0.45, 0.3, 0.7, 0.5);
            path.closeSubpath();
            path.moveTo(-0.15, 0.75);
            path.lineTo(0.15, 0.75);
            path.addEllipse(QPointF(0.6, -0.6), 0.22, 0.22);
            break;
        case Glyph::powerPlug:
            path.addRoundedRect(QRectF(-0.45, -0.35, 0.9, 0.65), 0.2, 0.2);
            path.moveTo(-0.2, -0.35);
            path.lineTo(-0.2, -0.8);
            path.moveTo(0.2, -0.35);
            path.lineTo(0.2, -0.8);
            path.moveTo(0, 0.3);
            path.lineTo(0, 0.85);
            break;
        case Glyph::unknown:
            path.addEllipse(QPointF(0, 0), 0.3, 0.3);
            break;
    }
    return path;
}

// A filled glyph keeps the lines drawn inside its outline (the arrow of an app square, the
// flap of an envelope) as cut-outs; filling would otherwise bury them in a plain blob.
QPainterPath marksInsideBody(const QPainterPath& glyph, const QPainterPathStroker& stroker) {
    QPainterPath body;
    QPainterPath marks;
    // Works on the scaled glyph with its curves flattened to polygons, one for each subpath, which
    // makes it easy to ask whether the last point equals the first.
    for (const QPolygonF& part : glyph.toSubpathPolygons()) {
        // A subpath of a single point has no line to stroke or area to fill.
        if (part.size() < 2) continue;
        if (part.isClosed()) {
            body.addPolygon(part);
        } else {
            marks.addPolygon(part);
        }
    }
    // Without a closed part there is nothing to cut from, as with a chevron, and without open
    // lines nothing to cut, as with a plain bolt. The empty result leaves the caller's ink
    // unchanged.
    if (body.isEmpty() || marks.isEmpty()) return {};
    // The marks get the same width as the other lines. Keeping only what lies within the body
    // protects lines outside it, such as the bar under the eject triangle, which would otherwise
    // be erased by the caller's subtraction.
    return stroker.createStroke(marks).intersected(body);
}

// The outline of a symbol at one size, centred on the origin: strokes, unions and cuts of paths,
// the dearest part of drawing one.
QPainterPath symbolShape(const ParsedName& parsed, qreal side) {
    const qreal radius = side / 2;
    // Lines are 13 percent of the side, but never thinner than 1.2: a side of 20 gives 2.6, while
    // a side of 8 would give 1.04 and is raised. The limit takes over below a side of about 9.2.
    const qreal stroke = std::max<qreal>(1.2, side * 0.13);
    QTransform scale;
    // Inside a ring or disc the glyph takes half the size: with a side of 20 the radius is 10, and
    // the unit box covers -5 to 5 instead of -10 to 10. The stroke keeps its full width, as it is
    // taken from the side.
    const qreal glyphScale = parsed.circled ? radius * 0.5 : radius;
    scale.scale(glyphScale, glyphScale);
    // Scaling comes before stroking, so the width stays in final units. Stroking the unit box
    // first would scale the width too and thin the lines of circled glyphs.
    QPainterPath glyph = scale.map(glyphPath(parsed.glyph));
    // Under this rule a closed line within another encloses a hole, which keeps the gear's hub
    // open when the glyph is filled.
    glyph.setFillRule(Qt::OddEvenFill);

    QPainterPathStroker stroker;
    stroker.setWidth(stroke);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // These two are filled even without .fill: the unknown glyph is meant as a dot and play as a
    // solid triangle. It holds inside a ring or disc as well, so a filled play circle has the
    // whole triangle cut out of it.
    const bool solidGlyph = parsed.glyph == Glyph::unknown || parsed.glyph == Glyph::play;
    QPainterPath ink = stroker.createStroke(glyph);
    // For a circled symbol .fill applies to the disc and not to the glyph, which is why both
    // conditions leave the circled case out.
    if (solidGlyph || (parsed.filled && !parsed.circled)) ink = ink.united(glyph);
    // Has to follow the union: the cuts are lines that are already part of the ink, and filling
    // afterwards would cover them again.
    if (parsed.filled && !parsed.circled) ink = ink.subtracted(marksInsideBody(glyph, stroker));

    QPainterPath shape;
    if (parsed.circled && parsed.filled) {
        // A filled disc with the glyph cut out of it, so whatever lies beneath shows through.
        QPainterPath disc;
        disc.addEllipse(QPointF(0, 0), radius, radius);
        shape = disc.subtracted(ink);
    } else if (parsed.circled) {
        QPainterPath ring;
        ring.addEllipse(QPointF(0, 0), radius, radius);
        // The second ellipse is the inner edge of the ring, and the odd-even rule leaves the space
        // within it empty. With a side of 20 the radii are 10 and 7.92, so the ring is 2.08 wide,
        // a little finer than the glyph's 2.6, and grows inwards only.
        ring.addEllipse(QPointF(0, 0), radius - stroke * 0.8, radius - stroke * 0.8);
        ring.setFillRule(Qt::OddEvenFill);
        shape = ring.united(ink);
    } else {
        shape = ink;
    }
    return shape;
}

// The shapes drawn lately, by name and size: the same few symbols are painted at the same sizes
// at every repaint (the sidebar's at each hover), and building one costs far more than filling
// it. Each thread keeps its own, as each thread that paints has its own painter; a page's
// symbols fit many times over, and the cache starts afresh rather than grow without bound.
const QPainterPath& cachedSymbolShape(std::string_view name, qreal side) {
    constexpr std::size_t kKept = 256;
    thread_local std::map<std::pair<std::string, qreal>, QPainterPath, std::less<>> shapes;
    // The key owns a copy of the name, since the caller's view may end before the entry does.
    // Sizes match only when exactly equal, so 16 and 16.5 are two entries. Colour is not in the
    // key, as the shape does not depend on it.
    auto key = std::pair<std::string, qreal>(std::string(name), side);
    if (const auto found = shapes.find(key); found != shapes.end()) return found->second;
    // Clearing happens before the new entry goes in, so the reference returned here is valid.
    // References from earlier calls on this thread are not, once this runs: a caller has to finish
    // with one shape before asking for the next.
    if (shapes.size() >= kKept) shapes.clear();
    // The shape is built from name and not from key, which is being moved into the map in the same
    // call. Unknown names are kept too, under their own text.
    return shapes.emplace(std::move(key), symbolShape(parse(name), side)).first->second;
}

}  // namespace

// Judges the name after its endings are removed and builds no shape. "plus.circle.fill" is known
// because "plus" is in the table, whether or not that combination is listed anywhere.
bool SystemSymbol::isKnown(std::string_view name) {
    return parse(name).glyph != Glyph::unknown;
}

// Fits the symbol to the shorter side and centres it: a box of 30 by 16 gives a symbol of side 16
// with 7 left free at either end. The painter gets its earlier state back, so callers need not
// reset pen, brush or position.
void SystemSymbol::paint(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color) {
    const qreal side = std::min(box.width(), box.height());
    // An empty or inverted box draws nothing, and stopping here also keeps such sizes out of the
    // cache.
    if (side <= 0) return;
    const QPainterPath& shape = cachedSymbolShape(name, side);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are cached around the origin, so one entry serves every position and only the painter
    // moves.
    painter.translate(box.center());
    // The line width is already part of the shape, so a pen left set by the caller would thicken
    // the symbol and narrow its cut-outs.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(shape);
    painter.restore();
}

}  // namespace quillmar::uikit

// Every symbol name the apps' code asks the kit for is one it draws: an unknown name is drawn
// as a placeholder dot, which on a button reads as a fault.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// The first parts of the interface texts' keys ("fan.", "settings." …): a literal that starts
// so is a text key, not a symbol.
std::set<std::string> textKeyNamespaces() {
    std::ifstream in(fs::path(QUILLMAR_L10N_RESOURCES_DIR) / "QuillmarLanguagePack.json");
    const auto pack = nlohmann::json::parse(in, nullptr, false);
    std::set<std::string> namespaces;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (!node.is_object() && !node.is_array()) return;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (node.is_object()) {
                const std::string& key = it.key();
                if (const auto dot = key.find('.'); dot != std::string::npos) namespaces.insert(key.substr(0, dot));
            }
            walk(*it);
        }
    };
    walk(pack);
    return namespaces;
}

// Every symbol-shaped literal of the apps' code, with where it stands: dotted names that are
// no text key, bundle identifier, system setting, file name or host name; and single words on a line that
// hands the kit a symbol (or names another symbol, as a conditional between two does).
std::map<std::string, std::string> symbolNamesInTheCode() {
    static const std::regex literal("\"([a-z][a-z0-9]*(?:\\.[a-z0-9]+)*)\"");
    static const std::regex notSymbol(
        "^(com|ai|org|io|net|dev|hw|machdep|vm|kern|gallery)\\..*|.*\\.(json|jsonl|bak|plist|pkg|sock|log|db|txt|"
        "lock|qmsig|tmp|png|net|com|org)$");
    static const std::regex fileType("png|jpg|svg|icns|json|plist");
    static const std::regex symbolSink("systemImage|SystemSymbol|[sS]ymbol|[iI]con");
    const auto textKeys = textKeyNamespaces();
    std::map<std::string, std::string> found;
    for (const char* folder : {"Quillmar", "recovery"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUILLMAR_SOURCE_DIR) / folder)) {
            const auto path = entry.path();
            if (path.extension() != ".cpp" && path.extension() != ".h") continue;
            if (path.filename().string().starts_with("SystemSymbol")) continue;
            std::ifstream in(path);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::vector<std::string> dotted;
                std::vector<std::string> words;
                for (auto it = std::sregex_iterator(line.begin(), line.end(), literal); it != std::sregex_iterator();
                     ++it) {
                    const std::string name = (*it)[1];
                    if (name.find('.') == std::string::npos) {
                        // A resource's file type beside its name ("png") names no symbol.
                        if (!std::regex_match(name, fileType)) words.push_back(name);
                    } else if (!std::regex_match(name, notSymbol) && !textKeys.count(name.substr(0, name.find('.')))) {
                        dotted.push_back(name);
                    }
                }
                if (!dotted.empty() || std::regex_search(line, symbolSink))
                    dotted.insert(dotted.end(), words.begin(), words.end());
                const std::string where =
                    fs::relative(path, QUILLMAR_SOURCE_DIR).string() + ":" + std::to_string(number);
                for (const auto& name : dotted) found.emplace(name, where);
            }
        }
    }
    return found;
}

TEST(SystemSymbol, EverySymbolTheCodeNamesIsOneTheKitDraws) {
    const auto names = symbolNamesInTheCode();
    // The scan finds the names it should: a button's, a page's table's and a conditional's.
    for (const char* expected : {"slider.horizontal.3", "tray.and.arrow.down.fill", "hourglass", "gearshape.fill"})
        EXPECT_TRUE(names.count(expected)) << expected;
    for (const auto& [name, where] : names)
        EXPECT_TRUE(uikit::SystemSymbol::isKnown(name)) << name << " (" << where << ") is drawn as a placeholder";

    // Each of them drawn once, in a sheet for a look at what the pages show.
    const int cell = 48;
    const int columns = 10;
    const int rows = static_cast<int>((names.size() + columns - 1) / columns);
    QImage sheet(columns * cell, std::max(rows, 1) * cell, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int index = 0;
    for (const auto& [name, where] : names) {
        const QRectF box((index % columns) * cell + 8, (index / columns) * cell + 8, cell - 16, cell - 16);
        uikit::SystemSymbol::paint(painter, box, name, QColor(40, 40, 40));
        ++index;
    }
    painter.end();
    if (const char* build = std::getenv("QUILLMAR_BUILD_DIR")) {
        fs::create_directories(fs::path(build) / "screenshots");
        sheet.save(QString::fromStdString((fs::path(build) / "screenshots/system-symbols-in-use.png").string()));
    }
}

// A symbol comes out alike however often it is drawn, whichever symbols and sizes came before it,
// as many of them as a window ever draws and more.
TEST(SystemSymbol, DrawsASymbolAlikeEveryTime) {
    const auto draw = [](const char* name, qreal side) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        uikit::SystemSymbol::paint(painter, QRectF(2, 2, side, side), name, QColor(40, 40, 40));
        return image;
    };
    const QImage large = draw("xmark.circle.fill", 20);
    const QImage small = draw("xmark.circle.fill", 12);
    const QImage other = draw("gearshape.fill", 20);
    EXPECT_NE(large, small);
    EXPECT_NE(large, other);
    const char* names[] = {"gearshape.fill", "chevron.right", "bolt", "xmark.circle.fill"};
    for (int round = 0; round < 600; ++round) draw(names[round % 4], 8 + round * 0.05);
    EXPECT_EQ(draw("xmark.circle.fill", 20), large);
    EXPECT_EQ(draw("xmark.circle.fill", 12), small);
    EXPECT_EQ(draw("gearshape.fill", 20), other);
}

}  // namespace
}  // namespace quillmar::testing

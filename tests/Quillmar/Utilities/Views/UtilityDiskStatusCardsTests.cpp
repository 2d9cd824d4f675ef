// The disk status cards drawn offscreen over the disk model with scripted disks: what each card
// shows with and without health or a measurement, the columns a width allows, and the
// screenshots in English and Korean, light and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>

#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/Utilities/Storage/Views/UtilityDiskStatusCards.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using uikit::Appearance;
using utilities::storage::UtilityDiskBenchmark;
using utilities::storage::UtilityDiskTemperatureModel;
using utilities::storage::UtilityExternalVolume;
using utilities::views::UtilityDiskStatusCards;
using Health = UtilityDiskBenchmark::Health;

l10n::LanguagePack cardsPack() {
    l10n::LanguagePack::Strings s;
    // Adds one entry to the local map by reference, so every call has to come before the map is
    // moved into the pack at the end.
    const auto put = [&](const char* key, const char* en, const char* ko) { s[key] = {{"en", en}, {"ko", ko}}; };
    put("utility.copy.32.summary", "Temperature, power-on time and health of each external disk.",
        "외장 디스크마다 온도, 사용 시간과 상태를 보여줍니다.");
    put("utility.ui.e2d58271cf", "No external disk is connected.", "연결된 외장 디스크가 없습니다.");
    put("utility.ui.747dd6d7d8", "The drive's own temperature sensor", "드라이브 자체 온도 센서");
    put("utility.ui.1a636de376", "Power-on time", "사용 시간");
    put("utility.ui.9534a329e4", "%s hours", "%s시간");
    put("utility.ui.cb5dd3da53", "Health", "상태");
    put("utility.ui.431a792db7", "Connection", "연결");
    put("utility.ui.47976fa2e4", "From the last benchmark", "마지막 측정 기준");
    put("utility.ui.ad944e9e8d", "Speed", "속도");
    put("utility.ui.c6477c60d3", "Read %.0f · Write %.0f MB/s", "읽기 %.0f · 쓰기 %.0f MB/s");
    put("utility.ui.c16cda1789", "Measured %s", "%s 측정");
    put("utility.ui.f1637819f1", "Not measured yet", "아직 측정하지 않음");
    put("utility.ui.7795d780ae", "Run the disk benchmark to see its speed.", "디스크 벤치마크로 속도를 확인하세요.");
    put("utility.ui.b2e0141aae", "USB %.0f Gbps", "USB %.0f Gbps");
    put("utility.ui.9eada489d9", "USB 10 Gbps class", "USB 10 Gbps 급");
    // A health text is its own key: the probe hands over the Korean words, and the cards look them
    // up here to show them in the interface language.
    put("정상 (SMART)", "Healthy (SMART)", "정상 (SMART)");
    put("이상 감지 (SMART)", "Problem detected (SMART)", "이상 감지 (SMART)");
    return l10n::LanguagePack(std::move(s));
}

class DiskStatusCardsTest : public ::testing::Test {
protected:
    void SetUp() override { setPalette(Appearance::light); }
    void drain() {
        // The plus evaluates both sides, so each round runs both queues, and the loop ends only
        // after a round in which neither had work. One pass would not do, since work on one queue
        // may post to the other.
        while (mainQueue.runUntilIdle() + probeQueue.runUntilIdle() > 0) {
        }
    }
    static UtilityExternalVolume volume(const std::string& id, const std::string& name) {
        return {id, name, "/media/" + id};
    }
    // Gives back the host widget, which holds the cards as a descendant and deletes them with
    // itself. The cards use the fixture's model and kit, so the host has to go before the fixture
    // does; a local in the test does that.
    std::unique_ptr<QWidget> showCards(int width) {
        auto* cards = new UtilityDiskStatusCards(diskModel, kit.environment);
        std::unique_ptr<QWidget> host(hostAtWidth(cards, width));
        drain();  // the refresh the cards asked for on showing
        relayout(host.get());
        return host;
    }
    // Takes each label below the root, hidden ones included, since the search goes by type and not
    // by visibility.
    static std::vector<std::string> texts(QWidget& root) {
        std::vector<std::string> found;
        for (auto* text : root.findChildren<uikit::KitLabel*>()) found.push_back(text->text().toStdString());
        return found;
    }
    // Compares whole label texts, so a part is not enough: looking for "USB 10 Gbps" does not find
    // a label reading "USB 10 Gbps class".
    static bool shows(QWidget& root, const std::string& text) {
        const auto all = texts(root);
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    KitTestEnvironment kit{cardsPack()};
    // The manual clock stands still unless a test advances it, so the measurement date the cards
    // show does not depend on the day of the run.
    platform::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'781'740'800))};
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue probeQueue{"probe", clock};
    platform::InMemoryDefaultsStore defaults;
    // The model reads this list through a callback. Changing it tells nobody, so the change shows
    // only after the next refresh and a drain.
    std::vector<UtilityExternalVolume> mounted;
    std::map<std::string, Health> healthByID;
    // Built from the queues, store, clock, kit and maps above, so it is declared after them:
    // members are made in this order and destroyed in the reverse one.
    UtilityDiskTemperatureModel diskModel{{mainQueue, probeQueue, defaults, clock, kit.localizer,
                                           [this] { return kit.language.value(); }, [this] { return mounted; },
                                           [this](const UtilityExternalVolume& v) -> std::optional<Health> {
                                               const auto found = healthByID.find(v.id);
                                               if (found == healthByID.end()) return std::nullopt;
                                               return found->second;
                                           },
                                           nullptr}};

    void threeDisks() {
        mounted = {volume("a", "Archive"), volume("b", "Backup SSD"), volume("c", "Camera card")};
        // The hours, the status, the link speed and the temperature, in that order: 10000.0 shows
        // as USB 10 Gbps, and 41.6 rounds up to 42°C, where the next disk's 41.4 goes down to
        // 41°C.
        healthByID["a"] = Health{1234, "정상 (SMART)", 10000.0, 41.6};
        healthByID["b"] = Health{std::nullopt, "이상 감지 (SMART)", std::nullopt, 41.4};
        // The write speed comes before the read speed here: 880 and 930 show as "Read 930 · Write
        // 880 MB/s".
        diskModel.saveMeasurement("a", UtilityDiskBenchmark::Result{1, 880.0, 930.0}, 10000.0);
        // With no link speed stored and no health for this disk, its card names a class, "USB 10
        // Gbps class", in place of an exact speed.
        diskModel.saveMeasurement("c", UtilityDiskBenchmark::Result{1, 300.0, 700.0}, std::nullopt);
    }
};

TEST_F(DiskStatusCardsTest, EachCardShowsWhatTheModelKnowsOfItsDisk) {
    threeDisks();
    auto host = showCards(900);
    auto& cards = *host->findChild<UtilityDiskStatusCards*>();
    ASSERT_EQ(cards.cards().size(), 3u);
    auto& archive = *cards.cards()[0];
    EXPECT_TRUE(shows(archive, "42°C"));
    EXPECT_TRUE(shows(archive, "1234 hours"));
    EXPECT_TRUE(shows(archive, "Healthy (SMART)"));
    EXPECT_TRUE(shows(archive, "USB 10 Gbps"));
    EXPECT_TRUE(shows(archive, "Read 930 · Write 880 MB/s"));
    EXPECT_TRUE(shows(archive, "Measured June 18, 2026"));
    auto& backup = *cards.cards()[1];
    EXPECT_TRUE(shows(backup, "41°C"));
    EXPECT_TRUE(shows(backup, "—"));  // no power-on hours
    EXPECT_TRUE(shows(backup, "Problem detected (SMART)"));
    EXPECT_TRUE(shows(backup, "Not measured yet"));
    // No health, but a stored measurement still shows.
    auto& camera = *cards.cards()[2];
    EXPECT_TRUE(shows(camera, "—°C"));
    EXPECT_TRUE(shows(camera, "USB 10 Gbps class"));

    // No drain follows: the texts have to change as part of setting the language, the date with
    // its own Korean order.
    kit.language.set("ko");
    EXPECT_TRUE(shows(*cards.cards()[0], "2026년 6월 18일 측정"));
    EXPECT_TRUE(shows(*cards.cards()[0], "정상 (SMART)"));
    EXPECT_EQ(cards.columns(), 3);
}

TEST_F(DiskStatusCardsTest, ANarrowWindowStacksTheCardsAndNoDiskSaysSo) {
    threeDisks();
    auto host = showCards(420);
    EXPECT_EQ(host->findChild<UtilityDiskStatusCards*>()->columns(), 1);
    mounted.clear();
    diskModel.refresh();
    drain();
    EXPECT_TRUE(shows(*host, "No external disk is connected."));
}

TEST_F(DiskStatusCardsTest, Screenshots) {
    for (const std::string state : {"disks", "none"}) {
        if (state == "disks")
            threeDisks();
        else
            mounted.clear();
        auto host = showCards(900);
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            setPalette(appearance);
            for (const std::string lang : {"en", "ko"}) {
                SCOPED_TRACE(state + " " + lang);
                kit.language.set(lang);
                relayout(host.get());
                const auto clipped = clippedTexts(*host);
                // The message part runs only when the check fails, so front() is not called on an
                // empty list.
                EXPECT_TRUE(clipped.empty()) << clipped.front();
                saveScreenshot(*host, "disk-status-cards", state, appearance, lang);
            }
        }
        setPalette(Appearance::light);
        kit.language.set("en");
    }
}

}  // namespace
}  // namespace quillmar::testing

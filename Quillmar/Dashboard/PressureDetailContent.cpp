/*
 * Holds the explanatory texts of each measure in one table and builds the sheet's header and
 * sections from it. Both builders find the measure's row first, then pass its source texts to the
 * localizer, so the results are plain strings in the requested language. The section titles are
 * shared by all measures and are paired with a row's bodies by index alone.
 */
#include "Quillmar/Dashboard/PressureDetailContent.h"

#include <array>

#include "Quillmar/UIKit/DS.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;

// One measure's row. The views point at string literals, which last as long as the program. The
// colour is kept as a function and called only when a header is built. `bodies` must follow the
// order of kSectionTitles; a body left out would still compile and leave an empty view at the end.
struct KindTexts {
    PressureDetail detail;
    std::string_view systemImage;
    const uikit::DynamicColor& (*color)();
    std::string_view title;
    std::string_view subtitle;
    std::array<std::string_view, 5> bodies;
};

// Source texts, looked up in the interface language.
constexpr std::array<std::string_view, 5> kSectionTitles = {
    "무엇을 보는 건가요?", "왜 Quillmar이 확인하나요?", "좋은 상태는 어느 정도인가요?",
    "숫자 뜻을 쉽게 풀면", "좋지 않을 때 Quillmar은",
};

// The table is built on the first call and lives until the program ends, so references into it
// stay valid for callers. The source texts are themselves what is looked up, so rewording one here
// also changes its lookup key.
const std::array<KindTexts, 3>& kinds() {
    static const std::array<KindTexts, 3> table = {{
        {PressureDetail::cpu,
         "cpu",
         &DS::green,
         "CPU 로드 자세히",
         "Mac이 지금 얼마나 바쁘게 일하고 있는지 보는 지표입니다.",
         {"CPU는 Mac의 두뇌입니다. 앱을 열고, 영상을 내보내고, 브라우저 탭을 많이 켜면 CPU가 바빠집니다. CPU 로드는 "
          "지금 Mac이 얼마나 바쁜지 보여줍니다.",
          "CPU가 오래 바쁘면 온도가 올라가고 팬이 더 빨리 돕니다. Quillmar은 CPU 사용량과 온도를 같이 보고 팬 커브를 "
          "자연스럽게 올릴지 판단합니다.",
          "가벼운 작업에서는 사용자+시스템 합계가 낮고, 대기 값이 높게 남아 있는 것이 좋습니다. 긴 작업 중에는 "
          "60~80%까지 올라갈 수 있지만, 온도까지 함께 높아지면 냉각 개입이 필요합니다.",
          "시스템은 macOS가 쓰는 힘, 사용자는 내가 켠 앱들이 쓰는 힘, 대기는 아직 남아 있는 여유입니다. 프로세스는 "
          "실행 중인 앱과 내부 작업 수, 스레드는 그 안에서 동시에 돌아가는 작은 일손 수라고 보면 됩니다.",
          "CPU 온도와 부하가 같이 올라가면 팬 RPM을 단계적으로 올리고, 필요하면 더 강한 팬 프리셋이나 커브로 전환할 "
          "준비를 합니다."}},
        {PressureDetail::memory,
         "memorychip",
         &DS::green,
         "메모리 압력 자세히",
         "앱들이 작업 공간을 얼마나 쓰고 있는지 보는 지표입니다.",
         {"메모리는 앱들이 펼쳐 놓고 일하는 책상입니다. 책상이 넓으면 여러 앱을 동시에 열어도 여유가 있고, 부족하면 "
          "Mac이 SSD를 임시 공간으로 빌려 쓰기 시작합니다.",
          "메모리가 부족하면 팬 문제처럼 보이는 느려짐, 발열, SSD 사용 증가가 같이 나타날 수 있습니다. 그래서 온도만 "
          "보지 않고 메모리 압력도 함께 봅니다.",
          "메모리 압력이 low 또는 normal이고, 스왑이 작게 유지되면 좋습니다. 사용됨이 전체의 75%를 넘거나 스왑이 계속 "
          "커지면 주의, 90% 이상이 오래 지속되면 작업 정리가 필요할 수 있습니다.",
          "사용됨은 지금 쓰는 메모리, 앱은 실제 앱들이 쓰는 양, 와이어드는 macOS가 꼭 붙잡고 있어야 하는 양, 압축됨은 "
          "macOS가 공간을 아끼려고 눌러 담은 양, 스왑은 SSD를 임시 메모리처럼 빌려 쓴 양입니다.",
          "메모리 압력이 높아지고 온도나 SSD 상태도 같이 나빠지면 시스템 압력을 경고색으로 표시하고, 사용자가 어떤 "
          "상태인지 바로 알아볼 수 있게 대시보드에 노출합니다."}},
        {PressureDetail::storage,
         "internaldrive",
         &DS::cyan,
         "SSD · 저장장치 자세히",
         "저장장치 온도와 시스템 압력이 함께 올라가는지 확인합니다.",
         {"SSD는 앱, 파일, 캐시, 스왑이 실제로 오가는 저장장치입니다. 온도가 높아지거나 메모리 압력과 함께 SSD 사용이 "
          "늘면 Mac이 답답하게 느껴질 수 있습니다.",
          "메모리가 부족하면 SSD를 임시 메모리처럼 쓰는 스왑이 늘고, 큰 파일 작업이나 장시간 빌드에서는 SSD 온도도 "
          "같이 "
          "올라갈 수 있습니다. Quillmar은 온도와 시스템 압력을 함께 보여줘 원인을 더 빨리 파악하게 합니다.",
          "일반 작업에서는 SSD 온도가 낮거나 중간 수준으로 유지되는 것이 좋습니다. 70℃ 근처로 오래 올라가거나 메모리 "
          "스왑까지 함께 커지면 작업 부하를 줄이거나 냉각 상태를 확인하는 편이 좋습니다.",
          "SSD 온도는 저장장치 센서 값입니다. 캐시는 macOS가 빠르게 다시 쓰려고 보관 중인 파일 공간이고, 프로세스는 "
          "현재 실행 중인 앱과 내부 작업 수입니다.",
          "SSD 온도, 메모리 압력, CPU 온도가 같이 올라가면 대시보드에서 경고색으로 보여주고, 팬 정책과 시스템 압력 "
          "판단의 보조 지표로 사용합니다."}},
    }};
    return table;
}

const KindTexts& textsOf(PressureDetail detail) {
    for (const auto& kind : kinds())
        if (kind.detail == detail) return kind;
    // A value without a row falls back to the first one, the CPU texts, so callers always get a
    // valid reference.
    return kinds().front();
}

}  // namespace

PressureDetailHeader PressureDetailContent::header(PressureDetail detail, std::string_view lang,
                                                   const l10n::Localizer& localizer) {
    const auto& texts = textsOf(detail);
    // The image name is passed on untranslated; only the title and subtitle go through the
    // localizer.
    return {.systemImage = std::string(texts.systemImage),
            .color = texts.color(),
            .title = localizer.tr(texts.title, lang),
            .subtitle = localizer.tr(texts.subtitle, lang)};
}

std::vector<PressureDetailSection> PressureDetailContent::sections(PressureDetail detail, std::string_view lang,
                                                                   const l10n::Localizer& localizer) {
    const auto& texts = textsOf(detail);
    std::vector<PressureDetailSection> sections;
    // Title and body share the index, and both arrays have a fixed size of five, so the bound of
    // one holds for the other.
    for (std::size_t index = 0; index < kSectionTitles.size(); ++index) {
        sections.push_back(
            {.title = localizer.tr(kSectionTitles[index], lang), .body = localizer.tr(texts.bodies[index], lang)});
    }
    return sections;
}

}  // namespace quillmar::dashboard

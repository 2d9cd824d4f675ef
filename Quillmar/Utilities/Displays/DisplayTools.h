#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::utilities::displays {

// The display tools (blackout, test patterns, the gamma walkthrough) put full-screen content on
// a display; at most one of them shows content at a time. A tool about to present posts
// `kWillPresentContent` with itself as the object and every other tool takes its content down;
// the workbench posts `kDeactivate` when it is switched off.
inline constexpr std::string_view kWillPresentContent = "QuillmarDisplayToolsWillPresentContent";
inline constexpr std::string_view kDeactivate = "QuillmarDisplayToolsDeactivate";

// The process's one channel for those two notifications. Observers run on the posting thread,
// which is always the main thread; an observer may post or remove observers while it runs.
class DisplayToolsNotificationCenter {
public:
    using Observer = std::function<void(const void* object)>;
    using Token = std::uint64_t;

    Token addObserver(std::string_view name, Observer observer);
    void removeObserver(Token token);
    void post(std::string_view name, const void* object = nullptr) const;

private:
    struct Entry {
        std::string name;
        Observer observer;
    };
    std::map<Token, Entry> observers_;
    Token nextToken_ = 1;
};

// One screen as the display tools see it: a display without an identifier is listed by the
// desktop but cannot be covered or tested.
struct DisplayToolScreen {
    std::optional<std::uint32_t> id{};
    std::string name{};
    bool builtIn = false;

    friend bool operator==(const DisplayToolScreen&, const DisplayToolScreen&) = default;
};

// The desktop's current screens, in the desktop's order.
class DisplayToolScreens {
public:
    virtual ~DisplayToolScreens() = default;
    virtual std::vector<DisplayToolScreen> screens() = 0;
};

}  // namespace quillmar::utilities::displays

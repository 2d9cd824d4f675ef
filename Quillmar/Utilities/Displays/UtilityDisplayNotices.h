#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace quillmar::utilities::displays {

// The desktop's notices that the displays may have moved: a screen came, went or changed its
// mode or place; the displays' colour profiles changed; the machine woke. The app posts them and
// the display features observe them, both on the main queue.
class UtilityDisplayNotices {
public:
    enum class Kind { screenParameters, colorProfiles, wake };

    // Ends the observation when destroyed; may outlive the notices.
    class Observation {
    public:
        ~Observation();
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;

    private:
        friend class UtilityDisplayNotices;
        struct Observers;
        Observation(std::weak_ptr<Observers> observers, std::uint64_t id) : observers_(std::move(observers)), id_(id) {}
        std::weak_ptr<Observers> observers_;
        std::uint64_t id_;
    };

    // `posted`: the kinds this session ever posts (a desktop without colour management has no
    // profile notices).
    explicit UtilityDisplayNotices(std::set<Kind> posted = {Kind::screenParameters, Kind::colorProfiles, Kind::wake});
    ~UtilityDisplayNotices();
    UtilityDisplayNotices(const UtilityDisplayNotices&) = delete;
    UtilityDisplayNotices& operator=(const UtilityDisplayNotices&) = delete;

    // `handler` runs for each notice of the kind while the observation is held; nothing when
    // this session never posts the kind.
    std::unique_ptr<Observation> observe(Kind kind, std::function<void()> handler);
    void post(Kind kind);
    int observerCount() const;

private:
    std::set<Kind> posted_;
    std::shared_ptr<Observation::Observers> observers_;
};

}  // namespace quillmar::utilities::displays

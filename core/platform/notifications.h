// Desktop notifications (org.freedesktop.Notifications on the user's session bus): one per
// stick, replaced as its fill goes on rather than a stream of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tunvale {

class Notifications {
  public:
    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS); without one nothing is shown.
    Notifications();
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // Shows `body` under `summary`, replacing the notification `replaces` (0: a new one). The
    // body is plain text: it is escaped here, as servers read it as markup. The notification's
    // id, or 0 when none could be shown.
    std::uint32_t Show(std::uint32_t replaces, const std::string& summary, const std::string& body);

  private:
    struct Bus;
    Bus* bus_ = nullptr;
};

// `text` with &, < and > written as entities, so that a server that reads markup shows it as it
// is (a stick's label or a song's name is not markup).
std::string EscapeMarkup(std::string_view text);

}  // namespace tunvale

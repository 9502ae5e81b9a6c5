/*
 * Sends notifications as blocking method calls over one session bus connection that lives as long
 * as the object. When that connection cannot be opened the pointer stays null, and Show answers 0
 * without a call. The id Show returns can be passed back as `replaces` to update the same
 * notification.
 */
#include "platform/notifications.h"

#include <systemd/sd-bus.h>

#include <memory>

namespace tunvale {

struct Notifications::Bus {
    sd_bus* bus = nullptr;
    // Flushing first sends what is still queued; sd-bus accepts a null bus here.
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr std::uint64_t kCallTimeoutUsec = 5ull * 1000 * 1000;
// Shown until the user closes it: the last word on a stick should not pass unseen.
constexpr std::int32_t kNeverExpires = 0;

}  // namespace

std::string EscapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each character is read once from the input, so the ampersand of an entity just written is
    // not escaped again: "R&B" becomes "R&amp;B".
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Notifications::Notifications() : bus_(new Bus) {
    if (sd_bus_open_user(&bus_->bus) < 0) {
        bus_->bus = nullptr;
        return;
    }
    // A server that hangs must not hold up the fills.
    sd_bus_set_method_call_timeout(bus_->bus, kCallTimeoutUsec);
}

Notifications::~Notifications() {
    delete bus_;
}

std::uint32_t Notifications::Show(std::uint32_t replaces, const std::string& summary,
                                  const std::string& body) {
    if (bus_->bus == nullptr) {
        return 0;
    }
    sd_bus_error error{nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    const std::string escaped = EscapeMarkup(body);
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const int r = sd_bus_call_method(bus_->bus, kService, kPath, kService, "Notify", &error, &reply,
                                     "susssasa{sv}i", "Tunvale", replaces, "tunvale",
                                     summary.c_str(), escaped.c_str(), 0, 0, kNeverExpires);
    std::uint32_t id = 0;
    if (r >= 0 && sd_bus_message_read(reply, "u", &id) < 0) {
        id = 0;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return id;
}

}  // namespace tunvale

// The watcher: follows the mounts of the desktop and fills each stick opted in on this computer
// as it is plugged in, a session of its own for each, telling the user in a notification that
// is updated as the fill goes on. Both `tunvale-cli watch` and its user unit run it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/language.h"
#include "platform/text.h"

namespace tunvale::app {

class StickWatcher {
  public:
    // `say` is told one line per event (a stick filled, left alone, pulled ...), in `speech`;
    // each stick's session reads its paths in `page`.
    StickWatcher(Speech speech, CodePage page, std::function<void(const std::string&)> say);

    // Follows the mounts until `stop` is set (a signal handler may set it) or the system bus is
    // lost. A fill going on when asked to stop places what it copied, saves its list and ends.
    // 0 when it was asked to stop, 1 when it could not follow the mounts.
    int Run(const std::atomic<bool>& stop);

  private:
    const Speech speech_;
    const CodePage page_;
    std::function<void(const std::string&)> say_;
};

}  // namespace tunvale::app

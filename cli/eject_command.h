// tunvale-cli eject, and fill --eject: the stick made safe to pull once the run is done.
#pragma once

#include "commands.h"

namespace tunvale::cli {

// eject: unmounts and switches off the drive that holds the working folder.
int Eject(app::Session& session, const Args& args);

// fill [--eject] [fill's own options]: fill, then eject when the fill went well.
int FillThenEject(app::Session& session, const Args& args);

}  // namespace tunvale::cli

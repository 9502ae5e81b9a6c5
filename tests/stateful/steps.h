// The steps a sequence is made of: the command line's commands run here (each possibly cut
// short by a pulled stick), the real tunvale-cli as a second process, a second session, and
// what the user or another program does to the stick and the collections meanwhile. Each is
// generated from the model below, run on the world and checked after.
#pragma once

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "model.h"

namespace tunvale::stateful {

// What the generator knows of the world: enough to choose steps that can apply.
struct Model {
    bool list = false;
    std::uint32_t songs = 0;           // about as many songs as the list holds
    std::vector<std::uint32_t> sizes;  // songs per collection
    bool large = false;
};

using Command = rc::state::Command<Model, World>;

// One step, of any kind, for the world the model stands for.
rc::Gen<std::shared_ptr<const Command>> GenStep(const Model& model);

}  // namespace tunvale::stateful

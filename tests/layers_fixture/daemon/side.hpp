// A unit of the daemon's layer that includes one of the layer beside it.
#pragma once

#include "cli/top.hpp"

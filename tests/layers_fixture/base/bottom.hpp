// A unit of the lowest layer that includes one of the highest.
#pragma once

#include "cli/top.hpp"
